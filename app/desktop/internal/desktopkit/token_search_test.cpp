#include "app/desktop/internal/desktopkit/token_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"
#include "app/desktop/vadorir/color_theme.h"

namespace zuvi::desktopkit {
namespace {

using gui::KeyCode;

class TokenSearchTest : public ::testing::Test {
 protected:
  TokenSearchTest() {
    props_.Label = "搜索";
    props_.Placeholder = "搜索历史";
    props_.Value = &value_;
    props_.Open = &open_;
    props_.Highlighted = &highlighted_;
    props_.FilterOpen = &filter_open_;
    props_.ShortcutHint = "Ctrl F";
    props_.ClearLabel = "清除";
    host_.SetView([&](gui::Ui& ui) {
      ui.Root().Padding(20).Children([&] {
        ui.Row("bar").Width(600).Children([&] { result_ = TokenSearchField(kit_, ui, props_); });
        ui.Button("elsewhere").Size(40, 40).Absolute(700, 500);
      });
      if (result_.Picked >= 0) picked_ = result_.Picked;
      if (!result_.Removed.empty()) removed_ = result_.Removed;
      cleared_ |= result_.Cleared;
    });
  }
  const gui::Node* Find(std::string_view key) {
    uint32_t i = host_.LastTree().FindKey(key);
    return i == gui::kNoNode ? nullptr : &host_.LastTree().at(i);
  }
  void Frames(int n = 2) {
    for (int i = 0; i < n; ++i) {
      clock_.Advance(16);
      host_.Frame();
    }
  }
  void Click(std::string_view key) {
    host_.Click(host_.Center(key));
    Frames();
  }
  void Press(KeyCode k, uint8_t mods = gui::kModNone) {
    host_.PressKey(k, mods);
    Frames();
  }
  bool InputFocused() { return result_.Input && result_.Input.Focused(); }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{800, 600}, 1}};
  Kit kit_ = For(false);
  TokenSearchFieldProps props_;
  TokenSearchFieldResult result_;
  std::string value_;
  bool open_ = false;
  int highlighted_ = -1;
  bool filter_open_ = false;
  int picked_ = -1;
  std::string removed_;
  bool cleared_ = false;
};

TEST_F(TokenSearchTest, PlainFieldOpensOnFocusClosesOnBlurAndReportsPicks) {
  props_.Suggestions = {{.ID = "t1", .Label = "work", .Group = "Tags", .Kind = TokenTag},
                        {.ID = "t2", .Label = "home", .Kind = TokenTag}};
  Frames();
  ASSERT_NE(Find("search-plain"), nullptr);
  ASSERT_NE(Find("hint"), nullptr);  // an empty field shows the shortcut
  EXPECT_FALSE(open_);
  Click("input");
  EXPECT_TRUE(InputFocused());
  EXPECT_TRUE(open_);
  ASSERT_NE(Find("suggestion-scroll"), nullptr);
  Click("elsewhere");
  EXPECT_FALSE(open_);
  EXPECT_EQ(Find("suggestion-scroll"), nullptr);
  // Typing reopens the suggestions when there is no key handler.
  Click("input");
  open_ = false;
  host_.TypeText("w");
  Frames();
  EXPECT_EQ(value_, "w");
  EXPECT_TRUE(open_);
  EXPECT_EQ(Find("hint"), nullptr);  // active: no shortcut hint
  ASSERT_NE(Find("clear"), nullptr);
  // The first suggestion row is the second child of the list (after its group header).
  const gui::Tree& t = host_.LastTree();
  uint32_t list = t.FindKey("list");
  ASSERT_NE(list, gui::kNoNode);
  uint32_t header = t.at(list).first_child;
  uint32_t row = t.at(header).next_sibling;
  gui::Rect b = t.at(row).geo.window;
  host_.Click({b.x + b.w / 2, b.y + b.h / 2});
  Frames();
  EXPECT_EQ(picked_, 0);
  EXPECT_EQ(highlighted_, 0);  // the pointer entering the row highlighted it
  Click("clear");
  EXPECT_TRUE(cleared_);
  EXPECT_TRUE(InputFocused());  // the clear button leaves the focus in the field
}

TEST_F(TokenSearchTest, KeyHandlerSeesOnlyNonTypingKeysAndMayRewriteTheText) {
  std::vector<SearchFieldKey> seen;
  props_.OnKey = [&](const SearchFieldKey& k) {
    seen.push_back(k);
    if (k.Key == KeyCode::kEnter) {
      *props_.Value = "";  // the typed word became a token
      return true;
    }
    return false;
  };
  Frames();
  Click("input");
  host_.TypeText("ab");
  Frames();
  EXPECT_TRUE(seen.empty());
  Press(KeyCode::kLeft);
  Press(KeyCode::kB, gui::kModCtrl);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Key, KeyCode::kLeft);
  EXPECT_EQ(seen[0].Text, "ab");
  EXPECT_EQ(seen[0].Start, 2);  // the caret as the frame before left it
  EXPECT_EQ(seen[1].Start, 1);  // after the unhandled Left moved it
  EXPECT_TRUE(seen[1].Mods & gui::kModCtrl);
  Press(KeyCode::kEnter);
  Frames();
  EXPECT_EQ(value_, "");
  EXPECT_FALSE(result_.Submitted);
}

TEST_F(TokenSearchTest, TabAcceptsTheHighlightedSuggestionOrMovesTheFocusOn) {
  props_.Suggestions = {{.ID = "t1", .Label = "work", .Kind = TokenTag}};
  std::vector<std::string> accepted;
  props_.OnKey = [&](const SearchFieldKey& k) {
    if (k.Key != KeyCode::kTab || k.Mods != gui::kModNone || highlighted_ < 0) return false;
    accepted.push_back(props_.Suggestions[size_t(highlighted_)].ID);
    *props_.Value = "";
    return true;
  };
  Frames();
  Click("input");
  host_.TypeText("wo");
  Frames();
  highlighted_ = 0;
  Press(KeyCode::kTab);
  EXPECT_EQ(accepted, std::vector<std::string>{"t1"});
  EXPECT_EQ(value_, "");
  EXPECT_TRUE(InputFocused());
  EXPECT_TRUE(open_);
  highlighted_ = -1;
  Press(KeyCode::kTab);
  EXPECT_EQ(accepted.size(), 1u);
  EXPECT_FALSE(InputFocused());
  EXPECT_FALSE(open_);
}

TEST_F(TokenSearchTest, UnifiedEscapeRoutingAndTheFocusShortcut) {
  props_.Unified = true;
  int exits = 0;
  bool handler_takes_escape = false;
  props_.OnKey = [&](const SearchFieldKey& k) {
    return handler_takes_escape && k.Key == KeyCode::kEscape;
  };
  props_.OnExit = [&] { ++exits; };
  props_.FilterPanel = [&](const std::vector<SearchFieldToken>&) { host_.ui().Text("panel", "panel"); };
  Frames();
  ASSERT_NE(Find("search-unified"), nullptr);
  ASSERT_NE(Find("filter-btn"), nullptr);
  // Ctrl+F focuses the input and closes the filter panel.
  filter_open_ = true;
  Frames();
  ASSERT_NE(Find("panel"), nullptr);
  Press(KeyCode::kF, gui::kModCtrl);
  Frames();
  EXPECT_TRUE(InputFocused());
  EXPECT_FALSE(filter_open_);
  // The key handler comes first.
  handler_takes_escape = true;
  Press(KeyCode::kEscape);
  EXPECT_EQ(exits, 0);
  handler_takes_escape = false;
  // With the panel open only the panel closes (the panel is not a popover here: suggestions are
  // empty and the input is focused, so the panel shows).
  filter_open_ = true;
  Frames();
  host_.PressKey(KeyCode::kEscape);
  Frames();
  EXPECT_FALSE(filter_open_);
  EXPECT_EQ(exits, 0);
  Press(KeyCode::kEscape);
  EXPECT_EQ(exits, 1);
  // Without OnExit the key passes on.
  props_.OnExit = nullptr;
  Press(KeyCode::kEscape);
  EXPECT_EQ(exits, 1);
}

TEST_F(TokenSearchTest, FocusShortcutIsNotServedWhenExternalOrDisabled) {
  props_.Unified = true;
  for (int variant = 0; variant < 2; ++variant) {
    props_.ExternalShortcut = variant == 0;
    props_.Disabled = variant == 1;
    Frames();
    Press(KeyCode::kF, gui::kModCtrl);
    Frames();
    EXPECT_FALSE(InputFocused()) << variant;
  }
}

TEST_F(TokenSearchTest, FilterButtonTogglesThePanelAndClosesSuggestions) {
  props_.Unified = true;
  props_.FilterCount = 2;
  props_.FilterPanel = [&](const std::vector<SearchFieldToken>&) { host_.ui().Text("panel", "panel"); };
  Frames();
  ASSERT_NE(Find("fcnt"), nullptr);
  open_ = true;
  Click("filter-btn");
  EXPECT_TRUE(filter_open_);
  EXPECT_FALSE(open_);
  ASSERT_NE(Find("panel"), nullptr);
  Click("filter-btn");
  EXPECT_FALSE(filter_open_);
}

// The panel opened from its button (which took the focus from the input) stays open while the
// pointer crosses it to a chip, and the chip takes the click.
TEST_F(TokenSearchTest, ThePanelStaysOpenUnderThePointerAndItsChipTakesTheClick) {
  props_.Unified = true;
  int chip_clicks = 0;
  props_.FilterPanel = [&](const std::vector<SearchFieldToken>&) {
    gui::Ui& ui = host_.ui();
    gui::El chip = ui.Button("chip").Size(60, 26).KeepsFocus();
    if (chip.Clicked()) ++chip_clicks;
  };
  Frames();
  Click("filter-btn");
  ASSERT_TRUE(filter_open_);
  ASSERT_NE(Find("chip"), nullptr);
  EXPECT_FALSE(InputFocused());
  const gui::Point chip = host_.Center("chip");
  host_.MovePointer({chip.x + 20, chip.y - 10});
  Frames();
  host_.MovePointer(chip);
  Frames();
  EXPECT_TRUE(filter_open_);
  ASSERT_NE(Find("chip"), nullptr);
  Click("chip");
  EXPECT_EQ(chip_clicks, 1);
  EXPECT_TRUE(filter_open_);
}

TEST_F(TokenSearchTest, DisclosureFieldOpensFoldsAndReturnsFocus) {
  props_.Toolbar = true;
  Frames();
  ASSERT_NE(Find("search-disclosure"), nullptr);
  EXPECT_EQ(Find("search-disclosure")->geo.w, 32);
  Click("search-icon");
  EXPECT_TRUE(InputFocused());
  clock_.Advance(400);
  Frames();
  EXPECT_EQ(Find("search-disclosure")->geo.w, 460);
  Press(KeyCode::kEscape);
  Frames();
  EXPECT_FALSE(InputFocused());
  clock_.Advance(400);
  Frames();
  EXPECT_EQ(Find("search-disclosure")->geo.w, 32);
  // Ctrl+F on a closed field opens it and moves the focus into it.
  Press(KeyCode::kF, gui::kModCtrl);
  Frames(3);
  EXPECT_TRUE(InputFocused());
  // An active field stays open when it loses the focus.
  value_ = "abc";
  Frames();
  Click("elsewhere");
  clock_.Advance(400);
  Frames();
  EXPECT_EQ(Find("search-disclosure")->geo.w, 460);
}

TEST_F(TokenSearchTest, TokensRemoveAndPlaceholderGoesWithTheFirstToken) {
  props_.Tokens = {{.ID = "tag:work", .Field = "标签", .Value = "work", .Kind = TokenTag,
                    .RemoveLabel = "移除"}};
  Frames();
  ASSERT_NE(Find("token:tag:work"), nullptr);
  EXPECT_EQ(Find("hint"), nullptr);  // tokens make the field active
  Click("remove");
  EXPECT_EQ(removed_, "tag:work");
}

TEST(FitSearchTokens, FullCompactOrNone) {
  Kit kit = For(false);
  auto width = [](std::string_view t, float, int) { return float(t.size()) * 10; };
  std::vector<SearchFieldToken> tokens = {
      {.ID = "a", .Field = "from", .Value = "phone", .Kind = TokenSource, .RemoveLabel = "x"},
      {.ID = "b", .Field = "", .Value = "png", .Kind = TokenType}};
  // Full: (50 + 6 + 2) + (4 + 40) + 34 = 136; (30 + 8) + 18 = 56; total 192.
  // Compact: "@phone" 60 + 8 + 34 = 102; 56; total 158.
  struct Case {
    float available;
    size_t count;
    std::string first_value;
  } cases[] = {{192, 2, "phone"}, {191, 2, "@phone"}, {158, 2, "@phone"}, {157, 0, ""},
               {0, 0, ""}};
  for (const Case& c : cases) {
    std::vector<SearchFieldToken> got = FitSearchTokens(kit, tokens, c.available, 6, width);
    ASSERT_EQ(got.size(), c.count) << c.available;
    if (c.count) {
      EXPECT_EQ(got[0].Value, c.first_value) << c.available;
      EXPECT_EQ(got[0].Field.empty(), c.first_value[0] == '@') << c.available;
    }
  }
}

TEST(CollapsedTrigger, LitBadgeAndTooltip) {
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{{300, 200}, 1});
  Kit kit = For(false);
  std::string value;
  TokenSearchFieldProps p{.Unified = true, .Collapsed = true, .Label = "搜索",
                          .ShortcutHint = "Ctrl F", .Value = &value};
  int expanded = 0;
  p.OnExpand = [&] { ++expanded; };
  TokenSearchFieldResult r;
  host.SetView([&](gui::Ui& ui) { r = TokenSearchField(kit, ui, p); });
  host.Frame();
  auto find = [&](std::string_view k) {
    uint32_t i = host.LastTree().FindKey(k);
    return i == gui::kNoNode ? nullptr : &host.LastTree().at(i);
  };
  ASSERT_NE(find("search-trigger"), nullptr);
  EXPECT_EQ(find("search-trigger")->geo.w, 28);
  EXPECT_EQ(find("acnt"), nullptr);
  EXPECT_EQ(r.Picked, -1);
  host.Click(host.Center("search-trigger"));
  host.Frame();
  EXPECT_EQ(expanded, 1);
  value = "abc";
  p.FilterCount = 2;
  host.MovePointer({290, 190});
  host.Frame();
  ASSERT_NE(find("acnt"), nullptr);
  EXPECT_EQ(host.LastTree().Text(host.LastTree().at(find("acnt")->first_child)), "3");
  EXPECT_EQ(find("search-trigger")->background,
            vadorir::AlphaScaled(kit.Color("accent-500"), 0.12f));
  value.clear();
  p.FilterCount = 0;
  p.Tokens = {{.ID = "x", .Value = "x"}};
  host.Frame();
  EXPECT_EQ(find("acnt"), nullptr);  // lit without a badge
  EXPECT_EQ(find("search-trigger")->layout.padding.left, 7);  // the lit look
}

}  // namespace
}  // namespace zuvi::desktopkit
