// The roles, names and states the kit's controls and navigation pieces expose, read from the
// accessible tree of a headless frame.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/accessibility_testing.h"
#include "app/desktop/internal/desktopkit/actionbar.h"
#include "app/desktop/internal/desktopkit/activity_rail.h"
#include "app/desktop/internal/desktopkit/delivery.h"
#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopkit/menu.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopkit/sidebar_nav.h"
#include "app/desktop/internal/desktopkit/slider.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

using accesstest::Expect;
using accesstest::KitAccessibilityTest;
using gui::AccessibleNode;
using gui::AccessRelations;
using gui::Role;

TEST_F(KitAccessibilityTest, Controls) {
  bool on = true, off = false;
  std::string seg = "b";
  std::string pick = "2";
  double level = 0.25;
  gui::AccessibleTree t = Frame([&](gui::Ui& ui) {
    ui.Column().Gap(8).AlignItems(gui::Align::kStart).Children([&] {
      ui.NextKey("save");
      kit_.Button(ui, "保存", ButtonProps{.Variant = ButtonPrimary});
      ui.NextKey("add");
      kit_.Button(
          ui, "",
          ButtonProps{.Variant = ButtonSecondary, .Icon = "add", .Label = "Add", .Busy = true});
      ui.NextKey("quiet");
      kit_.Button(
          ui, "",
          ButtonProps{.Variant = ButtonQuiet, .Icon = "pin", .Label = "Pin", .Disabled = true});
      ui.NextKey("check");
      kit_.Checkbox(ui, &on, "Sync", false, false);
      ui.NextKey("switch");
      kit_.Base().Switch(ui, &off, vadorir::SwitchSpec{.Label = "Autostart", .LabelHidden = true});
      ui.Row("segs").Children([&] {
        kit_.SegmentedControl(ui, SegmentedControlProps{.Items = {{.Value = "a", .Label = "List"},
                                                                  {.Value = "b", .Label = "Grid"}},
                                                        .Value = &seg,
                                                        .Label = "Layout"});
      });
      ui.Row("sel").Children([&] {
        Select(
            kit_, ui,
            SelectProps{.Items = {{.Value = "1", .Label = "One"}, {.Value = "2", .Label = "Two"}},
                        .Value = &pick,
                        .Label = "Count"});
      });
      ui.Row("sl").Children([&] { Slider(kit_, ui, &level, SliderProps{.Label = "Volume"}); });
    });
  });
  Check(t, {
               {"save", Role::kButton, "保存"},
               {"add", Role::kButton, "Add", gui::kStateBusy, gui::kStateBusy, true},
               {"quiet", Role::kButton, "Pin", gui::kStateBusy, 0, true},
               {"check", Role::kCheckbox, "Sync", gui::kStateChecked, gui::kStateChecked},
               {"switch", Role::kSwitch, "Autostart", gui::kStateChecked, 0},
               {"a", Role::kToggleButton, "List", gui::kStateChecked, 0},
               {"b", Role::kToggleButton, "Grid", gui::kStateChecked, gui::kStateChecked},
               {"select", Role::kComboBox, "Count", gui::kStateExpanded | gui::kStateHasPopup,
                gui::kStateHasPopup},
               {"slider", Role::kSlider, "Volume"},
           });
  const AccessibleNode* select = t.FindKey("select");
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->value_text, "Two");
  const AccessibleNode* slider = t.FindKey("slider");
  ASSERT_NE(slider, nullptr);
  EXPECT_TRUE(slider->has_value);
  EXPECT_FLOAT_EQ(slider->value, 0.25f);
  // Icons, check marks and indicators are decoration.
  EXPECT_EQ(t.FindKey("host-icon"), nullptr);
  EXPECT_EQ(t.FindKey("selection"), nullptr);
  const AccessibleNode* group = t.FindNamed(Role::kGroup, "Layout");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->children.size(), 2u);
}

TEST_F(KitAccessibilityTest, NavigationAndPanels) {
  NavState nav;
  nav.Value = "all";
  const StatusTone warn = ToneWarning;
  NavStatusIcon status{.Label = "Offline", .Icon = "dismiss", .Tone = ToneDanger};
  bool sheet_open = true;
  gui::AccessibleTree t = Frame([&](gui::Ui& ui) {
    ui.Row().Children([&] {
      ActivityRail(
          kit_, ui,
          ActivityRailProps{
              .Label = "Workspace",
              .Primary = {
                  {.ID = "history",
                   .Label = "History",
                   .Icon = "history",
                   .Badge = "3",
                   .ShortcutHint = "Ctrl+1",
                   .Active = true},
                  {.ID = "devices", .Label = "Devices", .Icon = "desktop", .Indicator = &warn}}});
      ui.Column().Width(240).Children([&] {
        SidebarNav(kit_, ui, &nav,
                   SidebarNavProps{
                       .Label = "资料库",
                       .Sections = {
                           {.ID = "lib",
                            .Title = "Library",
                            .Count = "12",
                            .Items = {{.ID = "all", .Label = "All", .Icon = "list", .Count = "12"},
                                      {.ID = "pc", .Label = "PC", .StatusIcon = &status}}}}});
      });
      Sheet(
          kit_, ui, [&] { ui.Text("body"); },
          SheetProps{.Open = &sheet_open, .Title = "管理标签", .DoneLabel = "完成"});
    });
  });
  Check(t, {
               {"activity-rail", Role::kNavigation, "Workspace"},
               {"history", Role::kButton, "History, 3", gui::kStateSelected, gui::kStateSelected},
               {"devices", Role::kButton, "Devices", gui::kStateSelected, 0},
               {"sidebar-nav", Role::kNavigation, "资料库"},
               {"title", Role::kHeading, "Library"},
               {"items", Role::kList, "Library"},
               {"all", Role::kListItem, "All, 12", gui::kStateSelected, gui::kStateSelected},
               {"pc", Role::kListItem, "PC", gui::kStateSelected, 0},
           });
  const AccessibleNode* history = t.FindKey("history");
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->description, "History (Ctrl+1)");
  EXPECT_EQ(t.FindKey("badge"), nullptr);  // the badge is in the name
  EXPECT_EQ(t.FindKey("count"), nullptr);
  EXPECT_NE(t.FindNamed(Role::kImage, "Offline"), nullptr);
  const AccessibleNode* sheet = t.FindNamed(Role::kDialog, "管理标签");
  ASSERT_NE(sheet, nullptr) << t.Dump();
  const AccessibleNode* heading = t.FindNamed(Role::kHeading, "管理标签");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->level, 2);
}

TEST_F(KitAccessibilityTest, FieldsAreNamedAndLinkedToTheirHintsAndErrors) {
  std::string name = "abcde", device, pass = "s3cret", code = "12";
  gui::AccessibleTree t = Frame([&](gui::Ui& ui) {
    ui.Column().Width(420).Children([&] {
      TextField(kit_, ui, "Name", &name, "", 0, false, false, false, "Too long");
      FormField(kit_, ui,
                FormFieldProps{.Label = "Device name", .Value = &device, .Hint = "Shown to peers"});
      FormField(kit_, ui,
                FormFieldProps{.Label = "Pass phrase",
                               .Value = &pass,
                               .Secret = true,
                               .RevealLabel = "Show",
                               .HideLabel = "Hide",
                               .Hint = "At least 8 characters"});
      CodeField(
          kit_, ui,
          CodeFieldProps{
              .Label = "Code", .Length = 6, .Value = &code, .Invalid = true, .Disabled = true});
    });
  });
  Check(t, {
               {"", Role::kTextField, "Name", gui::kStateInvalid, gui::kStateInvalid},
               {"", Role::kTextField, "Device name", gui::kStateInvalid, 0},
               {"", Role::kTextField, "Pass phrase", gui::kStateInvalid, 0},
               {"reveal", Role::kButton, "Show"},
               {"", Role::kTextField, "Code", gui::kStateInvalid, gui::kStateInvalid, true},
           });
  // Each link must point at the line that says it.
  auto linked = [&](std::string_view field, uint64_t AccessRelations::*link) -> std::string {
    const AccessibleNode* f = t.FindNamed(Role::kTextField, field);
    if (f == nullptr || f->relations.*link == 0) return "";
    const AccessibleNode* n = t.Find(gui::ElementId{f->relations.*link});
    return n != nullptr ? n->name : "";
  };
  EXPECT_EQ(linked("Name", &AccessRelations::error_message), "Too long");
  EXPECT_EQ(linked("Device name", &AccessRelations::described_by), "Shown to peers");
  EXPECT_EQ(linked("Device name", &AccessRelations::labelled_by), "Device name");
  EXPECT_EQ(linked("Pass phrase", &AccessRelations::described_by), "At least 8 characters");
  EXPECT_EQ(linked("Pass phrase", &AccessRelations::labelled_by), "Pass phrase");
  // The code's cells only mirror the input, which carries the digits.
  const AccessibleNode* code_input = t.FindNamed(Role::kTextField, "Code");
  ASSERT_NE(code_input, nullptr);
  EXPECT_EQ(code_input->value_text, "12");
  EXPECT_EQ(t.FindKey("boxes"), nullptr);
  EXPECT_EQ(t.FindKey("digit"), nullptr);
}

TEST_F(KitAccessibilityTest, DeliveryCardListsTargetsWithTheirStatus) {
  gui::AccessibleTree t = Frame([&](gui::Ui& ui) {
    ui.Column().Width(420).Children([&] {
      DeliveryCard(
          kit_, ui,
          DeliveryCardProps{.Title = "送达情况",
                            .Summary = "2 of 2 delivered",
                            .DefaultOpen = true,
                            .Targets = {{.ID = "a", .Label = "Laptop", .Status = "已送达"},
                                        {.ID = "b", .Label = "Phone", .Status = "已送达"}}});
    });
  });
  Check(t, {{"trigger", Role::kButton, "2 of 2 delivered"},
            {"targets", Role::kList, "送达情况"},
            {"a", Role::kListItem, "Laptop, 已送达"}});
  EXPECT_EQ(t.FindKey("meter"), nullptr);
}

// The dock's quick-send chip is named by the whole target it sends to, not its shortened text,
// and the failed row's dismiss button by its close label ("关闭" without one).
TEST_F(KitAccessibilityTest, DockRowsNameTheirButtons) {
  ActionDockProps props{.QuickSendPrefix = "发给 ",
                        .Targets = {{.ID = "a", .Name = "0123456789ABCDEF", .Online = true}}};
  gui::AccessibleTree t = Frame(
      [&](gui::Ui& ui) { ui.Column().Width(520).Children([&] { ActionDock(kit_, ui, props); }); });
  Check(t, {{"quick-send", Role::kButton, "发给 0123456789ABCDEF"}});

  struct Case {
    std::string close_label, name;
  } cases[] = {{"", "关闭"}, {"Close", "Close"}};
  for (const Case& c : cases) {
    props.CloseLabel = c.close_label;
    props.Transfer.ErrorLabel = "发送失败";
    t = Frame([&](gui::Ui& ui) {
      ui.Column().Width(520).Children([&] { ActionDock(kit_, ui, props); });
    });
    Check(t, {{"dismiss", Role::kButton, c.name}});
  }
}

}  // namespace
}  // namespace zuvi::desktopkit
