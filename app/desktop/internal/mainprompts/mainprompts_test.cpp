#include "app/desktop/internal/mainprompts/mainprompts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/desktop/internal/i18n/i18n.h"
#include "base/clock.h"
#include "gui/accessibility.h"
#include "gui/headless_host.h"

namespace zuvi::mainprompts {
namespace {

const Translate kZh = [](std::string_view k) { return std::string(k); };

class FakeRevisions : public Revisions {
 public:
  std::map<std::string, uint64_t, std::less<>> devices, bindings, channels;
  std::optional<uint64_t> Device(std::string_view id) const override { return Find(devices, id); }
  std::optional<uint64_t> Binding(std::string_view d, std::string_view b) const override {
    return Find(bindings, std::string(d) + "/" + std::string(b));
  }
  std::optional<uint64_t> Channel(std::string_view id) const override { return Find(channels, id); }

 private:
  static std::optional<uint64_t> Find(const std::map<std::string, uint64_t, std::less<>>& m,
                                      std::string_view k) {
    auto it = m.find(k);
    return it == m.end() ? std::nullopt : std::optional<uint64_t>(it->second);
  }
};

TEST(PlanRemoval, RoutesByPrefix) {
  FakeRevisions rev;
  rev.devices = {{"d1", 4}, {"d0", 0}};
  rev.bindings = {{"d1/b2:x", 7}};
  rev.channels = {{"c 1", 3}};
  using K = Removal::Kind;
  struct Case {
    std::string id;
    Removal want;
  } cases[] = {
      {"history:clear-all", {.kind = K::kClearHistory}},
      {"device:d1",
       {.kind = K::kRequest,
        .method = "DELETE",
        .path = "/v1/peers/d1?revision=4",
        .notice = "设备已移除"}},
      {"device:d0",
       {.kind = K::kRequest, .method = "DELETE", .path = "/v1/peers/d0", .notice = "设备已移除"}},
      {"device:gone/x",
       {.kind = K::kRequest,
        .method = "DELETE",
        .path = "/v1/peers/gone%2Fx",
        .notice = "设备已移除"}},
      {"binding:d1:b2:x",
       {.kind = K::kRequest,
        .method = "DELETE",
        .path = "/v1/bindings/b2:x?revision=7",
        .notice = "同步路径已移除"}},
      {"binding:d9:b3",
       {.kind = K::kRequest,
        .method = "DELETE",
        .path = "/v1/bindings/b3?revision=0",
        .notice = "同步路径已移除"}},
      {"channel:c 1",
       {.kind = K::kRequest,
        .method = "DELETE",
        .path = "/v1/channels/c%201?revision=3",
        .notice = "外部渠道已移除"}},
      {"channel:zz",
       {.kind = K::kRequest,
        .method = "DELETE",
        .path = "/v1/channels/zz?revision=0",
        .notice = "外部渠道已移除"}},
      {"", {.kind = K::kDeleteEntries, .entries = {"h1", "h2"}}},
      {"other:thing", {.kind = K::kDeleteEntries, .entries = {"h1", "h2"}}},
  };
  for (const Case& c : cases) {
    Confirmation conf{.Title = "t", .ID = c.id, .Entries = {"h1", "h2"}};
    EXPECT_EQ(PlanRemoval(conf, rev), c.want) << c.id << " → " << PlanRemoval(conf, rev).path;
  }
}

TEST(RequestDelete, TitleCountsTheEntries) {
  Confirmation c{.Title = "old", .ID = "device:x"};
  RequestDelete(c, std::vector<std::string>{}, kZh);
  EXPECT_EQ(c.Title, "old");  // an empty list does nothing
  const std::vector<std::string> ids = {"a", "b", "c"};
  RequestDelete(c, ids, kZh);
  EXPECT_EQ(c.Title, "删除 3 条历史？");
  EXPECT_TRUE(c.ID.empty());
  EXPECT_EQ(c.Entries, ids);
  RequestDelete(c, ids, [](std::string_view k) { return std::string(i18n::Translate("en", k)); });
  EXPECT_EQ(c.Title, "Delete 3 history items?");
}

class PromptView : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([this](gui::Ui& ui) {
      ConfirmDialog(ui, false, conf_, rev_, kZh,
                    [this](const Removal& r) { applied_.push_back(r); });
      LightweightCloseDialog(ui, false, lc_, kZh, [this] { ++normal_; });
      if (language_row_) {
        LanguageRow(ui, false, language_, saved_, busy_, kZh,
                    [this](const std::string& code) { picked_.push_back(code); });
      }
    });
  }
  void Frames(int n = 3) {
    for (int i = 0; i < n; ++i) {
      clock_.Advance(400);
      host_.Frame();
    }
  }
  std::string TextUnder(std::string_view needle) {
    const gui::Tree& t = host_.LastTree();
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n).find(needle) != std::string_view::npos) return std::string(t.Text(n));
    }
    return {};
  }
  // The centre of the last element whose text is exactly text (an open list's row is built after
  // the field that shows it).
  gui::Point AtLast(std::string_view text) {
    const gui::Tree& t = host_.LastTree();
    std::optional<gui::Point> at;
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n) == text)
        at = gui::Point{n.geo.window.x + n.geo.window.w / 2, n.geo.window.y + n.geo.window.h / 2};
    }
    if (!at) ADD_FAILURE() << "no text " << text;
    return at.value_or(gui::Point{-1, -1});
  }
  // The centre of the first element whose text is exactly text.
  gui::Point At(std::string_view text) {
    const gui::Tree& t = host_.LastTree();
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n) == text)
        return {n.geo.window.x + n.geo.window.w / 2, n.geo.window.y + n.geo.window.h / 2};
    }
    ADD_FAILURE() << "no text " << text;
    return {-1, -1};
  }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{900, 640}, 1}};
  Confirmation conf_;
  FakeRevisions rev_;
  std::vector<Removal> applied_;
  LightweightClose lc_;
  int normal_ = 0;
  bool language_row_ = false;
  std::string language_;
  bool saved_ = false;
  bool busy_ = false;
  std::vector<std::string> picked_;
};

TEST_F(PromptView, DeviceConfirmationShowsItsTextAndSendsTheRemoval) {
  rev_.devices = {{"d1", 2}};
  conf_ = Confirmation{.Title = "移除设备？", .ID = "device:d1"};
  Frames();
  EXPECT_FALSE(TextUnder("将撤销此设备的信任").empty());
  host_.Click(At("移除"));
  Frames(1);
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0].path, "/v1/peers/d1?revision=2");
  EXPECT_FALSE(conf_.Pending());
}

TEST_F(PromptView, CancelClearsEveryFieldAndSendsNothing) {
  const std::vector<std::string> ids = {"a", "b", "c"};
  RequestDelete(conf_, ids, kZh);
  Frames();
  EXPECT_FALSE(TextUnder("删除历史记录及应用管理的内容").empty());
  host_.Click(At("取消"));
  Frames(1);
  EXPECT_TRUE(applied_.empty());
  EXPECT_FALSE(conf_.Pending());
  EXPECT_TRUE(conf_.Entries.empty());
  EXPECT_TRUE(conf_.ID.empty());
}

TEST_F(PromptView, LightweightCloseWithAndWithoutThePrompt) {
  int woke = 0;
  // No host close installed: the window closes at once.
  EXPECT_TRUE(RequestLightweightClose(lc_, [&] { ++woke; }));
  std::vector<bool> closed;
  lc_.onConfirm = [&](bool ticked) { closed.push_back(ticked); };
  EXPECT_FALSE(RequestLightweightClose(lc_, [&] { ++woke; }));
  EXPECT_EQ(woke, 1);
  Frames();
  EXPECT_FALSE(TextUnder("轻量模式已开启").empty());
  // Back to normal: the mode is saved and the window stays.
  host_.Click(At("回到正常模式"));
  Frames(1);
  EXPECT_EQ(normal_, 1);
  EXPECT_TRUE(closed.empty());
  EXPECT_FALSE(lc_.open);
  // Again, ticking "不再提示" and confirming: the host closes and stores the choice.
  EXPECT_FALSE(RequestLightweightClose(lc_, nullptr));
  Frames();
  host_.Click(At("不再提示"));
  Frames(1);
  EXPECT_TRUE(lc_.dontAskAgain);
  host_.Click(At("知道了"));
  Frames(1);
  EXPECT_EQ(closed, (std::vector<bool>{true}));
  EXPECT_TRUE(lc_.dismissed);
  EXPECT_FALSE(lc_.dontAskAgain);
  // Once dismissed, every later close is allowed at once.
  EXPECT_TRUE(RequestLightweightClose(lc_, nullptr));
}

TEST_F(PromptView, LanguageRowShowsTheCurrentLanguageAndReportsPicks) {
  language_row_ = true;
  Frames();
  EXPECT_FALSE(TextUnder("简体中文").empty());  // nothing configured: zh-CN
  language_ = "de";
  saved_ = true;
  Frames();
  EXPECT_FALSE(TextUnder("Deutsch").empty());
  host_.Click(At("Deutsch"));
  Frames();
  host_.Click(At("日本語"));
  Frames();
  EXPECT_EQ(picked_, (std::vector<std::string>{"ja"}));
  EXPECT_FALSE(TextUnder("Deutsch").empty());  // the view waits for the saved configuration
  // Busy: the select does not open.
  busy_ = true;
  picked_.clear();
  Frames();
  host_.Click(At("Deutsch"));
  Frames();
  EXPECT_TRUE(TextUnder("日本語").empty());
}

// A language only in use (the system's, none saved) is shown and marked in the list all the same,
// and choosing it saves it; choosing the saved language again saves nothing.
TEST_F(PromptView, ChoosingTheLanguageInUseSavesItUnlessItIsTheSavedOne) {
  struct Case {
    bool saved;
    std::string_view choose;
    std::vector<std::string> picked;
  };
  const std::vector<Case> cases = {
      {false, "English", {"en"}},
      {false, "Deutsch", {"de"}},
      {true, "English", {}},
      {true, "Deutsch", {"de"}},
  };
  language_row_ = true;
  language_ = "en";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.choose) + (c.saved ? " (saved)" : ""));
    saved_ = c.saved;
    picked_.clear();
    Frames();
    EXPECT_FALSE(TextUnder("English").empty()) << "the language in use is shown";
    host_.Click(At("English"));
    Frames();
    // The open list marks the language in use as the chosen one, saved or not.
    std::vector<std::string> marked;
    const gui::AccessibleTree tree = host_.Accessibility();
    for (const gui::AccessibleNode& n : tree.nodes) {
      if (n.role == gui::Role::kOption && n.Is(gui::kStateSelected)) marked.push_back(n.name);
    }
    EXPECT_EQ(marked, std::vector<std::string>{"English"});
    EXPECT_TRUE(host_.Bounds("chosen")) << "with a check mark";
    host_.Click(AtLast(c.choose));
    Frames();
    EXPECT_EQ(picked_, c.picked);
  }
}

TEST_F(PromptView, Screenshots) {
  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  for (bool dark : {false, true}) {
    host_.SetView([this, dark](gui::Ui& ui) {
      ui.theme().dark = dark;
      ConfirmDialog(ui, dark, conf_, rev_, kZh, nullptr);
      LightweightCloseDialog(ui, dark, lc_, kZh, nullptr);
    });
    conf_ = Confirmation{.Title = "移除设备？", .ID = "device:d1"};
    Frames();
    EXPECT_FALSE(TextUnder("将撤销此设备的信任").empty());
    if (dir) {
      ASSERT_TRUE(host_.SavePng(std::filesystem::path(dir) / (std::string("confirm-device-") +
                                                              (dark ? "dark" : "light") + ".png")));
    }
    conf_ = Confirmation{};
    lc_ = LightweightClose{.onConfirm = [](bool) {}};
    ASSERT_FALSE(RequestLightweightClose(lc_, nullptr));
    Frames();
    EXPECT_FALSE(TextUnder("轻量模式已开启").empty());
    if (dir) {
      ASSERT_TRUE(host_.SavePng(std::filesystem::path(dir) / (std::string("lightweight-close-") +
                                                              (dark ? "dark" : "light") + ".png")));
    }
    lc_ = LightweightClose{};
    Frames();
  }
}

}  // namespace
}  // namespace zuvi::mainprompts
