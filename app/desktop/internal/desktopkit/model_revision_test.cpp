// The grouped list and the card grid reuse last frame's rows while the caller's model revision
// stays the same; every edit that comes with a new revision must still reach the next frame, also
// when the items keep their storage and their number.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/grid_grouped.h"
#include "app/desktop/internal/desktopkit/list_grouped.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

using Strings = std::vector<std::string>;

template <typename Item>
void Fill(std::vector<ListGroup>& groups, std::vector<Item>& items) {
  items.reserve(64);  // edits keep the storage: only the revision tells them
  for (int i = 0; i < 6; ++i) items.push_back(Item{.ID = "i" + std::to_string(i)});
  groups = {ListGroup{.ID = "a", .Title = "A", .Count = 3},
            ListGroup{.ID = "b", .Title = "B", .Count = 3}};
}

// The rows the state should hold: the list's rows with an empty ID per header, or the grid's items.
template <typename Item>
Strings Want(bool grid, const std::vector<ListGroup>& groups, const std::vector<Item>& items) {
  Strings out;
  size_t k = 0;
  for (const ListGroup& g : groups) {
    if (!grid) out.emplace_back();
    for (int64_t c = 0; c < g.Count; ++c) out.push_back(items[k++].ID);
  }
  return out;
}

template <typename Item>
struct Edit {
  const char* name;
  std::function<void(std::vector<ListGroup>&, std::vector<Item>&)> apply;
};

template <typename Item>
std::vector<Edit<Item>> Edits() {
  return {
      {"insert",
       [](std::vector<ListGroup>& g, std::vector<Item>& it) {
         it.insert(it.begin() + 1, Item{.ID = "new"});
         ++g[0].Count;
       }},
      {"remove",
       [](std::vector<ListGroup>& g, std::vector<Item>& it) {
         it.erase(it.begin() + 4);
         --g[1].Count;
       }},
      {"reorder", [](std::vector<ListGroup>&, std::vector<Item>& it) { std::swap(it[0], it[5]); }},
      {"same count, other IDs",
       [](std::vector<ListGroup>&, std::vector<Item>& it) {
         it[2].ID = "x2";
         it[3].ID = "x3";
       }},
      {"regrouped",
       [](std::vector<ListGroup>& g, std::vector<Item>&) {
         g[0].Count = 1;
         g[1].Count = 5;
       }},
  };
}

class ModelRevisionTest : public ::testing::Test {
 protected:
  template <typename Props, typename Draw>
  void Show(Props& props, Draw draw) {
    host_.SetView([&, draw](gui::Ui& ui) { ui.Root().Children([&] { draw(ui, props); }); });
  }
  void ShowList(GroupedListProps& p) {
    Show(p, [this](gui::Ui& ui, GroupedListProps& q) { GroupedList(kit_, ui, state_, q); });
  }
  void ShowGrid(GroupedGridProps& p) {
    Show(p, [this](gui::Ui& ui, GroupedGridProps& q) { GroupedGrid(kit_, ui, state_, q); });
  }
  // Each edit, with a new revision, is in the state's rows and lookups after one frame; a frame
  // without an edit under the same revision keeps them.
  template <typename Props>
  void CheckEdits(bool grid, Props& props) {
    using Item = typename decltype(props.Items)::value_type;
    for (const Edit<Item>& e : Edits<Item>()) {
      SCOPED_TRACE(e.name);
      props.Items.clear();  // back to the six items, in the same storage
      Fill(props.Groups, props.Items);
      ++props.Revision;
      host_.Frame();
      host_.Frame();
      ASSERT_EQ(state_.ids, Want(grid, props.Groups, props.Items));
      const Item* storage = props.Items.data();
      e.apply(props.Groups, props.Items);
      ASSERT_EQ(props.Items.data(), storage);
      ++props.Revision;
      host_.Frame();
      const Strings want = Want(grid, props.Groups, props.Items);
      EXPECT_EQ(state_.ids, want);
      // Item IDs are unique: the lookup holds exactly the current ones, at their row (list) or
      // item index (grid).
      EXPECT_EQ(state_.rowOf.size(), props.Items.size());
      for (size_t i = 0; i < props.Items.size(); ++i) {
        const std::string& id = props.Items[i].ID;
        const auto row = std::find(want.begin(), want.end(), id) - want.begin();
        ASSERT_TRUE(state_.rowOf.contains(id)) << id;
        EXPECT_EQ(state_.rowOf.at(id), grid ? int(i) : int(row)) << id;
      }
      if (grid) {
        EXPECT_EQ(state_.grid.ids, want);
      }
      host_.Frame();
      EXPECT_EQ(state_.ids, want);
    }
  }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{700, 600}, 1}};
  Kit kit_ = For(false);
  ListState state_;
};

TEST_F(ModelRevisionTest, ListPicksUpEveryEditWithANewRevision) {
  GroupedListProps props;
  props.Revision = 1;
  Fill(props.Groups, props.Items);
  ShowList(props);
  CheckEdits(false, props);
}

TEST_F(ModelRevisionTest, GridPicksUpEveryEditWithANewRevision) {
  GroupedGridProps props;
  props.Revision = 1;
  Fill(props.Groups, props.Items);
  ShowGrid(props);
  CheckEdits(true, props);
}

// Revision 0 keeps nothing: an edit in place is found by comparing the rows.
TEST_F(ModelRevisionTest, ListWithoutARevisionFindsEditsInPlace) {
  GroupedListProps list;
  Fill(list.Groups, list.Items);
  ShowList(list);
  host_.Frame();
  list.Items[1].ID = "changed";
  host_.Frame();
  EXPECT_EQ(state_.ids, Want(false, list.Groups, list.Items));
}

TEST_F(ModelRevisionTest, GridWithoutARevisionFindsEditsInPlace) {
  GroupedGridProps grid;
  Fill(grid.Groups, grid.Items);
  ShowGrid(grid);
  host_.Frame();
  std::swap(grid.Items[0], grid.Items[4]);
  host_.Frame();
  EXPECT_EQ(state_.ids, Want(true, grid.Groups, grid.Items));
  EXPECT_EQ(state_.grid.ids, Want(true, grid.Groups, grid.Items));
}

// One state serving both layouts under the same revision: each frame's rows are its own layout's.
TEST_F(ModelRevisionTest, SwitchingLayoutsUnderOneRevision) {
  GroupedListProps list;
  GroupedGridProps grid;
  list.Revision = grid.Revision = 7;
  Fill(list.Groups, list.Items);
  Fill(grid.Groups, grid.Items);
  for (int round = 0; round < 2; ++round) {
    ShowList(list);
    host_.Frame();
    host_.Frame();
    EXPECT_EQ(state_.ids, Want(false, list.Groups, list.Items));
    ShowGrid(grid);
    host_.Frame();
    host_.Frame();
    EXPECT_EQ(state_.ids, Want(true, grid.Groups, grid.Items));
  }
}

}  // namespace
}  // namespace zuvi::desktopkit
