#include "app/desktop/internal/desktopui/workspaces/settings/stack_mode_player.h"

#include <cairo.h>
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zuvi::desktopui::settings {
namespace {

using Rgba = std::array<uint8_t, 4>;
constexpr Rgba kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGreen{0, 255, 0, 255};
constexpr Rgba kClear{0, 0, 0, 0};

// A frame of one colour over its rectangle (index 1; index 0 is transparent).
AnimationFrame SolidFrame(int left, int top, int w, int h, Rgba c, int delay_cs = 5,
                          int disposal = 1) {
  AnimationFrame f;
  f.left = left, f.top = top, f.width = w, f.height = h;
  f.palette = {kClear, c};
  f.indices.assign(size_t(w) * size_t(h), 1);
  f.delay_cs = delay_cs;
  f.disposal = disposal;
  return f;
}

// A player over the animation the test gives, the same one for both modes.
struct PlayerFixture {
  DecodedAnimation anim;
  StackGifPlayer player{[this](std::string_view) { return &anim; }};

  Rgba At(int x, int y) const {
    std::vector<uint8_t> px = player.CanvasPixels();
    size_t i = (size_t(y) * size_t(player.canvas_width()) + size_t(x)) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
  }
};

// Frames numbered by colour: frame i paints pixel (i, 0), so the canvas tells which frames it
// holds.
DecodedAnimation CountingFrames(int frames) {
  DecodedAnimation a{frames, 2, {}};
  a.frames.push_back(SolidFrame(0, 0, frames, 2, kBlue));
  for (int i = 1; i < frames; ++i) a.frames.push_back(SolidFrame(i, 0, 1, 1, kRed));
  return a;
}

TEST(StackGifPlayer, PausedShowsThePosterAndAsksForNothing) {
  struct Case {
    const char* mode;
    int frames, poster;
  } cases[] = {
      {"cursor", 128, 26}, {"cue", 120, 34}, {"", 128, 26}, {"CUE", 128, 26},
      {"cursor", 10, 9},   {"cue", 20, 19},  {"cue", 1, 0},
  };
  for (const Case& c : cases) {
    PlayerFixture fx;
    fx.anim = CountingFrames(c.frames);
    StackGifPlayer::Shown s = fx.player.Frame(c.mode, false, 1000);
    ASSERT_NE(s.bitmap, nullptr) << c.mode << c.frames;
    EXPECT_EQ(s.redraw_after_ms, 0);
    EXPECT_EQ(fx.player.frame_index(), c.poster) << c.mode << " " << c.frames;
    // Built once and kept: the same bitmap, nothing composited again.
    uint64_t serial = s.bitmap->serial();
    StackGifPlayer::Shown again = fx.player.Frame(c.mode, false, 5000);
    EXPECT_EQ(again.bitmap, s.bitmap);
    EXPECT_EQ(again.bitmap->serial(), serial) << "a paused card is not redrawn";
  }
}

TEST(StackGifPlayer, PlaysOneFramePerCallFromTheFirstAndWrapsOnAClearedCanvas) {
  PlayerFixture fx;
  fx.anim = CountingFrames(4);
  fx.anim.frames[2].delay_cs = 0;   // counts as 50 ms
  fx.anim.frames[3].delay_cs = 1;   // 10 ms: no other lower bound
  fx.anim.frames[1].delay_cs = -3;  // counts as 50 ms
  fx.player.Frame("cursor", false, 0);
  EXPECT_EQ(fx.player.frame_index(), 3);

  StackGifPlayer::Shown s = fx.player.Frame("cursor", true, 1000);
  EXPECT_EQ(fx.player.frame_index(), 0) << "every start of playing begins at the first frame";
  EXPECT_EQ(s.redraw_after_ms, 50);
  EXPECT_EQ(fx.At(1, 0), kBlue);
  s = fx.player.Frame("cursor", true, 1020);
  EXPECT_EQ(fx.player.frame_index(), 0) << "early: unchanged";
  EXPECT_EQ(s.redraw_after_ms, 30);
  // A late call advances one frame only, and the next deadline counts from now.
  s = fx.player.Frame("cursor", true, 1500);
  EXPECT_EQ(fx.player.frame_index(), 1);
  EXPECT_EQ(s.redraw_after_ms, 50);
  EXPECT_EQ(fx.At(1, 0), kRed);
  EXPECT_EQ(fx.player.Frame("cursor", true, 1549).redraw_after_ms, 1);
  s = fx.player.Frame("cursor", true, 1550);
  EXPECT_EQ(fx.player.frame_index(), 2);
  EXPECT_EQ(s.redraw_after_ms, 50) << "a stored delay of 0 shows for 50 ms";
  s = fx.player.Frame("cursor", true, 1600);
  EXPECT_EQ(fx.player.frame_index(), 3);
  EXPECT_EQ(s.redraw_after_ms, 10);
  EXPECT_EQ(fx.At(3, 0), kRed);
  s = fx.player.Frame("cursor", true, 1610);
  EXPECT_EQ(fx.player.frame_index(), 0);
  EXPECT_EQ(fx.At(1, 0), kBlue) << "the wrap clears the canvas before the first frame";
  EXPECT_EQ(fx.At(3, 0), kBlue);

  // Paused again: back to the poster, no redraws; playing again starts over.
  s = fx.player.Frame("cursor", false, 1700);
  EXPECT_EQ(fx.player.frame_index(), 3);
  EXPECT_EQ(s.redraw_after_ms, 0);
  fx.player.Frame("cursor", true, 1800);
  EXPECT_EQ(fx.player.frame_index(), 0);
}

TEST(StackGifPlayer, OneFrameShowsThatFramePlayingOrNot) {
  PlayerFixture fx;
  fx.anim = DecodedAnimation{3, 3, {}};
  fx.anim.frames.push_back(SolidFrame(0, 0, 3, 3, kGreen));
  for (bool animate : {false, true, true, true, false}) {
    fx.player.Frame("cue", animate, 0);
    EXPECT_EQ(fx.player.frame_index(), 0);
    EXPECT_EQ(fx.At(1, 1), kGreen);
  }
}

TEST(StackGifPlayer, DisposalMethodsUndoThePreviousFrame) {
  // Frame 0 fills 4x4 blue; frame 1 draws red on 2x2 at (1,1) with the disposal under test;
  // frame 2 draws green at (3,3) only.
  struct Case {
    int disposal;
    Rgba at_1_1;  // after frame 2
  } cases[] = {
      {kDisposeNone, kRed},
      {kDisposeBackground, kClear},  // a transparent hole, not the background colour
      {kDisposePrevious, kBlue},     // the canvas as it was before frame 1
      {0, kRed},
  };
  for (const Case& c : cases) {
    PlayerFixture fx;
    fx.anim = DecodedAnimation{4, 4, {}};
    fx.anim.frames.push_back(SolidFrame(0, 0, 4, 4, kBlue));
    fx.anim.frames.push_back(SolidFrame(1, 1, 2, 2, kRed, 5, c.disposal));
    fx.anim.frames.push_back(SolidFrame(3, 3, 1, 1, kGreen));
    fx.player.Frame("cursor", false, 0);  // poster: the last frame, 2
    ASSERT_EQ(fx.player.frame_index(), 2);
    EXPECT_EQ(fx.At(1, 1), c.at_1_1) << c.disposal;
    EXPECT_EQ(fx.At(2, 2), c.at_1_1) << c.disposal;
    EXPECT_EQ(fx.At(0, 0), kBlue) << c.disposal;
    EXPECT_EQ(fx.At(3, 3), kGreen) << c.disposal;
  }
}

TEST(StackGifPlayer, TransparentPixelsKeepTheCanvasAndFramesAreClipped) {
  PlayerFixture fx;
  fx.anim = DecodedAnimation{4, 4, {}};
  fx.anim.frames.push_back(SolidFrame(0, 0, 4, 4, kBlue));
  AnimationFrame holes = SolidFrame(-2, 2, 8, 4, kRed);  // reaches outside on three sides
  for (size_t i = 0; i < holes.indices.size(); i += 2) holes.indices[i] = 0;
  holes.indices.push_back(0);  // extra data is never read
  holes.palette.push_back({0, 0, 0, 255});
  holes.indices[0] = 200;  // an index past the palette draws nothing
  fx.anim.frames.push_back(holes);
  fx.player.Frame("cursor", false, 0);
  // Row 2 of the canvas is row 0 of the frame, x = column + 2: even columns transparent.
  EXPECT_EQ(fx.At(0, 2), kBlue);
  EXPECT_EQ(fx.At(1, 2), kRed);
  EXPECT_EQ(fx.At(0, 1), kBlue) << "above the frame";
  EXPECT_EQ(fx.player.canvas_width(), 4);
}

TEST(StackGifPlayer, AnEmptyScreenTakesTheFirstFramesBoundsAndNoFramesShowNothing) {
  PlayerFixture fx;
  fx.anim = DecodedAnimation{0, 0, {}};
  StackGifPlayer::Shown s = fx.player.Frame("cursor", true, 0);
  EXPECT_EQ(s.bitmap, nullptr);
  EXPECT_EQ(s.redraw_after_ms, 0);
  fx.anim.frames.push_back(SolidFrame(0, 0, 5, 3, kGreen));
  s = fx.player.Frame("cursor", false, 0);
  ASSERT_NE(s.bitmap, nullptr);
  EXPECT_EQ(s.bitmap->width(), 5);
  EXPECT_EQ(s.bitmap->height(), 3);

  StackGifPlayer none{[](std::string_view) -> const DecodedAnimation* { return nullptr; }};
  EXPECT_EQ(none.Frame("cue", true, 0).bitmap, nullptr);
}

TEST(StackGifPlayer, TheBitmapIsUpdatedInPlaceAcrossModes) {
  DecodedAnimation a = CountingFrames(3), b = CountingFrames(3);
  b.frames[0] = SolidFrame(0, 0, 3, 2, kGreen);
  StackGifPlayer player{[&](std::string_view mode) { return mode == "cue" ? &b : &a; }};
  StackGifPlayer::Shown first = player.Frame("cursor", false, 0);
  StackGifPlayer::Shown other = player.Frame("cue", false, 0);
  EXPECT_EQ(first.bitmap, other.bitmap) << "the same bitmap, updated from the new canvas";
  std::vector<uint8_t> px = player.CanvasPixels();
  EXPECT_EQ(px[1], 255) << "green";
}

// Given the size the card shows it at, the bitmap is the canvas reduced to that size, each pixel
// the alpha-weighted average of those it covers; a size as large as the canvas keeps the canvas.
TEST(StackGifPlayer, TheBitmapTakesTheSizeItIsShownAt) {
  PlayerFixture p;
  p.anim = DecodedAnimation{4, 2, {}};
  AnimationFrame f = SolidFrame(0, 0, 4, 2, kRed);
  f.palette = {kClear, kRed, kBlue};
  f.indices = {1, 1, 0, 2,   // red red clear blue
               1, 1, 2, 0};  // red red blue clear
  p.anim.frames.push_back(f);
  const struct {
    gui::Size shown;
    int w, h;
  } cases[] = {{{2, 1}, 2, 1}, {{4, 2}, 4, 2}, {{8, 4}, 4, 2}, {{}, 4, 2}, {{3, 0}, 4, 2}};
  for (const auto& c : cases) {
    StackGifPlayer::Shown shown = p.player.Frame("cursor", false, 0, c.shown);
    ASSERT_NE(shown.bitmap, nullptr);
    EXPECT_EQ(shown.bitmap->width(), c.w) << c.shown.w << "x" << c.shown.h;
    EXPECT_EQ(shown.bitmap->height(), c.h) << c.shown.w << "x" << c.shown.h;
  }
  StackGifPlayer::Shown reduced = p.player.Frame("cursor", false, 0, {2, 1});
  cairo_surface_t* s = reduced.bitmap->Raster(2, 1, 0);
  ASSERT_NE(s, nullptr);
  cairo_surface_flush(s);
  const auto* px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s));
  EXPECT_EQ(px[0], 0xffff0000u) << "red, opaque";
  EXPECT_EQ(px[1], 0x80000080u) << "blue at half cover, premultiplied";
  EXPECT_EQ(p.player.canvas_width(), 4) << "the canvas keeps its size";
}

// The embedded animations as stored: what the cards show.
TEST(StackModeAnimations, TheEmbeddedFilesDecode) {
  struct Case {
    const char* mode;
    size_t frames;
  } cases[] = {{"cursor", 128}, {"cue", 120}};
  for (const Case& c : cases) {
    const DecodedAnimation* a = LoadStackModeAnimation(c.mode);
    ASSERT_NE(a, nullptr) << c.mode;
    EXPECT_EQ(a->width, 640);
    EXPECT_EQ(a->height, 360);
    ASSERT_EQ(a->frames.size(), c.frames) << c.mode;
    EXPECT_EQ(a->frames[0].width, 640);
    EXPECT_EQ(a->frames[0].height, 360);
    for (const AnimationFrame& f : a->frames) {
      EXPECT_EQ(f.delay_cs, 5);
      EXPECT_EQ(f.disposal, kDisposeNone);
    }
    // A later frame covers only what changed and keeps the rest through transparency.
    EXPECT_LT(a->frames[1].width * a->frames[1].height, 640 * 360);
  }
  EXPECT_EQ(LoadStackModeAnimation("Cue"), LoadStackModeAnimation("cursor"));
  EXPECT_NE(LoadStackModeAnimation("cue"), LoadStackModeAnimation("cursor"));
}

// A GIF written with giflib: a 2x2 interlaced frame over a 3x3 screen, then a truncated file.
std::vector<uint8_t> WriteGif(const std::filesystem::path& path, bool interlace) {
  int err = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
  EXPECT_NE(gif, nullptr);
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(gif, 3, 3, 2, 0, map);
  GifFreeMapObject(map);
  GraphicsControlBlock gcb{2, false, 7, 0};
  GifByteType ext[4];
  EGifGCBToExtension(&gcb, ext);
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
  EGifPutImageDesc(gif, 1, 1, 2, 2, interlace, nullptr);
  GifPixelType rows[2][2] = {{1, 2}, {3, 0}};
  // Interlaced rows are written in pass order; for two rows that is row 0, then row 1.
  EGifPutLine(gif, rows[0], 2);
  EGifPutLine(gif, rows[1], 2);
  EGifCloseFile(gif, &err);
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StackModeAnimations, DecodesRecordsAsStored) {
  std::filesystem::path dir = ::testing::TempDir();
  for (bool interlace : {false, true}) {
    std::vector<uint8_t> bytes = WriteGif(dir / "stack-mode-test.gif", interlace);
    base::Result<DecodedAnimation> a = DecodeAnimation(bytes);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->width, 3);
    ASSERT_EQ(a->frames.size(), 1u);
    const AnimationFrame& f = a->frames[0];
    EXPECT_EQ(f.left, 1);
    EXPECT_EQ(f.top, 1);
    EXPECT_EQ(f.delay_cs, 7);
    EXPECT_EQ(f.disposal, kDisposeBackground);
    EXPECT_EQ(f.indices, (std::vector<uint8_t>{1, 2, 3, 0}));
    EXPECT_EQ(f.palette[0][3], 0) << "the transparent index";
    EXPECT_EQ(f.palette[1], (Rgba{255, 0, 0, 255}));
    // Cut inside the image data: an error, not a partial animation.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(bytes.size() - 6));
    EXPECT_FALSE(DecodeAnimation(cut));
  }
  EXPECT_FALSE(DecodeAnimation(std::vector<uint8_t>{'G', 'I', 'F'}));
}

}  // namespace
}  // namespace zuvi::desktopui::settings
