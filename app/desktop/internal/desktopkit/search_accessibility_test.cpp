// The roles, names and states the kit's search fields, suggestion lists, quick look and loading
// indicators expose.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/accessibility_testing.h"
#include "app/desktop/internal/desktopkit/list_common.h"
#include "app/desktop/internal/desktopkit/loading.h"
#include "app/desktop/internal/desktopkit/preview.h"
#include "app/desktop/internal/desktopkit/search_field.h"
#include "app/desktop/internal/desktopkit/token_search.h"
#include "gui/image.h"

namespace zuvi::desktopkit {
namespace {

using accesstest::KitAccessibilityTest;
using accesstest::kSel;
using gui::Role;

constexpr uint16_t kOpen = gui::kStateExpanded | gui::kStateHasPopup;
constexpr uint16_t kBusy = gui::kStateBusy;

size_t CountRole(const gui::AccessibleTree& t, Role role) {
  size_t n = 0;
  for (const gui::AccessibleNode& a : t.nodes) n += a.role == role;
  return n;
}

class SearchAccessibilityTest : public KitAccessibilityTest {
 protected:
  gui::AccessibleTree ClickAndRead(std::string_view key) {
    host_.Click(host_.Center(key));
    return Settled();
  }
};

TEST_F(SearchAccessibilityTest, SearchFieldAndTokensAreNamed) {
  std::string value;
  gui::AccessibleTree t = Frame([&](gui::Ui& ui) {
    ui.Column().Width(420).Children([&] {
      SearchField(kit_, ui, "搜索历史", &value, "Search", "Ctrl+F", false);
      SearchToken(kit_, ui, "tag", "work", TokenTag, "Remove work");
      ui.NextKey("readonly");
      SearchToken(kit_, ui, "", "photos", TokenType, "");
    });
  });
  Check(t, {
               {"search-field", Role::kSearch, ""},
               {"input", Role::kTextField, "搜索历史"},
               {"remove", Role::kButton, "Remove work"},
               {"", Role::kStaticText, "work"},
               {"", Role::kStaticText, "photos"},
           });
  EXPECT_EQ(CountRole(t, Role::kButton), 1u) << t.Dump();  // a read-only chip has none
}

TEST_F(SearchAccessibilityTest, TokenSearchFieldIsAComboBoxWithAListBoxOfOptions) {
  std::string value;
  bool open = false;
  int highlighted = 1;
  TokenSearchFieldProps p{
      .Label = "Search history",
      .Placeholder = "Search",
      .ShortcutHint = "Ctrl+F",
      .Value = &value,
      .Feedback = "2 matches",
      .Tokens = {{.ID = "k",
                  .Field = "kind",
                  .Value = "image",
                  .Kind = TokenType,
                  .RemoveLabel = "Remove kind"}},
      .Suggestions = {{.ID = "t1", .Label = "work", .Group = "Tags", .Kind = TokenTag},
                      {.ID = "t2", .Label = "家", .Kind = TokenTag}},
      .Open = &open,
      .Highlighted = &highlighted,
      .ClearLabel = "Clear",
      .Loading = true};
  auto view = [&](gui::Ui& ui) {
    ui.Column().Width(600).Children([&] { TokenSearchField(kit_, ui, p); });
  };
  gui::AccessibleTree t = Frame(view);
  Check(t, {
               {"search-plain", Role::kSearch, "", kBusy, kBusy},
               {"input", Role::kComboBox, "Search history", kOpen, gui::kStateHasPopup},
               {"remove", Role::kButton, "Remove kind"},
               {"clear", Role::kButton, "Clear"},
           });
  EXPECT_EQ(t.FindKey("glyph-spin"), nullptr);
  t = ClickAndRead("input");
  Check(t, {
               {"input", Role::kComboBox, "Search history", kOpen, kOpen},
               {"feedback", Role::kStatus, "2 matches"},
               {"list", Role::kListBox, "Search history"},
               {"", Role::kOption, "work", kSel, 0},
               {"", Role::kOption, "家", kSel, kSel},
           });
}

TEST_F(SearchAccessibilityTest, ToolbarFormsNameTheirButtonsAndHideWhatIsFolded) {
  std::string value = "cat";
  bool filter_open = false;
  TokenSearchFieldProps unified{.Unified = true,
                                .Label = "Search",
                                .ShortcutHint = "Ctrl+F",
                                .Value = &value,
                                .FilterOpen = &filter_open,
                                .FilterCount = 2,
                                .FilterLabel = "筛选",
                                .FilterPanel = [](const std::vector<SearchFieldToken>&) {}};
  TokenSearchFieldProps disclosure{.Toolbar = true, .Label = "Find"};
  TokenSearchFieldProps collapsed{.Unified = true,
                                  .Collapsed = true,
                                  .Label = "Search",
                                  .ShortcutHint = "Ctrl+F",
                                  .Value = &value,
                                  .FilterCount = 1};
  gui::AccessibleTree t = Frame([&](gui::Ui& ui) {
    ui.Column().Width(800).Gap(8).Children([&] {
      TokenSearchField(kit_, ui, unified);
      TokenSearchField(kit_, ui, disclosure);
      TokenSearchField(kit_, ui, collapsed);
    });
  });
  Check(t, {
               {"search-unified", Role::kSearch, "", kBusy, 0},
               {"filter-btn", Role::kButton, "筛选", gui::kStateExpanded, 0},
               {"search-disclosure", Role::kSearch, ""},
               {"search-icon", Role::kButton, "Find", gui::kStateExpanded, 0},
               {"search-collapsed", Role::kSearch, ""},
               {"search-trigger", Role::kButton, "Search"},
           });
  // Count badges are decoration, and a folded disclosure field hides its input.
  EXPECT_EQ(t.FindKey("fcnt"), nullptr);
  EXPECT_EQ(t.FindKey("acnt"), nullptr);
  EXPECT_EQ(t.FindNamed(Role::kComboBox, "Find"), nullptr) << t.Dump();
  EXPECT_NE(t.FindNamed(Role::kComboBox, "Search"), nullptr);
  t = ClickAndRead("search-icon");
  Check(t, {{"search-icon", Role::kButton, "Find", gui::kStateExpanded, gui::kStateExpanded},
            {"", Role::kComboBox, "Find"}});
}

TEST_F(SearchAccessibilityTest, ComboFieldOffersOptionsAndAColourRadioGroup) {
  std::string value = "re", colour = "green";
  int highlighted = 0;
  ComboFieldCreateColor create{.Label = "颜色", .Colors = {"red", "green"}, .Value = &colour};
  ComboFieldProps p{.Label = "Add tag",
                    .Prefix = "#",
                    .Value = &value,
                    .Suggestions = {{.ID = "r", .Label = "read"},
                                    {.ID = "new", .Label = "新建 #re", .Create = true}},
                    .Highlighted = &highlighted,
                    .CreateColor = &create,
                    .AutoFocus = true};
  gui::AccessibleTree t = Frame(
      [&](gui::Ui& ui) { ui.Column().Width(400).Children([&] { ComboField(kit_, ui, p); }); });
  Check(t, {
               {"input", Role::kComboBox, "Add tag", kOpen, kOpen},
               {"list", Role::kListBox, "Add tag"},
               {"", Role::kOption, "read", kSel, kSel},
               {"", Role::kOption, "新建 #re", kSel, 0},
               {"colors", Role::kRadioGroup, "颜色"},
               {"red", Role::kRadio, "red", kSel, 0},
               {"green", Role::kRadio, "green", kSel, kSel},
           });
}

TEST_F(SearchAccessibilityTest, QuickLookIsANamedModalDialog) {
  static const uint8_t rgba[16] = {};
  bool open = true;
  QuickLookProps p{.Open = &open,
                   .Title = "photo.png",
                   .CloseLabel = "关闭",
                   .Image = *gui::Image::FromRgba(2, 2, rgba),
                   .ImageLabel = "A photo",
                   .PrevLabel = "Previous",
                   .NextLabel = "Next",
                   .ActionLabel = "Copy image"};
  gui::AccessibleTree t = Frame([&](gui::Ui& ui) { QuickLook(kit_, ui, p); });
  Check(t, {
               {"", Role::kDialog, "photo.png", gui::kStateModal, gui::kStateModal},
               {"close", Role::kButton, "关闭"},
               {"image", Role::kImage, "A photo"},
               {"Previous", Role::kButton, "Previous"},
               {"Next", Role::kButton, "Next"},
               {"primary", Role::kButton, "Copy image"},
           });
}

TEST_F(SearchAccessibilityTest, HighlightedTextIsOneTextAndLoadingIsDecoration) {
  const std::vector<std::string> terms = {"剪贴", "board"};
  const std::vector<std::pair<int, int>> ranges = {{0, 2}};
  gui::AccessibleTree t = Frame([&](gui::Ui& ui) {
    ui.Column().Width(400).Children([&] {
      HighlightedText(kit_, ui, "剪贴板 clipboard", terms, HighlightStyle{});
      HighlightedRanges(kit_, ui, "历史 history", ranges, HighlightStyle{});
      TopHairlineProgress(kit_, ui, true);
      ShimmerBox(kit_, ui, 4, "skel").Size(40, 40);
    });
  });
  Check(t, {{"", Role::kStaticText, "剪贴板 clipboard"}, {"", Role::kStaticText, "历史 history"}});
  EXPECT_EQ(CountRole(t, Role::kStaticText), 2u) << t.Dump();
  EXPECT_EQ(t.FindKey("desktopkit.hairline"), nullptr);
  EXPECT_EQ(t.FindKey("skel"), nullptr);
}

}  // namespace
}  // namespace zuvi::desktopkit
