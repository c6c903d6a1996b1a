#include "app/desktop/internal/desktopui/workspaces/history/transitions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::history {
namespace {

class TransitionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([this](gui::Ui& ui) {
      ui.Root().Children([&] {
        gui::El el = ui.Box("stage");
        layout_ = ApplyLayoutSwitch(ui, el, view_layout_);
        gui::El res = ui.Box("results");
        results_ = ApplyResultsTransition(ui, res, key_, empty_, kind_, dim_);
      });
    });
  }
  void FrameAt(int64_t ms) {
    clock_.Set(start_ + ms);
    host_.Frame();
  }

  base::ManualClock clock_{1'000'000};
  int64_t start_ = 1'000'000;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{200, 200}, 1}};
  std::string view_layout_ = "list", key_ = "live:1:false", kind_ = "cold";
  bool empty_ = false, dim_ = false;
  LayoutSwitch layout_;
  ResultsTransition results_;
};

TEST_F(TransitionsTest, LayoutSwitchSlidesFromTheSideOfTheNewLayout) {
  FrameAt(0);
  EXPECT_EQ(layout_.p, 1) << "the first frame plays nothing";
  view_layout_ = "grid";
  FrameAt(10);
  EXPECT_EQ(layout_.p, 0);
  EXPECT_EQ(layout_.dir, 1);
  FrameAt(10 + 115);
  EXPECT_GT(layout_.p, 0.5f);
  EXPECT_LT(layout_.p, 1);
  FrameAt(10 + 230);
  EXPECT_EQ(layout_.p, 1);
  view_layout_ = "list";
  FrameAt(300);
  EXPECT_EQ(layout_.dir, -1);
  EXPECT_EQ(layout_.p, 0);

  host_.ui().SetReducedMotion(true);
  FrameAt(600);
  view_layout_ = "grid";
  FrameAt(610);
  EXPECT_EQ(layout_.p, 1) << "reduced motion: no slide";
}

TEST_F(TransitionsTest, ResultsSettleByHowTheyChanged) {
  struct Case {
    const char* name;
    bool empty;
    const char* kind;
    bool reduced, scope_shift;
    int64_t done_ms;
  } cases[] = {
      {"refine fades", false, "refine", false, false, 115},
      {"scope change moves", false, "scope", false, true, 165},
      {"cold counts as scope", false, "cold", false, true, 165},
      {"emptiness change is a scope shift", true, "refine", false, true, 165},
      {"reduced motion jumps", false, "scope", true, true, 0},
  };
  int epoch = 1;
  int64_t t = 0;
  for (const Case& c : cases) {
    host_.ui().SetReducedMotion(c.reduced);
    empty_ = false;
    key_ = "live:" + std::to_string(epoch++) + ":false";
    FrameAt(t += 1000);
    empty_ = c.empty;
    kind_ = c.kind;
    key_ = "live:" + std::to_string(epoch++) + (c.empty ? ":true" : ":false");
    FrameAt(t += 1);
    EXPECT_EQ(results_.scope_shift, c.scope_shift) << c.name;
    EXPECT_EQ(results_.p, c.reduced ? 1.0f : 0.0f) << c.name;
    if (c.done_ms > 0) {
      FrameAt(t + c.done_ms - 10);
      EXPECT_LT(results_.p, 1) << c.name;
    }
    FrameAt(t += c.done_ms);
    EXPECT_EQ(results_.p, 1) << c.name;
  }
}

TEST_F(TransitionsTest, StaleResultsDimEvenUnderReducedMotion) {
  host_.ui().SetReducedMotion(true);
  FrameAt(0);
  dim_ = true;
  FrameAt(10);
  FrameAt(80);
  EXPECT_GT(results_.stale, 0.78f);
  EXPECT_LT(results_.stale, 1);
  FrameAt(160);
  EXPECT_FLOAT_EQ(results_.stale, 0.78f);
  dim_ = false;
  FrameAt(400);
  FrameAt(600);
  EXPECT_EQ(results_.stale, 1);
}

}  // namespace
}  // namespace zuvi::desktopui::history
