#include "app/desktop/internal/desktopui/workspaces/history/actionresult/dialog.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>

#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::actionresult {
namespace {

class ResultDialog : public testing::LiveFixture {
 protected:
  void SetUp() override {
    fake->SetItems(testing::Items(3));
    Start();
    history::InstallHistoryCommands(v());
    ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
    ASSERT_TRUE(Settle());
    live().config.config.desktop.language = "zh-CN";
    host.SetView([this](gui::Ui& ui) {
      ui.Root().Background(kit.WorkspaceCanvas()).Children([&] { overlay.draw(ui, v(), kit); });
    });
  }
  void Show(ActionResult r) {
    r.open = true;
    history::State(v()).action_result = std::move(r);
    Frames(3);
  }
  void Frames(int n = 2) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(400);
      host.Frame();
    }
  }
  const gui::AccessibleNode* Button(std::string_view name) {
    tree = host.Accessibility();
    return tree.FindNamed(gui::Role::kButton, name);
  }
  // Writes the window's picture to ZUVI_SCREENSHOT_DIR when that is set.
  void Screenshot(const std::string& name) {
    const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(host.SavePng(std::filesystem::path(dir) / (name + ".png")).has_value());
  }
  bool Shown(std::string_view key) { return host.Bounds(key).has_value(); }
  void Press(std::string_view name) {
    const gui::AccessibleNode* n = Button(name);
    ASSERT_NE(n, nullptr) << name << "\n" << tree.Dump();
    std::optional<gui::Rect> r = host.ui().BoundsOf(n->id);
    ASSERT_TRUE(r);
    host.Click(gui::Point{r->x + r->w / 2, r->y + r->h / 2});
    Frames(1);
  }

  desktopkit::Kit kit = desktopkit::For(false);
  Overlay overlay = ActionResultOverlay();
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{900, 760}, 1}};
  gui::AccessibleTree tree;
};

TEST_F(ResultDialog, ACopiedLinkShowsBadgeQRAndOpenLinkFirst) {
  Show({.title = "缩短链接",
        .plugin = "builtin.preview",
        .item_id = "h1",
        .text = "https://example.com/s/abc",
        .link = "https://example.com/s/abc",
        .copied = true});
  EXPECT_TRUE(overlay.modal(v()));
  EXPECT_TRUE(Shown("copied-badge"));
  EXPECT_TRUE(Shown("qr-image"));
  EXPECT_NE(host.Accessibility().FindNamed(gui::Role::kImage, "链接二维码"), nullptr);
  EXPECT_FALSE(Shown("trunc"));
  EXPECT_NE(Button("再次复制"), nullptr);
  EXPECT_EQ(Button("复制"), nullptr);
  EXPECT_NE(Button("打开链接"), nullptr);
  EXPECT_NE(Button("查看条目"), nullptr);
  // The card gives the QR code room.
  std::optional<gui::Rect> card = host.Bounds("result-card");
  ASSERT_TRUE(card);
  EXPECT_LE(card->h, 120);
  Screenshot("action-result-light");
  kit = desktopkit::For(true);
  Frames(2);
  Screenshot("action-result-dark");
}

TEST_F(ResultDialog, PlainAndEmptyResults) {
  struct Case {
    ActionResult r;
    bool link, qr, trunc, view;
  } cases[] = {
      {{.title = "t", .item_id = "h1", .text = "plain words", .truncated = true},
       false,
       false,
       true,
       true},
      {{.title = "t", .text = ""}, false, false, false, false},
      // A link to this machine opens but gets no QR code.
      {{.title = "t",
        .item_id = "h2",
        .text = "http://localhost:8080",
        .link = "http://localhost:8080"},
       true,
       false,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r.text);
    Show(c.r);
    EXPECT_FALSE(Shown("copied-badge"));
    EXPECT_EQ(Shown("qr-card"), c.qr);
    EXPECT_EQ(Shown("trunc"), c.trunc);
    EXPECT_EQ(Button("打开链接") != nullptr, c.link);
    EXPECT_EQ(Button("查看条目") != nullptr, c.view);
    EXPECT_EQ(Button("复制") != nullptr, c.view);
    EXPECT_NE(Button("关闭"), nullptr);
    if (c.r.text.empty()) {
      EXPECT_NE(host.Accessibility().Dump().find("结果已保存到历史。"), std::string::npos);
    }
    Press("关闭");
    EXPECT_FALSE(history::State(v()).action_result.open);
    EXPECT_TRUE(history::State(v()).action_result.title.empty())
        << "closing clears the whole result";
    EXPECT_FALSE(overlay.modal(v()));
  }
}

TEST_F(ResultDialog, CopyAgainMarksTheResultCopied) {
  Show({.title = "t", .item_id = "h1", .text = "x"});
  Press("复制");
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  Frames(1);
  EXPECT_EQ(fake->calls("RestoreHistory"), 1);
  EXPECT_TRUE(history::State(v()).action_result.copied);
  EXPECT_TRUE(Shown("copied-badge"));
  EXPECT_NE(Button("再次复制"), nullptr);

  // A failed copy keeps the dialog as it was.
  history::State(v()).action_result.copied = false;
  fake->Fail("RestoreHistory", base::Error("gone"));
  Frames(1);
  Press("复制");
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  Frames(1);
  EXPECT_TRUE(history::State(v()).action_result.open);
  EXPECT_FALSE(history::State(v()).action_result.copied);
}

TEST_F(ResultDialog, ViewItemSelectsLoadedEntriesAndRemembersOthers) {
  Show({.title = "t", .item_id = "h2", .text = "x"});
  Press("查看条目");
  EXPECT_FALSE(history::State(v()).action_result.open);
  EXPECT_EQ(SelectedID(v()), "h2");
  EXPECT_TRUE(history::State(v()).detail_open);
  EXPECT_TRUE(history::State(v()).inspector);

  Show({.title = "t", .item_id = "later", .text = "x"});
  Press("查看条目");
  EXPECT_FALSE(history::State(v()).action_result.open);
  EXPECT_EQ(SelectedID(v()), "h2");
  EXPECT_EQ(live().pending_select_id, "later");
  EXPECT_EQ(live().next_refresh, 0);
  // The refresh that is due at once brings the item, and with it the selection.
  std::vector<api::HistoryItem> items = testing::Items(3);
  items.insert(items.begin(), testing::TextItem("later"));
  fake->SetItems(std::move(items));
  ASSERT_TRUE(PumpUntil([&] { return SelectedID(v()) == "later"; }));
  EXPECT_TRUE(history::State(v()).inspector);
}

TEST_F(ResultDialog, OpenLinkGoesThroughTheOpenerAndToastsItsFailure) {
  std::vector<std::string> opened;
  base::Status answer;
  v().commands.Handle<cmd::OpenExternalURL>([&](std::string_view u) -> base::Status {
    opened.emplace_back(u);
    return answer;
  });
  Show({.title = "t",
        .item_id = "h1",
        .text = "https://example.com",
        .link = "https://example.com"});
  Press("打开链接");
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com"});
  EXPECT_TRUE(history::State(v()).action_result.open) << "opening leaves the dialog open";
  answer = base::Err("no browser");
  Press("打开链接");
  ASSERT_FALSE(v().toasts.items().empty());
  EXPECT_EQ(v().toasts.items().back().title, "无法打开链接。");
}

}  // namespace
}  // namespace zuvi::desktopui::actionresult
