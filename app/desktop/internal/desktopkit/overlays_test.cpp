#include <gtest/gtest.h>

#include <string>

#include "app/desktop/internal/desktopkit/dialog.h"
#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/menu.h"
#include "app/desktop/internal/desktopkit/slider.h"
#include "app/desktop/vadorir/color_theme.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

using gui::KeyCode;

class OverlaysTest : public ::testing::Test {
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
  Kit kit_ = For(false);
};

// A zoomed page: a select near the window's bottom right opens its list inside the window as
// painted, at every zoom.
TEST_F(OverlaysTest, ASelectsListStaysInsideTheWindowAtEveryZoom) {
  for (float zoom : {1.0f, 1.2f, 1.5f}) {
    std::string value = "de";
    host_.SetView([&](gui::Ui& ui) {
      kit_.ScaledUiRoot(
          ui,
          [&] {
            ui.Box("spacer").Grow(1);
            ui.Row("bar").Justify(gui::Justify::kEnd).Children([&] {
              SelectProps props;
              for (const char* l : {"zh-CN", "en", "ja", "pt-BR", "ru", "de"}) {
                props.Items.push_back({l, l});
              }
              props.Value = &value;
              ui.Box("field").Width(160).Children([&] { (void)Select(kit_, ui, props); });
            });
          },
          zoom);
    });
    host_.Frame();
    host_.Frame();
    const gui::Node* trigger = Node("select");
    ASSERT_NE(trigger, nullptr);
    const gui::Rect& at = trigger->geo.screen;  // where it is painted
    host_.Click({at.x + at.w / 2, at.y + at.h / 2});
    Frames(30, 16);
    const gui::Node* popup = Node("popup");
    ASSERT_NE(popup, nullptr) << zoom;
    const gui::Rect& r = popup->geo.screen;
    EXPECT_GE(r.x, 0) << zoom;
    EXPECT_GE(r.y, 0) << zoom;
    EXPECT_LE(r.x + r.w, 600.5f) << zoom << ": the list runs off the window's right";
    EXPECT_LE(r.y + r.h, 400.5f) << zoom << ": the list runs off the window's bottom";
    host_.PressKey(KeyCode::kEscape);
    Frames(30, 16);
  }
}

std::vector<MenuEntry> SampleEntries() {
  MenuEntry sort{.ID = "sort", .Label = "Sort"};
  sort.Children = {{.ID = "newest", .Label = "Newest", .Checked = true},
                   {.ID = "oldest", .Label = "Oldest"}};
  return {{.ID = "copy", .Label = "Copy", .Icon = "copy", .Shortcut = "Ctrl+C"},
          {.ID = "pin", .Label = "Pin", .Subtitle = "Keep at the top", .Count = "3"},
          MenuSeparator(),
          sort,
          {.ID = "delete", .Label = "Delete", .Destructive = true, .Disabled = true}};
}

TEST_F(OverlaysTest, MenuRowsShareTheLeadingSlotAndPicksComeBackFromAnyDepth) {
  std::vector<std::string> picks;
  MenuProps props{.Entries = SampleEntries(), .Label = "More actions"};
  host_.SetView([&](gui::Ui& ui) {
    ui.Column().Padding(20).Children([&] {
      auto [trigger, id] = Menu(kit_, ui, props);
      if (!id.empty()) picks.push_back(id);
    });
  });
  host_.Frame();
  EXPECT_EQ(Node("menu")->geo.w, 28);  // a quiet icon-only trigger
  host_.Click(host_.Center("menu"));
  host_.Frame();
  host_.Frame();
  ASSERT_NE(Node("popup"), nullptr);
  // One entry has an icon: every row gets the 16x16 slot.
  const gui::Tree& t = host_.LastTree();
  int slots = 0;
  for (uint32_t i = 0; i < t.size(); ++i) {
    if (t.Key(t.at(i)) == "lead") {
      ++slots;
      EXPECT_EQ(t.at(i).geo.w, 16);
    }
  }
  EXPECT_EQ(slots, 4);
  EXPECT_EQ(Node("copy")->geo.h, 32);
  EXPECT_GE(Node("pin")->geo.h, 42);
  EXPECT_EQ(Node("delete")->text.color, kit_.Color("text-tertiary"));

  // The disabled row is never returned and takes no highlight.
  host_.Click(host_.Center("delete"));
  host_.Frame();
  EXPECT_TRUE(picks.empty());
  EXPECT_EQ(Node("delete")->background, gui::Color{});
  // Hovering the submenu row opens it; a pick inside comes back from the top menu.
  host_.MovePointer(host_.Center("sort"));
  host_.Frame();
  host_.Frame();
  host_.Frame();
  ASSERT_NE(Node("oldest"), nullptr);
  host_.Click(host_.Center("oldest"));
  host_.Frame();
  EXPECT_EQ(picks, std::vector<std::string>{"oldest"});
  Frames(3, 100);
  EXPECT_EQ(Node("oldest"), nullptr);
}

TEST_F(OverlaysTest, TheKeyboardWalksRowsAndEntersAndLeavesSubmenus) {
  std::vector<std::string> picks;
  MenuProps props{.Entries = SampleEntries(), .Label = "More actions"};
  host_.SetView([&](gui::Ui& ui) {
    ui.Column().Padding(20).Children([&] {
      auto [trigger, id] = Menu(kit_, ui, props);
      if (!id.empty()) picks.push_back(id);
    });
  });
  host_.Frame();
  auto press = [&](KeyCode k) {
    host_.PressKey(k);
    Frames(5, 100);  // past any enter or exit motion
    return FocusedKey();
  };
  EXPECT_EQ(press(KeyCode::kTab), "menu");
  EXPECT_EQ(press(KeyCode::kEnter), "copy");  // opened from the keyboard: the first row
  EXPECT_EQ(press(KeyCode::kRight), "copy");  // no submenu here
  EXPECT_EQ(Node("submenu"), nullptr);
  EXPECT_EQ(press(KeyCode::kDown), "pin");
  EXPECT_EQ(press(KeyCode::kEnd), "sort");  // the disabled last row is skipped
  EXPECT_EQ(press(KeyCode::kHome), "copy");
  EXPECT_EQ(press(KeyCode::kEnd), "sort");
  EXPECT_EQ(press(KeyCode::kRight), "newest");  // opens and enters the submenu
  ASSERT_NE(Node("submenu"), nullptr);
  EXPECT_EQ(press(KeyCode::kDown), "oldest");
  EXPECT_EQ(press(KeyCode::kLeft), "sort");  // leaves it, closed
  EXPECT_EQ(Node("oldest"), nullptr);
  ASSERT_NE(Node("popup"), nullptr);
  EXPECT_EQ(press(KeyCode::kRight), "newest");
  EXPECT_EQ(press(KeyCode::kEscape), "sort");  // Escape closes the innermost level only
  EXPECT_EQ(Node("submenu"), nullptr);
  ASSERT_NE(Node("popup"), nullptr);
  EXPECT_EQ(press(KeyCode::kLeft), "sort");  // the top level has nothing to leave
  ASSERT_NE(Node("popup"), nullptr);
  EXPECT_EQ(press(KeyCode::kEnter), "newest");  // Enter enters a submenu too
  EXPECT_TRUE(picks.empty());
  press(KeyCode::kDown);
  EXPECT_EQ(press(KeyCode::kEnter), "menu");  // the pick closes the menu, focus back on its button
  EXPECT_EQ(picks, std::vector<std::string>{"oldest"});
  EXPECT_EQ(Node("popup"), nullptr);
}

TEST_F(OverlaysTest, CheckedEntriesMakeRadioRowsAndEscapeCloses) {
  bool open = true;
  MenuProps props{.Entries = {{.ID = "list", .Label = "List", .Checked = true},
                              {.ID = "grid", .Label = "Grid"}},
                  .Label = "Layout",
                  .Icon = "list",
                  .IconOnly = false,
                  .Open = &open};
  host_.SetView([&](gui::Ui& ui) { Menu(kit_, ui, props); });
  host_.Frame();
  host_.Frame();
  ASSERT_NE(Node("check"), nullptr);  // the checked row's mark; the other row's slot is empty
  EXPECT_EQ(host_.LastTree().at(host_.LastTree().FindKey("grid")).child_count, 2u);
  EXPECT_GT(Node("menu")->geo.w, 28);  // the label is the visible text
  host_.PressKey(KeyCode::kEscape);
  host_.Frame();
  EXPECT_FALSE(open);
}

TEST_F(OverlaysTest, SwatchImagesAreCachedOnlyForNamedColoursOfTheDefaultTheme) {
  MenuEntry blue{.ID = "b", .Swatch = "blue"};
  MenuEntry lime{.ID = "l", .Swatch = "lime"};
  MenuEntry icon{.ID = "i", .Icon = "copy"};
  MenuEntry none{.ID = "n"};
  EXPECT_EQ(MenuEntryImage(kit_, blue), MenuEntryImage(kit_, blue));
  EXPECT_NE(MenuEntryImage(kit_, lime), MenuEntryImage(kit_, lime));
  EXPECT_NE(MenuEntryImage(kit_, blue), MenuEntryImage(For(true), blue));
  vadorir::ColorTheme theme;
  Kit themed{false, &theme};
  EXPECT_NE(MenuEntryImage(themed, blue), MenuEntryImage(themed, blue));
  EXPECT_EQ(MenuEntryImage(kit_, icon), MenuEntryImage(kit_, icon));
  EXPECT_EQ(MenuEntryImage(kit_, none), nullptr);
  EXPECT_EQ(MenuEntryImage(kit_, MenuEntry{.Icon = "nope"}), nullptr);
  EXPECT_EQ(SwatchSvg(gui::Color{0x2b, 0x7f, 0xff, 0x80}),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">"
            "<circle cx=\"8\" cy=\"8\" r=\"4\" fill=\"#2b7fff\"/></svg>");
}

TEST_F(OverlaysTest, TooltipsAttachOnlyWithTextOrContent) {
  host_.SetView([&](gui::Ui& ui) {
    ui.Column().Padding(60).Gap(10).Children([&] {
      WithTooltip(kit_, ui, ui.Button("plain").Size(40, 20), "Copy");
      WithTooltip(kit_, ui, ui.Button("empty").Size(40, 20), "");
      WithRightTooltip(kit_, ui, ui.Button("right").Size(40, 20), "Devices");
      WithRichTooltip(kit_, ui, ui.Button("rich").Size(40, 20), "Details",
                      [&] { ui.Text("Rich body", "rich-body"); });
      WithRichTooltip(kit_, ui, ui.Button("bare").Size(40, 20), "Details", {});
    });
  });
  host_.Frame();
  auto hover = [&](std::string_view key) {
    host_.MovePointer(host_.Center(key));
    host_.Frame();
    Frames(2, 400);
  };
  hover("plain");
  ASSERT_NE(Node("tooltip"), nullptr);
  EXPECT_EQ(host_.LastTree().Text(*Node("tooltip")), "Copy");
  EXPECT_EQ(Node("tooltip")->text.size, 13);
  hover("empty");
  EXPECT_EQ(Node("tooltip"), nullptr);
  hover("right");
  ASSERT_NE(Node("tooltip"), nullptr);
  EXPECT_GE(host_.Bounds("tooltip")->x, host_.Bounds("right")->x + 40 + 8);
  hover("rich");
  EXPECT_NE(Node("rich-body"), nullptr);
  hover("bare");
  EXPECT_EQ(Node("rich-body"), nullptr);
  EXPECT_EQ(Node("tooltip"), nullptr);
}

class AlertTest : public OverlaysTest {
 protected:
  void SetUp() override {
    props_.Open = &open_;
    props_.Title = "Delete history?";
    props_.ConfirmLabel = "Delete";
    props_.CancelLabel = "Cancel";
    host_.SetView([&](gui::Ui& ui) {
      AlertResult r = AlertDialog(kit_, ui, {}, props_);
      confirmed_ += r.Confirmed;
      cancelled_ += r.Cancelled;
    });
  }
  bool open_ = true;
  AlertDialogProps props_;
  int confirmed_ = 0, cancelled_ = 0;
};

TEST_F(AlertTest, FocusGoesToConfirmOrToCancelWhenDestructive) {
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(FocusedKey(), "confirm");
  open_ = false;
  Frames(4, 100);
  props_.Destructive = true;
  open_ = true;
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(FocusedKey(), "cancel");
  EXPECT_EQ(Node("confirm")->background, gui::Color{});  // the danger look is a gradient
}

// A dialog opened by a click shows which button has the focus, and Enter presses that button.
TEST_F(AlertTest, TheFocusedButtonShowsItsRingAndEnterPressesIt) {
  props_.Destructive = true;
  open_ = false;
  host_.SetView([&](gui::Ui& ui) {
    ui.NextKey("opener");
    if (kit_.Button(ui, "Delete…", {}).Clicked()) open_ = true;
    AlertResult r = AlertDialog(kit_, ui, {}, props_);
    confirmed_ += r.Confirmed;
    cancelled_ += r.Cancelled;
  });
  host_.Frame();
  for (const bool tab_to_confirm : {false, true}) {
    host_.Click(host_.Center("opener"));
    host_.Frame();
    Frames(4, 100);
    ASSERT_TRUE(open_);
    EXPECT_EQ(FocusedKey(), "cancel");
    EXPECT_TRUE(host_.ui().FocusVisibleForPaint()) << "no ring on the focused button";
    if (tab_to_confirm) {
      host_.PressKey(KeyCode::kTab);
      host_.Frame();
      EXPECT_EQ(FocusedKey(), "confirm");
    }
    host_.PressKey(KeyCode::kEnter);
    host_.Frame();
    EXPECT_FALSE(open_);
    Frames(4, 100);
  }
  EXPECT_EQ(cancelled_, 1);
  EXPECT_EQ(confirmed_, 1);
}

TEST_F(AlertTest, ABusyDialogCannotBeClosedAndIdleEscapeReportsNothing) {
  props_.BusyLabel = "Deleting";
  bool check = false;
  AlertSuppression sup{"Don't ask again", &check};
  props_.Suppression = &sup;
  host_.Frame();
  Frames(4, 100);
  host_.PressKey(KeyCode::kEscape);
  host_.Frame();
  EXPECT_TRUE(open_);
  open_ = false;  // the caller too
  host_.Frame();
  EXPECT_TRUE(open_);
  host_.Click(host_.Center("cancel"));
  host_.Click(host_.Center("confirm"));
  host_.Frame();
  EXPECT_EQ(confirmed_ + cancelled_, 0);
  host_.Click(host_.Center("suppression"));
  host_.Frame();
  EXPECT_FALSE(check);

  props_.BusyLabel.clear();
  host_.Frame();
  host_.PressKey(KeyCode::kEscape);
  host_.Frame();
  EXPECT_FALSE(open_);
  EXPECT_EQ(confirmed_ + cancelled_, 0);
}

TEST_F(AlertTest, ConfirmDisabledKeepOpenAndCancel) {
  props_.ConfirmDisabled = true;
  props_.Error = "Something went wrong";
  host_.Frame();
  Frames(4, 100);
  EXPECT_NE(Node("error"), nullptr);
  EXPECT_NE(host_.Accessibility().FindNamed(gui::Role::kAlert, "Something went wrong"), nullptr)
      << host_.Accessibility().Dump();
  host_.Click(host_.Center("confirm"));
  host_.Frame();
  EXPECT_EQ(confirmed_, 0);
  EXPECT_TRUE(open_);
  props_.ConfirmDisabled = false;
  props_.KeepOpen = true;
  host_.Frame();
  host_.Click(host_.Center("confirm"));
  host_.Frame();
  EXPECT_EQ(confirmed_, 1);
  EXPECT_TRUE(open_);
  host_.Click(host_.Center("cancel"));
  host_.Frame();
  EXPECT_EQ(cancelled_, 1);
  EXPECT_FALSE(open_);
}

TEST_F(AlertTest, AFieldTakesTheFirstFocus) {
  std::string name;
  AlertField field{"Name", &name, "New name"};
  props_.Field = &field;
  host_.Frame();
  host_.Frame();
  EXPECT_EQ(FocusedKey(), "editor");
  host_.TypeText("abc");
  host_.Frame();
  EXPECT_EQ(name, "abc");
}

TEST_F(OverlaysTest, DesktopAnnouncementDrawsItsDesktopIcon) {
  AnnouncementProps props{.Title = "Relay updated", .Icon = "shield", .Dismissible = true};
  vadorir::AnnouncementResult r;
  host_.SetView([&](gui::Ui& ui) { r = Announcement(kit_, ui, props); });
  host_.Frame();
  EXPECT_TRUE(r.Shown);
  EXPECT_NE(Node("icon"), nullptr);
  host_.Click(host_.Center("close"));
  host_.Frame();
  EXPECT_TRUE(r.Dismissed);
}

TEST_F(OverlaysTest, SlidersFullAndCompact) {
  double full = 0.5, compact = 0.35;
  SliderProps fp{.Label = "Volume"};
  SliderProps cp{.Label = "Card size", .Step = 0.05, .Compact = true};
  host_.SetView([&](gui::Ui& ui) {
    ui.Column().Padding(20).Gap(10).Children([&] {
      ui.Column("full").Children([&] { Slider(kit_, ui, &full, fp); });
      ui.Column("compact").Children([&] { Slider(kit_, ui, &compact, cp); });
    });
  });
  host_.Frame();
  const gui::Tree& t = host_.LastTree();
  uint32_t c = t.FindKey("compact");
  uint32_t s = t.at(c).first_child;
  EXPECT_EQ(t.at(s).geo.w, 74);
  EXPECT_EQ(t.at(s).geo.h, 28);
  EXPECT_NEAR(Node("fill")->geo.w, 74 * 0.35f, 0.5f);
  EXPECT_EQ(Node("label"), nullptr);
  // The full slider's step is a hundredth of the range: End then Left gives 0.99.
  host_.Click(host_.Center("thumb"));
  host_.Frame();
  host_.PressKey(KeyCode::kEnd);
  host_.PressKey(KeyCode::kLeft);
  host_.Frame();
  EXPECT_DOUBLE_EQ(full, 0.99);
  // The compact slider moves by its own step.
  const gui::Tree& t2 = host_.LastTree();
  gui::Rect cb = t2.at(t2.at(t2.FindKey("compact")).first_child).geo.window;
  host_.Click({cb.x + cb.w / 2, cb.y + cb.h / 2});
  host_.Frame();
  host_.PressKey(KeyCode::kRight);
  host_.Frame();
  EXPECT_DOUBLE_EQ(compact, 0.55);
  // Min not below Max: the thumb rests at the left with no fill, and nothing moves.
  cp.Min = 1;
  cp.Max = 1;
  host_.Frame();
  EXPECT_EQ(Node("fill")->geo.w, 0);
}

}  // namespace
}  // namespace zuvi::desktopkit
