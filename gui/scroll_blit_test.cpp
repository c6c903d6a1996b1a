#include "gui/scroll_blit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/clock.h"
#include "gui/headless_host.h"
#include "gui/painter.h"

namespace zuvi::gui {
namespace {

// A scrolled column of rounded cards at fractional heights, with a header above it and a badge
// over it that do not scroll, and one card whose text and colour the test changes.
struct Page {
  float offset = 0;  // read back from the scroll container every frame
  int changed = -1;
  std::string changed_text = "changed";
  int dropped = 0;            // cards above it left out
  float lead = 0;             // the height of what stands for content before the first card
  std::optional<float> jump;  // an offset the view sets in its next frame
  bool rounded_panel = false;
  // What the box around the scrolled column paints besides its fill.
  enum class Around { kNothing, kKeyedOutline, kKeyedAcross, kOutline, kSideShadow, kTopShadow };
  Around around = Around::kNothing;

  void View(Ui& ui, std::optional<float> scroll_to) {
    ui.Root().Background(Color::Rgb(0xf0f0f0)).Children([&] {
      ui.Box("header").Height(31.5f).Background(Color::Rgb(0x334455)).Children([&] {
        ui.Text("header").TextColor(Color::Rgb(0xffffff));
      });
      El frame = ui.Column("frame");
      frame.Background(Color::Rgb(0xeeeeff)).Padding(Insets{10, 0, 4, 10});
      const Color ink = Color::Rgb(0x3355aa);
      // Along the left and top edges only, or corner to corner across the column.
      auto outline = [ink](Painter& p, Size s) {
        p.MoveTo(0.5f, s.h).LineTo(0.5f, 0.5f).LineTo(s.w, 0.5f);
        p.Stroke(StrokeStyle{.width = 1, .color = ink});
      };
      auto across = [ink](Painter& p, Size s) {
        p.MoveTo(0, 0).LineTo(s.w, s.h);
        p.Stroke(StrokeStyle{.width = 1, .color = ink});
      };
      switch (around) {
        case Around::kNothing:
          break;
        case Around::kKeyedOutline:
          frame.Paint(outline, 1);
          break;
        case Around::kKeyedAcross:
          frame.Paint(across, 2);
          break;
        case Around::kOutline:
          frame.Paint(outline);
          break;
        case Around::kSideShadow:
          frame.Shadow(Shadow{-1, 0, 0, 0, ink, true});
          break;
        case Around::kTopShadow:
          frame.Shadow(Shadow{0, 12, 2, 0, ink, true});
          break;
      }
      frame.Children([&] { Column(ui, scroll_to); });
      ui.Box("badge").Absolute(120, 90).Size(40, 18).Radius(9).ZIndex(2).Background(
          Color::Rgba(0xff000080));
    });
  }

  void Column(Ui& ui, std::optional<float> scroll_to) {
    El s = ui.Scroll("s");
    // The thumb shows while the offset moves, which a window painted once at the offset does
    // not see.
    s.Height(200).Padding(6).Gap(7).Background(Color::Rgb(0xfafafa)).ScrollbarShown(false);
    if (scroll_to) s.ScrollTo(Point{0, *scroll_to});
    if (jump) s.ScrollTo(Point{0, *jump});
    jump.reset();
    if (rounded_panel) s.Radius(10);
    s.Children([&] {
      if (lead > 0) ui.Box("lead").Height(lead);
      for (int i = dropped; i < 40; ++i) {
        El card = ui.Box(Key::Index(i));
        card.Height(23.4f)
            .Radius(6)
            .Padding(2, 8)
            .Border(1, Color::Rgb(0xcccccc))
            .Background(i == changed ? Color::Rgb(0xffeecc) : Color::Rgb(0xffffff));
        card.Children([&] {
          ui.Text(i == changed ? changed_text : "卡片 card " + std::to_string(i)).FontSize(12.5f);
        });
      }
    });
    offset = s.ScrollOffset().y;
  }
};

class ScrollBlitTest : public ::testing::Test {
 protected:
  ScrollBlitTest() {
    host_.SetView([this](Ui& ui) { page_.View(ui, std::nullopt); });
    host_.Frame();
  }

  FrameStats Wheel(float dy) {
    host_.Wheel(Point{60, 120}, Point{0, dy});
    return host_.Frame();
  }

  // The pixels that differ from a window that paints the same page at the same offset whole.
  int DifferingFromFullPaint() {
    HeadlessHost fresh(clock_, HeadlessOptions{kSize, 1});
    Page copy = page_;
    const float at = page_.offset;
    fresh.SetView([&](Ui& ui) { copy.View(ui, at); });
    FrameStats s = fresh.Frame();
    EXPECT_FALSE(s.copied.has_value());
    EXPECT_FLOAT_EQ(copy.offset, at);
    int differing = 0;
    for (int y = 0; y < int(kSize.h); ++y) {
      for (int x = 0; x < int(kSize.w); ++x) {
        differing += !(host_.PixelAt(x, y) == fresh.PixelAt(x, y));
      }
    }
    return differing;
  }

  static constexpr Size kSize{180, 260};
  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{kSize, 1}};
  Page page_;
};

TEST_F(ScrollBlitTest, WheelStepsCopyTheShownPixelsAndMatchAFullPaint) {
  for (float dy : {30.0f, 30.0f, 45.0f, -15.0f, 60.0f, -30.0f}) {
    FrameStats s = Wheel(dy);
    ASSERT_TRUE(s.copied.has_value()) << "wheel " << dy;
    EXPECT_EQ(DifferingFromFullPaint(), 0) << "after a wheel of " << dy << " to " << page_.offset;
  }
}

TEST_F(ScrollBlitTest, ACardThatChangesWhileScrollingIsPaintedAnew) {
  Wheel(30);
  // The text, then only the colour of a card in view change in the frame that scrolls.
  page_.changed = 5;
  ASSERT_TRUE(Wheel(30).copied.has_value());
  EXPECT_EQ(DifferingFromFullPaint(), 0);
  page_.changed_text = "changed again, longer";
  ASSERT_TRUE(Wheel(-15).copied.has_value());
  EXPECT_EQ(DifferingFromFullPaint(), 0);
  page_.changed = 6;
  ASSERT_TRUE(Wheel(15).copied.has_value());
  EXPECT_EQ(DifferingFromFullPaint(), 0);
}

// Cards that go above the view move the offset by their height to keep the rest in place (a list
// that drops its first page); the same frame's step moves the cards still shown by whole pixels,
// and those are copied.
TEST_F(ScrollBlitTest, CardsGoneAboveTheViewStillLetTheStepBeCopied) {
  Wheel(300);
  Wheel(30);
  // Ten cards of 23.4 px and their 7 px gaps go, and the view moves 15 px further down.
  page_.dropped = 10;
  page_.jump = page_.offset - 10 * 30.4f + 15;
  FrameStats s = host_.Frame();
  ASSERT_TRUE(s.copied.has_value());
  EXPECT_EQ(DifferingFromFullPaint(), 0);
  ASSERT_TRUE(Wheel(-30).copied.has_value());
  EXPECT_EQ(DifferingFromFullPaint(), 0);
}

// Deep in a long scroll (a window of a long history behind a tall placeholder) the positions of
// the cards still shown are a few thousandths of a pixel off after cards above them went: the step
// is still copied, and matches a full paint.
TEST_F(ScrollBlitTest, CardsGoneFarAboveTheViewStillLetTheStepBeCopied) {
  for (const float lead : {22231.2f, 20158.8f, 16390.3f, 30001.7f}) {
    SCOPED_TRACE(lead);
    page_ = Page{};
    page_.lead = lead;
    page_.jump = lead + 60;
    host_.Frame();
    ASSERT_TRUE(Wheel(30).copied.has_value());
    // Ten cards go, and what stands for the content before them shrinks too.
    page_.dropped = 10;
    page_.lead = lead - 2072.4f;
    page_.jump = page_.offset - 2072.4f - 10 * 30.4f + 30;
    FrameStats s = host_.Frame();
    EXPECT_TRUE(s.copied.has_value());
    EXPECT_EQ(DifferingFromFullPaint(), 0);
  }
}

TEST_F(ScrollBlitTest, AStepPastTheViewOrAnUnevenPanelPaintsWhole) {
  FrameStats far = Wheel(400);
  EXPECT_FALSE(far.copied.has_value()) << "nothing shown before is shown after";
  EXPECT_EQ(DifferingFromFullPaint(), 0);
  // Rounded corners of the panel itself would move with a copy.
  page_.rounded_panel = true;
  host_.Frame();
  FrameStats rounded = Wheel(-30);
  EXPECT_FALSE(rounded.copied.has_value());
  EXPECT_EQ(DifferingFromFullPaint(), 0);
}

// A box around the column that paints only away from what scrolls (a keyed outline along its
// edges, an inset shadow down a side) lets the shown pixels be copied; one whose painting crosses
// them, or may (an unkeyed painter), or an inset shadow reaching in from the top, does not.
TEST_F(ScrollBlitTest, TheBoxAroundTheColumnStopsTheCopyOnlyWherePaintingCrossesIt) {
  using Around = Page::Around;
  const struct {
    const char* name;
    Around around;
    bool copied;
  } cases[] = {
      {"a keyed outline along the edges", Around::kKeyedOutline, true},
      {"an inset shadow down a side", Around::kSideShadow, true},
      {"a keyed line across", Around::kKeyedAcross, false},
      {"an outline of an unkeyed painter", Around::kOutline, false},
      {"an inset shadow along the top", Around::kTopShadow, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page_.around = c.around;
    host_.Frame();
    host_.Frame();
    for (float dy : {30.0f, -15.0f}) {
      FrameStats s = Wheel(dy);
      EXPECT_EQ(s.copied.has_value(), c.copied);
      EXPECT_EQ(DifferingFromFullPaint(), 0);
    }
  }
}

}  // namespace
}  // namespace zuvi::gui
