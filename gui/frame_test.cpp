#include "gui/frame_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "gui/damage.h"
#include "gui/headless_host.h"
#include "gui/motion.h"
#include "gui/painter.h"

namespace zuvi::gui {
namespace {

TEST(GuiFrameSchedulerTest, PaintsOnlyWhenSomethingAsks) {
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{100, 100}, 1});
  int built = 0;
  host.SetView([&](Ui&) { ++built; });
  EXPECT_TRUE(host.FrameIfDue());   // the first frame
  EXPECT_FALSE(host.FrameIfDue());  // idle
  EXPECT_FALSE(host.scheduler().TimeToNextFrame().has_value());

  host.MovePointer(Point{5, 5});  // input
  EXPECT_TRUE(host.FrameIfDue());
  EXPECT_FALSE(host.FrameIfDue());

  host.scheduler().RequestFrameAfter(100);  // a delayed request
  EXPECT_EQ(host.scheduler().TimeToNextFrame(), 100);
  clock.Advance(99);
  EXPECT_FALSE(host.FrameIfDue());
  clock.Advance(1);
  EXPECT_TRUE(host.FrameIfDue());
  EXPECT_FALSE(host.FrameIfDue());
  EXPECT_EQ(built, 3);
}

TEST(GuiFrameSchedulerTest, AnimationRequestsKeepFramesComing) {
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{100, 100}, 1});
  int frames_left = 3;
  host.SetView([&](Ui& ui) {
    if (--frames_left > 0) ui.RequestFrame();
  });
  int ran = 0;
  while (host.FrameIfDue()) ++ran;
  EXPECT_EQ(ran, 3);
}

// A box whose x follows `target` over a 450 ms tween, and a button that counts its clicks.
class AnimatedWindow {
 public:
  explicit AnimatedWindow(base::ManualClock& clock) : host_(clock, HeadlessOptions{{200, 100}, 1}) {
    host_.SetView([this](Ui& ui) {
      El box = ui.Box("box").Size(10, 10);
      x_ = ui.Animate(box, "x", target_, Motion::Tween(450));
      if (ui.Button("button").Size(40, 20).Clicked()) ++clicks_;
    });
    host_.Frame();
  }
  // Moves the box: this frame starts the tween.
  void Start() {
    target_ = 100;
    host_.Frame();
  }
  HeadlessHost& host() { return host_; }
  FrameScheduler& scheduler() { return host_.scheduler(); }
  float x() const { return x_; }
  int clicks() const { return clicks_; }

 private:
  HeadlessHost host_;
  float target_ = 0;
  float x_ = 0;
  int clicks_ = 0;
};

// A loop that turns every millisecond (other windows' events, wakes) still draws an animation
// once per refresh of the display: 450 ms at 60 Hz are 27 frames, not 450.
TEST(GuiFrameSchedulerTest, AnAnimationDrawsOncePerRefreshHoweverOftenTheLoopTurns) {
  const struct {
    double hz;
    int frames;
  } cases[] = {{0, 27}, {60, 27}, {144, 65}, {30, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    base::ManualClock clock;
    AnimatedWindow w(clock);
    if (c.hz != 0) w.scheduler().SetRefreshRate(c.hz);
    w.Start();
    int frames = 0;
    int64_t last = clock.MonotonicNanos();
    int64_t shortest = std::numeric_limits<int64_t>::max();
    for (int ms = 0; ms < 600; ++ms) {
      clock.Advance(1);
      if (!w.host().FrameIfDue()) continue;
      ++frames;
      shortest = std::min(shortest, clock.MonotonicNanos() - last);
      last = clock.MonotonicNanos();
    }
    EXPECT_NEAR(frames, c.frames, 1);
    // Never two frames within one refresh (the clock moves in whole milliseconds).
    EXPECT_GE(shortest + 1'000'000, w.scheduler().refresh_ns());
    EXPECT_EQ(w.x(), 100.0f);
    EXPECT_FALSE(w.scheduler().TimeToNextFrame()) << "idle once the tween is over";
  }
}

// Input while an animation runs is drawn at once, not at the next refresh, and the animation's
// refreshes stay where they were; a frame drawn late does not make up the refreshes it missed.
TEST(GuiFrameSchedulerTest, InputDuringAnAnimationIsDrawnAtOnce) {
  base::ManualClock clock;
  AnimatedWindow w(clock);
  w.Start();
  EXPECT_TRUE(w.scheduler().FrameAsked());
  EXPECT_EQ(w.scheduler().TimeToNextFrame(), 17);  // 16.67 ms, in whole milliseconds
  clock.Advance(5);
  EXPECT_FALSE(w.host().FrameIfDue()) << "the animation waits for the refresh";
  w.host().Click(w.host().Center("button"));
  EXPECT_EQ(w.scheduler().TimeToNextFrame(), 0);
  ASSERT_TRUE(w.host().FrameIfDue());
  EXPECT_EQ(w.clicks(), 1) << "taken in the same turn of the loop";
  // The click's own follow-up frame, also at once.
  ASSERT_TRUE(w.host().FrameIfDue());
  EXPECT_EQ(w.scheduler().TimeToNextFrame(), 12) << "the refresh 16.67 ms after the start";
  clock.Advance(11);
  EXPECT_FALSE(w.host().FrameIfDue());
  clock.Advance(1);
  EXPECT_TRUE(w.host().FrameIfDue());

  // 24 ms late (57 ms after the start): one frame, then the next refresh on the same beat
  // (66.67 ms after the start).
  clock.Advance(40);
  EXPECT_TRUE(w.host().FrameIfDue());
  EXPECT_FALSE(w.host().FrameIfDue());
  EXPECT_EQ(w.scheduler().TimeToNextFrame(), 10);
}

TEST(GuiFrameSchedulerTest, WakeFromAnotherThreadCallsTheHookAndDuesAFrame) {
  base::ManualClock clock;
  FrameScheduler s(clock);
  s.BeginFrame();
  EXPECT_FALSE(s.NeedsFrame());
  std::atomic<int> hooked{0};
  s.SetWakeHook([&] { ++hooked; });
  std::thread t([&] { s.Wake(); });
  t.join();
  EXPECT_TRUE(s.NeedsFrame());
  EXPECT_EQ(hooked.load(), 1);
  s.BeginFrame();
  EXPECT_FALSE(s.NeedsFrame());
}

class GuiDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([this](Ui& ui) {
      ui.Row().Wrap().Gap(10).Padding(10).Children([&] {
        for (int i = 0; i < 12; ++i) {
          auto card =
              ui.Button(Key::Index(i))
                  .Size(80, 60)
                  .Background(i == highlighted_ ? Color::Rgb(0xdbeafe) : Color::Rgb(0xf4f4f5));
          card.Shadow(Shadow{0, 2, 8, 0, Color::Rgba(0x00000030)});
          card.Children([&] { ui.Text("卡片 card"); });
        }
      });
    });
  }
  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{400, 300}, 1}};
  int highlighted_ = -1;
};

TEST_F(GuiDamageTest, FirstFrameIsFullAndAnUnchangedFrameDamagesNothing) {
  FrameStats first = host_.Frame();
  ASSERT_EQ(first.damage.rects().size(), 1u);
  EXPECT_EQ(first.damage.rects()[0], (Rect{0, 0, 400, 300}));
  EXPECT_TRUE(host_.Frame().damage.empty());
}

TEST_F(GuiDamageTest, OneChangedCardRepaintsOnlyAroundItAndMatchesAFullRepaint) {
  host_.Frame();
  highlighted_ = 5;
  FrameStats s = host_.Frame();
  ASSERT_FALSE(s.damage.empty());
  EXPECT_LT(s.damage.Area(), 400 * 300 / 8);

  HeadlessHost fresh(clock_, HeadlessOptions{{400, 300}, 1});
  fresh.SetView([this](Ui& ui) {
    ui.Row().Wrap().Gap(10).Padding(10).Children([&] {
      for (int i = 0; i < 12; ++i) {
        auto card =
            ui.Button(Key::Index(i))
                .Size(80, 60)
                .Background(i == highlighted_ ? Color::Rgb(0xdbeafe) : Color::Rgb(0xf4f4f5));
        card.Shadow(Shadow{0, 2, 8, 0, Color::Rgba(0x00000030)});
        card.Children([&] { ui.Text("卡片 card"); });
      }
    });
  });
  fresh.Frame();
  int differing = 0;
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) differing += !(host_.PixelAt(x, y) == fresh.PixelAt(x, y));
  }
  EXPECT_EQ(differing, 0);
}

// How many of the rectangles (logical units at scale) cover each device pixel's centre.
std::vector<uint8_t> Coverage(const std::vector<Rect>& rects, int w, int h, float scale) {
  std::vector<uint8_t> count(size_t(w) * size_t(h), 0);
  for (const Rect& r : rects) {
    const int x0 = std::max(0, int(std::ceil(r.x * scale - 0.5f)));
    const int y0 = std::max(0, int(std::ceil(r.y * scale - 0.5f)));
    const int x1 = std::min(w, int(std::ceil(r.Right() * scale - 0.5f)));
    const int y1 = std::min(h, int(std::ceil(r.Bottom() * scale - 0.5f)));
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) ++count[size_t(y) * size_t(w) + size_t(x)];
    }
  }
  return count;
}

TEST(GuiDamageListTest, OverlapsAreCutApartSoThatAChainDoesNotGrowIntoTheWindow) {
  // A scrolled strip at the bottom, a sticky header at the top, and shimmering placeholders that
  // each cross the next: merged into the boxes around them they made the whole window.
  const std::vector<Rect> in = {{0, 670, 900, 90},    {15, 0, 870, 35},     {272, 0, 138, 90},
                                {268, 56, 138, 124},  {712, 155, 138, 123}, {268, 160, 450, 20},
                                {268, 622, 138, 121}, {891, 3, 8, 27},      {891, 3, 8, 27}};
  for (float scale : {1.0f, 1.25f, 2.0f}) {
    SCOPED_TRACE(scale);
    DamageList d;
    d.SetBounds({900, 760}, scale);
    std::vector<Rect> snapped;
    for (const Rect& r : in) {
      d.Add(r);
      snapped.push_back(r.SnapOut(scale));
    }
    d.Finish();
    const std::vector<Rect>& out = d.rects();
    ASSERT_GT(out.size(), 1u);
    EXPECT_LT(d.Area(), 900 * 760 * 0.4f) << "not the box around everything";
    const int w = int(900 * scale), h = int(760 * scale);
    const std::vector<uint8_t> pieces = Coverage(out, w, h, scale);
    const std::vector<uint8_t> damaged = Coverage(snapped, w, h, scale);
    int overlapping = 0, wrong = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      overlapping += pieces[i] > 1;
      wrong += (pieces[i] > 0) != (damaged[i] > 0);
    }
    EXPECT_EQ(overlapping, 0) << "no pixel is in two pieces";
    EXPECT_EQ(wrong, 0) << "the pieces cover exactly the damaged pixels";
  }
}

TEST(GuiDamageListTest, PastTheMostPiecesOverlapsMergeAndThenEverything) {
  DamageList few;
  few.SetBounds({400, 300}, 1);
  few.Add({10, 10, 50, 50});
  few.Add({40, 40, 50, 50});
  few.Add({300, 200, 20, 20});
  few.Finish(2);
  // Cut apart they are three pieces or more, past two: overlaps merge, the far box stays apart.
  ASSERT_EQ(few.rects().size(), 2u);
  EXPECT_EQ(few.rects()[0], (Rect{10, 10, 80, 80}));
  EXPECT_EQ(few.rects()[1], (Rect{300, 200, 20, 20}));

  DamageList many;
  many.SetBounds({400, 300}, 1);
  for (int i = 0; i < 20; ++i) many.Add({float(i * 20), 100, 10, 10});
  many.Finish(16);
  ASSERT_EQ(many.rects().size(), 1u);
  EXPECT_EQ(many.rects()[0], (Rect{0, 100, 390, 10}));
}

TEST_F(GuiDamageTest, RemovedAndMovedElementsDamageTheirOldPlace) {
  bool show = true;
  float x = 10;
  HeadlessHost host(clock_, HeadlessOptions{{300, 100}, 1});
  host.SetView([&](Ui& ui) {
    ui.Box("mover").Absolute(x, 10).Size(20, 20).Background(Color::Rgb(0xff0000));
    if (show) ui.Box("gone").Absolute(200, 10).Size(20, 20).Background(Color::Rgb(0x00ff00));
  });
  host.Frame();
  show = false;
  x = 60;
  FrameStats s = host.Frame();
  Rect all;
  for (const Rect& r : s.damage.rects()) all = all.Union(r);
  EXPECT_LE(all.x, 10);
  EXPECT_GE(all.Right(), 220);
  EXPECT_EQ(host.PixelAt(210, 20), Color::Rgb(0xffffff));
  EXPECT_EQ(host.PixelAt(15, 20), Color::Rgb(0xffffff));
  EXPECT_EQ(host.PixelAt(70, 20), Color::Rgb(0xff0000));
}

TEST(GuiPainterDamageTest, AKeyedPainterRepaintsOnlyWhenItsKeyChanges) {
  base::ManualClock clock;
  HeadlessHost host(clock, HeadlessOptions{{300, 100}, 1});
  uint64_t key = 1;
  Color fill = Color::Rgb(0xff0000);
  int painted = 0;
  host.SetView([&](Ui& ui) {
    ui.Box("keyed").Absolute(10, 10).Size(40, 40).Paint(
        [&painted, fill](Painter& p, Size s) {
          ++painted;
          p.AddRect({0, 0, s.w, s.h}).Fill(fill);
        },
        key);
    ui.Box("plain").Absolute(200, 10).Size(40, 40).Paint([](Painter&, Size) {});
  });
  host.Frame();
  ASSERT_EQ(painted, 1);
  FrameStats s = host.Frame();
  EXPECT_EQ(painted, 1) << "the same key: not repainted";
  ASSERT_FALSE(s.damage.empty()) << "an unkeyed painter still repaints every frame";
  for (const Rect& r : s.damage.rects()) EXPECT_GE(r.x, 150);

  key = 2;
  fill = Color::Rgb(0x0000ff);
  s = host.Frame();
  EXPECT_EQ(painted, 2) << "a new key repaints";
  EXPECT_EQ(host.PixelAt(30, 30), Color::Rgb(0x0000ff));
}

// Translucent round-capped stems, the kind of picture that is costly to stroke again.
void PaintStems(Painter& p, Size s, Color c) {
  for (float x = 2; x < s.w - 2; x += 1.5f) {
    p.MoveTo(x, s.h - 2).LineTo(x, 4 + std::fmod(x * 7, s.h - 8));
  }
  p.Stroke({.width = 1.7f, .color = c, .round_caps = true, .round_joins = true});
}

// A kept picture on an opaque card with a small box that moves over it.
class GuiKeptPictureTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(host_); }
  void Build(HeadlessHost& host) {
    host.SetView([this](Ui& ui) {
      ui.Box("card").Absolute(0, 0).Size(300, 120).Background(card_).Children([&] {
        if (!shown_) return;
        El chart = ui.Box("chart").Absolute(x_, 10).Size(width_, 80);
        PaintFn fn = [this, color = color_](Painter& p, Size s) {
          ++painted_;
          PaintStems(p, s, color);
        };
        if (kept_) {
          chart.PaintCached(fn, key_);
        } else {
          chart.Paint(fn, key_);
        }
        ui.Box("tip").Absolute(tip_x_, 30).Size(40, 20).Background(Color::Rgb(0x18181b));
      });
    });
  }
  // The largest difference of any channel between the two hosts' device pixels.
  int MaxDifference(const HeadlessHost& a, const HeadlessHost& b, int scale = 1) {
    int most = 0;
    for (int y = 0; y < 120 * scale; ++y) {
      for (int x = 0; x < 300 * scale; ++x) {
        Color p = a.PixelAt(x, y), q = b.PixelAt(x, y);
        most = std::max({most, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
      }
    }
    return most;
  }

  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{300, 120}, 1}};
  bool shown_ = true, kept_ = true;
  float x_ = 20, width_ = 200, tip_x_ = 0;
  uint64_t key_ = 7;
  Color color_ = Color::Rgba(0x2b7fff99);
  Color card_ = Color::Rgb(0xf4f4f5);
  int painted_ = 0;
};

TEST_F(GuiKeptPictureTest, ABoxMovingOverItCopiesThePictureExactlyAsDirectPaintingWould) {
  host_.Frame();
  ASSERT_EQ(painted_, 1);
  for (float x : {30.0f, 60.0f, 61.0f, 150.0f}) {
    tip_x_ = x;
    FrameStats s = host_.Frame();
    ASSERT_FALSE(s.damage.empty());
    EXPECT_LT(s.damage.Area(), 300 * 120 / 2) << "only around the moving box";
  }
  EXPECT_EQ(painted_, 1) << "the picture was copied, not painted again";

  bool kept = kept_;
  kept_ = false;
  HeadlessHost direct(clock_, HeadlessOptions{{300, 120}, 1});
  Build(direct);
  direct.Frame();
  kept_ = kept;
  EXPECT_EQ(MaxDifference(host_, direct), 0);
}

TEST_F(GuiKeptPictureTest, AtTwiceTheScaleAsExactly) {
  HeadlessHost kept(clock_, HeadlessOptions{{300, 120}, 2});
  Build(kept);
  kept.Frame();
  tip_x_ = 90;
  kept.Frame();
  EXPECT_EQ(painted_, 1);
  EXPECT_EQ(kept.core().renderer().pictures().size(), 1u);
  kept_ = false;
  HeadlessHost direct(clock_, HeadlessOptions{{300, 120}, 2});
  Build(direct);
  direct.Frame();
  EXPECT_EQ(MaxDifference(kept, direct, 2), 0);
}

TEST_F(GuiKeptPictureTest, ANewKeyOrSizeRedrawsThePicture) {
  host_.Frame();
  key_ = 8;
  color_ = Color::Rgb(0xff0000);
  host_.Frame();
  EXPECT_EQ(painted_, 2);
  EXPECT_EQ(host_.PixelAt(23, 80), Color::Rgb(0xff0000));
  width_ = 150;
  host_.Frame();
  EXPECT_EQ(painted_, 3);
  EXPECT_EQ(host_.PixelAt(200, 80), Color::Rgb(0xf4f4f5)) << "nothing left of the wider picture";
}

TEST_F(GuiKeptPictureTest, WhatLiesBeneathChangingMakesItAgain) {
  host_.Frame();
  card_ = Color::Rgb(0x27272a);
  host_.Frame();
  EXPECT_EQ(painted_, 2);
  tip_x_ = 100;
  host_.Frame();
  EXPECT_EQ(painted_, 2);
  kept_ = false;
  HeadlessHost direct(clock_, HeadlessOptions{{300, 120}, 1});
  Build(direct);
  direct.Frame();
  EXPECT_EQ(MaxDifference(host_, direct), 0) << "painted over the new face";
}

TEST_F(GuiKeptPictureTest, OffTheDevicePixelGridItIsPaintedDirectly) {
  x_ = 20.5f;
  host_.Frame();
  tip_x_ = 10;
  host_.Frame();
  EXPECT_EQ(painted_, 2) << "a half-pixel position would blur a kept picture";
  EXPECT_EQ(host_.core().renderer().pictures().size(), 0u);
}

TEST_F(GuiKeptPictureTest, ThePictureGoesWithItsElement) {
  host_.Frame();
  EXPECT_EQ(host_.core().renderer().pictures().size(), 1u);
  shown_ = false;
  host_.Frame();
  EXPECT_EQ(host_.core().renderer().pictures().size(), 0u);
  shown_ = true;
  host_.Frame();
  EXPECT_EQ(painted_, 2) << "made again when the element comes back";
}

}  // namespace
}  // namespace zuvi::gui
