#include "gui/accessibility.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "gui/headless_host.h"
#include "gui/presence.h"
#include "gui/slider.h"

namespace zuvi::gui {
namespace {

class GuiAccessibilityTest : public ::testing::Test {
 protected:
  AccessibleTree Build(std::function<void(Ui&)> view) {
    host_.SetView(std::move(view));
    host_.Frame();
    return host_.Accessibility();
  }
  base::ManualClock clock_;
  HeadlessHost host_{clock_};
};

TEST_F(GuiAccessibilityTest, FrameworkElementsHaveTheirRolesAndValues) {
  bool on = true;
  double level = 0.4;
  std::string text = "hello";
  std::string secret = "hunter2";
  AccessibleTree t = Build([&](Ui& ui) {
    ui.Button("save").Children([&] { ui.Text("保存"); });
    ui.Toggle(on, "toggle").AccessibleName("Pin");
    Slider(ui, level, SliderOptions{0, 1, 0.1}, "level").AccessibleName("Volume");
    ui.TextInput(text, {}, "field").AccessibleName("Name");
    TextInputOptions pw;
    pw.password = true;
    ui.TextInput(secret, pw, "password").AccessibleName("Password");
  });
  SCOPED_TRACE(t.Dump());
  const AccessibleNode* save = t.FindKey("save");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->role, Role::kButton);
  EXPECT_EQ(save->name, "保存");        // named by its content
  EXPECT_TRUE(save->children.empty());  // the text is folded into the button
  EXPECT_TRUE(save->focusable);

  const AccessibleNode* toggle = t.FindKey("toggle");
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->role, Role::kToggleButton);
  EXPECT_TRUE(toggle->Has(kStateChecked));
  EXPECT_TRUE(toggle->Is(kStateChecked));

  const AccessibleNode* slider = t.FindKey("level");
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->role, Role::kSlider);
  EXPECT_TRUE(slider->has_value);
  EXPECT_FLOAT_EQ(slider->value, 0.4f);
  EXPECT_FLOAT_EQ(slider->max, 1);

  const AccessibleNode* field = t.FindKey("field");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->role, Role::kTextField);
  EXPECT_EQ(field->value_text, "hello");
  const AccessibleNode* pass = t.FindKey("password");
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(pass->value_text, "");  // never exposed
}

TEST_F(GuiAccessibilityTest, StatesAreUnsetUntilSetAndFalseWhenSetOff) {
  AccessibleTree t = Build([](Ui& ui) {
    ui.Button("plain");
    ui.Button("off").Role(Role::kCheckbox).Checked(false).Expanded(true).Busy(true);
  });
  const AccessibleNode* plain = t.FindKey("plain");
  const AccessibleNode* off = t.FindKey("off");
  ASSERT_TRUE(plain && off);
  EXPECT_FALSE(plain->Has(kStateChecked));
  EXPECT_TRUE(off->Has(kStateChecked));
  EXPECT_FALSE(off->Is(kStateChecked));
  EXPECT_TRUE(off->Is(kStateExpanded));
  EXPECT_TRUE(off->Is(kStateBusy));
  EXPECT_FALSE(off->Has(kStateSelected));
}

TEST_F(GuiAccessibilityTest, HiddenSubtreesAndRolelessBoxesAreLeftOut) {
  AccessibleTree t = Build([](Ui& ui) {
    ui.Column("plain-box").Children([&] {
      ui.Row("group").Role(Role::kGroup).AccessibleName("Options").Children([&] {
        ui.Box("wrapper").Children([&] { ui.Button("a").AccessibleName("A"); });
        ui.Box("glyph").AccessibilityHidden().Children([&] { ui.Button("hidden-b"); });
      });
      ui.Text("free text", "caption");
    });
  });
  SCOPED_TRACE(t.Dump());
  EXPECT_EQ(t.FindKey("plain-box"), nullptr);
  EXPECT_EQ(t.FindKey("wrapper"), nullptr);
  EXPECT_EQ(t.FindKey("hidden-b"), nullptr);
  const AccessibleNode* group = t.FindKey("group");
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->children.size(), 1u);
  EXPECT_EQ(t.nodes[group->children[0]].key, "a");  // lifted through the role-less wrapper
  const AccessibleNode* caption = t.FindKey("caption");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->role, Role::kStaticText);
  EXPECT_EQ(caption->name, "free text");
}

TEST_F(GuiAccessibilityTest, DisabledIsInheritedAndRelationsName) {
  AccessibleTree t = Build([](Ui& ui) {
    El title = ui.Text("Delete item?", "title");
    ui.Column("panel").Role(Role::kAlertDialog).LabelledBy(title.Id()).Children([&] {
      ui.Row("actions").Disabled().Children([&] { ui.Button("ok").AccessibleName("OK"); });
    });
    ui.Box("h").HeadingLevel(9).Children([&] { ui.Text("Section"); });
  });
  const AccessibleNode* panel = t.FindKey("panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->name, "Delete item?");
  const AccessibleNode* ok = t.FindKey("ok");
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->disabled);
  const AccessibleNode* h = t.FindKey("h");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->role, Role::kHeading);
  EXPECT_EQ(h->level, 6);  // clamped
  EXPECT_EQ(h->name, "Section");
}

TEST_F(GuiAccessibilityTest, LeavingPresenceReplaysAreHidden) {
  bool shown = true;
  host_.SetView([&](Ui& ui) {
    if (shown) ui.Button("toast").AccessibleName("Saved").Presence(PresenceSpec{});
  });
  host_.Frame();
  ASSERT_NE(host_.Accessibility().FindKey("toast"), nullptr);
  shown = false;
  host_.Frame();
  ASSERT_TRUE(host_.ui().Exiting(host_.LastTree().at(host_.LastTree().FindKey("toast")).id));
  EXPECT_EQ(host_.Accessibility().FindKey("toast"), nullptr);
}

TEST_F(GuiAccessibilityTest, FocusedElementIsMarked) {
  host_.SetView([](Ui& ui) { ui.Button("first").Autofocus(); });
  host_.Frame();
  host_.Frame();
  AccessibleTree t = host_.Accessibility();
  const AccessibleNode* first = t.FindKey("first");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->focused);
}

}  // namespace
}  // namespace zuvi::gui
