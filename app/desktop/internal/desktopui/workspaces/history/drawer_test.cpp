#include "app/desktop/internal/desktopui/workspaces/history/drawer.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::history {
namespace {

Entry E(std::string id) {
  Entry e;
  e.id = std::move(id);
  return e;
}

TEST(DrawerSwitch, FirstFrameSwitchesAndReducedMotion) {
  DrawerSwitch sw;
  sw.Show(E("a"), 2, 0, true, 1000);
  EXPECT_EQ(sw.Progress(1000), 1) << "the first entry plays nothing";
  EXPECT_FALSE(sw.prev);

  sw.Show(E("b"), 3, 0, true, 2000);
  EXPECT_EQ(sw.Progress(2000), 0);
  ASSERT_TRUE(sw.prev);
  EXPECT_EQ(sw.prev->id, "a");
  EXPECT_EQ(sw.dir, 1) << "forward to a later position";

  // A second switch 100 ms in: the outgoing copy is the entry shown last, not the first one.
  sw.Show(E("c"), 1, 0, true, 2100);
  ASSERT_TRUE(sw.prev);
  EXPECT_EQ(sw.prev->id, "b");
  EXPECT_EQ(sw.prev_idx, 3);
  EXPECT_EQ(sw.dir, -1) << "back to an earlier position";
  float mid = sw.Progress(2100 + 105);
  EXPECT_GT(mid, 0.5f);
  EXPECT_LT(mid, 1);
  EXPECT_EQ(DrawerSwitch::Outgoing(0.67f), 1) << "the outgoing layers are gone at two thirds";
  EXPECT_EQ(sw.Progress(2100 + kDrawerSwitchMs), 1);
  EXPECT_FALSE(sw.prev) << "dropped once done";

  sw.Show(E("d"), -1, 0, true, 3000);
  EXPECT_EQ(sw.dir, 1) << "an entry outside the list counts as forward";
  sw.Show(E("e"), 0, -1, true, 4000);
  EXPECT_EQ(sw.dir, -1) << "the pager's direction wins";

  sw.Show(E("f"), 5, 0, false, 5000);
  EXPECT_EQ(sw.Progress(5000), 1) << "reduced motion or a closed drawer: no switch";
  EXPECT_FALSE(sw.prev);
  EXPECT_EQ(sw.last_id, "f");
}

TEST(DrawerSwitch, SameEntryRefreshesItsCopy) {
  DrawerSwitch sw;
  Entry a = E("a");
  sw.Show(a, 0, 0, true, 0);
  a.pinned = true;
  sw.Show(a, 4, 0, true, 10);
  EXPECT_TRUE(sw.last_entry.pinned);
  EXPECT_EQ(sw.last_idx, 4);
  EXPECT_EQ(sw.Progress(10), 1);
}

TEST(PagerStep, WrapsAround) {
  std::vector<Entry> list = {E("a"), E("b"), E("c")};
  struct Case {
    int j, step;
    const char* want;
    int dir;
  } cases[] = {{0, -1, "c", -1}, {2, 1, "a", 1}, {1, 1, "c", 1}, {1, -1, "a", -1}};
  for (const Case& c : cases) {
    ViewState v;
    v.live = std::make_unique<LiveState>();  // which keeps the selection
    EXPECT_EQ(PagerStep(v, list, c.j, c.step), c.dir);
    EXPECT_EQ(SelectedID(v), c.want);
    EXPECT_EQ(history::State(v).list.pendingScrollID, c.want);
  }
  ViewState v;
  v.live = std::make_unique<LiveState>();
  EXPECT_EQ(PagerStep(v, list, -1, 1), 0) << "an entry outside the list";
  EXPECT_EQ(PagerStep(v, {}, 0, 1), 0);
  EXPECT_EQ(SelectedID(v), "");
}

}  // namespace
}  // namespace zuvi::desktopui::history
