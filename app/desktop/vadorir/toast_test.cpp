#include "app/desktop/vadorir/toast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/vadorir/fatal.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::vadorir {
namespace {

TEST(ToastStoreTest, IdsReplacementTrimAndUpdate) {
  ToastStore s;
  EXPECT_EQ(s.Show("a"), "toast-1");
  EXPECT_EQ(s.Show("b"), "toast-2");
  s.Show("first", ToastOptions{.ID = "backup-feedback"});
  uint64_t rev = s.items()[2].revision;
  s.Show("second", ToastOptions{.ID = "backup-feedback", .Description = "d"});
  ASSERT_EQ(s.items().size(), 3u);
  EXPECT_EQ(s.items()[2].title, "second");
  EXPECT_GT(s.items()[2].revision, rev);
  EXPECT_EQ(s.items()[0].options.Status, "neutral");

  s.Update("missing", "x", {});
  EXPECT_EQ(s.items().size(), 3u);
  s.Update("backup-feedback", "", ToastOptions{.Timestamp = "now"});
  EXPECT_EQ(s.items()[2].title, "second");          // an empty title keeps the old one
  EXPECT_EQ(s.items()[2].options.Description, "");  // other fields take the new values

  std::vector<std::string> dismissed;
  s.Show("c", ToastOptions{.OnDismiss = [&] { dismissed.push_back("c"); }});
  s.Dismiss("");
  s.Dismiss("nope");
  s.Dismiss(s.items().back().id);
  EXPECT_EQ(dismissed, std::vector<std::string>{"c"});
  EXPECT_EQ(s.Info("i"), "toast-4");
  EXPECT_EQ(s.items().back().options.Status, "information");
}

TEST(ToastStoreTest, SyncPersistentKeepsTheRevision) {
  ToastStore s;
  s.SyncPersistent("install", "Installing", ToastOptions{.Description = "1"});
  uint64_t rev = s.items()[0].revision;
  EXPECT_EQ(s.items()[0].options.DurationMs, -1);
  s.SyncPersistent("install", "Installing", ToastOptions{.Description = "1"});
  s.SyncPersistent("install", "Installing", ToastOptions{.Description = "2"});
  ASSERT_EQ(s.items().size(), 1u);
  EXPECT_EQ(s.items()[0].revision, rev);
  EXPECT_EQ(s.items()[0].options.Description, "2");
}

class ToasterTest : public ::testing::Test {
 protected:
  void Frames(int n, int64_t ms) {
    for (int i = 0; i < n; ++i) {
      clock_.Advance(ms);
      host_.Frame();
    }
  }
  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{1200, 700}, 1}};
  Kit kit_{false, nullptr};
  ToastStore store_;
  ToasterProps props_{.Position = "bottom-center"};
  void SetUp() override {
    host_.SetView([&](gui::Ui& ui) { Toaster(kit_, ui, &store_, props_); });
  }
};

TEST_F(ToasterTest, TrimsToMaxVisibleOldestFirst) {
  std::vector<std::string> gone;
  for (const char* t : {"1", "2", "3", "4"}) {
    store_.Info(t, ToastOptions{.OnDismiss = [&gone, t] { gone.push_back(t); }});
  }
  host_.Frame();
  ASSERT_EQ(store_.items().size(), 3u);
  EXPECT_EQ(store_.items()[0].title, "2");
  EXPECT_EQ(gone, std::vector<std::string>{"1"});
}

// With room for one toast, the newest is drawn; the older one waits with its time stopped and
// shows once the newer one has gone.
TEST_F(ToasterTest, OnlyTheNewestShownToastsAreDrawnAndTheOthersWait) {
  props_.MaxShown = 1;
  store_.Show("older", ToastOptions{.DurationMs = 3000});
  store_.Show("newer", ToastOptions{.DurationMs = 2000});
  const auto shown = [&] {
    std::vector<std::string> out;
    for (const gui::ShownText& t : host_.ShownTexts()) {
      if (t.text == "older" || t.text == "newer") out.push_back(t.text);
    }
    return out;
  };
  host_.Frame();
  Frames(15, 100);  // the newer one has entered and runs; the older one waits
  EXPECT_EQ(shown(), std::vector<std::string>{"newer"});
  ASSERT_EQ(store_.items().size(), 2u);
  EXPECT_EQ(store_.items()[0].remaining, 3000) << "the waiting toast's time ran";
  Frames(10, 100);  // past the newer one's time
  ASSERT_EQ(store_.items().size(), 1u);
  EXPECT_EQ(store_.items()[0].title, "older");
  Frames(5, 100);
  EXPECT_EQ(shown(), std::vector<std::string>{"older"});
}

TEST_F(ToasterTest, CountdownPausesWhileHoveredAndExpires) {
  bool done = false;
  store_.Show("Saved", ToastOptions{.OnDismiss = [&] { done = true; }});
  host_.Frame();
  Frames(1, 300);  // the card has entered
  auto card = host_.Bounds("stack");
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->w, 400);
  EXPECT_EQ(card->x, (1200 - 400) / 2);
  EXPECT_EQ(card->y + card->h, 700 - 24);
  int64_t before = store_.items()[0].remaining;
  host_.MovePointer(gui::Point{card->x + 100, card->y + 20});
  host_.Frame();
  Frames(10, 1000);
  EXPECT_FALSE(done);
  EXPECT_NEAR(double(store_.items()[0].remaining), double(before), 1000);
  host_.PointerLeave();
  host_.Frame();
  Frames(6, 1000);
  EXPECT_TRUE(done);
  EXPECT_TRUE(store_.items().empty());
}

TEST_F(ToasterTest, EnterAndExitMotion) {
  store_.Show("Hello");
  host_.Frame();
  host_.Frame();
  uint32_t i = host_.LastTree().FindKey("visual");
  ASSERT_NE(i, gui::kNoNode);
  Frames(1, 60);
  std::string id = store_.items()[0].id;
  Frames(5, 60);
  store_.Dismiss(id);
  host_.Frame();
  // The card is replayed while it leaves, then gone.
  EXPECT_NE(host_.LastTree().FindKey("visual"), gui::kNoNode);
  Frames(5, 60);
  EXPECT_EQ(host_.LastTree().FindKey("visual"), gui::kNoNode);
}

TEST_F(ToasterTest, ActionsCloseAndStatuses) {
  std::vector<std::string> log;
  store_.Show(
      "Conflict",
      ToastOptions{.Status = "warning",
                   .Actions = {{.Label = "Keep",
                                .KeepOpen = true,
                                .OnClick = [&] { log.push_back("keep"); }},
                               {.Label = "Undo", .OnClick = [&] { log.push_back("undo"); }}},
                   .OnDismiss = [&] { log.push_back("dismissed"); }});
  host_.Frame();
  Frames(2, 300);
  const gui::Tree& t = host_.LastTree();
  uint32_t actions = t.FindKey("actions");
  ASSERT_NE(actions, gui::kNoNode);
  gui::Rect first = t.at(t.at(actions).first_child).geo.window;
  gui::Rect second = t.at(t.at(t.at(actions).first_child).next_sibling).geo.window;
  EXPECT_EQ(t.at(t.at(actions).first_child).border_color, gui::Color::Rgb(0xEBEBEB));  // secondary
  host_.Click(gui::Point{first.x + first.w / 2, first.y + first.h / 2});
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(store_.items().size(), 1u);
  host_.Click(gui::Point{second.x + second.w / 2, second.y + second.h / 2});
  host_.Frame();
  EXPECT_TRUE(store_.items().empty());
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.back(), "dismissed");
  EXPECT_EQ(log[log.size() - 2], "undo");
}

TEST(ToastLayoutTest, WidthAndUnknownStatus) {
  EXPECT_EQ(ToastWidth(500), 400);  // the 400 maximum holds for narrow windows too
  EXPECT_EQ(ToastWidth(300), 276);
  EXPECT_EQ(ToastWidth(1200), 400);
  EXPECT_EQ(ToastWidth(200), 240);
  EXPECT_EQ(ToastWidth(0), 400);
  Kit kit;
  auto [bg, ink] = NotificationStatusColors(kit, "bogus");
  EXPECT_EQ(bg, gui::Color::Rgb(0xEBEBEB));
  EXPECT_EQ(ink, gui::Color::Rgb(0x737373));

  std::string logged;
  base::StderrLogger sink(base::LogLevel::kInfo, &base::RealClock(), &logged);
  SetLogger(&sink);
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{{500, 300}, 1});
  host.SetView([&](gui::Ui& ui) {
    Notification(kit, ui, NotificationProps{.Title = "x", .Status = "odd"});
  });
  host.Frame();
  host.Frame();
  SetLogger(nullptr);
  EXPECT_NE(logged.find("odd"), std::string::npos);
  EXPECT_EQ(logged.find("odd"), logged.rfind("odd"));
}

}  // namespace
}  // namespace zuvi::vadorir

namespace zuvi::vadorir {
namespace {

TEST_F(ToasterTest, CardsAreStatusOrAlertInANamedRegionAndEnterBlurred) {
  store_.Info("Saved");
  store_.Error("Sync failed");
  host_.Frame();
  gui::AccessibleTree t = host_.Accessibility();
  const gui::AccessibleNode* region = t.FindKey("stack");
  ASSERT_NE(region, nullptr) << t.Dump();
  EXPECT_EQ(region->role, gui::Role::kRegion);
  EXPECT_EQ(region->name, "Notifications");
  int status = 0, alert = 0;
  for (const gui::AccessibleNode& n : t.nodes) {
    status += n.role == gui::Role::kStatus;
    alert += n.role == gui::Role::kAlert;
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(alert, 1);
  EXPECT_NE(t.FindNamed(gui::Role::kButton, "Dismiss notification"), nullptr);
  // The first frame draws the entering pose, blurred; at rest it is sharp.
  const gui::Tree& tree = host_.LastTree();
  bool blurred = false;
  for (const gui::Node& n : tree.nodes()) blurred |= n.blur > 3.9f;
  EXPECT_TRUE(blurred);
  Frames(20, 20);
  for (const gui::Node& n : host_.LastTree().nodes()) EXPECT_EQ(n.blur, 0);
}

}  // namespace
}  // namespace zuvi::vadorir

namespace zuvi::vadorir {
namespace {

// The rows and the amount of a text's ink inside a window rectangle, in device pixels: pixels
// that differ clearly from the background.
struct Ink {
  int top = -1;
  int bottom = -1;  // the last row with ink
  int pixels = 0;
};

Ink InkIn(const gui::HeadlessHost& host, gui::Rect r, float scale, gui::Color bg) {
  Ink ink;
  int x0 = int(std::floor(r.x * scale)), x1 = int(std::ceil(r.Right() * scale));
  int y0 = int(std::floor(r.y * scale)), y1 = int(std::ceil(r.Bottom() * scale));
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      gui::Color c = host.PixelAt(x, y);
      int d = std::max({std::abs(int(c.r) - int(bg.r)), std::abs(int(c.g) - int(bg.g)),
                        std::abs(int(c.b) - int(bg.b))});
      if (d < 48) continue;
      if (ink.top < 0) ink.top = y - y0;
      ink.bottom = y - y0;
      ++ink.pixels;
    }
  }
  return ink;
}

// A wrapped title or description draws every line whole on the toast card: its ink matches the
// same text painted on its own at the same width, at 1x and 2x, in Chinese and in English.
TEST(ToastPictureTest, WrappedLinesDrawWholeOnTheCard) {
  struct Case {
    const char* name;
    std::string title;
    std::string description;
    std::string actions;  // one action's label, or none
  };
  const std::string cjk = "对应同步渠道当前不可用，请检查插件运行状态。";
  const std::string english = "The sync channel is unavailable; check that its plug-in is running.";
  const std::vector<Case> cases = {
      {"cjk title", cjk, "", ""},
      {"english title", english, "", ""},
      {"cjk title and action", cjk, "", "立即重启"},
      {"cjk description", "同步失败", cjk, ""},
      {"english description", "Sync failed", english, ""},
  };
  const Kit kit{false, nullptr};
  const gui::Color bg = kit.Color("background-primary-default");
  for (float scale : {1.0f, 2.0f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(int(scale)) + "x");
      base::ManualClock clock;
      gui::HeadlessHost host{clock, gui::HeadlessOptions{{600, 400}, scale}};
      ToastStore store;
      ToastOptions o{.Description = c.description, .DurationMs = -1};
      if (!c.actions.empty()) o.Actions.push_back({.Label = c.actions});
      store.Show(c.title, o);
      host.SetView([&](gui::Ui& ui) { Toaster(kit, ui, &store, ToasterProps{}); });
      for (int i = 0; i < 20; ++i) {
        clock.Advance(50);
        host.Frame();
      }
      const char* key = c.description.empty() ? "title" : "desc";
      const std::string& text = c.description.empty() ? c.title : c.description;
      const std::optional<gui::Rect> box = host.Bounds(key);
      ASSERT_TRUE(box.has_value());
      ASSERT_GE(box->h, 40) << "the text wraps to a second line";
      // Below the text is the card's padding (or its actions, for a title with actions: only
      // the text's own box is looked at then).
      gui::Rect area{box->x - 2, box->y - 4, box->w + 4, box->h + (c.actions.empty() ? 8 : 0)};

      gui::HeadlessHost alone{clock, gui::HeadlessOptions{{600, 400}, scale, bg}};
      const std::string_view style = c.description.empty() ? "body-medium" : "body-regular";
      alone.SetView([&](gui::Ui& ui) {
        ui.Box("at").Absolute(box->x, box->y).Width(box->w).Children([&] {
          ui.NextKey(key);
          gui::El t = kit.Text(ui, text, style);
          if (!c.description.empty()) t.TextColor(kit.Color("text-secondary"));
        });
      });
      alone.Frame();
      alone.Frame();
      ASSERT_EQ(alone.Bounds(key)->h, box->h);
      Ink want = InkIn(alone, area, scale, bg);
      Ink got = InkIn(host, area, scale, bg);
      ASSERT_GT(want.pixels, 0);
      EXPECT_EQ(got.top, want.top);
      EXPECT_EQ(got.bottom, want.bottom) << "the last line's lowest ink row is cut";
      EXPECT_GT(got.pixels, want.pixels * 95 / 100);
    }
  }
}

}  // namespace
}  // namespace zuvi::vadorir
