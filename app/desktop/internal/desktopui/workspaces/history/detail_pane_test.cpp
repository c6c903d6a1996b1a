#include "app/desktop/internal/desktopui/workspaces/history/detail_pane.h"

#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/workspaces/history/detail_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::history {
namespace {

using detailtest::DetailViewTest;
using detailtest::MakeEntry;

class DetailPaneTest : public DetailViewTest {
 protected:
  void SetUp() override {
    DetailViewTest::SetUp();
    for (const char* id : {"a", "b", "c"}) {
      v().live->history_rows.entries.push_back(
          MakeEntry(id, kKindText, std::string("text of ") + id));
    }
    slots_.dock = [this](const Entry& e) {
      docked_ = e.id;
      host_.ui().Box("dock-content").Height(gui::Length::Px(40));
    };
  }
  void ShowPane() {
    Show([this](gui::Ui& ui) {
      ui.Column("pane").Grow(1).Children(
          [&] { HistoryDetail(kit_, ui, v(), v().live->history_rows.entries, slots_); });
    });
  }
  // The scroll container of the shown entry: the stage's child.
  const gui::Node* Scroller() const {
    const gui::Tree& t = host_.LastTree();
    uint32_t stage = t.FindKey("detail-s1-stage");
    if (stage == gui::kNoNode || t.at(stage).first_child == gui::kNoNode) return nullptr;
    return &t.at(t.at(stage).first_child);
  }
  DetailPaneSlots slots_;
  std::string docked_;
};

TEST_F(DetailPaneTest, NotesForNoneAndSeveralSelected) {
  ShowPane();
  EXPECT_TRUE(ShowsText("未选择历史"));
  EXPECT_FALSE(Has("detail-dock"));
  SelectEntry(v(), "a");
  host_.Frame();
  EXPECT_TRUE(ShowsText("text of a"));
  EXPECT_EQ(docked_, "a");
  history::State(v()).list.Select({"a", "b"});
  host_.Frame();
  EXPECT_TRUE(ShowsText("已选择 2 项"));
  EXPECT_FALSE(Has("detail-s1-stage"));
  EXPECT_FALSE(Has("detail-dock"));
  SelectEntry(v(), "b");
  host_.Frame();
  EXPECT_TRUE(ShowsText("text of b"));
  SetSelectedID(v(), "gone");
  host_.Frame();
  EXPECT_TRUE(ShowsText("未选择历史")) << "an ID nothing matches";
}

TEST_F(DetailPaneTest, DockLayerCoversThePaneAndLetsThePointerThrough) {
  SelectEntry(v(), "a");
  ShowPane();
  auto pane = host_.Bounds("pane"), dock = host_.Bounds("detail-dock");
  ASSERT_TRUE(pane && dock);
  EXPECT_EQ(dock->h, pane->h) << "a floating dock places itself against the whole pane";
  ASSERT_TRUE(Has("text"));
  host_.Click(host_.Center("text"));
  host_.PressKey(gui::KeyCode::kA, gui::kModCtrl);
  host_.PressKey(gui::KeyCode::kC, gui::kModCtrl);
  host_.Frame();
  EXPECT_EQ(host_.clipboard().Text(), "text of a") << "the body under the layer takes the click";
}

// The body ends above the dock's band: the dock never covers a line of it, however far it is
// scrolled.
TEST_F(DetailPaneTest, TheBodyEndsAboveTheDocksBand) {
  SelectEntry(v(), "a");
  ShowPane();
  auto pane = host_.Bounds("pane"), stage = host_.Bounds("detail-s1-stage");
  ASSERT_TRUE(pane && stage);
  EXPECT_LE(stage->y + stage->h, pane->y + pane->h - kDockRoom + 0.5f);
  slots_.dock = nullptr;
  host_.Frame();
  stage = host_.Bounds("detail-s1-stage");
  ASSERT_TRUE(stage);
  EXPECT_NEAR(stage->y + stage->h, pane->y + pane->h, 0.5f) << "without a dock, to the foot";
}

TEST_F(DetailPaneTest, RetainedEntryStaysShown) {
  live().retained = MakeEntry("old", kKindText, "scrolled away");
  SelectEntry(v(), "old");
  ShowPane();
  EXPECT_TRUE(ShowsText("scrolled away"));
}

TEST_F(DetailPaneTest, SwitchSlidesInUnlessMotionIsReduced) {
  SelectEntry(v(), "a");
  ShowPane();
  SelectEntry(v(), "b");
  host_.Frame();
  const gui::Node* s = Scroller();
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(s->transform.tx, 14);
  EXPECT_FLOAT_EQ(s->opacity, 0.45f);
  Advance(180);
  s = Scroller();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->transform.tx, 0);
  EXPECT_EQ(s->opacity, 1);

  host_.ui().SetReducedMotion(true);
  SelectEntry(v(), "c");
  host_.Frame();
  s = Scroller();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->transform.tx, 0);
  EXPECT_EQ(s->opacity, 1);
}

TEST_F(DetailPaneTest, ForegroundReloadDimsOnlyAfter120ms) {
  SelectEntry(v(), "a");
  ShowPane();
  live().foreground_loading = true;
  live().loading_since = clock_.Now();
  Advance(100);
  EXPECT_EQ(Node("detail-s1-stage")->opacity, 1);
  live().foreground_loading = false;
  Advance(100);
  EXPECT_EQ(Node("detail-s1-stage")->opacity, 1) << "a reload that ends in time never dims";
  live().foreground_loading = true;
  live().loading_since = clock_.Now();
  Advance(120);
  Advance(140);
  EXPECT_NEAR(Node("detail-s1-stage")->opacity, 0.78f, 0.01f);
}

}  // namespace
}  // namespace zuvi::desktopui::history
