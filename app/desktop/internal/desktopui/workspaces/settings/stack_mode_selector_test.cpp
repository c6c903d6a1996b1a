#include "app/desktop/internal/desktopui/workspaces/settings/stack_mode_selector.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"
#include "base/clock.h"
#include "gui/color.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::settings {
namespace {

using gui::Role;

constexpr std::string_view kCursorTitle = "跟随光标";
constexpr std::string_view kCueTitle = "底部固定胶囊";

// The selector alone in a headless window, over the embedded animations.
class StackModeSelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.SetView([this](gui::Ui& ui) {
      ui.SetReducedMotion(reduced_motion);
      desktopkit::Kit kit = desktopkit::For(dark);
      bool changed = false;
      PageFrame f{ui, v, kit, dark, cfg, changed};
      ui.Root().Children([&] {
        ui.Column("page").Width(gui::Length::Px(680)).Children([&] {
          if (StackModeSelector(f, players, &mode, disabled, busy)) ++changes;
        });
      });
    });
  }
  void Frame() { host.Frame(); }
  const gui::AccessibleNode* Card(std::string_view title) {
    tree = host.Accessibility();
    return tree.FindNamed(Role::kRadio, title);
  }
  gui::Point CenterOf(std::string_view title) {
    const gui::AccessibleNode* n = Card(title);
    EXPECT_NE(n, nullptr) << title;
    std::optional<gui::Rect> r = n ? host.ui().BoundsOf(n->id) : std::nullopt;
    return r ? gui::Point{r->x + r->w / 2, r->y + r->h / 2} : gui::Point{-1, -1};
  }
  const gui::Node* NodeOf(std::string_view title) {
    const gui::AccessibleNode* n = Card(title);
    if (!n) return nullptr;
    uint32_t i = host.LastTree().Find(n->id);
    return i == gui::kNoNode ? nullptr : &host.LastTree().at(i);
  }
  // Whether a frame comes due within ms without any input.
  bool RedrawWithin(int64_t ms) {
    clock.Advance(ms);
    return host.FrameIfDue();
  }

  base::ManualClock clock{1'700'000'000'000};
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{720, 600}, 1}};
  gui::AccessibleTree tree;
  ViewState v;
  config::Config cfg;
  StackModePreviewPair players;
  std::string mode = "cursor";
  bool dark = false, disabled = false, busy = false, reduced_motion = false;
  int changes = 0;
};

TEST_F(StackModeSelectorTest, TheSelectedCardPlaysAndTheOtherShowsItsPoster) {
  Frame();
  EXPECT_EQ(players.cursor.frame_index(), 0) << "selected: playing from the first frame";
  EXPECT_EQ(players.cue.frame_index(), 34) << "the cue card's poster";
  ASSERT_NE(Card(kCursorTitle), nullptr);
  EXPECT_TRUE(Card(kCursorTitle)->Is(gui::kStateChecked));
  EXPECT_FALSE(Card(kCueTitle)->Is(gui::kStateChecked));
  // One redraw at the frame's delay, one frame further each time.
  EXPECT_FALSE(RedrawWithin(49));
  EXPECT_TRUE(RedrawWithin(1));
  EXPECT_EQ(players.cursor.frame_index(), 1);
  EXPECT_TRUE(RedrawWithin(50));
  EXPECT_EQ(players.cursor.frame_index(), 2);
  EXPECT_EQ(players.cue.frame_index(), 34) << "the paused card does not move";
}

// The card draws its picture at the bitmap's own size, at 1x and 2x, so no frame is scaled.
TEST_F(StackModeSelectorTest, ThePictureIsDrawnAtTheBitmapsOwnSize) {
  for (float scale : {1.0f, 2.0f}) {
    host.Resize({720, 600}, scale);
    Frame();
    Frame();
    const gui::Tree& t = host.LastTree();
    int pictures = 0;
    for (uint32_t i = 0; i < t.size(); ++i) {
      const gui::Image* img = t.ImageOf(t.at(i));
      if (!img) continue;
      ++pictures;
      const gui::Rect fit =
          gui::FitImageRect({640, 360}, t.at(i).geo.window, gui::ImageFit::kContain);
      EXPECT_EQ(img->width(), int(std::lround(fit.w * scale))) << scale;
      EXPECT_EQ(img->height(), int(std::lround(fit.h * scale))) << scale;
      EXPECT_LT(img->width(), 640) << scale;
    }
    EXPECT_EQ(pictures, 2) << scale;
  }
}

TEST_F(StackModeSelectorTest, ReducedMotionShowsPostersAndAsksForNoRedraws) {
  reduced_motion = true;
  Frame();
  host.MovePointer(CenterOf(kCueTitle));
  Frame();
  EXPECT_EQ(players.cursor.frame_index(), 26) << "even selected";
  EXPECT_EQ(players.cue.frame_index(), 34) << "even hovered";
  EXPECT_FALSE(RedrawWithin(5000));
}

TEST_F(StackModeSelectorTest, HoveringACardRestartsItAndLeavingShowsThePosterAgain) {
  Frame();
  host.MovePointer(CenterOf(kCueTitle));
  Frame();
  Frame();
  EXPECT_EQ(players.cue.frame_index(), 0);
  ASSERT_TRUE(RedrawWithin(50));
  EXPECT_EQ(players.cue.frame_index(), 1);
  host.PointerLeave();
  Frame();
  EXPECT_EQ(players.cue.frame_index(), 34);
  host.MovePointer(CenterOf(kCueTitle));
  Frame();
  EXPECT_EQ(players.cue.frame_index(), 0) << "a new hover starts over";
}

TEST_F(StackModeSelectorTest, ClicksChangeTheModeOnlyOnAnotherCardAndWhenNotBusy) {
  struct Case {
    const char* name;
    std::string start;
    std::string_view click;
    bool busy, disabled;
    std::string after;
    int changes;
  } cases[] = {
      {"other card", "cursor", kCueTitle, false, false, "cue", 1},
      {"empty is cursor", "", kCueTitle, false, false, "cue", 1},
      {"selected card", "cue", kCueTitle, false, false, "cue", 0},
      {"unknown is cursor", "sideways", kCursorTitle, false, false, "sideways", 0},
      {"busy", "cursor", kCueTitle, true, false, "cursor", 0},
      {"disabled", "cursor", kCueTitle, false, true, "cursor", 0},
  };
  for (const Case& c : cases) {
    mode = c.start;
    busy = c.busy;
    disabled = c.disabled;
    changes = 0;
    Frame();
    host.Click(CenterOf(c.click));
    Frame();
    EXPECT_EQ(mode, c.after) << c.name;
    EXPECT_EQ(changes, c.changes) << c.name;
    const gui::AccessibleNode* n = Card(c.click);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->disabled, c.disabled) << c.name;
  }
}

TEST_F(StackModeSelectorTest, TheSelectedCardIsTintedForTheAppearance) {
  for (bool is_dark : {false, true}) {
    dark = is_dark;
    Frame();
    desktopkit::Kit kit = desktopkit::For(is_dark);
    const gui::Color accent = kit.Color("accent-500");
    const gui::Node* selected = NodeOf(kCursorTitle);
    const gui::Node* other = NodeOf(kCueTitle);
    ASSERT_TRUE(selected && other);
    EXPECT_EQ(selected->background, is_dark ? gui::MixOklab(kit.SubtleCardSurface(), accent, 0.16f)
                                            : kit.Color("accent-50"))
        << is_dark;
    EXPECT_EQ(selected->border_color, accent);
    EXPECT_EQ(selected->border_width, 1.5f);
    EXPECT_EQ(other->background, kit.SubtleCardSurface());
    EXPECT_EQ(other->border_color, kit.Color("border-button-default"));
    uint32_t stage = host.LastTree().FindKey("stage");
    ASSERT_NE(stage, gui::kNoNode);
    EXPECT_EQ(host.LastTree().at(stage).background, (gui::Color{238, 242, 249, 255}));
    EXPECT_EQ(host.LastTree().at(stage).border_color, accent.WithAlpha(0.45f));
  }
}

// Through the quick panel page: the choice lands in the saved configuration.
class StackModePageTest : public testing::SettingsFixture {};

TEST_F(StackModePageTest, AnEmptyModeSelectsCursorAndTheCueCardSavesCue) {
  config::Config cfg;
  Open(cfg, "quickPanel");
  const gui::AccessibleNode* cursor = Named(Role::kRadio, kCursorTitle);
  ASSERT_NE(cursor, nullptr) << tree.Dump();
  EXPECT_TRUE(cursor->Is(gui::kStateChecked));
  Click(Role::kRadio, kCursorTitle);
  EXPECT_TRUE(fake->saved_toml().empty()) << "the selected card saves nothing";
  Click(Role::kRadio, kCueTitle);
  SettleSave();
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[0].desktop.stack.display_mode, "cue");
  Frame();
  EXPECT_TRUE(Named(Role::kRadio, kCueTitle)->Is(gui::kStateChecked));
}

}  // namespace
}  // namespace zuvi::desktopui::settings
