#include <gtest/gtest.h>

#include <string>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

using gui::Color;

class DesktopControlsTest : public ::testing::Test {
 protected:
  const gui::Node* Node(std::string_view key) {
    uint32_t i = host_.LastTree().FindKey(key);
    return i == gui::kNoNode ? nullptr : &host_.LastTree().at(i);
  }
  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{600, 400}, 1}};
  Kit kit_ = For(false);
};

TEST_F(DesktopControlsTest, ButtonVariantsSizesAndQuietLook) {
  host_.SetView([&](gui::Ui& ui) {
    ui.NextKey("odd");
    kit_.Button(ui, "Go", ButtonProps{.Variant = ButtonVariant(7), .Size = ControlSize(2)});
    ui.NextKey("icon");
    kit_.Button(ui, "", ButtonProps{.Variant = ButtonPrimary, .Icon = "add", .Label = "Add"});
    ui.NextKey("quiet");
    kit_.Button(ui, "Copy", ButtonProps{.Variant = ButtonQuiet, .Size = SizeSmall, .Icon = "copy"});
    ui.NextKey("quiet-icon");
    kit_.Button(ui, "", ButtonProps{.Variant = ButtonQuiet, .Icon = "pin", .Label = "Pin",
                                    .Disabled = true});
  });
  host_.Frame();
  const gui::Node* odd = Node("odd");
  EXPECT_EQ(odd->geo.h, 36);                             // medium
  EXPECT_EQ(odd->border_color, Color::Rgb(0xEBEBEB));    // secondary
  EXPECT_EQ(Node("icon")->geo.w, 36);
  EXPECT_NE(Node("host-icon"), nullptr);
  EXPECT_EQ(Node("quiet")->geo.h, 28);
  EXPECT_EQ(Node("quiet")->layout.padding.left, 8);
  EXPECT_EQ(Node("quiet")->radius.tl, 7);
  EXPECT_EQ(Node("quiet-icon")->geo.w, 28);
  EXPECT_FLOAT_EQ(Node("quiet-icon")->opacity, 0.35f);
  EXPECT_DEATH(kit_.Button(host_.ui(), "", ButtonProps{.Variant = ButtonPrimary, .Icon = "add"}),
               "vadorir: icon-only button requires Label");
}

TEST_F(DesktopControlsTest, SegmentedReportsChangesAndKeepsItsOwnValue) {
  std::string bound = "a";
  bool changed = false;
  bool unbound_changed = false;
  SegmentedControlProps props{.Items = {{.Value = "a", .Label = "A"}, {.Value = "b", .Label = "B"}},
                              .Value = &bound};
  SegmentedControlProps toolbar{.Items = {{.Value = "x", .Label = "X", .Icon = "list"},
                                          {.Value = "y", .Label = "Y", .Icon = "grid", .IconOnly = true}},
                                .Toolbar = true};
  host_.SetView([&](gui::Ui& ui) {
    ui.Column().Children([&] {
      ui.Row("bound-row").Children([&] { changed = kit_.SegmentedControl(ui, props).second; });
      ui.Row("toolbar-row").Children([&] {
        unbound_changed = kit_.SegmentedControl(ui, toolbar).second;
      });
    });
  });
  host_.Frame();
  host_.Frame();
  EXPECT_FALSE(changed);
  // The toolbar keeps its own value, empty at first: nothing selected.
  uint32_t tb = host_.LastTree().FindKey("toolbar-row");
  ASSERT_NE(tb, gui::kNoNode);
  auto row = host_.Bounds("toolbar-row");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->h, 30);
  host_.Click(gui::Point{row->x + 10, row->y + 15});
  host_.Frame();
  EXPECT_TRUE(unbound_changed);
  host_.Frame();
  EXPECT_FALSE(unbound_changed);
  // Choosing the selected segment again reports no change.
  auto b = host_.Bounds("bound-row");
  host_.Click(gui::Point{b->x + 12, b->y + b->h / 2});
  host_.Frame();
  EXPECT_FALSE(changed);
  EXPECT_EQ(bound, "a");
}

TEST(IndicatorTest, TintsSwatchesAndKinds) {
  Kit kit = For(false);
  EXPECT_EQ(TagTint(kit, "#FF0000"), std::pair(Color::Rgba(0xFF000029), Color::Rgb(0xFF0000)));
  EXPECT_EQ(TagTint(kit, "#FF000080"), std::pair(Color::Rgba(0xFF000015), Color::Rgba(0xFF000080)));
  auto grey = std::pair(Color::Rgb(0xEBEBEB), Color::Rgb(0x737373));
  EXPECT_EQ(TagTint(kit, "#GG0000"), grey);
  EXPECT_EQ(TagTint(kit, "Blue"), grey);
  EXPECT_EQ(TagTint(kit, "blue").second, Color::Rgb(0x193CB8));
  EXPECT_EQ(SwatchColor(kit, ""), Color::Rgb(0xA1A1A1));
  EXPECT_EQ(SwatchColor(kit, "gray"), Color::Rgb(0xA1A1A1));
  EXPECT_EQ(SwatchColor(kit, "teal"), Color::Rgb(0x737373));
  EXPECT_EQ(KindColors(kit, ContentKind(7)), grey);
  EXPECT_EQ(KindColors(kit, KindCode), std::pair(Color::Rgb(0x162556), Color::Rgb(0xFFFFFF)));
  EXPECT_EQ(KindIcon(ContentKind(7)), "text");
  EXPECT_EQ(KindLabel(KindFolder), "Folder");
}

TEST(IndicatorTest, BadgeCutsNeverSplitACharacter) {
  EXPECT_EQ(BadgeText(" mp4 "), "MP4");
  EXPECT_EQ(BadgeText("jpeg2000"), "JPEG");
  EXPECT_EQ(BadgeText("aé"), "Aé");      // 3 bytes: fits
  EXPECT_EQ(BadgeText("abcé"), "ABC");   // é would straddle the cut
  EXPECT_EQ(BadgeText("视频"), "视");    // 6 bytes: one whole character
  EXPECT_EQ(BadgeText("😀x"), "😀");     // exactly 4 bytes
  EXPECT_EQ(BadgeText(""), "");
  EXPECT_EQ(CutUtf8("ab", 4), "ab");
}

TEST_F(DesktopControlsTest, TagsDisclosureProgressAndEmptyState) {
  bool open = false;
  TagResult tag;
  std::optional<double> pct = 150;
  host_.SetView([&](gui::Ui& ui) {
    ui.Column().Children([&] {
      ui.NextKey("tag");
      tag = Tag(kit_, ui, "work", TagOptions{.Color = "blue", .RemoveLabel = "Remove"});
      ui.NextKey("disc");
      Disclosure(kit_, ui, "More", &open, [&] { ui.Box("inside").Size(10, 10); });
      ui.NextKey("bar");
      ProgressBar(kit_, ui, "Progress", pct).Width(100);
      ui.NextKey("empty");
      ContentUnavailable(kit_, ui, "", "Nothing here", "");
    });
  });
  host_.Frame();
  const gui::Node* t = Node("tag");
  EXPECT_EQ(t->geo.h, 22);
  EXPECT_EQ(t->layout.padding.right, 6);
  EXPECT_EQ(Node("inside"), nullptr);
  host_.Click(host_.Center("hd"));
  host_.Frame();
  EXPECT_TRUE(open);
  EXPECT_NE(Node("inside"), nullptr);  // in the same frame
  EXPECT_EQ(host_.Bounds("fill")->w, 100);
  pct = -5;
  host_.Frame();
  EXPECT_EQ(Node("fill"), nullptr);
  EXPECT_EQ(Node("icon"), nullptr);
  EXPECT_EQ(Node("desc"), nullptr);
  EXPECT_NE(Node("title"), nullptr);

  host_.Click(host_.Center("remove"));
  host_.Frame();
  EXPECT_TRUE(tag.Removed);
  EXPECT_FALSE(tag.Clicked);
}

// The indeterminate sweep enters and leaves the track without being drawn beyond its ends.
TEST_F(DesktopControlsTest, TheIndeterminateSweepStaysInsideItsTrack) {
  host_.SetView([&](gui::Ui& ui) {
    ui.Column("page").Padding(40).Background(Color::Rgb(0xFFFFFF)).Grow(1).Children([&] {
      ui.NextKey("bar");
      ProgressBar(kit_, ui, "Progress", std::nullopt).Width(300);
    });
  });
  host_.Frame();
  const gui::Rect bar = host_.Bounds("bar").value();
  const Color accent = kit_.Color("accent-500");
  const int y = int(bar.y + bar.h / 2);
  bool seen_left = false, seen_right = false;
  for (int step = 0; step < 28; ++step) {  // one sweep, 50 ms apart
    SCOPED_TRACE(step);
    clock_.Advance(50);
    host_.Frame();
    for (int dx = 1; dx <= 30; ++dx) {
      EXPECT_EQ(host_.PixelAt(int(bar.x) - dx, y), Color::Rgb(0xFFFFFF));
      EXPECT_EQ(host_.PixelAt(int(bar.x + bar.w) + dx - 1, y), Color::Rgb(0xFFFFFF));
    }
    seen_left = seen_left || host_.PixelAt(int(bar.x) + 1, y) == accent;
    seen_right = seen_right || host_.PixelAt(int(bar.x + bar.w) - 2, y) == accent;
  }
  EXPECT_TRUE(seen_left);  // the sweep does reach both ends
  EXPECT_TRUE(seen_right);
}

}  // namespace
}  // namespace zuvi::desktopkit
