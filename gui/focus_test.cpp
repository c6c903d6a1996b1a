#include "gui/focus.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::gui {
namespace {

class GuiFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([this](Ui& ui) {
      focused_.clear();
      left_.clear();
      view_(ui);
    });
  }
  // The key of the focused element after a frame ("" when none).
  std::string Step() {
    host_.Frame();
    const Tree& t = host_.LastTree();
    uint32_t i = t.Find(host_.ui().FocusedId());
    return i == kNoNode ? "" : std::string(t.Key(t.at(i)));
  }
  std::string Tab(uint8_t mods = kModNone) {
    host_.PressKey(KeyCode::kTab, mods);
    return Step();
  }
  // A focusable button that records focus queries.
  El Button(Ui& ui, const char* key) {
    El b = ui.Button(key).Size(40, 20);
    if (b.FocusLeft()) left_.push_back(key);
    return b;
  }

  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{400, 300}, 1}};
  std::function<void(Ui&)> view_;
  std::vector<std::string> focused_;
  std::vector<std::string> left_;
};

TEST_F(GuiFocusTest, TabVisitsStopsInBuildOrderAndWraps) {
  view_ = [&](Ui& ui) {
    ui.Row().Children([&] {
      Button(ui, "a");
      ui.Box("plain").Size(10, 10);
      Button(ui, "b");
      Button(ui, "c").Disabled();
      Button(ui, "d");
    });
  };
  EXPECT_EQ(Step(), "");
  EXPECT_EQ(Tab(), "a");
  EXPECT_EQ(Tab(), "b");
  EXPECT_EQ(Tab(), "d");
  EXPECT_EQ(Tab(), "a");
  EXPECT_EQ(Tab(kModShift), "d");
  EXPECT_TRUE(host_.ui().FocusVisibleForPaint());
}

TEST_F(GuiFocusTest, FocusGroupIsOneStopAndArrowsMoveInside) {
  view_ = [&](Ui& ui) {
    Button(ui, "before");
    ui.Row("group").FocusGroup().Children([&] {
      Button(ui, "g1");
      Button(ui, "g2");
      Button(ui, "g3");
    });
    Button(ui, "after");
  };
  Step();
  EXPECT_EQ(Tab(), "before");
  EXPECT_EQ(Tab(), "g1");
  host_.PressKey(KeyCode::kRight);
  EXPECT_EQ(Step(), "g2");
  host_.PressKey(KeyCode::kDown);
  EXPECT_EQ(Step(), "g3");
  host_.PressKey(KeyCode::kRight);  // no wrap at the end
  EXPECT_EQ(Step(), "g3");
  host_.PressKey(KeyCode::kLeft);
  EXPECT_EQ(Step(), "g2");
  EXPECT_EQ(Tab(), "after");
  // Coming back, the group's stop is the member focused last.
  EXPECT_EQ(Tab(kModShift), "g2");
}

TEST_F(GuiFocusTest, AColumnGroupMovesOnUpDownHomeEndAndLeavesLeftRightToItsMembers) {
  std::vector<KeyCode> heard;
  view_ = [&](Ui& ui) {
    ui.Column("menu").FocusGroupColumn().Children([&] {
      for (const char* k : {"m1", "m2", "m3", "m4"}) {
        El b = Button(ui, k).Disabled(std::string_view(k) == "m4");
        for (const KeyPress& p : b.KeyPresses()) heard.push_back(p.key);
      }
    });
  };
  Step();
  EXPECT_EQ(Tab(), "m1");
  const struct {
    KeyCode key;
    const char* focused;
  } cases[] = {{KeyCode::kDown, "m2"}, {KeyCode::kRight, "m2"}, {KeyCode::kEnd, "m3"},
               {KeyCode::kDown, "m3"}, {KeyCode::kLeft, "m3"},  {KeyCode::kHome, "m1"},
               {KeyCode::kUp, "m1"}};
  for (const auto& c : cases) {
    host_.PressKey(c.key);
    EXPECT_EQ(Step(), c.focused) << int(c.key);
  }
  EXPECT_EQ(heard, (std::vector<KeyCode>{KeyCode::kRight, KeyCode::kLeft}));
}

TEST_F(GuiFocusTest, AWrappingGroupGoesRoundAtBothEnds) {
  view_ = [&](Ui& ui) {
    ui.Column("group").FocusGroupWrap().Children([&] {
      Button(ui, "g1");
      Button(ui, "g2");
    });
  };
  Step();
  EXPECT_EQ(Tab(), "g1");
  host_.PressKey(KeyCode::kUp);
  EXPECT_EQ(Step(), "g2");
  host_.PressKey(KeyCode::kDown);
  EXPECT_EQ(Step(), "g1");
}

TEST_F(GuiFocusTest, PointerPressFocusesWithoutTheRingAndEmptySpaceClearsFocus) {
  view_ = [&](Ui& ui) {
    Button(ui, "a");
    ui.Box("space").Size(100, 100);
  };
  Step();
  host_.Click(host_.Center("a"));
  EXPECT_EQ(Step(), "a");
  EXPECT_FALSE(host_.ui().FocusVisibleForPaint());
  host_.Click(host_.Center("space"));
  EXPECT_EQ(Step(), "");
}

TEST_F(GuiFocusTest, AutofocusTakesFocusWhenTheElementAppears) {
  bool show = false;
  view_ = [&](Ui& ui) {
    Button(ui, "a");
    if (show) Button(ui, "field").Autofocus();
  };
  EXPECT_EQ(Step(), "");
  show = true;
  EXPECT_EQ(Step(), "field");
  EXPECT_EQ(Tab(), "a");
  EXPECT_EQ(Step(), "a");  // autofocus only on appearance
}

TEST_F(GuiFocusTest, RequestMovesFocusAndTheOldSubtreeHearsFocusLeft) {
  bool request = false;
  view_ = [&](Ui& ui) {
    auto panel = ui.Column("panel");
    if (panel.FocusLeft()) left_.push_back("panel");
    panel.Children([&] { Button(ui, "inside").Autofocus(); });
    auto out = Button(ui, "outside");
    if (request) out.RequestFocus();
  };
  EXPECT_EQ(Step(), "inside");
  request = true;
  EXPECT_EQ(Step(), "outside");
  request = false;
  Step();  // the move made at the end of the last frame is heard in this one
  EXPECT_EQ(left_, (std::vector<std::string>{"panel", "inside"}));
  Step();
  EXPECT_TRUE(left_.empty());
}

TEST_F(GuiFocusTest, FocusedElementThatIsNoLongerBuiltLosesFocus) {
  bool show = true;
  view_ = [&](Ui& ui) {
    if (show) Button(ui, "a").Autofocus();
  };
  EXPECT_EQ(Step(), "a");
  show = false;
  EXPECT_EQ(Step(), "");
}

TEST_F(GuiFocusTest, ModalOverlayKeepsTabInside) {
  view_ = [&](Ui& ui) {
    Button(ui, "page");
    ui.Column("dialog").Overlay(/*modal=*/true).Children([&] {
      Button(ui, "ok");
      Button(ui, "cancel");
    });
  };
  Step();
  EXPECT_EQ(Tab(), "ok");
  EXPECT_EQ(Tab(), "cancel");
  EXPECT_EQ(Tab(), "ok");
}

TEST_F(GuiFocusTest, AnElementClaimingTabHearsItAndPassesItOnWithMoveFocus) {
  // "claim" takes Tab while focused: a plain Tab it keeps, Shift+Tab it passes back, Ctrl+D moves
  // on (a request made in the same frame wins).
  std::vector<KeyPress> heard;
  bool request_last = false;
  view_ = [&](Ui& ui) {
    Button(ui, "a");
    El c = Button(ui, "claim").ClaimsTab();
    for (const KeyPress& k : c.KeyPresses()) {
      heard.push_back(k);
      if (k.key == KeyCode::kTab && (k.mods & kModShift)) ui.MoveFocus(false);
      if (k.key == KeyCode::kD) ui.MoveFocus(true);
    }
    Button(ui, "z");
    El b = Button(ui, "b");
    if (request_last) {
      b.RequestFocus();
      request_last = false;
    }
  };
  Step();
  EXPECT_EQ(Tab(), "a");
  EXPECT_EQ(Tab(), "claim");  // reached by Tab like any stop
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(Tab(), "claim");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].key, KeyCode::kTab);
  EXPECT_EQ(Tab(kModShift), "a");
  EXPECT_TRUE(host_.ui().FocusVisibleForPaint());
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].mods, kModShift);
  EXPECT_EQ(Tab(), "claim");
  host_.PressKey(KeyCode::kD, kModCtrl);
  EXPECT_EQ(Step(), "z");  // the move lands on the next stop
  EXPECT_EQ(Tab(kModShift), "claim");
  request_last = true;
  host_.PressKey(KeyCode::kD, kModCtrl);
  EXPECT_EQ(Step(), "b");
}

TEST_F(GuiFocusTest, ADisabledClaimantLosesTabToTheFocusManager) {
  bool disabled = false;
  view_ = [&](Ui& ui) {
    Button(ui, "claim").ClaimsTab().Disabled(disabled);
    Button(ui, "b");
  };
  Step();
  EXPECT_EQ(Tab(), "claim");
  EXPECT_EQ(Tab(), "claim");
  disabled = true;
  Step();
  EXPECT_EQ(Tab(), "b");
}

}  // namespace
}  // namespace zuvi::gui
