#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/desktop/vadorir/kit.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::vadorir {
namespace {

using gui::Color;
using gui::KeyCode;

class FormsTest : public ::testing::Test {
 protected:
  const gui::Node* Node(std::string_view key) {
    uint32_t i = host_.LastTree().FindKey(key);
    return i == gui::kNoNode ? nullptr : &host_.LastTree().at(i);
  }
  std::string FocusedKey() {
    const gui::Tree& t = host_.LastTree();
    uint32_t i = t.Find(host_.ui().FocusedId());
    return i == gui::kNoNode ? "" : std::string(t.Key(t.at(i)));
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

class SelectTest : public FormsTest {
 protected:
  void SetUp() override {
    host_.SetView([this](gui::Ui& ui) {
      ui.Column().Padding(8).Children([&] {
        spec_.Value = &value_;
        kit_.Select(ui, spec_);
        ui.Button("elsewhere").Size(40, 20);
      });
    });
    spec_.Items = {{"a", "Apple", false}, {"b", "Banana", true}, {"c", "Cherry", false}};
    spec_.Label = "Fruit";
    spec_.Placeholder = "Pick one";
  }
  void Open() {
    host_.Frame();
    host_.Click(host_.Center("select"));
    host_.Frame();
    host_.Frame();  // the popover shows from its second frame
  }
  std::string Shown() { return std::string(host_.LastTree().Text(*Node("value"))); }
  std::string value_;
  SelectSpec spec_;
};

TEST_F(SelectTest, AnUnmatchedTextShowsThePlaceholderAndFocusesTheFirstEnabledRow) {
  Open();
  EXPECT_EQ(Shown(), "Pick one");
  ASSERT_NE(Node("popup"), nullptr);
  EXPECT_EQ(FocusedKey(), "a");
  EXPECT_EQ(Node("popup")->geo.w, 266);
  // Down skips the disabled row and wraps at the end; Home and End go to the ends.
  host_.PressKey(KeyCode::kDown);
  host_.Frame();
  EXPECT_EQ(FocusedKey(), "c");
  host_.PressKey(KeyCode::kDown);
  host_.Frame();
  EXPECT_EQ(FocusedKey(), "a");
  host_.PressKey(KeyCode::kEnd);
  host_.Frame();
  EXPECT_EQ(FocusedKey(), "c");
  host_.PressKey(KeyCode::kEnter);
  host_.Frame();
  Frames(3, 100);  // the exit motion
  EXPECT_EQ(value_, "c");
  EXPECT_EQ(Shown(), "Cherry");
  EXPECT_EQ(Node("popup"), nullptr);
  EXPECT_EQ(FocusedKey(), "select");
  // The chevron turns back over select-chevron-ms; Down on the closed trigger opens it again.
  host_.PressKey(KeyCode::kDown);
  host_.Frame();
  host_.Frame();
  EXPECT_NE(Node("popup"), nullptr);
  EXPECT_EQ(FocusedKey(), "c");  // the selected row
}

TEST_F(SelectTest, ADisabledItemsValueShowsItsLabelButCannotBeChosen) {
  value_ = "b";
  Open();
  EXPECT_EQ(Shown(), "Banana");
  EXPECT_EQ(FocusedKey(), "a");
  const gui::Tree& t = host_.LastTree();
  uint32_t row = t.FindKey("b");
  ASSERT_NE(row, gui::kNoNode);
  EXPECT_EQ(t.at(row).background, kit_.Color("dropdown-item-hover-background"));
  host_.Click(host_.Center("b"));
  host_.Frame();
  EXPECT_EQ(value_, "b");
  // A click elsewhere takes focus out of the popup and closes it.
  host_.Click(host_.Center("elsewhere"));
  host_.Frame();
  Frames(3, 100);
  EXPECT_EQ(Node("popup"), nullptr);
}

TEST_F(SelectTest, ADisabledSelectNeverOpens) {
  spec_.Disabled = true;
  bool open = true;
  spec_.Open = &open;
  host_.Frame();
  EXPECT_FALSE(open);
  host_.Click(host_.Center("select"));
  host_.Frame();
  host_.PressKey(KeyCode::kDown);
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(Node("popup"), nullptr);
  EXPECT_TRUE(host_.LastTree().Shadows(*Node("select")).empty());
  EXPECT_EQ(Node("select")->background, kit_.Color("background-primary-disabled"));
}

TEST_F(SelectTest, ANarrowWindowNarrowsThePopupAndSizesAreNamedExactly) {
  host_.Resize({200, 400}, 1);
  spec_.Size = "small";
  Open();
  ASSERT_NE(Node("popup"), nullptr);
  EXPECT_EQ(Node("popup")->geo.w, 168);
  EXPECT_EQ(Node("select")->geo.h, 28);
  spec_.Size = "large";
  EXPECT_DEATH(host_.Frame(), "vadorir: unknown geometry select/large");
  SelectSpec none;
  host_.SetView([&](gui::Ui& ui) { kit_.Select(ui, none); });
  EXPECT_DEATH(host_.Frame(), "vadorir: Select requires Value");
}

TEST_F(FormsTest, InputShowsTheErrorOverTheDescriptionAndItsRingOnlyWhenValid) {
  std::string text;
  InputSpec spec{.Label = "Name", .Description = "Shown to peers", .Placeholder = "Your name"};
  spec.Required = true;
  host_.SetView([&](gui::Ui& ui) { kit_.Input(ui, &text, spec); });
  host_.Frame();
  EXPECT_NE(Node("required"), nullptr);
  EXPECT_NE(Node("description"), nullptr);
  EXPECT_EQ(Node("editor")->geo.h, 36);
  EXPECT_EQ(Node("editor")->layout.padding.left, 12);
  host_.Click(host_.Center("editor"));
  host_.Frame();
  host_.Frame();
  auto ring = host_.LastTree().Shadows(*Node("editor"));
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0].color, kit_.Color("border-button-active"));
  EXPECT_EQ(ring[0].spread, 2);
  host_.TypeText("ab");
  host_.Frame();
  EXPECT_EQ(text, "ab");

  spec.Error = "Too short";
  spec.LabelHidden = true;
  host_.Frame();
  EXPECT_EQ(Node("description"), nullptr);
  EXPECT_NE(Node("error"), nullptr);
  EXPECT_EQ(Node("required"), nullptr);
  EXPECT_TRUE(host_.LastTree().Shadows(*Node("editor")).empty());
  EXPECT_EQ(Node("editor")->background, kit_.Color("background-tertiary-error"));

  spec.Error.clear();
  spec.ReadOnly = true;
  spec.MaxLength = 3;
  host_.TypeText("cd");
  host_.Frame();
  EXPECT_EQ(text, "ab");
  spec.ReadOnly = false;
  host_.TypeText("cd");
  host_.Frame();
  EXPECT_EQ(text, "abc");

  spec.Size = "md";
  EXPECT_DEATH(host_.Frame(), "vadorir: unknown geometry input/md");
  host_.SetView([&](gui::Ui& ui) { kit_.Input(ui, nullptr, InputSpec{}); });
  EXPECT_DEATH(host_.Frame(), "vadorir: Input requires Value");
}

TEST_F(FormsTest, TextAreaIsDressedLikeTheInputAndKeepsLineBreaks) {
  std::string text;
  TextAreaSpec spec{.Input = {.Label = "Notes", .Placeholder = "Anything", .MaxLength = 11},
                    .MinLines = 2,
                    .MaxLines = 5};
  host_.SetView([&](gui::Ui& ui) { kit_.TextArea(ui, &text, spec); });
  host_.Frame();
  host_.Frame();
  const gui::Node* editor = Node("editor");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->layout.padding.left, 12);
  EXPECT_EQ(editor->layout.padding.top, 8);
  const float empty_h = editor->geo.h;
  host_.Click(host_.Center("editor"));
  host_.Frame();
  host_.TypeText("a");
  host_.KeyDown(KeyCode::kEnter);
  host_.TypeText("b\nc\nd\ne");
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(text, "a\nb\nc\nd\ne");
  EXPECT_GT(Node("editor")->geo.h, empty_h);  // two lines grew to five
  auto ring = host_.LastTree().Shadows(*Node("editor"));
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0].color, kit_.Color("border-button-active"));
  host_.TypeText("fghij");  // over the limit of 11
  host_.Frame();
  EXPECT_EQ(text, "a\nb\nc\nd\nefg");

  spec.Input.Error = "Too long";
  host_.Frame();
  EXPECT_NE(Node("error"), nullptr);
  EXPECT_EQ(Node("editor")->background, kit_.Color("background-tertiary-error"));
  host_.SetView([&](gui::Ui& ui) { kit_.TextArea(ui, nullptr, TextAreaSpec{}); });
  EXPECT_DEATH(host_.Frame(), "vadorir: TextArea requires Value");
}

TEST(FormatShortestTest, PrintsLikePercentGWithTheShortestDigits) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {0.35, "0.35"},     {1e6, "1e+06"}, {100000, "100000"}, {1.5e-5, "1.5e-05"},
      {0.0001, "0.0001"}, {-2.5, "-2.5"}, {0, "0"},           {1.25e123, "1.25e+123"}};
  for (const Case& c : cases) EXPECT_EQ(FormatShortest(c.v), c.want) << c.v;
}

TEST_F(FormsTest, SliderFillThumbBubbleAndPressedPose) {
  double value = 0.25;
  SliderSpec spec{.Label = "Size", .Min = 0, .Max = 1, .Step = 0.05};
  host_.SetView([&](gui::Ui& ui) {
    ui.Column().Padding(20).Children([&] { kit_.Slider(ui, &value, spec); });
  });
  host_.Frame();
  host_.Frame();
  const gui::Node* s = Node("slider");
  EXPECT_EQ(s->geo.w, 100);
  EXPECT_EQ(s->geo.h, 32);
  EXPECT_EQ(s->layout.margin.top, 32);
  EXPECT_EQ(Node("selected")->geo.w, 25);
  EXPECT_EQ(Node("thumb")->geo.x, 25);
  EXPECT_EQ(host_.LastTree().Text(*Node("value")), "0.25");
  EXPECT_NE(Node("label"), nullptr);

  // Pressing on the slider sets the value and grows the thumb to 1.1 over 150 ms.
  gui::Rect b = *host_.Bounds("slider");
  host_.PointerDown({b.x + 35, b.y + 16});
  host_.Frame();
  Frames(2, 100);
  EXPECT_DOUBLE_EQ(value, 0.35);
  EXPECT_FLOAT_EQ(Node("thumb")->transform.sx, 1.1f);
  EXPECT_EQ(Node("thumb")->border_color, kit_.Color("accent-500"));
  host_.PointerUp({b.x + 35, b.y + 16});
  host_.Frame();

  // Out of range draws clamped; hidden value and label; a disabled slider is dimmed and still.
  value = 7;
  spec.ValueHidden = true;
  spec.LabelHidden = true;
  spec.Disabled = true;
  Frames(3, 100);
  EXPECT_EQ(Node("selected")->geo.w, 100);
  EXPECT_EQ(Node("bubble"), nullptr);
  EXPECT_EQ(Node("label"), nullptr);
  EXPECT_EQ(Node("slider")->layout.margin.top, 0);
  EXPECT_FLOAT_EQ(Node("slider")->opacity, 0.5f);
  EXPECT_FLOAT_EQ(Node("thumb")->transform.sx, 1);
  EXPECT_DOUBLE_EQ(value, 7);

  spec.Max = 0;
  EXPECT_DEATH(host_.Frame(), "vadorir: Slider requires Max > Min");
}

TEST_F(FormsTest, SliderFormatReplacesThePrintedNumber) {
  double value = 3;
  SliderSpec spec{.Min = 0, .Max = 10};
  spec.Format = [](double v) { return std::to_string(int(v)) + " px"; };
  host_.SetView([&](gui::Ui& ui) { kit_.Slider(ui, &value, spec); });
  host_.Frame();
  EXPECT_EQ(host_.LastTree().Text(*Node("value")), "3 px");
}

TEST_F(FormsTest, DialogIsCappedByTheWindowAndEscapeClosesIt) {
  host_.Resize({500, 400}, 1);
  bool open = true;
  int bodies = 0;
  host_.SetView([&](gui::Ui& ui) {
    kit_.Dialog(
        ui, &open, "Title", "More", [&] { ++bodies; }, 600);
  });
  host_.Frame();
  Frames(5, 100);
  const gui::Node* panel = Node("gui.dialog.panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->geo.w, 468);
  EXPECT_EQ(panel->layout.padding.top, 24);
  EXPECT_NE(Node("description"), nullptr);
  EXPECT_GT(bodies, 0);
  host_.PressKey(KeyCode::kEscape);
  host_.Frame();
  EXPECT_FALSE(open);
  host_.SetView([&](gui::Ui& ui) { kit_.Dialog(ui, nullptr, "", "", {}, 0); });
  EXPECT_DEATH(host_.Frame(), "vadorir: Dialog requires Open");
}

TEST_F(FormsTest, AnnouncementEntersAfterItsDelayAndLeavesWhenDismissed) {
  AnnouncementSpec spec{.Title = "New version", .Description = "Restart to update"};
  spec.Dismissible = true;
  spec.Delay = 100;
  AnnouncementResult r;
  host_.SetView([&](gui::Ui& ui) {
    ui.Column().Width(300).Children([&] { r = kit_.Announcement(ui, spec); });
  });
  host_.Frame();
  ASSERT_TRUE(r.Shown);
  EXPECT_FLOAT_EQ(Node("card")->opacity, 0);
  EXPECT_FLOAT_EQ(Node("card")->transform.sx, 0.85f);
  EXPECT_FLOAT_EQ(Node("card")->transform.ty, 15);
  Frames(1, 100);
  EXPECT_FLOAT_EQ(Node("card")->opacity, 0);  // still waiting out the delay
  Frames(3, 100);
  EXPECT_FLOAT_EQ(Node("card")->opacity, 1);
  EXPECT_FLOAT_EQ(Node("card")->transform.sx, 1);

  host_.Click(host_.Center("close"));
  host_.Frame();
  EXPECT_TRUE(r.Dismissed);
  bool closed = false;
  for (int i = 0; i < 6 && !closed; ++i) {
    Frames(1, 60);
    closed = r.Closed;
  }
  EXPECT_TRUE(closed);
  Frames(2, 100);
  EXPECT_FALSE(r.Shown);  // without Open a dismissed card stays gone
  EXPECT_EQ(Node("card"), nullptr);
}

TEST_F(FormsTest, AnAnnouncementWithoutDelayIsShownAtOnceAndComesBackWithItsFlag) {
  bool open = true;
  AnnouncementSpec spec{.Open = &open, .Title = "Hello"};
  AnnouncementResult r;
  host_.SetView([&](gui::Ui& ui) { r = kit_.Announcement(ui, spec); });
  host_.Frame();
  EXPECT_FLOAT_EQ(Node("card")->opacity, 1);
  EXPECT_NE(Node("glyph"), nullptr);  // the default icon
  open = false;
  Frames(5, 100);
  EXPECT_FALSE(r.Shown);
  open = true;
  host_.Frame();
  EXPECT_TRUE(r.Shown);
}

TEST_F(FormsTest, InputExposesNameDescriptionAndError) {
  std::string v = "x";
  host_.SetView([&](gui::Ui& ui) {
    ui.Column().Children([&] {
      ui.Row("a").Children([&] {
        kit_.Input(ui, &v,
                   InputSpec{.Label = "Name", .Description = "Shown to peers", .Required = true});
      });
      ui.Row("b").Children([&] {
        kit_.Input(ui, &v,
                   InputSpec{.Error = "Too long",
                             .Placeholder = "Device name",
                             .Required = true,
                             .LabelHidden = true});
      });
    });
  });
  host_.Frame();
  gui::AccessibleTree t = host_.Accessibility();
  std::vector<const gui::AccessibleNode*> fields;
  for (const gui::AccessibleNode& n : t.nodes) {
    if (n.role == gui::Role::kTextField) fields.push_back(&n);
  }
  ASSERT_EQ(fields.size(), 2u) << t.Dump();
  EXPECT_EQ(fields[0]->name, "Name");
  EXPECT_EQ(fields[0]->description, "Required.");
  EXPECT_EQ(fields[0]->value_text, "x");
  EXPECT_FALSE(fields[0]->Is(gui::kStateInvalid));
  EXPECT_NE(fields[0]->relations.labelled_by, 0u);
  EXPECT_NE(fields[0]->relations.described_by, 0u);
  EXPECT_EQ(fields[1]->name, "Device name");  // the placeholder names it
  EXPECT_TRUE(fields[1]->Is(gui::kStateInvalid));
  const gui::AccessibleNode* error = t.Find(gui::ElementId{fields[1]->relations.error_message});
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->name, "Too long");
  EXPECT_EQ(t.FindNamed(gui::Role::kStaticText, "*"), nullptr);  // the mark is hidden
}

}  // namespace
}  // namespace zuvi::vadorir
