#include "gui/presence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::gui {
namespace {

// A clickable page holding three rows A, B, C; B (with a button inside) has presence and is
// built while show_b_ is set. Linear 100 ms motions make the poses easy to read.
class PresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spec_.enter = PresencePose{0, 0, 10, 1};
    spec_.exit = PresencePose{0, 0, -10, 1};
    spec_.enter_motion = Motion::Tween(100, kLinear);
    spec_.exit_motion = Motion::Tween(100, kLinear);
    host_.SetView([this](Ui& ui) {
      El page = ui.Button("page").Size(Pct(100), Pct(100)).Direction(Direction::kColumn);
      page_clicked_ = page.Clicked();
      page.Children([&] {
        if (!show_list_) return;
        ui.Column("list").Children([&] { Rows(ui); });
      });
    });
  }

  void Rows(Ui& ui) {
    ui.Box("a").Height(20);
    if (show_b_) {
      El b = ui.Box("b").Height(40).Presence(spec_);
      b_id_ = b.Id();
      b.Children([&] {
        El button = ui.Button("b.button").Size(100, 40);
        if (focus_button_) {
          button.RequestFocus();
          focus_button_ = false;
        }
        b_clicks_ += button.Clicked() ? 1 : 0;
        ui.Text("bye", "b.text");
      });
    }
    ui.Box("c").Height(20);
  }

  const Node* Last(std::string_view key) const {
    uint32_t i = host_.LastTree().FindKey(key);
    return i == kNoNode ? nullptr : &host_.LastTree().at(i);
  }
  // Literal keys of the list's children, in order.
  std::vector<std::string> Children() const {
    const Tree& t = host_.LastTree();
    std::vector<std::string> out;
    for (uint32_t c = t.at(t.FindKey("list")).first_child; c != kNoNode; c = t.at(c).next_sibling) {
      out.emplace_back(t.Key(t.at(c)));
    }
    return out;
  }
  void Step(int64_t ms) {
    clock_.Advance(ms);
    host_.Frame();
  }
  void Settle() {
    for (int i = 0; i < 20 && host_.scheduler().FrameAsked(); ++i) Step(16);
  }

  base::ManualClock clock_;
  HeadlessHost host_{clock_, HeadlessOptions{{200, 200}, 1}};
  PresenceSpec spec_;
  bool show_b_ = true;
  bool show_list_ = true;
  bool focus_button_ = false;
  bool page_clicked_ = false;
  int b_clicks_ = 0;
  ElementId b_id_;
};

TEST_F(PresenceTest, EntersFromTheEnterPose) {
  host_.Frame();
  ASSERT_TRUE(Last("b"));
  EXPECT_FLOAT_EQ(Last("b")->opacity, 0);
  EXPECT_FLOAT_EQ(Last("b")->transform.ty, 10);
  EXPECT_TRUE(host_.scheduler().FrameAsked());
  Step(50);
  EXPECT_FLOAT_EQ(Last("b")->opacity, 0.5f);
  EXPECT_FLOAT_EQ(Last("b")->transform.ty, 5);
  Step(50);
  EXPECT_FLOAT_EQ(Last("b")->opacity, 1);
  EXPECT_FLOAT_EQ(Last("b")->transform.ty, 0);
  EXPECT_FALSE(host_.scheduler().FrameAsked());
}

TEST_F(PresenceTest, ExitMotionPlaysAfterTheElementIsGone) {
  host_.Frame();
  Settle();
  Point button = host_.Center("b.button");
  show_b_ = false;
  host_.Frame();
  // Replayed in its old place, with its content, while the view no longer builds it.
  EXPECT_EQ(Children(), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(Last("b.text"));
  EXPECT_TRUE(host_.ui().Exiting(b_id_));
  Step(50);
  ASSERT_TRUE(Last("b"));
  EXPECT_FLOAT_EQ(Last("b")->opacity, 0.5f);
  EXPECT_FLOAT_EQ(Last("b")->transform.ty, -5);
  // Inert: a click on the leaving button reaches the page under it.
  host_.Click(button);
  host_.Frame();
  EXPECT_EQ(b_clicks_, 0);
  EXPECT_TRUE(page_clicked_);
  Step(50);
  EXPECT_FALSE(Last("b"));
  EXPECT_EQ(Children(), (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(host_.ui().Exiting(b_id_));
  EXPECT_FALSE(host_.scheduler().FrameAsked());
}

TEST_F(PresenceTest, BuiltAgainWhileLeavingComesBackFromWhereItWas) {
  host_.Frame();
  Settle();
  show_b_ = false;
  host_.Frame();
  Step(50);  // half way out
  show_b_ = true;
  host_.Frame();
  EXPECT_FLOAT_EQ(Last("b")->opacity, 0.5f);
  EXPECT_FALSE(host_.ui().Exiting(b_id_));
  Step(50);  // from 0.5 toward 1 over a fresh 100 ms
  EXPECT_FLOAT_EQ(Last("b")->opacity, 0.75f);
  Step(50);
  EXPECT_FLOAT_EQ(Last("b")->opacity, 1);
  EXPECT_EQ(Children(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(PresenceTest, FocusLeavesARemovedSubtree) {
  host_.Frame();
  focus_button_ = true;
  host_.Frame();
  host_.Frame();
  ASSERT_TRUE(host_.ui().FocusedId());
  show_b_ = false;
  host_.Frame();
  ASSERT_TRUE(Last("b.button"));         // replayed ...
  EXPECT_FALSE(host_.ui().FocusedId());  // ... but not focused
  host_.PressKey(KeyCode::kTab);
  host_.Frame();
  EXPECT_EQ(host_.ui().FocusedId(), Last("page")->id);  // the only focusable element left
}

TEST_F(PresenceTest, AReplayNeedsItsParent) {
  host_.Frame();
  Settle();
  show_list_ = false;  // B goes with its parent: nothing is left to replay it in
  host_.Frame();
  EXPECT_FALSE(Last("b"));
  EXPECT_FALSE(host_.ui().Exiting(b_id_));
  EXPECT_FALSE(host_.scheduler().FrameAsked());
}

TEST_F(PresenceTest, ALeavingOverlayFadesWithTheOverlaysBuiltInIt) {
  bool open = true;
  host_.SetView([&](Ui& ui) {
    if (!open) return;
    El menu = ui.Popover(Rect{0, 0, 10, 10}, Placement{}, "menu");
    menu.Size(50, 50).Background(Color::Rgb(0x000000)).Presence(spec_);
    menu.Children([&] {
      ui.Popover(Rect{100, 0, 10, 10}, Placement{}, "sub")
          .Size(50, 50)
          .Background(Color::Rgb(0x000000));
    });
  });
  host_.Frame();
  Settle();
  auto grey = [&](std::string_view key) {
    Point c = host_.Center(key);
    return int(host_.PixelAt(int(c.x), int(c.y)).r);
  };
  EXPECT_EQ(grey("menu"), 0);
  EXPECT_EQ(grey("sub"), 0);
  open = false;
  host_.Frame();
  Step(50);  // half way out: both drawn at half opacity over white
  EXPECT_NEAR(grey("menu"), 128, 2);
  EXPECT_NEAR(grey("sub"), 128, 2);
}

TEST_F(PresenceTest, ADialogLeavesWithItsPanelWhileFocusGoesBackAtOnce) {
  bool open = false;
  DialogOptions options;
  PresenceSpec panel;
  panel.enter = panel.exit = PresencePose{0, 0, 0, 0.8f};
  panel.enter_motion = panel.exit_motion = Motion::Tween(100, kLinear);
  options.presence = panel;
  host_.SetView([&](Ui& ui) {
    if (ui.Button("opener").Size(50, 20).Clicked()) open = true;
    if (!open) return;
    ui.Dialog("dialog", options).Size(100, 50).Background(Color::Rgb(0xffffff));
  });
  host_.Frame();
  host_.PressKey(KeyCode::kTab);  // focus the opener from the keyboard, then open
  host_.Frame();
  host_.PressKey(KeyCode::kEnter);
  host_.Frame();
  Settle();
  ASSERT_TRUE(open);
  EXPECT_EQ(host_.ui().FocusedId(), Last("gui.dialog.panel")->id);
  open = false;
  host_.Frame();
  EXPECT_EQ(host_.ui().FocusedId(), Last("opener")->id);
  Step(50);
  ASSERT_TRUE(Last("dialog"));
  EXPECT_FLOAT_EQ(Last("dialog")->opacity, 0.5f);  // the backdrop fades, the panel with it
  EXPECT_FLOAT_EQ(Last("gui.dialog.panel")->opacity, 1);
  EXPECT_FLOAT_EQ(Last("gui.dialog.panel")->transform.sx, 0.9f);  // and scales down
  Step(50);
  EXPECT_FALSE(Last("dialog"));
  EXPECT_FALSE(host_.scheduler().FrameAsked());
}

TEST_F(PresenceTest, ReducedMotion) {
  struct Case {
    bool non_motion;
    bool replayed;       // drawn after removal
    float half_opacity;  // half way through the exit, when replayed
  };
  const Case cases[] = {{false, false, 0}, {true, true, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.non_motion);
    host_.ui().SetReducedMotion(true);
    spec_.enter_motion.non_motion = spec_.exit_motion.non_motion = c.non_motion;
    show_b_ = true;
    host_.Frame();
    EXPECT_FLOAT_EQ(Last("b")->transform.ty, 0);  // movement never animates
    EXPECT_FLOAT_EQ(Last("b")->opacity, c.non_motion ? 0.0f : 1.0f);
    Settle();
    show_b_ = false;
    host_.Frame();
    ASSERT_EQ(Last("b") != nullptr, c.replayed);
    if (c.replayed) {
      Step(50);
      EXPECT_FLOAT_EQ(Last("b")->opacity, c.half_opacity);
      EXPECT_FLOAT_EQ(Last("b")->transform.ty, 0);
      Settle();
    }
    EXPECT_FALSE(Last("b"));
  }
}

}  // namespace
}  // namespace zuvi::gui
