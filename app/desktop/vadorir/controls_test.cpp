#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/desktop/vadorir/kit.h"
#include "base/clock.h"
#include "gui/headless_host.h"
#include "gui/picture_compare.h"

namespace zuvi::vadorir {
namespace {

using gui::Color;

class ControlsTest : public ::testing::Test {
 protected:
  const gui::Node* Node(std::string_view key) {
    uint32_t i = host_.LastTree().FindKey(key);
    return i == gui::kNoNode ? nullptr : &host_.LastTree().at(i);
  }
  void Frames(int n, int64_t step_ms) {
    for (int i = 0; i < n; ++i) {
      clock_.Advance(step_ms);
      host_.Frame();
    }
  }
  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{600, 400}, 1}};
  Kit kit_{false, nullptr};
};

TEST_F(ControlsTest, DefaultButtonIsAMediumPrimaryWithGradientAndPressScale) {
  int clicks = 0;
  host_.SetView([&](gui::Ui& ui) {
    ui.NextKey("btn");
    if (kit_.Button(ui, "保存", ButtonSpec{}).Clicked()) ++clicks;
  });
  host_.Frame();
  const gui::Node* b = Node("btn");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->geo.h, 36);
  EXPECT_EQ(b->layout.padding.left, 8);
  ASSERT_EQ(host_.LastTree().Stops(*b).size(), 2u);
  EXPECT_EQ(host_.LastTree().Stops(*b)[0].color, Color::Rgb(0x2B7FFF));
  EXPECT_EQ(host_.LastTree().Stops(*b)[1].color, Color::Rgb(0x155DFC));
  EXPECT_EQ(Node("text")->text.color, Color::Rgb(0xFFFFFF));
  EXPECT_EQ(host_.LastTree().Shadows(*b).size(), 1u);

  // Hover eases the gradient toward the hover pair over color-ms.
  host_.MovePointer(host_.Center("btn"));
  host_.Frame();
  Frames(1, 75);
  Color mid = host_.LastTree().Stops(*Node("btn"))[0].color;
  EXPECT_NE(mid, Color::Rgb(0x2B7FFF));
  EXPECT_NE(mid, Color::Rgb(0x3392FF));
  Frames(2, 100);
  EXPECT_EQ(host_.LastTree().Stops(*Node("btn"))[0].color, Color::Rgb(0x3392FF));

  // Press: scale toward 0.98 over 220 ms, active colours at once.
  host_.PointerDown(host_.Center("btn"));
  host_.Frame();
  Frames(1, 300);
  EXPECT_FLOAT_EQ(Node("btn")->transform.sx, 0.98f);
  EXPECT_EQ(host_.LastTree().Stops(*Node("btn"))[0].color, Color::Rgb(0x155DFC));
  host_.PointerUp(host_.Center("btn"));
  host_.Frame();
  EXPECT_EQ(clicks, 1);
  Frames(1, 420);
  EXPECT_FLOAT_EQ(Node("btn")->transform.sx, 1);
}

TEST_F(ControlsTest, AChangeOfAppearanceRepaintsButtonsAtOnce) {
  for (const char* variant : {"secondary", "primary"}) {
    SCOPED_TRACE(variant);
    kit_.Dark = false;
    host_.SetView([&](gui::Ui& ui) {
      ui.NextKey("btn");
      kit_.Button(ui, "重新加载", ButtonSpec{.Variant = variant});
    });
    Frames(3, 200);
    kit_.Dark = true;
    host_.Frame();
    const gui::Node* b = Node("btn");
    ASSERT_NE(b, nullptr);
    if (std::string_view(variant) == "secondary") {
      EXPECT_EQ(b->background, kit_.Color("background-primary-default"));
    } else {
      EXPECT_EQ(host_.LastTree().Stops(*b)[0].color, kit_.Gradient("button-primary-default").first);
    }
    EXPECT_EQ(
        Node("text")->text.color,
        kit_.Color(variant == std::string_view("secondary") ? "text-primary" : "text-on-accent"));
  }
}

TEST_F(ControlsTest, DisabledAndBusyButtonsAreInert) {
  int clicks = 0;
  ButtonSpec spec{.Variant = "secondary", .Size = "small"};
  spec.Disabled = true;
  host_.SetView([&](gui::Ui& ui) {
    ui.NextKey("btn");
    if (kit_.Button(ui, "Go", spec).Clicked()) ++clicks;
  });
  host_.Frame();
  const gui::Node* b = Node("btn");
  EXPECT_EQ(b->geo.h, 32);
  EXPECT_EQ(b->border_color, Color::Rgb(0xEBEBEB));  // border-button-default when disabled
  EXPECT_EQ(b->background, Color::Rgb(0xF7F7F7));
  EXPECT_TRUE(host_.LastTree().Shadows(*b).empty());
  EXPECT_EQ(Node("text")->text.color, Color::Rgb(0xA1A1A1));
  host_.Click(host_.Center("btn"));
  host_.Frame();
  EXPECT_EQ(clicks, 0);

  spec.Disabled = false;
  spec.Busy = true;
  spec.Icon = "check";
  host_.Frame();
  EXPECT_NE(Node("busy"), nullptr);
  EXPECT_EQ(Node("leading"), nullptr);
  EXPECT_EQ(Node("text")->text.color, Color::Rgb(0x0A0A0A));
  host_.Click(host_.Center("btn"));
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(clicks, 0);
  EXPECT_FLOAT_EQ(Node("btn")->transform.sx, 1);
}

TEST_F(ControlsTest, ButtonSizesIconOnlyAndFailures) {
  host_.SetView([&](gui::Ui& ui) {
    ui.NextKey("xs");
    kit_.Button(ui, "x", ButtonSpec{.Variant = "ghost", .Size = "xs"});
    ui.NextKey("icon");
    ButtonSpec icon{.Variant = "danger", .Icon = "close"};
    icon.Label = "Close";
    kit_.Button(ui, "", icon);
    ui.NextKey("empty");
    kit_.Button(ui, "", ButtonSpec{});  // not icon-only, needs no label
  });
  host_.Frame();
  EXPECT_EQ(Node("xs")->geo.h, 24);
  EXPECT_EQ(Node("xs")->layout.padding.top, 0);
  EXPECT_EQ(Node("xs")->text.size, 12);
  EXPECT_EQ(Node("xs")->text.weight, 600);
  EXPECT_EQ(Node("icon")->geo.w, 36);
  EXPECT_EQ(Node("icon")->geo.h, 36);
  EXPECT_EQ(Node("icon")->layout.padding.left, 0);

  gui::Ui& ui = host_.ui();
  EXPECT_DEATH(kit_.Button(ui, "", ButtonSpec{.Icon = "check"}),
               "vadorir: icon-only button requires Label");
  EXPECT_DEATH(kit_.Button(ui, "a", ButtonSpec{.Variant = "outline"}),
               "vadorir: unknown button variant outline");
  EXPECT_DEATH(kit_.Button(ui, "a", ButtonSpec{.Size = "large"}),
               "vadorir: unknown geometry button/large");
  EXPECT_DEATH(kit_.CloseButton(ui, "lg", "x", false), "vadorir: unknown CloseButton size lg");
  EXPECT_DEATH(kit_.CloseButton(ui, "", "", false), "vadorir: CloseButton requires Label");
}

TEST_F(ControlsTest, CloseButtonSizes) {
  host_.SetView([&](gui::Ui& ui) {
    ui.NextKey("default");
    kit_.CloseButton(ui, "", "Close", false);
    ui.NextKey("tiny");
    kit_.CloseButton(ui, "2xs", "Close", true);
  });
  host_.Frame();
  EXPECT_EQ(Node("default")->geo.w, 20);
  EXPECT_EQ(Node("tiny")->geo.w, 16);
  EXPECT_FLOAT_EQ(Node("tiny")->opacity, 0.5f);
}

TEST_F(ControlsTest, CheckboxTogglesDrawsItsMarkAndDims) {
  bool value = false;
  CheckboxSpec spec{.Label = "同步剪贴板"};
  host_.SetView([&](gui::Ui& ui) {
    ui.NextKey("cb");
    kit_.Checkbox(ui, &value, spec);
  });
  host_.Frame();
  EXPECT_EQ(Node("glyph"), nullptr);
  EXPECT_EQ(Node("box")->geo.w, 16);
  EXPECT_EQ(Node("box")->border_color, Color::Rgb(0xD4D4D4));
  host_.MovePointer(host_.Center("cb"));
  host_.Frame();
  EXPECT_EQ(Node("box")->border_color, Color::Rgb(0xA1A1A1));
  host_.Click(host_.Center("cb"));
  host_.Frame();
  EXPECT_TRUE(value);
  ASSERT_NE(Node("glyph"), nullptr);
  EXPECT_EQ(host_.LastTree().Stops(*Node("box"))[0].color, Color::Rgb(0x3392FF));  // hovered
  host_.Click(host_.Center("cb"));
  host_.Frame();
  EXPECT_FALSE(value);
  EXPECT_EQ(Node("glyph"), nullptr);

  spec.Disabled = true;
  host_.Frame();
  host_.Click(host_.Center("cb"));
  host_.Frame();
  EXPECT_FALSE(value);
  EXPECT_FLOAT_EQ(Node("box")->opacity, 0.5f);
  EXPECT_FLOAT_EQ(Node("label")->opacity, 1);
  EXPECT_EQ(Node("box")->border_color, Color::Rgb(0xD4D4D4));  // rest colours under the pointer

  spec = CheckboxSpec{.Label = "x", .Size = "small", .LabelHidden = true};
  host_.Frame();
  EXPECT_EQ(Node("box")->geo.w, 14);
  EXPECT_EQ(Node("label"), nullptr);
  EXPECT_DEATH(kit_.Checkbox(host_.ui(), &value, CheckboxSpec{.Label = "x", .Size = "MD"}),
               "vadorir: unsupported Checkbox size");
  EXPECT_DEATH(kit_.Checkbox(host_.ui(), nullptr, CheckboxSpec{}),
               "vadorir: Checkbox requires Value");
}

TEST_F(ControlsTest, CheckboxFocusRingOnlyWithKeyboardFocus) {
  bool value = false;
  host_.SetView([&](gui::Ui& ui) {
    ui.NextKey("cb");
    kit_.Checkbox(ui, &value, CheckboxSpec{.Label = "A"});
  });
  host_.Frame();
  host_.Click(host_.Center("cb"));
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(host_.LastTree().Painter(*Node("box")), nullptr);
  host_.PressKey(gui::KeyCode::kTab);
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(host_.ui().FocusedId(), Node("cb")->id);
  EXPECT_NE(host_.LastTree().Painter(*Node("box")), nullptr);
  EXPECT_TRUE(value);  // the click checked it
  host_.KeyDown(gui::KeyCode::kSpace);
  host_.Frame();
  host_.KeyUp(gui::KeyCode::kSpace);
  host_.Frame();
  EXPECT_FALSE(value);
}

TEST_F(ControlsTest, SwitchThumbSlidesOver200ms) {
  bool on = false;
  host_.SetView([&](gui::Ui& ui) {
    ui.NextKey("sw");
    kit_.Switch(ui, &on, SwitchSpec{.Label = "Sync"});
  });
  host_.Frame();
  EXPECT_EQ(Node("thumb")->layout.left.value, 3);
  EXPECT_EQ(Node("track")->background, Color::Rgb(0xEBEBEB));
  host_.Click(host_.Center("track"));
  host_.Frame();
  EXPECT_TRUE(on);
  EXPECT_EQ(host_.LastTree().Stops(*Node("track"))[0].color, Color::Rgb(0x2B7FFF));  // at once
  Frames(1, 100);
  float mid = Node("thumb")->layout.left.value;
  EXPECT_GT(mid, 3);
  EXPECT_LT(mid, 21);
  Frames(1, 120);
  EXPECT_EQ(Node("thumb")->layout.left.value, 21);
  EXPECT_DEATH(kit_.Switch(host_.ui(), &on, SwitchSpec{.Label = "x", .Shape = "Pill"}),
               "vadorir: unsupported Switch shape");
}

TEST_F(ControlsTest, SegmentedIndicatorMovesOver200msAndKeysOnlyMoveFocus) {
  std::string value = "list";
  SegmentedSpec spec{.Value = &value,
                     .Items = {{.Value = "list", .Label = "列表"},
                               {.Value = "grid", .Label = "网格"},
                               {.Value = "off", .Label = "Off"}},
                     .Label = "布局"};
  spec.Items[2].Disabled = true;
  host_.SetView([&](gui::Ui& ui) {
    ui.NextKey("seg");
    kit_.SegmentedControl(ui, spec);
  });
  host_.Frame();
  host_.Frame();
  auto first = host_.Bounds("selection");
  ASSERT_TRUE(first.has_value());
  // Click the second segment: selected in the same frame, the indicator slides.
  gui::Point target{first->x + first->w + 20, first->y + first->h / 2};
  host_.Click(target);
  host_.Frame();
  EXPECT_EQ(value, "grid");
  Frames(1, 100);
  auto mid = host_.Bounds("selection");
  Frames(2, 60);
  auto end = host_.Bounds("selection");
  ASSERT_TRUE(mid && end);
  EXPECT_GT(mid->x, first->x);
  EXPECT_LT(mid->x, end->x);
  Frames(1, 100);
  EXPECT_EQ(host_.Bounds("selection")->x, end->x);

  // The disabled segment is dimmed and cannot be chosen.
  host_.Click(gui::Point{end->x + end->w + 20, end->y + end->h / 2});
  host_.Frame();
  EXPECT_EQ(value, "grid");

  // Arrows move focus without choosing.
  host_.PressKey(gui::KeyCode::kTab);
  host_.Frame();
  host_.PressKey(gui::KeyCode::kLeft);
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(value, "grid");
  host_.PressKey(gui::KeyCode::kEnter);
  host_.Frame();
  EXPECT_EQ(value, "list");

  spec.Variant = "plain";
  host_.Frame();
  EXPECT_EQ(Node("selection"), nullptr);
  value = "none";
  spec.Variant = "";
  host_.Frame();
  EXPECT_EQ(Node("selection"), nullptr);
  EXPECT_DEATH(kit_.SegmentedControl(host_.ui(), SegmentedSpec{}),
               "vadorir: SegmentedControl requires Value");
  SegmentedSpec bad{.Value = &value};
  bad.Variant = "outline";
  EXPECT_DEATH(kit_.SegmentedControl(host_.ui(), bad), "vadorir: unsupported Segmented variant");
}

}  // namespace
}  // namespace zuvi::vadorir

namespace zuvi::vadorir {
namespace {

namespace fs = std::filesystem;

// The dark scheme's switches, off and on, and an empty field, on a card, at 1x and 2x, against
// the pictures kept in testdata/. With ZUVI_SCREENSHOT_DIR set they are written there too; to
// accept a new look, copy them from there into testdata/.
TEST(ControlsPictureTest, DarkSwitchesAndFieldOnACard) {
  const Kit kit{true, nullptr};
  const char* asked = std::getenv("ZUVI_SCREENSHOT_DIR");
  const fs::path dir = asked ? fs::path(asked)
                             : fs::temp_directory_path() /
                                   ("zuvi-vadorir-pictures-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (float scale : {1.0f, 2.0f}) {
    base::ManualClock clock;
    gui::HeadlessHost host{clock, gui::HeadlessOptions{{260, 56}, scale,
                                                       kit.Color("background-primary-default")}};
    bool off = false, on = true;
    std::string empty;
    host.SetView([&](gui::Ui& ui) {
      ui.Row("card").Padding(16).Gap(16).AlignItems(gui::Align::kCenter).Children([&] {
        kit.Switch(ui, &off, SwitchSpec{.Label = "off", .LabelHidden = true});
        kit.Switch(ui, &on, SwitchSpec{.Label = "on", .LabelHidden = true});
        ui.Box("field").Width(120).Children([&] {
          kit.Input(ui, &empty, InputSpec{.Label = "name", .LabelHidden = true});
        });
      });
    });
    for (int i = 0; i < 4; ++i) {
      clock.Advance(100);
      host.Frame();
    }
    const std::string name = scale > 1 ? "dark-switches-2x.png" : "dark-switches-1x.png";
    ASSERT_TRUE(host.SavePng(dir / name));
    EXPECT_LT(gui::DifferingPixelShare(dir / name, fs::path("testdata") / name), 0.01)
        << name << " differs from testdata/" << name << " (kept in " << dir << ")";
    // The off track and the field's edge are not the card's colour.
    const gui::Color card = kit.Color("background-primary-default");
    const gui::Rect track = *host.Bounds("track");
    const gui::Color track_end =
        host.PixelAt(int((track.x + track.w - 6) * scale), int((track.y + track.h / 2) * scale));
    EXPECT_GE(gui::ContrastRatio(track_end, card), 3.0);
    const gui::Rect field = *host.Bounds("editor");
    const gui::Color edge =
        host.PixelAt(int(std::ceil(field.x * scale)), int((field.y + field.h / 2) * scale));
    EXPECT_GE(gui::ContrastRatio(edge, card), 3.0);
  }
  if (!asked) fs::remove_all(dir);
}

}  // namespace
}  // namespace zuvi::vadorir
