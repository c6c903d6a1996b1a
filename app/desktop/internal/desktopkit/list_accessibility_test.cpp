// The roles, names and states the kit's grouped list, card grid and their rows and cards expose.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/accessibility_testing.h"
#include "app/desktop/internal/desktopkit/grid_grouped.h"
#include "app/desktop/internal/desktopkit/list_grouped.h"
#include "gui/image.h"

namespace zuvi::desktopkit {
namespace {

using accesstest::KitAccessibilityTest;
using accesstest::kSel;
using gui::AccessibleNode;
using gui::Role;

constexpr uint16_t kMulti = gui::kStateMultiSelectable;

ImageSource Pixel() {
  static const uint8_t rgba[4] = {20, 120, 200, 255};
  return *gui::Image::FromRgba(1, 1, rgba);
}

// The accessible parent of the first node with the role and name, or nullptr.
const AccessibleNode* ParentOf(const gui::AccessibleTree& t, Role role, std::string_view name) {
  const AccessibleNode* n = t.FindNamed(role, name);
  if (n == nullptr || n->parent == gui::kNoNode) return nullptr;
  return &t.nodes[n->parent];
}

class ListAccessibilityTest : public KitAccessibilityTest {
 protected:
  // The view again after the pointer moved over an element of the last frame.
  gui::AccessibleTree HoverOver(std::string_view key) {
    host_.MovePointer(host_.Center(key));
    return Settled();
  }
  ListState state_;
};

TEST_F(ListAccessibilityTest, GroupedListRowsAreItemsNamedByTheirTitles) {
  GroupedListProps props{.Label = "历史记录",
                         .Groups = {{.ID = "t", .Title = "Today", .Trailing = "2", .Count = 2},
                                    {.ID = "y", .Title = "Yesterday", .Count = 1}}};
  props.Items = {{.ID = "a", .Title = "你好 world", .Subtitle = "Notes"},
                 {.ID = "b", .Title = "Second"},
                 {.ID = "c", .Title = "🎉 party"}};
  state_.Select({"b"});
  gui::AccessibleTree t = Frame([&](gui::Ui& ui) {
    ui.Column().Height(600).Children([&] { GroupedList(kit_, ui, state_, props); });
  });
  Check(t, {
               {"desktopkit.list", Role::kList, "历史记录", kMulti, kMulti},
               {"", Role::kListItem, "你好 world", kSel, 0},
               {"", Role::kListItem, "Second", kSel, kSel},
               {"", Role::kListItem, "🎉 party", kSel, 0},
           });
  // Headers are presentational: their texts belong to the list itself.
  const AccessibleNode* header = ParentOf(t, Role::kStaticText, "Today");
  ASSERT_NE(header, nullptr) << t.Dump();
  EXPECT_EQ(header->role, Role::kList);
  const AccessibleNode* subtitle = ParentOf(t, Role::kStaticText, "Notes");
  ASSERT_NE(subtitle, nullptr);
  EXPECT_EQ(subtitle->role, Role::kListItem);
  EXPECT_EQ(subtitle->name, "你好 world");
  // Placeholders of a window stand for items that are not there: no items of their own.
  props.Viewport = HistoryWindowViewport{.Total = 8, .Offset = 2};
  t = Frame([&](gui::Ui& ui) {
    ui.Column().Height(600).Children([&] { GroupedList(kit_, ui, state_, props); });
  });
  const AccessibleNode* list = t.FindKey("desktopkit.list");
  ASSERT_NE(list, nullptr);
  size_t items = 0;
  for (const AccessibleNode& n : t.nodes) items += n.role == Role::kListItem;
  EXPECT_EQ(items, 3u) << t.Dump();
}

TEST_F(ListAccessibilityTest, CardRowsHideTheirTilesAndNameTheCopyButton) {
  GroupedListProps props{.Label = "History", .Groups = {{.ID = "t", .Title = "Today", .Count = 2}}};
  props.Items = {{.ID = "v",
                  .Title = "clip.mp4",
                  .CardRow = true,
                  .Time = "10:02",
                  .Tags = {{.Label = "work", .Color = "blue"}},
                  .VideoBadge = "mp4",
                  .OnCopy = [] {},
                  .CopyLabel = "复制"},
                 {.ID = "i",
                  .Title = "photo",
                  .CardRow = true,
                  .Kind = KindImage,
                  .Image = Pixel(),
                  .OnCopy = [] {}}};
  auto view = [&](gui::Ui& ui) {
    ui.Column().Height(600).Children([&] { GroupedList(kit_, ui, state_, props); });
  };
  Frame(view);
  gui::AccessibleTree t = HoverOver("card-row");
  Check(t, {
               {"", Role::kListItem, "clip.mp4", kSel, 0},
               {"", Role::kListItem, "photo", kSel, 0},
               {"quick-copy", Role::kButton, "复制"},
               {"", Role::kStaticText, "work"},
               {"", Role::kStaticText, "10:02"},
           });
  EXPECT_EQ(t.FindKey("video-tile"), nullptr);
  EXPECT_EQ(t.FindNamed(Role::kStaticText, "MP4"), nullptr);  // the tile's badge
  EXPECT_EQ(t.FindKey("thumb-slot"), nullptr);
  EXPECT_EQ(t.FindKey("thumb"), nullptr);
}

TEST_F(ListAccessibilityTest, GridCardsAreSelectableItemsOfAMultiSelectableList) {
  GroupedGridProps props{
      .Label = "Cards", .Groups = {{.ID = "t", .Title = "Today", .Count = 3}}, .Size = 0.4f};
  props.Items = {
      {.ID = "a", .Title = "Hello", .Text = "Hello 世界", .OnCopy = [] {}, .OnPin = [] {}},
      {.ID = "l",
       .Title = "Docs",
       .LinkSite = "example.org",
       .LinkTitle = "Example docs",
       .LinkFavicon = Pixel(),
       .LinkImage = Pixel()},
      {.ID = "v", .Title = "Trailer", .VideoPreview = GridVideoPreview{.Resolution = "1080p"}},
  };
  state_.Select({"l"});
  auto view = [&](gui::Ui& ui) {
    ui.Column().Height(600).Children([&] { GroupedGrid(kit_, ui, state_, props); });
  };
  gui::AccessibleTree t = Frame(view);
  Check(t, {
               {"desktopkit.grid", Role::kList, "Cards", kMulti, kMulti},
               {"", Role::kListItem, "Hello", kSel, 0},
               {"", Role::kListItem, "Docs", kSel, kSel},
               {"", Role::kListItem, "Trailer", kSel, 0},
               {"fav", Role::kImage, "example.org"},
           });
  const AccessibleNode* header = ParentOf(t, Role::kStaticText, "Today");
  ASSERT_NE(header, nullptr) << t.Dump();
  EXPECT_EQ(header->role, Role::kList);  // header and card rows are presentational
  EXPECT_EQ(t.FindKey("og-bg"), nullptr);
  EXPECT_EQ(t.FindKey("og-img"), nullptr);
  EXPECT_EQ(t.FindKey("stage"), nullptr);
  // The quick actions of a hovered card are named buttons inside it.
  t = HoverOver("a");
  Check(t, {{"copy", Role::kButton, "Copy"}, {"pin", Role::kButton, "Pin"}});
  const AccessibleNode* copy = t.FindKey("copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(t.nodes[copy->parent].name, "Hello");
}

}  // namespace
}  // namespace zuvi::desktopkit
