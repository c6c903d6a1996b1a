#include "app/desktop/internal/desktopkit/search_field.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit {
namespace {

using gui::Color;
using gui::KeyCode;

class SearchPiecesTest : public ::testing::Test {
 protected:
  SearchPiecesTest() {
    host_.SetView([&](gui::Ui& ui) {
      ui.Root().Padding(20).Gap(10).Children([&] {
        view_(ui);
        ui.Button("elsewhere").Size(40, 40);
      });
    });
  }
  void Frames(int n = 2) {
    for (int i = 0; i < n; ++i) {
      clock_.Advance(16);
      host_.Frame();
    }
  }
  const gui::Node* Find(std::string_view key) {
    uint32_t i = host_.LastTree().FindKey(key);
    return i == gui::kNoNode ? nullptr : &host_.LastTree().at(i);
  }
  // The n-th child of the element with the key.
  const gui::Node* Child(std::string_view key, int n) {
    const gui::Tree& t = host_.LastTree();
    uint32_t i = t.FindKey(key);
    if (i == gui::kNoNode) return nullptr;
    for (i = t.at(i).first_child; i != gui::kNoNode && n > 0; --n) i = t.at(i).next_sibling;
    return i == gui::kNoNode ? nullptr : &t.at(i);
  }
  void ClickNode(const gui::Node* n) {
    ASSERT_NE(n, nullptr);
    host_.Click({n->geo.window.x + n->geo.window.w / 2, n->geo.window.y + n->geo.window.h / 2});
    Frames();
  }
  void Click(std::string_view key) {
    host_.Click(host_.Center(key));
    Frames();
  }
  std::vector<gui::Shadow> ShadowsOf(std::string_view key) {
    const gui::Node* n = Find(key);
    if (n == nullptr) return {};
    auto s = host_.LastTree().Shadows(*n);
    return {s.begin(), s.end()};
  }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{800, 600}, 1}};
  Kit kit_ = For(false);
  std::function<void(gui::Ui&)> view_ = [](gui::Ui&) {};
};

TEST_F(SearchPiecesTest, SearchFieldHintRingEscapeAndDisabledLook) {
  std::string value;
  bool disabled = false;
  FieldResult r;
  bool escaped = false;
  view_ = [&](gui::Ui& ui) {
    r = SearchField(kit_, ui, "搜索", &value, "搜索插件", "⌘K", disabled);
    escaped |= r.Escaped;
  };
  Frames();
  ASSERT_NE(Find("hint"), nullptr);
  EXPECT_NE(Find("glyph"), nullptr);
  Click("input");
  ASSERT_TRUE(r.Input.Focused());
  std::vector<gui::Shadow> ring = ShadowsOf("search-field");
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0].color, FldPal(kit_).focus);
  EXPECT_EQ(ring[0].spread, 2);
  host_.TypeText("a");
  Frames(1);
  EXPECT_TRUE(r.Changed);
  Frames(1);
  EXPECT_EQ(value, "a");
  EXPECT_EQ(Find("hint"), nullptr);  // gone with the first character
  host_.PressKey(KeyCode::kEscape);
  Frames();
  EXPECT_TRUE(escaped);

  disabled = true;
  value.clear();
  Frames();
  EXPECT_EQ(Find("search-field")->background, kit_.Color("input-disabled-background"));
  EXPECT_TRUE(ShadowsOf("search-field").empty());
}

TEST_F(SearchPiecesTest, TokenChipColoursPaddingAndRemoveButton) {
  struct Case {
    const char* name;
    std::string field, remove;
    bool has_field, has_remove;
    float end_padding;
  } cases[] = {
      {"field and remove button", "标签", "移除", true, true, 3},
      {"value only", "", "", false, false, 9},
  };
  for (const Case& c : cases) {
    bool removed = false;
    view_ = [&](gui::Ui& ui) {
      removed |= SearchToken(kit_, ui, c.field, "本周", TokenTime, c.remove).second;
    };
    Frames();
    const gui::Node* chip = Find("chip");
    ASSERT_NE(chip, nullptr) << c.name;
    EXPECT_EQ(chip->background, Color::Rgb(0xFEF3C7)) << c.name;
    EXPECT_EQ(chip->text.color, Color::Rgb(0xB45309)) << c.name;
    EXPECT_EQ(chip->layout.padding.right, c.end_padding) << c.name;
    EXPECT_EQ(chip->layout.padding.left, 9) << c.name;
    EXPECT_EQ(Find("field") != nullptr, c.has_field) << c.name;
    EXPECT_EQ(host_.LastTree().at(host_.LastTree().FindKey("value")).text.weight, 600) << c.name;
    ASSERT_EQ(Find("remove") != nullptr, c.has_remove) << c.name;
    if (!c.has_remove) continue;
    host_.MovePointer(host_.Center("remove"));
    Frames();
    EXPECT_EQ(Find("remove")->background, Color::Rgba(0xB4530929)) << c.name;  // alpha 41
    Click("remove");
    EXPECT_TRUE(removed) << c.name;
  }
}

TEST_F(SearchPiecesTest, ALongTokenValueIsCutToItsRowAndShownWhole) {
  const std::string value = "一个非常非常长的标签名字，远远超过可用的宽度 and then some more";
  view_ = [&](gui::Ui& ui) {
    ui.Row("room").Width(120).Children([&] { SearchToken(kit_, ui, "标签", value, TokenTag, ""); });
  };
  Frames();
  EXPECT_LE(Find("chip")->geo.w, 120);
  host_.MovePointer(host_.Center("value"));
  Frames();
  clock_.Advance(700);
  Frames();
  // The value is drawn twice: cut in the chip and whole in its tooltip.
  int drawn = 0;
  const gui::Tree& t = host_.LastTree();
  for (uint32_t i = 0; i < t.size(); ++i) drawn += t.Text(t.at(i)) == value;
  EXPECT_EQ(drawn, 2);
}

class SuggestionsTest : public SearchPiecesTest {
 protected:
  SuggestionsTest() {
    view_ = [&](gui::Ui& ui) {
      ui.Column("popup").Width(300).Children([&] {
        int got = FldSuggestions(kit_, ui, items_,
                                 SuggestOptions{.label = "标签",
                                                .footer = footer_,
                                                .feedback = feedback_,
                                                .swatches = swatches_,
                                                .query = query_,
                                                .highlighted = &highlighted_,
                                                .create = create_ ? &colors_ : nullptr,
                                                .enterHint = true});
        if (got >= 0) picked_ = got;
      });
    };
  }
  // Row i of the list (headers and pickers are keyed apart).
  const gui::Node* Row(int i) {
    const gui::Tree& t = host_.LastTree();
    uint32_t list = t.FindKey("list");
    for (uint32_t c = t.at(list).first_child; c != gui::kNoNode; c = t.at(c).next_sibling) {
      if (t.at(c).kind == gui::NodeKind::kBox && (t.at(c).flags & gui::kFlagClickable) && i-- == 0) {
        return &t.at(c);
      }
    }
    return nullptr;
  }
  gui::Point Centre(const gui::Node* n) {
    return {n->geo.window.x + n->geo.window.w / 2, n->geo.window.y + n->geo.window.h / 2};
  }
  std::vector<SearchSuggestion> items_;
  std::string footer_, feedback_, query_;
  bool swatches_ = false;
  bool create_ = false;
  std::string colour_ = "blue";
  ComboFieldCreateColor colors_{"颜色", {"blue", "green", "orange", "purple"}, &colour_};
  int highlighted_ = -1;
  int picked_ = -1;
};

TEST_F(SuggestionsTest, HeadersComeOnlyFromNonEmptyGroups) {
  items_ = {{.Label = "a", .Group = "标签"}, {.Label = "b"}, {.Label = "c", .Group = "标签"},
            {.Label = "d", .Group = "标签"}};
  feedback_ = "没有匹配";
  footer_ = "↑↓ 选择";
  Frames();
  EXPECT_NE(Find("group:0"), nullptr);
  EXPECT_EQ(Find("group:1"), nullptr);
  EXPECT_NE(Find("group:2"), nullptr);
  EXPECT_NE(Find("group:3"), nullptr);  // the same group again draws its header again
  EXPECT_NE(Find("feedback"), nullptr);
  EXPECT_NE(Find("footer"), nullptr);
}

TEST_F(SuggestionsTest, ThePointerHighlightsOnceAndTheKeyboardMovesItAway) {
  for (const char* l : {"a", "b", "c", "d"}) items_.push_back({.Label = l});
  Frames();
  host_.MovePointer(Centre(Row(1)));
  Frames();
  EXPECT_EQ(highlighted_, 1);
  host_.MovePointer(Centre(Row(2)));
  Frames();
  EXPECT_EQ(highlighted_, 2);
  EXPECT_EQ(Row(2)->background, FldPal(kit_).hover);
  highlighted_ = 1;  // the caller's key handler moved it up
  Frames();
  EXPECT_EQ(highlighted_, 1);  // the resting pointer does not take it back
  EXPECT_EQ(Row(1)->background, FldPal(kit_).hover);
  EXPECT_EQ(Row(2)->background, Color{});
}

TEST_F(SuggestionsTest, RowContentsCheckMarksMutedRowsAndTheCreateLabel) {
  swatches_ = true;
  query_ = "旅行";
  items_ = {{.Swatch = "green", .Label = "工作", .Detail = "12", .Selected = true},
            {.Label = "旧", .Muted = true},
            {.Label = "新建 #旅行", .Create = true},
            {.Label = "Create tag", .Create = true}};
  Frames();
  // A selected row ends with the check mark, after its detail.
  const gui::Tree& t = host_.LastTree();
  uint32_t check = t.FindKey("check");
  ASSERT_NE(check, gui::kNoNode);
  uint32_t before = t.at(t.at(check).parent).first_child;
  std::vector<std::string> keys;
  for (uint32_t c = before; c != gui::kNoNode; c = t.at(c).next_sibling) {
    keys.emplace_back(t.Key(t.at(c)));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"dot", "label", "space", "detail", "check"}));
  EXPECT_EQ(Row(1)->opacity, 0.5f);
  host_.Click(Centre(Row(1)));
  Frames();
  EXPECT_EQ(picked_, 1);  // muted rows still report their index
  // The create row splits the "#"-prefixed query off the verb; one that does not end with it is
  // one plain text.
  ASSERT_NE(Find("create-label"), nullptr);
  EXPECT_EQ(t.Text(*Find("verb")), "新建 ");
  EXPECT_EQ(Find("verb")->text.weight, 400);
  EXPECT_EQ(t.Text(*Find("name")), "#旅行");
  EXPECT_EQ(Find("name")->text.weight, 600);
  EXPECT_NE(Find("ret"), nullptr);
  query_ = "别的";
  Frames();
  EXPECT_EQ(Find("create-label"), nullptr);
}

TEST_F(SuggestionsTest, TheColourPickerFollowsCreateRowsAndWritesTheChoice) {
  swatches_ = true;
  items_ = {{.Label = "工作"}, {.Label = "新建", .Create = true}};
  Frames();
  EXPECT_EQ(Find("colors"), nullptr);  // no create-colour record
  create_ = true;
  colors_.Value = nullptr;
  Frames();
  EXPECT_EQ(Find("colors"), nullptr);  // a record without a value pointer
  colors_.Value = &colour_;
  Frames();
  ASSERT_NE(Find("colors"), nullptr);
  const gui::Node* third = Child("colors", 3);  // after the caption
  ClickNode(third);
  EXPECT_EQ(colour_, "orange");
  third = Child("colors", 3);
  EXPECT_EQ(third->border_width, 2);
  EXPECT_EQ(third->border_color, FldPal(kit_).fg);
  EXPECT_EQ(Child("colors", 1)->border_width, 0);
  EXPECT_EQ(picked_, -1);  // the picker picks no row
}

class ComboTest : public SearchPiecesTest {
 protected:
  ComboTest() {
    props_.Label = "添加标签";
    props_.Prefix = "#";
    props_.Value = &value_;
    props_.Highlighted = &highlighted_;
    props_.Footer = "↑↓ 选择 · ↩ 添加 · ⇥ 颜色 · esc 关闭";
    props_.OnKey = [&](const SearchFieldKey& k) {
      keys_.push_back(k);
      return false;
    };
    view_ = [&](gui::Ui& ui) {
      ui.Row("holder").Width(width_).Children([&] { r_ = ComboField(kit_, ui, props_); });
      r_.Element.Grow(1);
      blurred_ += r_.Blurred;
      if (r_.Picked >= 0) picked_ = r_.Picked;
    };
  }
  ComboFieldProps props_;
  ComboFieldResult r_;
  std::string value_;
  int highlighted_ = -1;
  float width_ = 180;
  int blurred_ = 0;
  int picked_ = -1;
  std::vector<SearchFieldKey> keys_;
};

TEST_F(ComboTest, PopupFollowsFocusAndSuggestionsWithItsMinimumWidth) {
  Frames();
  EXPECT_EQ(host_.LastTree().Text(*Find("prefix")), "#");
  // The ring shows even without the focus.
  ASSERT_EQ(ShadowsOf("combo-field").size(), 1u);
  Click("input");
  ASSERT_TRUE(r_.Input.Focused());
  EXPECT_EQ(Find("combo-popover"), nullptr);  // no suggestions: no popup
  Click("elsewhere");
  EXPECT_EQ(blurred_, 1);
  Frames();
  EXPECT_EQ(blurred_, 1);  // reported once

  props_.Suggestions = {{.Swatch = "blue", .Label = "工作"}, {.Swatch = "green", .Label = "旅行"}};
  props_.Footer.clear();  // narrower than the popup's minimum width
  struct Case {
    float field, popup;
  } cases[] = {{180, 220}, {300, 300}};
  for (const Case& c : cases) {
    width_ = c.field;
    Click("input");
    Frames();
    ASSERT_NE(Find("combo-popover"), nullptr) << c.field;
    EXPECT_EQ(Find("combo-popover")->geo.w, c.popup) << c.field;
    EXPECT_NE(Find("dot"), nullptr);  // swatch rows
  }
}

TEST_F(ComboTest, APickKeepsTheFocusAndKeysReachTheHandlerFirst) {
  props_.Suggestions = {{.Swatch = "blue", .Label = "工作"}, {.Swatch = "green", .Label = "旅行"}};
  Frames();
  Click("input");
  Frames();
  ASSERT_TRUE(r_.Input.Focused());
  ASSERT_NE(Find("combo-popover"), nullptr);
  EXPECT_NE(Find("footer"), nullptr);
  const gui::Tree& t = host_.LastTree();
  uint32_t list = t.FindKey("list");
  ASSERT_NE(list, gui::kNoNode);
  uint32_t second = t.at(t.at(list).first_child).next_sibling;
  gui::Rect b = t.at(second).geo.window;
  host_.Click({b.x + b.w / 2, b.y + b.h / 2});
  Frames(1);
  EXPECT_EQ(picked_, 1);
  EXPECT_TRUE(r_.Input.Focused());
  EXPECT_EQ(blurred_, 0);
  host_.PressKey(KeyCode::kDown);
  Frames();
  ASSERT_FALSE(keys_.empty());
  EXPECT_EQ(keys_.back().Key, KeyCode::kDown);
  EXPECT_TRUE(keys_.back().Text.empty());
  EXPECT_EQ(keys_.back().Start, 0);
  // Escape goes to the open popup, which hands it on.
  host_.PressKey(KeyCode::kEscape);
  Frames();
  EXPECT_EQ(keys_.back().Key, KeyCode::kEscape);
}

TEST_F(ComboTest, TabReachesTheHandlerAndMovesOnOnlyWhenLeftUnhandled) {
  props_.Suggestions = {{.Swatch = "blue", .Label = "工作"}};
  props_.OnKey = [&](const SearchFieldKey& k) {
    keys_.push_back(k);
    return k.Key == KeyCode::kTab && !(k.Mods & gui::kModShift);  // Tab: next colour
  };
  Frames();
  Click("input");
  host_.PressKey(KeyCode::kTab);
  Frames();
  ASSERT_EQ(keys_.size(), 1u);
  EXPECT_EQ(keys_[0].Key, KeyCode::kTab);
  EXPECT_TRUE(r_.Input.Focused());
  EXPECT_EQ(blurred_, 0);
  host_.PressKey(KeyCode::kTab, gui::kModShift);
  Frames();
  ASSERT_EQ(keys_.size(), 2u);
  EXPECT_EQ(keys_[1].Mods, gui::kModShift);
  EXPECT_FALSE(r_.Input.Focused());
  EXPECT_EQ(blurred_, 1);
}

}  // namespace
}  // namespace zuvi::desktopkit
