#include "app/desktop/internal/desktopui/keyboard/commands.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::keyboard {
namespace {

using gui::KeyCode;

// The main window's keyboard on a headless window: a history with one selected and one hovered
// entry, an optional search field, hooks that record what they were asked.
class KeyboardCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Entry text, image;
    text.id = "t1";
    image.id = "i1";
    image.kind = kKindImage;
    v_.live = std::make_unique<LiveState>();
    v_.live->history_rows.entries = {text, image};
    SetSelectedID(v_, "t1");
    // The history workspace, as these tests stand in for it: the hovered entry it reports and
    // what the keys asked of it.
    hovered_ = "i1";
    v_.commands.Handle<cmd::HoveredHistoryItem>([this](const ViewState&) { return hovered_; });
    const auto record = [this](const char* what) {
      return [this, what](ViewState&) { history_.push_back(what); };
    };
    v_.commands.Handle<cmd::ClearHistoryScopeFilters>(record("clear filters"));
    v_.commands.Handle<cmd::CloseHistoryDetail>(record("close detail"));
    v_.commands.Handle<cmd::OpenQuickLook>(record("quick look"));
    v_.commands.Handle<cmd::ToggleHistoryInspector>(record("inspector"));
    v_.commands.Handle<cmd::HistoryLayout>([this](const ViewState&) { return layout_; });
    v_.commands.Handle<cmd::SetHistoryLayout>(
        [this](ViewState&, std::string_view layout) { layout_ = layout; });
    v_.commands.Handle<cmd::SetHistoryScope>(
        [this](ViewState&, std::string_view scope) { scope_ = scope; });
    hooks_.switch_workspace = [this](std::string_view p) {
      calls_.push_back("switch " + std::string(p));
      v_.page = std::string(p);
    };
    hooks_.toggle_favorite = [this](std::string_view id) {
      calls_.push_back("fav " + std::string(id));
    };
    hooks_.copy_entry = [this](std::string_view id) {
      calls_.push_back("copy " + std::string(id));
    };
    hooks_.request_delete = [this](std::string_view id) {
      calls_.push_back("delete " + std::string(id));
    };
    hooks_.open_tag_editor = [this](std::string_view id) {
      calls_.push_back("tags " + std::string(id));
    };
    hooks_.focus_search = [this] { calls_.push_back("search"); };
    host_.SetView([this](gui::Ui& ui) {
      if (field_) ui.TextInput(query_, {}, "search").Size(200, 24).Autofocus();
      BindKeyboardCommands(ui, v_, state_, overrides_, hooks_);
    });
    host_.Frame();
    host_.Frame();
  }

  // One key press, and the frame that sees it.
  void Press(KeyCode key, uint8_t mods = gui::kModNone) {
    host_.PressKey(key, mods);
    host_.Frame();
  }

  base::ManualClock clock_{1'000'000};
  gui::HeadlessHost host_{clock_};
  ViewState v_;
  KeyboardState state_;
  desktopkeys::Overrides overrides_;
  KeyboardHooks hooks_;
  std::vector<std::string> calls_;
  std::string hovered_;
  std::vector<std::string> history_;
  std::string layout_ = "list";  // the history's layout, as its queries answer
  std::string scope_;            // the sidebar's scope the keys chose
  bool field_ = false;
  std::string query_;
};

TEST_F(KeyboardCommandsTest, SettingsToggleGoesThroughTheShell) {
  // The shell's switch and its way back are the only writers of the page: the keyboard asks
  // them and never sets the page itself.
  std::string entered_from;
  hooks_.return_from_settings = [this, &entered_from] {
    calls_.push_back("return");
    v_.page = entered_from;
  };
  for (std::string_view from : {"audit", "history"}) {
    calls_.clear();
    v_.page = std::string(from);
    entered_from = v_.page;
    Press(KeyCode::kComma, gui::kModCtrl);
    EXPECT_EQ(v_.page, "settings") << from;
    Press(KeyCode::kComma, gui::kModCtrl);
    EXPECT_EQ(v_.page, from);
    EXPECT_EQ(calls_, (std::vector<std::string>{"switch settings", "return"})) << from;
  }
  // Without the shell's hooks nothing switches.
  hooks_ = {};
  v_.page = "audit";
  Press(KeyCode::kComma, gui::kModCtrl);
  Press(KeyCode::k1, gui::kModCtrl);
  EXPECT_EQ(v_.page, "audit");
}

TEST_F(KeyboardCommandsTest, ZoomStaysWithinItsSteps) {
  for (int i = 0; i < 6; ++i) Press(KeyCode::kEqual, gui::kModCtrl);
  EXPECT_EQ(v_.zoom_step, kMaxZoomStep);
  Press(KeyCode::kEqual, gui::kModCtrl | gui::kModShift);  // the second default key
  EXPECT_EQ(v_.zoom_step, kMaxZoomStep);
  for (int i = 0; i < 10; ++i) Press(KeyCode::kMinus, gui::kModCtrl);
  EXPECT_EQ(v_.zoom_step, kMinZoomStep);
}

TEST_F(KeyboardCommandsTest, HistoryCommandsOnlyOnTheHistoryPage) {
  v_.page = "devices";
  host_.Frame();
  Press(KeyCode::kF);
  EXPECT_TRUE(calls_.empty());
  Press(KeyCode::k1, gui::kModCtrl);
  EXPECT_EQ(calls_, std::vector<std::string>{"switch history"});
  EXPECT_EQ(scope_, "all");
  EXPECT_EQ(history_, std::vector<std::string>{"clear filters"});
  calls_.clear();
  history_.clear();
  host_.Frame();  // the page's own keys are bound from the next frame on
  // On the history page: F toggles the selected entry, C and D act on the hovered one, T opens
  // the tag editor, Space opens quick look only for a picture.
  Press(KeyCode::kF);
  Press(KeyCode::kC);
  Press(KeyCode::kD);
  Press(KeyCode::kT);
  EXPECT_EQ(calls_, (std::vector<std::string>{"fav t1", "copy i1", "delete i1", "tags t1"}));
  Press(KeyCode::kSpace);
  EXPECT_TRUE(history_.empty()) << "no quick look for a text";
  SetSelectedID(v_, "i1");
  Press(KeyCode::kSpace);
  EXPECT_EQ(history_, std::vector<std::string>{"quick look"});
  // The inspector only in the grid; changing the layout closes the detail.
  history_.clear();
  Press(KeyCode::kI, gui::kModCtrl | gui::kModAlt);
  EXPECT_TRUE(history_.empty());
  Press(KeyCode::kG, gui::kModCtrl | gui::kModShift);
  EXPECT_EQ(layout_, "grid");
  Press(KeyCode::kI, gui::kModCtrl | gui::kModAlt);
  EXPECT_EQ(history_, (std::vector<std::string>{"close detail", "inspector"}));
}

TEST_F(KeyboardCommandsTest, RepeatsAndTypingRunNothing) {
  // Holding D asks once.
  host_.KeyDown(KeyCode::kD);
  host_.KeyDown(KeyCode::kD, gui::kModNone, true);
  host_.KeyDown(KeyCode::kD, gui::kModNone, true);
  host_.KeyUp(KeyCode::kD);
  host_.Frame();
  EXPECT_EQ(calls_, std::vector<std::string>{"delete i1"});
  calls_.clear();
  // In the search field F and T are typing; Ctrl+F still focuses the search.
  field_ = true;
  host_.Frame();
  host_.Frame();
  Press(KeyCode::kF);
  Press(KeyCode::kT);
  EXPECT_TRUE(calls_.empty());
  Press(KeyCode::kF, gui::kModCtrl);
  EXPECT_EQ(calls_, std::vector<std::string>{"search"});
}

TEST_F(KeyboardCommandsTest, OverridesReplaceTheDefaults) {
  // F rebound to C: C toggles the favourite instead of copying; an empty list removes Ctrl+2.
  overrides_ = {{"clipboard.favorite", {"c"}}, {"nav.devices", {}}};
  host_.Frame();
  Press(KeyCode::kC);
  EXPECT_EQ(calls_, std::vector<std::string>{"fav t1"});
  Press(KeyCode::k2, gui::kModCtrl);
  EXPECT_EQ(calls_.size(), 1u);
}

}  // namespace
}  // namespace zuvi::desktopui::keyboard
