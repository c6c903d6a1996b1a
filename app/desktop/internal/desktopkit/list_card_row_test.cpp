#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/list_common.h"
#include "app/desktop/internal/desktopkit/list_grouped.h"
#include "app/desktop/vadorir/color_theme.h"
#include "base/clock.h"
#include "gui/headless_host.h"
#include "gui/image.h"

namespace zuvi::desktopkit {
namespace {

ImageSource Pixel() {
  static const uint8_t rgba[4] = {200, 40, 40, 255};
  return *gui::Image::FromRgba(1, 1, rgba);
}

class CardRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([this](gui::Ui& ui) {
      ui.Root().Children([&] {
        ui.Column("host").Width(380).Children(
            [&] { L1ListRow(kit_, ui, menu_, RowHandle{.ui = ui, .selected = selected_}, item_); });
      });
    });
  }
  const gui::Node* Node(std::string_view key) const {
    uint32_t i = host_.LastTree().FindKey(key);
    return i == gui::kNoNode ? nullptr : &host_.LastTree().at(i);
  }
  std::string_view TextOf(std::string_view key) const {
    const gui::Node* n = Node(key);
    return n ? host_.LastTree().Text(*n) : std::string_view{};
  }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{400, 200}, 1}};
  Kit kit_ = For(false);
  ItemListItem item_{.ID = "a", .Title = "Title", .CardRow = true};
  bool selected_ = false;
  bool menu_ = false;
};

// The text column takes the room the row leaves it: a long title and excerpt are laid out once,
// at the width they are drawn at, not first at the width of their own content.
TEST_F(CardRowTest, EachTextIsLaidOutOnceAtTheWidthItIsDrawnAt) {
  item_.Title = std::string(40, 'T') + " title that runs past the row";
  item_.Excerpt = "an excerpt " + std::string(300, 'x');
  item_.Time = "12:00";
  host_.Frame();
  ASSERT_NE(Node("excerpt"), nullptr);
  uint32_t texts = 0;
  const gui::Tree& t = host_.LastTree();
  for (uint32_t i = 0; i < t.size(); ++i) texts += t.at(i).kind == gui::NodeKind::kText;
  EXPECT_EQ(host_.text().cache_size(), texts);
}

TEST_F(CardRowTest, LeadingTileByFirstMatchingCase) {
  const ImageSource img = Pixel();
  struct Case {
    const char* name;
    ItemListItem item;
    const char* tile;
  } cases[] = {
      {"swatch beats video",
       {.ColorSwatch = gui::Color::Rgb(0xff0000), .VideoBadge = "mp4"},
       "color-swatch"},
      {"video beats thumbnail",
       {.Kind = KindImage, .Image = img, .VideoBadge = "mp4"},
       "video-tile"},
      {"image thumbnail", {.Kind = KindImage, .Image = img}, "thumb-slot"},
      {"file still loading", {.Kind = KindFile, .ImageLoading = true}, "thumb-slot"},
      {"text with a picture is no thumbnail", {.Kind = KindText, .Image = img}, "kind-tile"},
      {"image without picture, with app",
       {.SourceAppName = "Files", .Kind = KindImage},
       "app-tile"},
      {"image without picture", {.Kind = KindImage}, "kind-tile"},
  };
  for (const Case& c : cases) {
    item_ = c.item;
    item_.ID = c.name;
    host_.Frame();
    for (const char* tile : {"color-swatch", "video-tile", "thumb-slot", "app-tile", "kind-tile"}) {
      EXPECT_EQ(Node(tile) != nullptr, std::string_view(tile) == c.tile) << c.name << ": " << tile;
    }
  }
  item_ = ItemListItem{.ID = "x", .SourceAppName = "Files", .Kind = KindFile};
  host_.Frame();
  EXPECT_NE(Node("app-fallback"), nullptr);
  EXPECT_NE(Node("kind-corner"), nullptr);
  item_.SourceAppIcon = img;
  host_.Frame();
  EXPECT_EQ(Node("app-fallback"), nullptr);
  EXPECT_NE(Node("app-icon"), nullptr);
}

TEST_F(CardRowTest, VideoBadgeText) {
  for (auto [badge, want] : {std::pair{" webm\t", "WEBM"}, {"mpeg2", "MPEG"}, {"mov", "MOV"}}) {
    item_.VideoBadge = badge;
    host_.Frame();
    EXPECT_EQ(TextOf("ext"), want) << badge;
  }
}

TEST_F(CardRowTest, ThumbnailFadesInOnlyWhenItArrivesWhileShown) {
  item_.Kind = KindImage;
  item_.ImageLoading = true;
  host_.Frame();
  EXPECT_NE(Node("thumb-skel"), nullptr);
  EXPECT_EQ(Node("thumb"), nullptr);
  item_.Image = Pixel();
  host_.Frame();
  ASSERT_NE(Node("thumb"), nullptr);
  EXPECT_FLOAT_EQ(Node("thumb")->opacity, 0);
  clock_.Advance(70);
  host_.Frame();
  const float mid = Node("thumb")->opacity;
  EXPECT_GT(mid, 0.5f);  // ease-out: past half way at half time
  EXPECT_LT(mid, 1);
  clock_.Advance(80);
  host_.Frame();
  EXPECT_FLOAT_EQ(Node("thumb")->opacity, 1);
  // The slot reused for another item that has its picture already shows it at once.
  item_.ID = "b";
  host_.Frame();
  EXPECT_FLOAT_EQ(Node("thumb")->opacity, 1);
  // So does a slot built again after it left the view.
  item_.Kind = KindText;
  host_.Frame();
  item_.Kind = KindImage;
  host_.Frame();
  EXPECT_FLOAT_EQ(Node("thumb")->opacity, 1);
}

TEST_F(CardRowTest, BottomLineAndTags) {
  host_.Frame();
  EXPECT_EQ(Node("bot"), nullptr);
  item_.Subtitle = "sub";
  host_.Frame();
  EXPECT_EQ(TextOf("meta"), "sub");
  item_.Meta = "meta";
  item_.Tags = {{"a", "red"}, {"b", "blue"}, {"c", "green"}};
  host_.Frame();
  EXPECT_EQ(TextOf("meta"), "meta");
  ASSERT_NE(Node("tags"), nullptr);
  EXPECT_EQ(Node("tags")->child_count, 2u);
  item_.Meta = item_.Subtitle = "";
  host_.Frame();
  EXPECT_EQ(Node("meta"), nullptr);
  EXPECT_NE(Node("spacer"), nullptr);
  EXPECT_NE(Node("tags"), nullptr);
}

TEST_F(CardRowTest, QuickCopyWhileHoveredWithoutMenu) {
  int copies = 0;
  item_.OnCopy = [&] { ++copies; };
  item_.Pinned = true;
  item_.Time = "10:02";
  host_.Frame();
  EXPECT_EQ(Node("quick-copy"), nullptr);
  EXPECT_FLOAT_EQ(Node("trail")->opacity, 1);
  host_.MovePointer(host_.Center("card-row"));
  host_.Frame();
  ASSERT_NE(Node("quick-copy"), nullptr);
  EXPECT_FLOAT_EQ(Node("trail")->opacity, 0);  // invisible, keeps its place
  EXPECT_NE(Node("time"), nullptr);
  host_.Click(host_.Center("quick-copy"));
  host_.Frame();
  EXPECT_EQ(copies, 1);
  menu_ = true;
  host_.Frame();
  EXPECT_EQ(Node("quick-copy"), nullptr);
  EXPECT_FLOAT_EQ(Node("trail")->opacity, 1);
  menu_ = false;
  item_.OnCopy = nullptr;
  host_.Frame();
  EXPECT_EQ(Node("quick-copy"), nullptr);
}

TEST_F(CardRowTest, SelectedFillAndBorderByMode) {
  selected_ = true;
  for (bool dark : {false, true}) {
    kit_ = For(dark);
    host_.Frame();
    const gui::Color accent = kit_.Color("accent-500");
    const gui::Node* row = Node("card-row");
    EXPECT_EQ(row->background, vadorir::AlphaScaled(accent, dark ? 0.15f : 0.09f)) << dark;
    EXPECT_EQ(row->border_color, vadorir::AlphaScaled(accent, dark ? 0.62f : 0.48f)) << dark;
    EXPECT_FLOAT_EQ(row->border_width, 1.25f);
  }
  selected_ = false;
  host_.Frame();
  EXPECT_EQ(Node("card-row")->background.a, 0);
  EXPECT_EQ(Node("card-row")->border_color.a, 0);
  EXPECT_FLOAT_EQ(Node("card-row")->border_width, 1.25f);
}

TEST(GroupedCardList, CardRowsWhenTheFirstItemAsksForThem) {
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{{400, 300}, 1});
  Kit kit = For(false);
  ListState state;
  GroupedListProps props;
  props.Groups = {ListGroup{.ID = "g", .Title = "今天", .Count = 2}};
  props.Items = {ItemListItem{.ID = "a", .Title = "A", .CardRow = true},
                 ItemListItem{.ID = "b", .Title = "B", .CardRow = true}};
  host.SetView(
      [&](gui::Ui& ui) { ui.Root().Children([&] { GroupedList(kit, ui, state, props); }); });
  host.Frame();
  host.Frame();
  EXPECT_NE(host.LastTree().FindKey("card-row"), gui::kNoNode);
  EXPECT_EQ(host.LastTree().FindKey("list-row"), gui::kNoNode);
  host.Click(host.Center("card-row"));
  host.Frame();
  EXPECT_EQ(state.Selection(), std::vector<std::string>{"a"});
  host.Frame();
  const gui::Node& row = host.LastTree().at(host.LastTree().FindKey("card-row"));
  EXPECT_EQ(row.background, vadorir::AlphaScaled(kit.Color("accent-500"), 0.09f));
}

}  // namespace
}  // namespace zuvi::desktopkit
