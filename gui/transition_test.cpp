#include "gui/transition.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::gui {
namespace {

class TransitionTest : public ::testing::Test {
 protected:
  void Step(int64_t ms) {
    clock_.Advance(ms);
    host_.Frame();
  }
  const Node& Last(std::string_view key) const {
    const Tree& t = host_.LastTree();
    uint32_t i = t.FindKey(key);
    EXPECT_NE(i, kNoNode) << key;
    return t.at(i == kNoNode ? 0 : i);
  }

  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{400, 300}, 1}};
};

// Each aspect moves from its value in state 0 to its value in state 1, half way at half time.
TEST_F(TransitionTest, StyleValuesMoveTowardWhatTheViewSets) {
  const Color black = Color::Rgb(0x000000), white = Color::Rgb(0xffffff);
  struct Case {
    const char* name;
    uint32_t aspect;
    std::function<void(El&, bool)> set;
    std::function<float(const Tree&, const Node&)> read;
    float from, half, to;
  };
  auto bg = [](const Tree&, const Node& n) { return float(n.background.r); };
  const float mid_grey = float(MixOklab(black, white, 0.5f).r);
  const Case cases[] = {
      {"background", kTransitionBackground,
       [&](El& e, bool on) { e.Background(on ? white : black); }, bg, 0, mid_grey, 255},
      {"border", kTransitionBorder,
       [&](El& e, bool on) { e.Border(on ? 4.0f : 0.0f, on ? white : black); },
       [](const Tree&, const Node& n) { return n.border_width; }, 0, 2, 4},
      {"text colour", kTransitionTextColor,
       [&](El& e, bool on) { e.TextColor(on ? white : black); },
       [](const Tree&, const Node& n) { return float(n.text.color.g); }, 0, mid_grey, 255},
      {"opacity", kTransitionOpacity, [](El& e, bool on) { e.Opacity(on ? 0.0f : 1.0f); },
       [](const Tree&, const Node& n) { return n.opacity; }, 1, 0.5f, 0},
      {"translate", kTransitionTransform,
       [](El& e, bool on) { e.Translate(on ? 100.0f : 0.0f, 0); },
       [](const Tree&, const Node& n) { return n.transform.tx; }, 0, 50, 100},
      {"scale", kTransitionTransform, [](El& e, bool on) { e.Scale(on ? 2.0f : 1.0f, 1); },
       [](const Tree&, const Node& n) { return n.transform.sx; }, 1, 1.5f, 2},
      {"size", kTransitionSize, [](El& e, bool on) { e.Width(on ? 200.0f : 100.0f); },
       [](const Tree&, const Node& n) { return n.geo.w; }, 100, 150, 200},
      {"shadow", kTransitionShadow,
       [&](El& e, bool on) {
         e.Shadow(Shadow{0, on ? 8.0f : 0.0f, on ? 12.0f : 0.0f, 0, black});
       },
       [](const Tree& t, const Node& n) { return t.Shadows(n)[0].blur + t.Shadows(n)[0].y; }, 0, 10,
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool on = false;
    host_.SetView([&](Ui& ui) {
      El e = ui.Box("e").Height(20);
      e.Transition(c.aspect, Motion::Tween(100, kLinear));
      c.set(e, on);  // set after asking: the transition sees the frame's final value
    });
    host_.Frame();
    EXPECT_FLOAT_EQ(c.read(host_.LastTree(), Last("e")), c.from);
    on = true;
    host_.Frame();
    EXPECT_FLOAT_EQ(c.read(host_.LastTree(), Last("e")), c.from);
    Step(50);
    EXPECT_NEAR(c.read(host_.LastTree(), Last("e")), c.half, 1.0f);
    Step(50);
    EXPECT_FLOAT_EQ(c.read(host_.LastTree(), Last("e")), c.to);
    EXPECT_FALSE(host_.scheduler().FrameAsked());
    host_.SetView({});
    host_.Frame();  // the element goes, and its transition state with it
  }
}

TEST_F(TransitionTest, ReducedMotionIsInstantExceptForNonMotion) {
  bool on = false;
  host_.ui().SetReducedMotion(true);
  host_.SetView([&](Ui& ui) {
    ui.Box("moves")
        .Translate(on ? 100.0f : 0.0f, 0)
        .Transition(kTransitionTransform, Motion::Tween(100, kLinear));
    ui.Box("fades")
        .Opacity(on ? 0.0f : 1.0f)
        .Transition(kTransitionOpacity, Motion::Tween(100, kLinear).NonMotion());
  });
  host_.Frame();
  on = true;
  host_.Frame();
  Step(50);
  EXPECT_FLOAT_EQ(Last("moves").transform.tx, 100);
  EXPECT_FLOAT_EQ(Last("fades").opacity, 0.5f);
}

// A box that moves when a spacer before it grows: drawn moving, its child and its hit area with it.
TEST_F(TransitionTest, LayoutBoxMovesWithItsSubtree) {
  float spacer = 0;
  int clicks = 0;
  host_.SetView([&](Ui& ui) {
    ui.Row("row").Children([&] {
      ui.Box("spacer").Size(spacer, 40);
      El mover = ui.Button("mover").Size(40, 40).Transition(kTransitionLayout,
                                                            Motion::Tween(100, kLinear));
      clicks += mover.Clicked() ? 1 : 0;
      mover.Children([&] { ui.Box("inner").Size(10, 10); });
    });
  });
  host_.Frame();
  spacer = 100;
  host_.Frame();
  EXPECT_FLOAT_EQ(host_.Bounds("mover")->x, 0);  // still where it was
  Step(50);
  EXPECT_FLOAT_EQ(host_.Bounds("mover")->x, 50);
  EXPECT_FLOAT_EQ(host_.Bounds("inner")->x, 50);
  host_.Click(Point{55, 20});  // where it is drawn, not where the layout put it
  host_.Frame();
  EXPECT_EQ(clicks, 1);
  Step(100);
  EXPECT_FLOAT_EQ(host_.Bounds("mover")->x, 100);
  EXPECT_FALSE(host_.scheduler().FrameAsked());
}

TEST_F(TransitionTest, SpringsSettleExactlyAndStopAskingForFrames) {
  float x = 0;
  host_.SetView([&](Ui& ui) {
    ui.Row().Children([&] {
      ui.Box("spacer").Size(x, 10);
      ui.Box("box").Size(10, 10).Translate(x, 0).Transition(
          kTransitionLayout | kTransitionTransform, Motion::SpringTo({1, 170, 26, 0.01f}));
    });
  });
  host_.Frame();
  x = 100;
  host_.Frame();
  int frames = 0;
  for (; frames < 500 && host_.scheduler().FrameAsked(); ++frames) Step(16);
  EXPECT_GT(frames, 5);
  EXPECT_LT(frames, 500);
  EXPECT_EQ(host_.Bounds("box")->x, 100.0f);  // the laid-out box, exactly
  EXPECT_EQ(Last("box").transform.tx, 100.0f);
}

// Three segments of widths 50, 100 and 150; the selected one holds an indicator that shares one
// identity, so it slides from the old segment's box to the new one.
TEST_F(TransitionTest, SharedIdentityMovesFromThePredecessorsBox) {
  int selected = 0;
  bool indicator = true;
  host_.SetView([&](Ui& ui) {
    ui.Row("segments").Children([&] {
      for (int i = 0; i < 3; ++i) {
        ui.Box(Key::Index(i)).Size(50.0f * float(i + 1), 30).Children([&] {
          if (i != selected || !indicator) return;
          ui.Box("indicator").Absolute(0, 0, 0, 0).SharedIdentity(7, Motion::Tween(100, kLinear));
        });
      }
    });
  });
  host_.Frame();
  EXPECT_EQ(*host_.Bounds("indicator"), (Rect{0, 0, 50, 30}));
  selected = 2;
  host_.Frame();
  EXPECT_EQ(*host_.Bounds("indicator"), (Rect{0, 0, 50, 30}));
  Step(50);
  EXPECT_EQ(*host_.Bounds("indicator"), (Rect{75, 0, 100, 30}));
  Step(50);
  EXPECT_EQ(*host_.Bounds("indicator"), (Rect{150, 0, 150, 30}));
  // A group nobody claims for a frame is forgotten: the next claimant starts in its own box.
  indicator = false;
  host_.Frame();
  indicator = true;
  selected = 1;
  host_.Frame();
  EXPECT_EQ(*host_.Bounds("indicator"), (Rect{50, 0, 100, 30}));
  EXPECT_FALSE(host_.scheduler().FrameAsked());
}

TEST_F(TransitionTest, ScrollingMovesALayoutTransitionAtOnce) {
  host_.SetView([&](Ui& ui) {
    ui.Scroll("list").Height(100).Children([&] {
      ui.Box("top").Height(50);
      ui.Box("tracked").Height(500).Transition(kTransitionLayout, Motion::Tween(100, kLinear));
    });
  });
  host_.Frame();
  host_.Frame();
  host_.Wheel(host_.Center("list"), Point{0, 30});
  host_.Frame();
  EXPECT_FLOAT_EQ(host_.Bounds("tracked")->y, 20);
}

}  // namespace
}  // namespace zuvi::gui
