// The pixel cat's reaction timeline and its drawing, cell by cell and as painted pixels.
#include "app/desktop/internal/stackui/pixel_cat.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <optional>

#include "gui/painter.h"

namespace zuvi::stackui {
namespace {

// A wall-clock time whose idle phase is known: 0 mod 3400 (eyes open) and even 650 ms flips.
constexpr int64_t kT0 = 1'700'000'000'000 - (1'700'000'000'000 % (3400 * 650 * 2));

CatAnimator After(std::string_view event) {
  CatAnimator cat;
  cat.Record(event, kT0);
  return cat;
}

TEST(CatAnimatorTest, ReactionTimeline) {
  struct Case {
    const char* event;
    int64_t ms;
    CatFrame want;
  } cases[] = {
      {"enqueued", 0, {kCatCollect1, 0}},
      {"enqueued", 59, {kCatCollect1, 0}},
      {"enqueued", 60, {kCatCollect1, 1}},
      {"enqueued", 130, {kCatCollect1, 2}},
      {"enqueued", 180, {kCatCollect2, 1}},
      {"enqueued", 240, {kCatCollect2, 0}},
      {"enqueued", 540, {kCatCollect3, 0, false, true}},
      {"enqueued", 1049, {kCatCollect3, 1, false, true}},
      {"full", 219, {kCatRefused, 0}},
      {"full", 220, {kCatRefused, 1}},
      {"duplicate_ignored", 440, {kCatRefused, 0}},
      {"pasted", 139, {kCatPasted, 0}},
      {"pasted", 140, {kCatPasted, 1}},
      // Past the reactions: idle, eyes open, tail up on an even flip.
      {"enqueued", 1050, {kCatIdle, 0, false, false}},  // 1050 ms: the second 650 ms flip
      {"full", 850, {kCatIdle, 0, false, false}},
      {"pasted", 420, {kCatIdle, 0, false, true}},
      {"pasted", -1, {kCatIdle, 0, true, false}},  // the event lies ahead: idle (3399 mod 3400)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(After(c.event).Frame(kT0 + c.ms, false), c.want) << c.event << " +" << c.ms;
  }
}

TEST(CatAnimatorTest, OtherEventsLeaveTheReactionAlone) {
  CatAnimator cat = After("enqueued");
  for (const char* e : {"navigated", "skipped", "paste_failed", "completed", "started", "exited"}) {
    cat.Record(e, kT0 + 100);
  }
  EXPECT_EQ(cat.Frame(kT0 + 59, false).Mood, kCatCollect1);
  cat.Record("pasted", kT0 + 100);  // a new reaction restarts from its first beat
  EXPECT_EQ(cat.Frame(kT0 + 100, false), (CatFrame{kCatPasted, 0}));
  // 3250 ms: the eyes close; five flips: tail down.
  EXPECT_EQ(CatAnimator().Frame(kT0 + 3250, false), (CatFrame{kCatIdle, 0, true, false}));
}

TEST(CatAnimatorTest, ReducedMotionHoldsStillFramesAndNeverTicksFast) {
  struct Case {
    const char* event;
    int64_t ms;
    CatFrame want;
  } cases[] = {
      {"full", 0, {kCatRefused}},    {"full", 699, {kCatRefused}},     {"full", 700, {}},
      {"pasted", 300, {kCatPasted}}, {"enqueued", 10, {kCatCollect3}}, {"enqueued", -5, {}},
  };
  for (const Case& c : cases) {
    CatAnimator cat = After(c.event);
    EXPECT_EQ(cat.Frame(kT0 + c.ms, true), c.want) << c.event << " +" << c.ms;
    EXPECT_FALSE(cat.NeedsFastTick(kT0 + c.ms, true));
  }
  // Idle under reduced motion: no blink, tail down.
  EXPECT_EQ(CatAnimator().Frame(kT0 + 3300, true), CatFrame{});
}

TEST(CatAnimatorTest, FastTicksOutlastEachReactionALittle) {
  struct Case {
    const char* event;
    int64_t ms;
    bool fast;
  } cases[] = {
      {"enqueued", 1099, true}, {"enqueued", 1100, false}, {"full", 899, true},
      {"full", 900, false},     {"pasted", 459, true},     {"pasted", 460, false},
      {"pasted", -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(After(c.event).NeedsFastTick(kT0 + c.ms, false), c.fast) << c.event << c.ms;
  }
  EXPECT_FALSE(CatAnimator().NeedsFastTick(kT0, false));
}

// The ink a cell ends up with, after every later cell painted over it.
std::optional<CatInk> InkAt(const CatFrame& f, int col, int row) {
  std::optional<CatInk> ink;
  for (const CatCell& c : PixelCatCells(f)) {
    if (c.col == col && c.row == row) ink = c.ink;
  }
  return ink;
}

TEST(PixelCatCellsTest, FacesAndPosesPerMood) {
  using enum CatInk;
  struct Case {
    const char* name;
    CatFrame frame;
    int col, row;
    std::optional<CatInk> ink;
  } cases[] = {
      {"idle eye", {}, 6, 6, kEyes},
      {"idle mouth", {}, 8, 8, kPink},
      {"blinking eye line", {kCatIdle, 0, true}, 7, 6, kEyes},
      {"tail down tip", {}, 17, 9, kOutline},
      {"tail up tip", {kCatIdle, 0, false, true}, 16, 7, kOutline},
      {"tail up leaves the low tip", {kCatIdle, 0, false, true}, 17, 9, std::nullopt},
      {"collect blue mark at 3", {kCatCollect1, 0}, 3, 6, kBlue},
      {"collect blue mark at 4", {kCatCollect1, 0}, 4, 6, kBlue},
      {"collect blue mark moved to 1", {kCatCollect1, 2}, 1, 6, kBlue},
      {"collect blue mark moved off 3", {kCatCollect1, 2}, 3, 6, kOutline},
      {"collect open mouth", {kCatCollect1, 0}, 8, 7, kOutline},
      {"second beat blush drops", {kCatCollect2, 1}, 5, 8, kBlush},
      {"second beat closed mouth", {kCatCollect2, 0}, 9, 8, kOutline},
      {"happy arched eye", {kCatCollect3, 0}, 6, 5, kEyes},
      {"heart low", {kCatCollect3, 0}, 17, 2, kHeart},
      {"heart bobbed up a row", {kCatCollect3, 1}, 17, 3, kHeart},
      {"refused ear flicked", {kCatRefused, 0}, 13, 2, kOutline},
      {"refused ear gone from 12", {kCatRefused, 0}, 12, 2, std::nullopt},
      {"question mark dot", {kCatRefused, 0}, 16, 4, kQuestion},
      {"refused flat mouth", {kCatRefused, 0}, 9, 8, kFur},
      {"pasted paw lifted", {kCatPasted, 0}, 11, 12, std::nullopt},
      {"pasted paw back", {kCatPasted, 1}, 11, 12, kChest},
      {"paw outline", {kCatPasted, 0}, 12, 13, kOutline},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InkAt(c.frame, c.col, c.row), c.ink) << c.name;
  }
  for (const CatCell& c : PixelCatCells({kCatCollect3, 1, false, true})) {
    EXPECT_TRUE(c.col >= 0 && c.col < 20 && c.row >= 0 && c.row < 14) << c.col << "," << c.row;
  }
}

TEST(DrawPixelCatTest, PaintsSquareCellsInThePalette) {
  constexpr int kW = 60, kH = 40;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  gui::Painter p(cr);
  DrawPixelCat(p, CatFrame{}, true, 10, 5, 2);
  cairo_surface_flush(surface);
  auto pixel = [&](int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF;
  };
  // The eye (6, 6) covers x 22..23, y 17..18; the fur beside it (7, 6) begins at x 24.
  EXPECT_EQ(pixel(22, 17), 0x1E222Cu);
  EXPECT_EQ(pixel(23, 18), 0x1E222Cu);
  EXPECT_EQ(pixel(24, 17), 0xEEF0F6u);
  EXPECT_EQ(pixel(0, 0), 0u);  // outside the cat nothing is painted
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  EXPECT_EQ(PixelCatColor(CatInk::kFur, false), gui::Color::Rgb(0x4A5266));
  EXPECT_EQ(PixelCatColor(CatInk::kBlue, true), gui::Color::Rgb(0x3898FF));
}

}  // namespace
}  // namespace zuvi::stackui
