#include "app/desktop/internal/desktopui/windows/quick/view.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/navigation.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"
#include "app/desktop/internal/desktopui/windows/quick/resume.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using gui::KeyCode;
using testing::Items;
using testing::PanelFixture;

class ViewTest : public PanelFixture {
 protected:
  void SetUp() override {
    SetItems(Items(30));
    Start();
    AttachController();
    system->OpenWithTarget(::zuvi::quickpanel::Target{.ID = 7, .Name = "Editor"});
    host.SetView([this](gui::Ui& ui) { PanelView(ui, kit, s(), waker); });
    ApplySearch(s());
    ASSERT_TRUE(Draw([&] { return s().rows.size() == 30 && Idle(); }));
  }
  // Frames of the window until pred holds, waiting for the live model between them.
  [[nodiscard]] bool Draw(const std::function<bool()>& pred) {
    for (int i = 0; i < 200; ++i) {
      int seen = waker->count();
      host.Frame();
      if (pred()) return true;
      if (!waker->WaitPast(seen)) break;
    }
    ADD_FAILURE() << "never held: rows=" << s().rows.size() << " query=" << s().query
                  << " due=" << s().query_due << " idle=" << Idle();
    return false;
  }

  desktopkit::Kit kit = desktopkit::For(false);
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{kPanelWidth, kPanelHeight}, 1}};
};

TEST_F(ViewTest, TypingFiltersAndEnterPastes) {
  host.TypeText("h2");
  host.Frame();
  EXPECT_EQ(s().query, "h2");
  EXPECT_NE(s().query_due, 0);
  clock.Advance(kQueryDebounceMs);
  ASSERT_TRUE(Draw([&] { return !s().rows.empty() && s().rows.size() < 30 && Idle(); }));
  for (const PanelEntry& e : s().rows) EXPECT_TRUE(e.id.starts_with("h2")) << e.id;
  EXPECT_TRUE(host.Bounds("qp-count").has_value());
  host.PressKey(KeyCode::kDown);
  host.Frame();
  host.PressKey(KeyCode::kEnter);
  host.Frame();
  DrainUI();
  EXPECT_EQ(clipboard->applied, std::vector<std::string>{s().rows[1].id});
  EXPECT_EQ(platform->pasted, std::vector<uint64_t>{7});
}

// A reopened panel shows the last search selected: typing starts a new search, while the caret
// moved first keeps refining the old one.
TEST_F(ViewTest, ACarriedOverQueryIsReplacedByTyping) {
  struct Case {
    const char* name;
    std::optional<KeyCode> first;
    const char* want;
  } cases[] = {
      {"typing at once", std::nullopt, "park"},
      {"after Right", KeyCode::kRight, "opark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();  // the next opening's fresh state, with its own window
    RestoreResume(s(), PanelResume{.query = "o"});
    gui::HeadlessHost window{clock, gui::HeadlessOptions{{kPanelWidth, kPanelHeight}, 1}};
    window.SetView([this](gui::Ui& ui) { PanelView(ui, kit, s(), waker); });
    window.Frame();
    window.Frame();
    EXPECT_EQ(s().query, "o");
    if (c.first) window.PressKey(*c.first);
    window.TypeText("park");
    window.Frame();
    EXPECT_EQ(s().query, c.want);
  }
}

TEST_F(ViewTest, TheActiveRowAnchorsTheSatelliteWithinTheList) {
  host.Frame();
  host.Frame();
  EXPECT_GT(s().search_input_bounds.w, 0);
  ASSERT_GT(s().list_viewport.h, 0);
  const gui::Rect first = s().anchor;
  ASSERT_GT(first.h, 0);
  SelectRow(s(), 2);
  host.Frame();
  host.Frame();
  EXPECT_GT(s().anchor.y, first.y);
  // Far down the list the row is revealed; its anchor never leaves the viewport.
  SelectRow(s(), 29);
  for (int i = 0; i < 4; ++i) host.Frame();
  const gui::Rect& vp = s().list_viewport;
  EXPECT_GE(s().anchor.y, vp.y);
  EXPECT_LE(s().anchor.y + s().anchor.h, vp.y + vp.h + 0.5f);
}

// Writes the panel's picture when ZUVI_SCREENSHOT_DIR names a directory (for looking at it).
TEST_F(ViewTest, Screenshots) {
  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  if (dir == nullptr) GTEST_SKIP() << "ZUVI_SCREENSHOT_DIR not set";
  for (bool dark : {false, true}) {
    kit = desktopkit::For(dark);
    const std::string suffix = dark ? "-dark.png" : ".png";
    if (dark) {
      // Back to every row after the light pass's empty view.
      Clear(s());
      clock.Advance(kQueryDebounceMs);
      ASSERT_TRUE(Draw([&] { return s().query_due == 0 && Idle() && s().rows.size() == 30; }));
    }
    host.Frame();
    ASSERT_TRUE(host.SavePng(std::string(dir) + "/panel-rows" + suffix).has_value());
    // The favourites toggle's tooltip, with the filter's keys.
    std::optional<gui::Rect> fav = host.Bounds("favorites-toggle");
    ASSERT_TRUE(fav.has_value());
    host.MovePointer({fav->x + fav->w / 2, fav->y + fav->h / 2});
    host.Frame();
    clock.Advance(1'000);
    host.Frame();
    host.Frame();
    ASSERT_TRUE(host.SavePng(std::string(dir) + "/panel-favorites-tip" + suffix).has_value());
    host.MovePointer({2, 2});
    host.Frame();
    SelectRow(s(), 2);
    clock.Advance(kFirstPreviewDelayMs);
    host.Frame();
    OpenActions(s());
    host.Frame();
    ASSERT_TRUE(host.SavePng(std::string(dir) + "/panel-menu" + suffix).has_value());
    OpenActions(s());
    host.TypeText("#");
    host.Frame();
    host.Frame();
    ASSERT_TRUE(host.SavePng(std::string(dir) + "/panel-suggestions" + suffix).has_value());
    Clear(s());
    host.TypeText("zzz");
    host.Frame();
    clock.Advance(kQueryDebounceMs);
    ASSERT_TRUE(Draw([&] { return s().query_due == 0 && Idle() && s().rows.empty(); }));
    host.Frame();
    ASSERT_TRUE(host.SavePng(std::string(dir) + "/panel-empty" + suffix).has_value());
  }
}

// The footer's labels keep their words whole in every language; the paste target's name gives
// way instead.
TEST_F(ViewTest, TheFootersLabelsAreNeverBrokenOrCut) {
  for (const char* language : {"zh-CN", "en", "de", "ja", "pt-BR", "ru"}) {
    v().language = language;
    v().live->config.config.desktop.language = language;
    for (bool multi : {false, true}) {
      if (multi != InMultiSelect(s())) {
        if (multi) {
          EnterMultiSelect(s());
        } else {
          ExitMultiSelect(s());
        }
      }
      host.Frame();
      host.Frame();
      for (const gui::CutText& cut : host.CutTexts()) {
        for (std::string_view label : {"多选", "退出多选", "操作"}) {
          EXPECT_NE(cut.text, Tr(s(), label)) << language << ": " << cut.text;
        }
      }
      for (const char* key : {"multi-toggle", "actions"}) {
        std::optional<gui::Rect> b = host.Bounds(key);
        ASSERT_TRUE(b) << key;
        EXPECT_LE(b->h, 30) << language << ": " << key << " takes more than a line";
      }
    }
  }
}

TEST_F(ViewTest, SpaceOnAnEmptyQueryTicksAndLeavesTheFieldEmpty) {
  host.TypeText(" ");
  host.PressKey(KeyCode::kSpace);
  host.Frame();
  host.Frame();
  EXPECT_EQ(s().query, "");
  EXPECT_EQ(s().multi_ids, std::vector<std::string>{"h0"});
  EXPECT_TRUE(s().multi_mode);
}

TEST_F(ViewTest, EscapeOnAFreshOpeningClosesAndReturnsTheFocus) {
  host.PressKey(KeyCode::kEscape);
  host.Frame();
  host.Frame();
  EXPECT_FALSE(s().visible);
  EXPECT_EQ(shown, std::vector<bool>{false});
  EXPECT_TRUE(host.Bounds("qp-closed").has_value());
}

TEST_F(ViewTest, TheBannerShowsOnlyFailures) {
  EXPECT_EQ(FailureBanner(s()), "");
  s().paste_failure = "合并粘贴失败，请重试。";
  EXPECT_EQ(FailureBanner(s()), "合并粘贴失败，请重试。");
  // A copy confirmation is an outcome, not a failure.
  s().paste_failure.clear();
  s().selected = 0;
  s().keyboard = true;
  Restore(s(), false, false, false);
  DrainUI();
  EXPECT_EQ(system->Message(), "已复制");
  EXPECT_EQ(FailureBanner(s()), "");
  EXPECT_EQ(PasteTargetLabel(s()), "粘贴到 Editor");
  system->OpenWithTarget(::zuvi::quickpanel::Target{});
  EXPECT_EQ(PasteTargetLabel(s()), "复制到剪贴板");
}

TEST_F(ViewTest, EmptyViewTexts) {
  struct Case {
    std::string name;
    std::string query;
    bool favorite;
    std::vector<std::string> ticked;
    std::string title, subtitle;
  };
  const std::vector<Case> cases = {
      {"a query",
       "foo",
       false,
       {"h1", "h2"},
       "没有匹配“foo”的内容",
       "已保留已选中的 2 项，清空筛选即可查看"},
      {"only favourites", "", true, {}, "没有符合条件的内容", "试试其他关键词或筛选条件"},
      {"nothing at all",
       "",
       false,
       {},
       "还没有剪贴板历史",
       "在任意设备上复制内容，都会出现在这里。"},
  };
  for (const Case& c : cases) {
    s().query = c.query;
    s().favorite_only = c.favorite;
    s().multi_ids = c.ticked;
    EXPECT_EQ(EmptyTexts(s()), std::make_pair(c.title, c.subtitle)) << c.name;
  }
  // Without filters the view names the shortcut that opens the panel, as configured.
  EXPECT_EQ(SummonHint(s()), "随时唤起  Ctrl+Alt+V");
  v().live->config.config.desktop.quick_panel_shortcut = "Super+V";
  EXPECT_EQ(SummonHint(s()), "随时唤起  Super+V");
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
