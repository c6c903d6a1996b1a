#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::gui {
namespace {

// Runs frames of a view and records, per frame, which keyed elements reported an interaction.
class GuiInteractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([this](Ui& ui) { view_(ui); });
  }

  // Runs one frame; returns the keys that reported `what` in it.
  std::vector<std::string> Frame() {
    events_.clear();
    host_.Frame();
    return events_;
  }
  void Note(const std::string& what) { events_.push_back(what); }

  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{400, 300}, 1}};
  std::function<void(Ui&)> view_;
  std::vector<std::string> events_;
};

TEST_F(GuiInteractionTest, PressAndReleaseGiveExactlyOneClick) {
  view_ = [&](Ui& ui) {
    auto b = ui.Button("b").Size(100, 40);
    if (b.Clicked()) Note("click b");
  };
  Frame();
  host_.Click(host_.Center("b"));
  EXPECT_EQ(Frame(), std::vector<std::string>{"click b"});
  EXPECT_TRUE(Frame().empty());
}

TEST_F(GuiInteractionTest, ClickReportsTheModifiersHeldAtRelease) {
  uint8_t a_mods = 0xff, b_mods = 0xff;
  view_ = [&](Ui& ui) {
    a_mods = ui.Button("a").Size(100, 40).ClickMods();
    b_mods = ui.Button("b").Size(100, 40).ClickMods();
  };
  Frame();
  host_.Click(host_.Center("a"), PointerButton::kLeft, kModShift | kModCtrl);
  Frame();
  EXPECT_EQ(a_mods, kModShift | kModCtrl);
  EXPECT_EQ(b_mods, kModNone);  // not clicked
  host_.Click(host_.Center("a"));
  Frame();
  EXPECT_EQ(a_mods, kModNone);
  Frame();
  EXPECT_EQ(a_mods, kModNone);
}

TEST_F(GuiInteractionTest, PressOnOneElementAndReleaseOnAnotherIsNoClick) {
  view_ = [&](Ui& ui) {
    ui.Row().Children([&] {
      if (ui.Button("a").Size(100, 40).Clicked()) Note("click a");
      if (ui.Button("b").Size(100, 40).Clicked()) Note("click b");
    });
  };
  Frame();
  host_.PointerDown(host_.Center("a"));
  EXPECT_TRUE(Frame().empty());
  host_.PointerUp(host_.Center("b"));
  EXPECT_TRUE(Frame().empty());
}

TEST_F(GuiInteractionTest, PressAndReleaseInOneBatchAcrossFramesStillClick) {
  view_ = [&](Ui& ui) {
    if (ui.Button("b").Size(100, 40).Clicked()) Note("click b");
  };
  Frame();
  host_.PointerDown(host_.Center("b"));
  EXPECT_TRUE(Frame().empty());
  host_.PointerUp(host_.Center("b"));
  EXPECT_EQ(Frame(), std::vector<std::string>{"click b"});
}

// A pointer that jumps somewhere and presses at once sends no motion first. The press goes to
// what the pointer's presence there reveals (a card's button shown only while the card is
// hovered), and otherwise to what the user saw, even when the next build moves things.
TEST_F(GuiInteractionTest, APressWithoutMotionReachesWhatThePointerReveals) {
  view_ = [&](Ui& ui) {
    ui.Row("top").Children([&] {
      // "a" and "b" trade places at every build.
      for (std::string key : {"a", "b"}) {
        if (ui.FrameNumber() % 2 == 0) key = key == "a" ? "b" : "a";
        if (ui.Button(Key(key)).Size(100, 40).Clicked()) Note(key);
      }
    });
    El card = ui.Button("card").Size(200, 100);
    if (card.Clicked()) Note("card");
    const bool hovered = card.Hovered();
    card.Children([&] {
      if (!hovered) return;
      if (ui.Button("act").Absolute({}, 0, 0, {}).Size(40, 30).Clicked()) Note("act");
    });
  };
  host_.MovePointer(Point{390, 290});
  Frame();
  Frame();
  // Where the card's button shows under the pointer: the card's right top corner.
  const Point act{180, 55};
  host_.PointerDown(act);
  host_.PointerUp(act);
  EXPECT_EQ(Frame(), std::vector<std::string>{"act"});
  // Away from the card, then onto the first button as it was drawn.
  host_.MovePointer(Point{390, 290});
  Frame();
  const std::string first = host_.Center("a").x < host_.Center("b").x ? "a" : "b";
  host_.PointerDown(Point{50, 20});
  host_.PointerUp(Point{50, 20});
  EXPECT_EQ(Frame(), std::vector<std::string>{first});
}

// A click's handler may change what a part built before it shows: the frame that took the click
// asks for the next one, which draws it.
TEST_F(GuiInteractionTest, AFrameThatTookAClickIsFollowedByOneMore) {
  bool on = false;
  std::string shown;
  view_ = [&](Ui& ui) {
    shown = on ? "on" : "off";
    ui.Text(shown, "label");
    if (ui.Button("b").Size(100, 40).Clicked()) on = true;
  };
  Frame();
  host_.MovePointer(host_.Center("b"));
  Frame();
  EXPECT_FALSE(host_.FrameIfDue()) << "motion alone asks for nothing more";
  host_.Click(host_.Center("b"));
  Frame();
  EXPECT_EQ(shown, "off");
  ASSERT_TRUE(host_.FrameIfDue());
  EXPECT_EQ(shown, "on");
  EXPECT_FALSE(host_.FrameIfDue());
}

TEST_F(GuiInteractionTest, OverlayTakesTheClickOfWhatItCovers) {
  bool pass_through = false;
  view_ = [&](Ui& ui) {
    if (ui.Button("card").Size(200, 100).Clicked()) Note("card");
    auto overlay = ui.Box("overlay").Overlay().Absolute(0, 0, 0, 0).PassThrough(pass_through);
    if (overlay.Clicked()) Note("overlay");
  };
  Frame();
  host_.Click(Point{50, 50});
  EXPECT_EQ(Frame(), std::vector<std::string>{"overlay"});
  pass_through = true;
  Frame();
  host_.Click(Point{50, 50});
  EXPECT_EQ(Frame(), std::vector<std::string>{"card"});
}

TEST_F(GuiInteractionTest, HigherZIndexSiblingIsHitFirst) {
  view_ = [&](Ui& ui) {
    ui.Box("frame").Size(200, 200).Children([&] {
      if (ui.Button("top").Absolute(0, 0).Size(100, 100).ZIndex(2).Clicked()) Note("top");
      if (ui.Button("below").Absolute(0, 0).Size(100, 100).Clicked()) Note("below");
    });
  };
  Frame();
  host_.Click(Point{50, 50});
  EXPECT_EQ(Frame(), std::vector<std::string>{"top"});
}

TEST_F(GuiInteractionTest, DisabledElementReportsNoClickAndDoesNotPassItOn) {
  view_ = [&](Ui& ui) {
    auto card = ui.Button("card").Size(200, 100);
    card.Children([&] {
      auto b = ui.Button("inner").Size(50, 50).Disabled();
      if (b.Clicked()) Note("inner");
    });
    if (card.Clicked()) Note("card");
  };
  Frame();
  host_.Click(host_.Center("inner"));
  EXPECT_TRUE(Frame().empty());
}

TEST_F(GuiInteractionTest, ChildClickGoesToNearestClickableAncestor) {
  view_ = [&](Ui& ui) {
    auto card = ui.Button("card").Size(200, 100);
    card.Children([&] { ui.Box("label").Size(50, 20); });
    if (card.Clicked()) Note("card");
  };
  Frame();
  host_.Click(host_.Center("label"));
  EXPECT_EQ(Frame(), std::vector<std::string>{"card"});
}

TEST_F(GuiInteractionTest, DoubleClickNeedsTwoQuickClicksOnTheSameElement) {
  view_ = [&](Ui& ui) {
    auto b = ui.Button("b").Size(100, 40);
    if (b.DoubleClicked()) Note("double");
  };
  Frame();
  host_.Click(host_.Center("b"));
  EXPECT_TRUE(Frame().empty());
  clock_.Advance(200);
  host_.Click(host_.Center("b"));
  EXPECT_EQ(Frame(), std::vector<std::string>{"double"});
  // A third click starts a new pair; a slow second click is not a double click.
  clock_.Advance(100);
  host_.Click(host_.Center("b"));
  EXPECT_TRUE(Frame().empty());
  clock_.Advance(InputRouter::kDoubleClickMs + 1);
  host_.Click(host_.Center("b"));
  EXPECT_TRUE(Frame().empty());
}

TEST_F(GuiInteractionTest, HoverAndPressFollowThePointer) {
  view_ = [&](Ui& ui) {
    auto b = ui.Button("b").Size(100, 40);
    b.Children([&] { ui.Box("inner").Size(10, 10); });
    if (b.Hovered()) Note("hover");
    if (b.Pressed()) Note("pressed");
  };
  Frame();
  host_.MovePointer(host_.Center("inner"));
  EXPECT_EQ(Frame(), std::vector<std::string>{"hover"});
  host_.PointerDown(host_.Center("inner"));
  EXPECT_EQ(Frame(), (std::vector<std::string>{"hover", "pressed"}));
  host_.PointerUp(host_.Center("inner"));
  host_.PointerLeave();
  EXPECT_TRUE(Frame().empty());
}

TEST_F(GuiInteractionTest, EnterAndSpaceActivateTheFocusedButton) {
  view_ = [&](Ui& ui) {
    auto b = ui.Button("b").Size(100, 40).Autofocus();
    if (b.Clicked()) Note("click");
    if (b.Pressed()) Note("pressed");
  };
  Frame();
  host_.PressKey(KeyCode::kEnter);
  EXPECT_EQ(Frame(), std::vector<std::string>{"click"});
  host_.KeyDown(KeyCode::kSpace);
  EXPECT_EQ(Frame(), std::vector<std::string>{"pressed"});
  host_.KeyUp(KeyCode::kSpace);
  EXPECT_EQ(Frame(), std::vector<std::string>{"click"});
}

TEST_F(GuiInteractionTest, EscapeGoesToTheTopmostOverlay) {
  bool second = true;
  view_ = [&](Ui& ui) {
    if (ui.Box("first").Overlay().Size(100, 100).Escaped()) Note("first");
    if (second && ui.Box("second").Overlay().Size(50, 50).Escaped()) Note("second");
  };
  Frame();
  host_.PressKey(KeyCode::kEscape);
  EXPECT_EQ(Frame(), std::vector<std::string>{"second"});
  second = false;
  Frame();
  host_.PressKey(KeyCode::kEscape);
  EXPECT_EQ(Frame(), std::vector<std::string>{"first"});
}

TEST_F(GuiInteractionTest, ShortcutOfTheLastFrameTakesItsKey) {
  bool registered = true;
  view_ = [&](Ui& ui) {
    auto field = ui.Box("field").Size(100, 20).Autofocus();
    if (field.KeyPressed(KeyCode::kK, kModCtrl)) Note("field");
    if (registered && ui.Shortcut(KeyChord{KeyCode::kK, kModCtrl})) Note("shortcut");
  };
  Frame();
  host_.PressKey(KeyCode::kK, kModCtrl);
  EXPECT_EQ(Frame(), std::vector<std::string>{"shortcut"});
  registered = false;
  Frame();  // the table of this frame has no shortcut
  host_.PressKey(KeyCode::kK, kModCtrl);
  EXPECT_EQ(Frame(), std::vector<std::string>{"field"});
}

// Typing into a text field never runs a window shortcut: a plain or Shift chord that types a
// character goes to the field (and is reported as typed); chords with Ctrl, keys that type
// nothing, and the same chords outside a field stay shortcuts.
TEST_F(GuiInteractionTest, ShortcutsThatTypeTextGoToAFocusedField) {
  std::string value;
  bool field = true;
  const KeyChord plain_f{KeyCode::kF, kModNone}, shift_f{KeyCode::kF, kModShift},
      ctrl_f{KeyCode::kF, kModCtrl}, f5{KeyCode::kF5, kModNone};
  view_ = [&](Ui& ui) {
    if (field) {
      if (ui.TextInput(value, {}, "field").Size(100, 20).Autofocus().KeyPressed(KeyCode::kF)) {
        Note("field");
      }
    }
    for (KeyChord c : {plain_f, shift_f, ctrl_f, f5}) {
      const std::string name =
          std::to_string(static_cast<int>(c.key)) + "/" + std::to_string(c.mods);
      if (ui.Shortcut(c)) Note("shortcut " + name);
      if (ui.ShortcutTyped(c)) Note("typed " + name);
    }
    if (ui.FocusTakesText()) Note("takes text");
  };
  Frame();
  Frame();
  const std::string f = std::to_string(static_cast<int>(KeyCode::kF));
  const std::string f5n = std::to_string(static_cast<int>(KeyCode::kF5));
  host_.PressKey(KeyCode::kF);
  EXPECT_EQ(Frame(), (std::vector<std::string>{"field", "typed " + f + "/0", "takes text"}));
  host_.PressKey(KeyCode::kF, kModShift);
  EXPECT_EQ(Frame(), (std::vector<std::string>{"typed " + f + "/1", "takes text"}));
  host_.PressKey(KeyCode::kF, kModCtrl);
  EXPECT_EQ(Frame(), (std::vector<std::string>{"shortcut " + f + "/2", "takes text"}));
  host_.PressKey(KeyCode::kF5);
  EXPECT_EQ(Frame(), (std::vector<std::string>{"shortcut " + f5n + "/0", "takes text"}));
  // Without a text field the plain key is a shortcut.
  field = false;
  Frame();
  host_.PressKey(KeyCode::kF);
  EXPECT_EQ(Frame(), std::vector<std::string>{"shortcut " + f + "/0"});
}

TEST_F(GuiInteractionTest, WheelScrollsTheScrollContainerWithinItsContent) {
  Point offset;
  view_ = [&](Ui& ui) {
    auto list = ui.Scroll("list").Height(100);
    list.Children([&] {
      for (int i = 0; i < 10; ++i) ui.Box(Key::Index(i)).Height(30);
    });
    offset = list.ScrollOffset();
  };
  Frame();
  host_.Wheel(Point{10, 50}, Point{0, 50});
  Frame();
  EXPECT_EQ(offset.y, 50);
  host_.Wheel(Point{10, 50}, Point{0, 1000});
  Frame();
  EXPECT_EQ(offset.y, 200);  // 300 of content in a 100 high view
  // Hit-testing follows the scrolled geometry.
  auto r = host_.LastTree().at(host_.LastTree().FindKey("list")).geo;
  EXPECT_EQ(r.content_h, 300);
}

TEST_F(GuiInteractionTest, ToggleFlipsItsValueAndReportsTheChangeOnce) {
  bool on = false;
  view_ = [&](Ui& ui) {
    auto t = ui.Toggle(on, "t").Size(40, 20);
    if (t.Changed()) Note(on ? "on" : "off");
  };
  Frame();
  host_.Click(host_.Center("t"));
  EXPECT_EQ(Frame(), std::vector<std::string>{"on"});
  EXPECT_TRUE(Frame().empty());
  host_.Click(host_.Center("t"));
  EXPECT_EQ(Frame(), std::vector<std::string>{"off"});
}

TEST_F(GuiInteractionTest, HitTestingFollowsTranslateAndScale) {
  view_ = [&](Ui& ui) {
    // 40x40 at (100, 100), scaled 2x about its top-left corner, then moved 10 right.
    auto b = ui.Button("b").Absolute(100, 100).Size(40, 40).TransformOrigin(0, 0).Scale(2, 2);
    b.Translate(10, 0);
    if (b.Clicked()) Note("b");
  };
  Frame();
  host_.Click(Point{180, 170});  // outside the laid-out box, inside the painted one
  EXPECT_EQ(Frame(), std::vector<std::string>{"b"});
  host_.Click(Point{105, 105});  // inside the laid-out box, left of the painted one
  EXPECT_TRUE(Frame().empty());
}

TEST_F(GuiInteractionTest, ClippedContentIsNotHit) {
  view_ = [&](Ui& ui) {
    ui.Box("frame").Absolute(0, 0).Size(50, 50).Clip().Children([&] {
      if (ui.Button("wide").Size(200, 20).Shrink(0).Clicked()) Note("wide");
    });
  };
  Frame();
  host_.Click(Point{25, 10});
  EXPECT_EQ(Frame(), std::vector<std::string>{"wide"});
  host_.Click(Point{150, 10});
  EXPECT_TRUE(Frame().empty());
}

TEST_F(GuiInteractionTest, SecondaryClickIsReportedApart) {
  view_ = [&](Ui& ui) {
    auto b = ui.Button("b").Size(100, 40);
    if (b.Clicked()) Note("click");
    if (b.SecondaryClicked()) Note("secondary");
  };
  Frame();
  host_.Click(host_.Center("b"), PointerButton::kRight);
  EXPECT_EQ(Frame(), std::vector<std::string>{"secondary"});
}

TEST_F(GuiInteractionTest, APressInsideAKeepsFocusElementLeavesTheFocusWhereItWas) {
  std::string value;
  bool typing = false;
  view_ = [&](Ui& ui) {
    ui.Column().Children([&] {
      typing = ui.TextInput(value, {}, "in").Size(100, 30).Focused();
      ui.Column("popup").KeepsFocus().Children([&] {
        if (ui.Button("row").Size(100, 30).Clicked()) Note("row");
        ui.Box("pad").Size(100, 30);
      });
      ui.Button("other").Size(100, 30);
    });
  };
  Frame();
  host_.Click(host_.Center("in"));
  Frame();
  ASSERT_TRUE(typing);
  host_.Click(host_.Center("row"));
  EXPECT_EQ(Frame(), std::vector<std::string>{"row"});
  EXPECT_TRUE(typing);
  host_.Click(host_.Center("pad"));
  Frame();
  EXPECT_TRUE(typing);
  host_.Click(host_.Center("other"));
  Frame();
  EXPECT_FALSE(typing);
}

TEST_F(GuiInteractionTest, ContextRequestReachesEveryElementUnderThePointer) {
  Point at;
  view_ = [&](Ui& ui) {
    auto outer = ui.Column("outer").Size(200, 100);
    outer.Children([&] {
      auto row = ui.Button("row").Size(200, 40);
      if (row.SecondaryClicked()) Note("row secondary");
      if (row.ContextRequested()) Note("row context");
      ui.Box("space").Size(200, 60);
    });
    if (outer.SecondaryClicked()) Note("outer secondary");
    if (outer.ContextRequested()) {
      Note("outer context");
      at = outer.ContextPoint();
    }
  };
  Frame();
  host_.Click(host_.Center("row"), PointerButton::kRight);
  EXPECT_EQ(Frame(), (std::vector<std::string>{"row secondary", "row context", "outer context"}));
  EXPECT_EQ(at.x, host_.Center("row").x);
  EXPECT_EQ(at.y, host_.Center("row").y);
  host_.Click(host_.Center("space"), PointerButton::kRight);
  EXPECT_EQ(Frame(), (std::vector<std::string>{"outer secondary", "outer context"}));
  host_.Click(host_.Center("row"));  // a left click asks for no menu
  EXPECT_TRUE(Frame().empty());
}

}  // namespace
}  // namespace zuvi::gui
