#include "app/desktop/internal/desktopkit/forms.h"

#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

using gui::Color;
using gui::KeyCode;

class FieldsTest : public ::testing::Test {
 protected:
  const gui::Node* Node(std::string_view key) {
    uint32_t i = host_.LastTree().FindKey(key);
    return i == gui::kNoNode ? nullptr : &host_.LastTree().at(i);
  }
  // The nodes whose key is `key`, in tree order.
  std::vector<const gui::Node*> All(std::string_view key) {
    std::vector<const gui::Node*> out;
    const gui::Tree& t = host_.LastTree();
    for (uint32_t i = 0; i < t.size(); ++i) {
      if (t.Key(t.at(i)) == key) out.push_back(&t.at(i));
    }
    return out;
  }
  void Frames(int n, int64_t step_ms) {
    for (int i = 0; i < n; ++i) {
      clock_.Advance(step_ms);
      host_.Frame();
    }
  }
  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{600, 400}, 1}};
  Kit kit_ = For(false);
};

TEST(FieldLookTest, DigitsFilterAndTagInk) {
  struct Case {
    std::string in;
    int max;
    std::string want;
  };
  const Case cases[] = {{"12a3", 6, "123"},
                        {"\uFF11\uFF12-\uFF13", 6, "123"},
                        {"0123456789", 6, "012345"},
                        {"\xff" "7\xe4\xb8", 3, "7"},
                        {"", 4, ""},
                        {"12", 0, ""}};
  for (const Case& c : cases) EXPECT_EQ(FldDigits(c.in, c.max), c.want) << c.in;

  Kit light = For(false);
  EXPECT_EQ(FldTagInk(light, "green"), FldTagInk(light, "lime"));
  EXPECT_EQ(FldTagInk(light, "purple").first, light.Color("status-purple-background"));
  auto red = FldTagInk(light, "#FF000080");
  EXPECT_EQ(red.second, (Color{255, 0, 0, 128}));
  EXPECT_EQ(red.first, (Color{255, 0, 0, 23}));
  auto neutral = std::pair{light.Color("background-secondary-default"), light.Color("text-primary")};
  EXPECT_EQ(FldTagInk(light, "#zz"), neutral);
  EXPECT_EQ(FldTagInk(light, "teal"), neutral);
  EXPECT_EQ(FldTagInk(light, "ff0000"), neutral);  // a custom colour needs its "#"
  EXPECT_EQ(FldKindColors(light, 5), FldKindColors(light, 0));
  EXPECT_EQ(FldKindColors(light, 42), FldKindColors(light, 0));
}

TEST_F(FieldsTest, DesktopSelectKeepsItsOwnValueAndReportsTheChangeOnce) {
  std::vector<bool> changed;
  host_.SetView([&](gui::Ui& ui) {
    auto [trigger, ch] = Select(kit_, ui,
                                SelectProps{.Items = {{"en", "English"}, {"de", "Deutsch"}},
                                            .Label = "Language",
                                            .Placeholder = "Choose",
                                            .Small = true});
    changed.push_back(ch);
  });
  host_.Frame();
  EXPECT_EQ(host_.LastTree().Text(*Node("value")), "Choose");
  EXPECT_EQ(Node("label"), nullptr);  // the label is never drawn
  EXPECT_EQ(Node("select")->geo.h, 28);
  host_.Click(host_.Center("select"));
  host_.Frame();
  host_.Frame();
  host_.Click(host_.Center("de"));
  host_.Frame();
  Frames(3, 100);
  EXPECT_EQ(host_.LastTree().Text(*Node("value")), "Deutsch");
  EXPECT_EQ(std::count(changed.begin(), changed.end(), true), 1);
  EXPECT_TRUE(changed[changed.size() - 4]);
}

TEST_F(FieldsTest, DesktopSelectTakesAHeightAndRadius) {
  host_.SetView([&](gui::Ui& ui) {
    Select(kit_, ui,
           SelectProps{.Items = {{"en", "English"}}, .Small = true, .Height = 30, .Radius = 8});
  });
  host_.Frame();
  // The base kit's column carries the key; the trigger is its first child.
  const gui::Node& trigger = host_.LastTree().at(Node("select")->first_child);
  EXPECT_EQ(trigger.geo.h, 30);
  EXPECT_EQ(trigger.radius, gui::Corners::All(8));
}

TEST_F(FieldsTest, TextFieldReportsChangesSubmitAndEscape) {
  std::string text;
  FieldResult r;
  host_.SetView([&](gui::Ui& ui) {
    r = TextField(kit_, ui, "Name", &text, "Type here", 4, false, true, false, "");
  });
  host_.Frame();
  host_.Frame();  // autofocus
  EXPECT_EQ(Node("label-row"), nullptr);
  host_.TypeText("abcdef");
  host_.Frame();
  EXPECT_TRUE(r.Changed);
  EXPECT_EQ(text, "abcd");
  host_.PressKey(KeyCode::kEnter);
  host_.Frame();
  EXPECT_TRUE(r.Submitted);
  EXPECT_FALSE(r.Changed);
  host_.PressKey(KeyCode::kEscape);
  host_.Frame();
  EXPECT_TRUE(r.Escaped);

  // Without a value the text lives in the field across frames.
  host_.SetView([&](gui::Ui& ui) { r = TextField(kit_, ui, "Name", nullptr, "", 0, false, true, false, ""); });
  host_.Frame();
  host_.Frame();
  host_.TypeText("xy");
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(host_.LastTree().Text(*Node("gui.text_input.before")), "xy");
}

TEST_F(FieldsTest, SecretFormFieldRevealsOnClickAndShowsTheErrorOverTheHint) {
  std::string pass = "hunter2";
  FormFieldProps props{.Label = "Pass phrase", .Value = &pass, .Secret = true,
                       .RevealLabel = "Show", .HideLabel = "Hide", .Hint = "At least 8"};
  host_.SetView([&](gui::Ui& ui) { FormField(kit_, ui, props); });
  host_.Frame();
  EXPECT_EQ(host_.LastTree().Text(*Node("gui.text_input.before")).find("hunter2"),
            std::string_view::npos);
  EXPECT_NE(Node("hint"), nullptr);
  EXPECT_EQ(Node("reveal")->geo.w, 26);
  host_.Click(host_.Center("reveal"));
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(host_.LastTree().Text(*Node("gui.text_input.before")), "hunter2");
  // The tooltip says what the next click does.
  host_.MovePointer(host_.Center("reveal"));
  Frames(2, 700);
  ASSERT_NE(Node("tooltip"), nullptr);
  EXPECT_EQ(host_.LastTree().Text(*Node("tooltip")), "Hide");

  props.Error = "Too short";
  host_.Frame();
  EXPECT_EQ(Node("hint"), nullptr);
  ASSERT_NE(Node("error"), nullptr);
  EXPECT_EQ(Node("error")->text.color, kit_.Color("text-error-primary"));
  auto ring = host_.LastTree().Shadows(*Node("control"));
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0].color, kit_.Color("border-error-default"));
  {
    gui::AccessibleTree t = host_.Accessibility();
    const gui::AccessibleNode* field = t.FindKey("input");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->name, "Pass phrase");
    EXPECT_TRUE(field->Is(gui::kStateInvalid));
    const gui::AccessibleNode* error = t.Find(gui::ElementId{field->relations.error_message});
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->role, gui::Role::kAlert);
    EXPECT_NE(t.FindNamed(gui::Role::kButton, "Hide"), nullptr);  // the reveal button
  }

  // A plain form field draws the base input with its label row.
  FormFieldProps plain{.Label = "Device name", .Value = &pass, .Hint = "Shown to peers"};
  host_.SetView([&](gui::Ui& ui) { FormField(kit_, ui, plain); });
  host_.Frame();
  EXPECT_NE(Node("label-row"), nullptr);
  EXPECT_NE(Node("description"), nullptr);
}

TEST_F(FieldsTest, CodeFieldKeepsDigitsOnlyAndMirrorsThemInCells) {
  std::string code;
  CodeFieldProps props{.Label = "Code", .Length = 6, .Value = &code, .AutoFocus = true};
  FieldResult r;
  host_.SetView([&](gui::Ui& ui) { r = CodeField(kit_, ui, props); });
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(All("sep").size(), 1u);
  EXPECT_NE(Node("caret"), nullptr);  // focused and empty: the caret bar in the first cell
  host_.TypeText("1");
  host_.TypeText("2");
  host_.TypeText("a");
  host_.TypeText("3");
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(code, "123");
  EXPECT_EQ(All("digit").size(), 3u);

  host_.clipboard().SetText("\uFF14\uFF15-\uFF16");
  host_.PressKey(KeyCode::kV, gui::kModCtrl);
  host_.Frame();
  EXPECT_TRUE(r.Changed);
  host_.Frame();
  EXPECT_EQ(code, "456");
  host_.clipboard().SetText("0123456789");
  host_.PressKey(KeyCode::kV, gui::kModCtrl);
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(code, "012345");
  EXPECT_EQ(Node("caret"), nullptr);  // full: no caret, the ring stays on the last cell
  auto ring = host_.LastTree().Shadows(host_.LastTree().at(host_.LastTree().FindKey("boxes")));
  EXPECT_TRUE(ring.empty());

  // Invalid: every cell in the error look with red digits; disabled keeps the red digits only.
  props.Invalid = true;
  host_.Frame();
  const gui::Tree& t = host_.LastTree();
  uint32_t boxes = t.FindKey("boxes");
  int cells = 0;
  for (uint32_t c = t.at(boxes).first_child; c != gui::kNoNode; c = t.at(c).next_sibling) {
    if (t.Key(t.at(c)) == "sep") continue;
    ++cells;
    EXPECT_EQ(t.at(c).background, kit_.Color("background-tertiary-error"));
    EXPECT_EQ(t.at(c).text.color, kit_.Color("border-error-default"));
    EXPECT_EQ(t.Shadows(t.at(c)).size(), 1u);
  }
  EXPECT_EQ(cells, 6);
  props.Disabled = true;
  host_.Frame();
  const gui::Tree& t2 = host_.LastTree();
  uint32_t first = t2.at(t2.FindKey("boxes")).first_child;
  EXPECT_EQ(t2.at(first).background, kit_.Color("input-disabled-background"));
  EXPECT_TRUE(t2.Shadows(t2.at(first)).empty());
  EXPECT_EQ(t2.at(first).text.color, kit_.Color("border-error-default"));

  // Odd lengths have no separator; a length below 1 shows one cell.
  props.Length = 5;
  host_.Frame();
  EXPECT_TRUE(All("sep").empty());
  EXPECT_EQ(code, "01234");
  props.Length = 0;
  host_.Frame();
  EXPECT_EQ(code, "0");
}

}  // namespace
}  // namespace zuvi::desktopkit
