#include "app/desktop/internal/preparingscreen/preparingscreen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/desktop/internal/preparingscreen/matrix.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::preparingscreen {
namespace {

constexpr int64_t kT0 = 1'700'000'000'000;

TEST(PhaseInfo, CodesAndProgressCurves) {
  struct Case {
    const char* name;
    Props props;
    int64_t now;
    std::string_view code;
    float progress;
    int cells;
  } cases[] = {
      {"start", {.Phase = "tray_request", .StartedAt = kT0}, kT0, "TRAY_REQUEST", 0.12f, 2},
      {"4 s in",
       {.Phase = "tray_request", .StartedAt = kT0},
       kT0 + 4000,
       "TRAY_REQUEST",
       0.12f + 0.24f * (1 - std::exp(-2.6f)),
       7},
      {"unknown phase", {.Phase = "warp"}, kT0, "TRAY_REQUEST", 0.12f, 2},
      {"started in the future", {.StartedAt = kT0 + 5000}, kT0, "TRAY_REQUEST", 0.12f, 2},
      {"profile", {.Phase = "gui_profile", .StartedAt = kT0}, kT0 + 2000, "GUI_PROFILE", 0.48f, 10},
      {"profile capped",
       {.Phase = "gui_profile", .StartedAt = kT0},
       kT0 + 60000,
       "GUI_PROFILE",
       0.62f,
       12},
      {"history", {.Phase = "history"}, kT0, "HISTORY_LOAD", 0.94f, 19},
      {"ready 0.3 s", {.Ready = true, .ShownAt = kT0}, kT0 + 300, "HISTORY_LOAD", 0.84f, 17},
      {"ready 1 s", {.Ready = true, .ShownAt = kT0}, kT0 + 1000, "HISTORY_LOAD", 1.0f, 20},
      {"ready unshown", {.Ready = true}, kT0, "HISTORY_LOAD", 1.0f, 20},
      {"slow wins",
       {.Phase = "history", .Ready = true, .Slow = true},
       kT0,
       "WAITING > 5S",
       0.42f,
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseInfo info = PhaseInfoAt(c.now, c.props);
    EXPECT_EQ(info.code, c.code);
    EXPECT_NEAR(info.progress, c.progress, 1e-5);
    EXPECT_EQ(FilledCells(info.progress), c.cells);
  }
  EXPECT_EQ(RemainingMs(0, kT0), 1000);
  EXPECT_EQ(RemainingMs(kT0, kT0 + 300), 700);
  EXPECT_EQ(RemainingMs(kT0, kT0 + 1000), 0);
  EXPECT_EQ(RemainingMs(kT0, kT0 + 5000), 0);
}

TEST(Matrix, LockupFitsItsBitmapsAndTheArrowPointsAtTheButton) {
  for (std::string_view r : CatHeadRows()) EXPECT_EQ(r.size(), CatHeadRows()[0].size());
  for (std::string_view r : WordmarkRows()) EXPECT_EQ(r.size(), WordmarkRows()[0].size());
  ASSERT_EQ(WordmarkRows().size(), 10u);
  size_t lit = 0, accent = 0;
  for (auto rows : {CatHeadRows(), WordmarkRows()}) {
    for (std::string_view r : rows) {
      for (char c : r) {
        lit += c != '.';
        accent += c == 'I';
      }
    }
  }
  EXPECT_GT(accent, 0u);
  const PixelPalette pal = Palette(true);
  const Grid g = GridOf(1100, 720);
  MatrixFrame f{.width = 1100, .height = 720, .reduced = true};
  Cells cells = StampCells(f, g, pal);
  EXPECT_EQ(cells.size(), lit);  // everything lands inside a big window
  // A narrow window cuts the lockup; nothing outside the grid is stamped.
  const Grid small = GridOf(120, 720);
  for (const auto& [key, cell] : StampCells(MatrixFrame{.width = 120, .height = 720}, small, pal)) {
    EXPECT_LT(key % 1000, small.cols);
    EXPECT_GE(key % 1000, 0);
  }
  // Failure: the arrow's head cells end next to the button's top-left cell.
  f.failed = true;
  f.button = gui::Rect{900, 660, 120, 32};
  Cells failed = StampCells(f, g, pal);
  const int bx = static_cast<int>(std::round((900 - g.ox) / kPitch));
  const int by = static_cast<int>(std::round((660 - g.oy) / kPitch));
  const int tip = (by - 1) * 1000 + (bx - 2);
  ASSERT_TRUE(failed.contains(tip));
  EXPECT_EQ(failed[tip].rgb, pal.errCol);
  EXPECT_FLOAT_EQ(failed[tip].alpha, 0.96f);
  EXPECT_GT(failed.size(), cells.size());
  // No painted button yet: no arrow.
  f.button = {};
  EXPECT_EQ(StampCells(f, g, pal).size(), lit);
}

TEST(Matrix, EnergyAndColourHelpers) {
  EXPECT_EQ(AlphaByte(-1), 0);
  EXPECT_EQ(AlphaByte(0.5), 128);
  EXPECT_EQ(AlphaByte(2), 255);
  EXPECT_EQ(MixRGB3({0, 0, 0}, {255, 100, 11}, 0.5), (RGB3{128, 50, 6}));
  EXPECT_EQ(MixRGB3({1, 2, 3}, {9, 9, 9}, -1), (RGB3{1, 2, 3}));
  const double h = PixelHash2(3, 4);
  EXPECT_GE(h, 0);
  EXPECT_LT(h, 1);
  // Failure: a ring 16 cells out, no sparkle.
  MatrixFrame failed{.reduced = true, .failed = true};
  EXPECT_NEAR(BackgroundDotEnergy(failed, 0, 0, 50, 16, 80).energy, 0.22, 1e-9);
  EXPECT_LT(BackgroundDotEnergy(failed, 0, 0, 50, 4, 80).energy, 0.01);
  EXPECT_EQ(BackgroundDotEnergy(failed, 0, 0, 50, 16, 80).sparkle, 0);
  // The export pulse lights the band it sweeps through.
  MatrixFrame pulse{.reduced = false, .pulse = 1};
  EXPECT_NEAR(BackgroundDotEnergy(pulse, 5, 0, 50, 30, 80).sparkle, 1, 1e-9);
  EXPECT_LT(BackgroundDotEnergy(pulse, 5, 40, 50, 30, 80).sparkle, 0.5);
}

class PreparingView : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.Set(kT0);
    host_.SetView([this](gui::Ui& ui) {
      ui.SetReducedMotion(reduced_);
      Render(ui, dark_, &state_, props_);
    });
  }
  void Frames(int n = 2) {
    for (int i = 0; i < n; ++i) host_.Frame();
  }
  std::string TextOf(std::string_view key) {
    const gui::Tree& t = host_.LastTree();
    uint32_t i = t.FindKey(key);
    return i == gui::kNoNode ? std::string() : std::string(t.Text(t.at(i)));
  }
  bool Has(std::string_view key) const { return host_.Bounds(key).has_value(); }
  void Shot(const std::string& name) {
    if (const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR")) {
      ASSERT_TRUE(host_.SavePng(std::filesystem::path(dir) / (name + ".png")));
    }
  }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{1100, 720}, 1}};
  State state_;
  Props props_{.Lang = "zh-CN", .Phase = "tray_request", .StartedAt = kT0};
  bool dark_ = false;
  bool reduced_ = false;
};

TEST_F(PreparingView, NormalFormAndCaption) {
  Frames();
  EXPECT_EQ(state_.originAt, kT0);
  EXPECT_EQ(TextOf("phase-code"), "TRAY_REQUEST");
  EXPECT_EQ(TextOf("phase-pct"), "12%");
  EXPECT_EQ(TextOf("matrix-telemetry"), "MATRIX 85×56 · 60HZ");
  EXPECT_TRUE(Has("pixel-progress"));
  EXPECT_TRUE(Has("pixel-cursor"));
  EXPECT_FALSE(Has("retry-startup"));
  EXPECT_TRUE(host_.scheduler().FrameAsked());  // the matrix animates
  clock_.Advance(4000);
  Frames(1);
  EXPECT_EQ(TextOf("phase-pct"), "34%");
  EXPECT_EQ(state_.originAt, kT0);  // set once
  props_.Lang = "en";
  props_.Slow = true;
  Frames(1);
  EXPECT_EQ(TextOf("phase-code"), "WAITING > 5S");
  EXPECT_EQ(TextOf("phase-pct"), "42%");
  EXPECT_EQ(TextOf("preparing-title"), "Preparing the app…");
}

TEST_F(PreparingView, FailureFormRetriesAndExports) {
  int retried = 0, exported = 0;
  props_.ErrorMessage = "无法启动应用。请检查数据目录和后台服务，然后重试。";
  props_.OnRetry = [&] { ++retried; };
  props_.OnExport = [&] { ++exported; };
  Frames();
  EXPECT_FALSE(Has("pixel-progress"));
  EXPECT_FALSE(Has("phase-row"));
  EXPECT_FALSE(Has("pixel-cursor"));
  EXPECT_EQ(TextOf("err-title"), "无法启动应用");
  EXPECT_GT(state_.diagBtnBounds.w, 0);  // the arrow has its target from the second frame
  host_.Click(host_.Center("retry-startup"));
  Frames(1);
  host_.Click(host_.Center("export-startup-diagnostics"));
  Frames(1);
  EXPECT_EQ(retried, 1);
  EXPECT_EQ(exported, 1);
  props_.Starting = true;
  props_.Exporting = true;
  Frames(1);
  host_.Click(host_.Center("retry-startup"));
  Frames(1);
  host_.Click(host_.Center("export-startup-diagnostics"));
  Frames(1);
  EXPECT_EQ(retried, 1);
  EXPECT_EQ(exported, 1);
}

TEST_F(PreparingView, ReducedMotionIsStatic) {
  reduced_ = true;
  Frames();
  EXPECT_EQ(TextOf("matrix-telemetry"), "MATRIX 85×56 · STATIC");
  Frames(1);
  EXPECT_FALSE(host_.scheduler().FrameAsked());  // no continuous repaint
}

TEST_F(PreparingView, TinyWindowsDrawWithoutFault) {
  for (gui::Size s : {gui::Size{8, 720}, gui::Size{40, 30}, gui::Size{1, 1}}) {
    host_.Resize(s, 1);
    Frames();
  }
}

TEST_F(PreparingView, Screenshots) {
  struct Case {
    const char* name;
    Props props;
  } shots[] = {
      {"tray", {.Lang = "zh-CN", .Phase = "tray_request", .StartedAt = kT0}},
      {"slow", {.Lang = "zh-CN", .Phase = "tray_request", .Slow = true, .StartedAt = kT0}},
      {"ready", {.Lang = "en", .Ready = true, .StartedAt = kT0, .ShownAt = kT0}},
      {"failed",
       {.Lang = "zh-CN", .ErrorMessage = "无法启动应用。请检查数据目录和后台服务，然后重试。"}},
  };
  for (bool dark : {false, true}) {
    dark_ = dark;
    for (const Case& c : shots) {
      props_ = c.props;
      Frames(2);
      clock_.Advance(700);
      Frames(1);
      Shot(std::string("preparing-") + c.name + (dark ? "-dark" : "-light"));
      // Between dots the window background shows.
      EXPECT_EQ(host_.PixelAt(10, 9),
                (dark ? gui::Color::Rgb(0x101116) : gui::Color::Rgb(0xF6F7FA)));
    }
  }
}

}  // namespace
}  // namespace zuvi::preparingscreen
