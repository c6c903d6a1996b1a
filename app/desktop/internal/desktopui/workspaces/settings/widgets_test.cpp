#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::settings {
namespace {

TEST(PillTokens, ToneOutsideTheRangeIsNeutral) {
  struct Case {
    int tone;
    std::string_view fill, text, dot;
  } cases[] = {
      {0, "background-tertiary-default", "text-secondary", "text-tertiary"},
      {1, "status-lime-background", "status-lime-text", "notification-success-foreground"},
      {2, "status-blue-background", "status-blue-text", "accent-500"},
      {3, "status-yellow-background", "status-yellow-text", "status-yellow-text"},
      {4, "background-tertiary-error", "text-error-primary", "text-error-primary"},
      {7, "background-tertiary-default", "text-secondary", "text-tertiary"},
      {-1, "background-tertiary-default", "text-secondary", "text-tertiary"},
  };
  for (const Case& c : cases) {
    PillTokens t = PillTokensOf(c.tone);
    EXPECT_EQ(t.fill, c.fill) << c.tone;
    EXPECT_EQ(t.text, c.text) << c.tone;
    EXPECT_EQ(t.dot, c.dot) << c.tone;
  }
}

class WidgetsTest : public ::testing::Test {
 protected:
  const gui::Node* Node(std::string_view key) {
    uint32_t i = host_.LastTree().FindKey(key);
    return i == gui::kNoNode ? nullptr : &host_.LastTree().at(i);
  }
  base::ManualClock clock_{1'700'000'000'000};
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{320, 400}, 1}};
  desktopkit::Kit kit_ = desktopkit::For(false);
};

TEST_F(WidgetsTest, PillStaysOneLineAndKeepsItsHeight) {
  host_.SetView([&](gui::Ui& ui) {
    ui.Row("narrow").Width(gui::Length::Px(60)).AlignItems(gui::Align::kStart).Children([&] {
      ui.NextKey("long");
      SettingsPill(ui, kit_, "a rather long status label that would wrap", 2, false);
      ui.NextKey("dot-only");
      SettingsPill(ui, kit_, "", 7, true);
    });
  });
  host_.Frame();
  host_.Frame();
  std::optional<gui::Rect> lng = host_.Bounds("long");
  std::optional<gui::Rect> dot = host_.Bounds("dot-only");
  ASSERT_TRUE(lng && dot);
  EXPECT_EQ(lng->h, 21);
  const gui::Node* label = Node("label");
  ASSERT_NE(label, nullptr);
  EXPECT_LT(label->geo.h, 21) << "one line, never wrapped";
  EXPECT_EQ(dot->h, 21);
  EXPECT_EQ(Node("dot-only")->background, kit_.Color("background-tertiary-default"))
      << "tone 7 draws as neutral";
}

TEST_F(WidgetsTest, FooterBarDrawsOnlyWhatItIsGiven) {
  struct Case {
    const char* name;
    std::string message;
    bool actions;
    bool has_message, has_actions;
  } cases[] = {
      {"both", "Out of date", true, true, true},
      {"actions only", "", true, false, true},
      {"nothing", "", false, false, false},
  };
  for (const Case& c : cases) {
    host_.SetView([&](gui::Ui& ui) {
      std::function<void()> actions;
      if (c.actions) actions = [&] { ui.Button("act"); };
      SettingsFooterBar(ui, kit_, c.message, true, actions);
    });
    host_.Frame();
    EXPECT_EQ(Node("message") != nullptr, c.has_message) << c.name;
    EXPECT_EQ(Node("actions") != nullptr, c.has_actions) << c.name;
    if (c.has_message) {
      EXPECT_EQ(Node("message")->text.color, kit_.Color("status-yellow-text")) << c.name;
    }
  }
}

TEST_F(WidgetsTest, InfoCardLeavesOutEmptyTexts) {
  host_.SetView([&](gui::Ui& ui) { SubtleInfoCard(ui, kit_, "", "body only"); });
  host_.Frame();
  EXPECT_EQ(Node("title"), nullptr);
  EXPECT_NE(Node("body"), nullptr);
  EXPECT_NE(Node("icon"), nullptr);
}

TEST_F(WidgetsTest, DelayedActionBusyWaitsForTheDelayAndAsksForAFrameThen) {
  struct Case {
    const char* name;
    int64_t start;  // relative to now; 0 means no start time
    bool active;
    bool busy;
    bool wants_frame;
  } cases[] = {
      {"inactive", -500, false, false, false},    {"no start time", 0, true, false, false},
      {"just started", -50, true, false, true},   {"exactly the delay", -120, true, true, false},
      {"long running", -5000, true, true, false},
  };
  for (const Case& c : cases) {
    bool busy = false;
    int64_t start = c.start == 0 ? 0 : clock_.Now() + c.start;
    host_.SetView(
        [&](gui::Ui& ui) { busy = DelayedActionBusy(ui, clock_.Now(), start, c.active); });
    host_.Frame();
    EXPECT_EQ(busy, c.busy) << c.name;
    if (c.wants_frame) {
      EXPECT_FALSE(host_.FrameIfDue()) << c.name << ": not before the delay";
      clock_.Advance(70);
      EXPECT_TRUE(host_.FrameIfDue()) << c.name << ": a redraw when the delay has passed";
      EXPECT_TRUE(busy) << c.name;
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::settings
