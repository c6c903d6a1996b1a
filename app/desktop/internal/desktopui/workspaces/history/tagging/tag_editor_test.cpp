#include "app/desktop/internal/desktopui/workspaces/history/tagging/tag_editor.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "app/desktop/internal/desktopui/workspaces/history/tagging/test_util.h"

namespace zuvi::desktopui::tagging {
namespace {

using desktopkit::SearchFieldKey;
using desktopkit::SearchSuggestion;
using testing::Carrying;
using testing::Use;
using testing::UserTag;

std::vector<std::string> IDs(const std::vector<SearchSuggestion>& s) {
  std::vector<std::string> out;
  for (const SearchSuggestion& x : s) out.push_back(x.Create ? "+" + x.ID : x.ID);
  return out;
}

// A hand-built catalogue: built-in tags first, then user tags with counts from the loaded page.
class SuggestionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    v.live = std::make_unique<LiveState>();
    history::InstallHistoryCommands(v);
    v.live->history_rows.tags = BuiltinTags();
    for (const char* t : {"work", "improve", "project", "home", "alpha", "beta", "gamma", "delta"})
      v.live->history_rows.tags.push_back(UserTag(t));
    Use(v, "improve", 5);
    Use(v, "project", 1);
    Use(v, "home", 3);
    Use(v, "alpha", 2);
    entry = Carrying("e1", {"work", "builtin:text"});
  }
  std::vector<std::string> For(std::string query) {
    history::State(v).tag_editor.query = std::move(query);
    return IDs(TagSuggestions(v, entry));
  }
  ViewState v;
  Entry entry;
};

TEST_F(SuggestionTest, OrderAndLimits) {
  struct Case {
    const char* name;
    const char* query;
    std::vector<std::string> want;
  } cases[] = {
      {"empty: six most used user tags the entry lacks, no create",
       "",
       {"improve", "home", "alpha", "project", "beta", "gamma"}},
      {"a prefix match first, even when used less", "pro", {"+pro", "project", "improve"}},
      {"no match: create, then three most used", "zzz", {"+zzz", "improve", "home", "alpha"}},
      {"surrounding space is dropped; case is ignored", "  HOME ", {"home"}},
      {"the entry's own tag names an existing tag", "work", {"improve", "home", "alpha"}},
      {"favourite is never created", "favorite", {"improve", "home", "alpha"}},
      {"built-in IDs are never created", "builtin:code", {"improve", "home", "alpha"}},
      {"a built-in label names a tag", "文本", {"improve", "home", "alpha"}},
      {"prefix first, then by use, then catalogue order",
       "a",
       {"+a", "alpha", "beta", "gamma", "delta"}},
  };
  for (const Case& c : cases) EXPECT_EQ(For(c.query), c.want) << c.name;
}

// Text that cannot become a tag of the entry says why; text that can says nothing.
TEST_F(SuggestionTest, TextThatCannotBeAddedSaysWhy) {
  struct Case {
    const char* language;
    std::string query;
    std::string want;
  } cases[] = {
      {"en", "Link", "#Link is added automatically and cannot be added by hand."},
      {"en", "link", "#Link is added automatically and cannot be added by hand."},
      {"zh-CN", "链接", "#链接 由系统自动添加，不能手动添加。"},
      {"zh-CN", "builtin:code", "#代码 由系统自动添加，不能手动添加。"},
      {"zh-CN", "favorite", "#favorite 由系统自动添加，不能手动添加。"},
      {"zh-CN", " work ", "这条历史已有 #work。"},
      {"en", std::string(65, 'x'), "A tag name has at most 64 characters."},
      {"zh-CN", "home", ""},
      {"zh-CN", "travel", ""},
      {"zh-CN", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    v.language = c.language;
    history::State(v).tag_editor.query = c.query;
    EXPECT_EQ(TagRefusal(v, entry), c.want);
  }
}

TEST_F(SuggestionTest, LabelsAndLanguage) {
  std::vector<SearchSuggestion> s =
      (history::State(v).tag_editor.query = "pro", TagSuggestions(v, entry));
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].Label, "新建 #pro");
  EXPECT_TRUE(s[0].Swatch.empty());
  EXPECT_EQ(s[1].Label, "#project");
  EXPECT_EQ(s[1].Detail, "1 项");
  EXPECT_EQ(s[1].Swatch, "gray");
  v.language = "en";
  EXPECT_EQ(For("text")[0], "improve") << "the English label of a built-in tag";
  EXPECT_EQ(For("Text")[0], "improve");
  EXPECT_EQ(For("文本")[0], "+文本") << "the Chinese key is not a label in English";
  EXPECT_EQ(TagSuggestions(v, entry)[0].Label, "Create #文本");
}

TEST_F(SuggestionTest, CreateLengthCountsCodePoints) {
  std::string at_limit, over;
  for (int i = 0; i < 64; ++i) at_limit += "标";
  over = at_limit + "x";
  EXPECT_EQ(For(at_limit).front(), "+" + at_limit);
  EXPECT_NE(For(over).front(), "+" + over);
}

TEST_F(SuggestionTest, KeysMoveTheHighlightAndCycleTheColour) {
  OpenEditor(v, "e1");
  history::State(v).tag_editor.query = "zzz";
  std::vector<SearchSuggestion> s = TagSuggestions(v, entry);
  ASSERT_EQ(s.size(), 4u);
  TagEditorState& ed = history::State(v).tag_editor;
  auto key = [&](gui::KeyCode k, uint8_t mods = gui::kModNone) {
    return EditorKey(v, entry, s, SearchFieldKey{.Key = k, .Mods = mods});
  };
  EXPECT_EQ(ed.color, "orange");
  EXPECT_TRUE(key(gui::KeyCode::kTab));
  EXPECT_EQ(ed.color, "blue");
  EXPECT_TRUE(key(gui::KeyCode::kTab, gui::kModShift));
  EXPECT_TRUE(key(gui::KeyCode::kTab, gui::kModShift));
  EXPECT_EQ(ed.color, "gray") << "Shift+Tab wraps back from the first colour";
  EXPECT_TRUE(key(gui::KeyCode::kTab));
  EXPECT_EQ(ed.color, "orange") << "Tab wraps forward from the last";
  EXPECT_TRUE(key(gui::KeyCode::kUp));
  EXPECT_EQ(ed.highlight, 3) << "Up on the first row wraps to the last";
  EXPECT_FALSE(key(gui::KeyCode::kTab)) << "Tab on an existing tag moves the focus on";
  EXPECT_EQ(ed.color, "orange");
  EXPECT_TRUE(key(gui::KeyCode::kDown));
  EXPECT_EQ(ed.highlight, 0);
  EXPECT_TRUE(EditorKey(v, entry, {}, SearchFieldKey{.Key = gui::KeyCode::kDown}))
      << "handled without suggestions";
  EXPECT_FALSE(key(gui::KeyCode::kA));
  EXPECT_TRUE(key(gui::KeyCode::kEscape));
  EXPECT_FALSE(history::State(v).tag_editor_open);
  EXPECT_EQ(ed.query, "zzz") << "the text stays until the next opening";
}

// ---- picking against the scripted service ----

class PickTest : public testing::LoadedFixture {
 protected:
  void SetUp() override {
    api::HistoryItem a = desktopui::testing::TextItem("a");
    a.tags = {"favorite", "old"};
    a.revision = 7;
    StartLoaded({a, desktopui::testing::TextItem("b")}, {"old", "work"});
    SelectEntry(v(), "a");
    OpenEditor(v(), "a");
  }
  const Entry& A() { return *Current(v()); }
  SearchSuggestion Existing(std::string id) { return SearchSuggestion{.ID = std::move(id)}; }
  SearchSuggestion Create(std::string id) {
    return SearchSuggestion{.ID = std::move(id), .Create = true};
  }
};

TEST_F(PickTest, ExistingTagKeepsTheFavouriteAndCloses) {
  ASSERT_EQ(A().tags, std::vector<std::string>{"old"});
  PickTag(v(), A(), "orange", Existing("work"));
  EXPECT_FALSE(history::State(v()).tag_editor_open);
  ASSERT_TRUE(PumpIdle());
  ASSERT_EQ(fake->updated_tags().size(), 1u);
  EXPECT_EQ(fake->updated_tags()[0], (std::vector<std::string>{"old", "work", "favorite"}));
  EXPECT_EQ(fake->calls("SaveConfig"), 0);
}

TEST_F(PickTest, RefusedPicksLeaveTheEditorOpen) {
  Entry copy = A();
  PickTag(v(), copy, "orange", Existing("old"));
  PickTag(v(), copy, "orange", Existing("favorite"));
  PickTag(v(), copy, "orange", Create("favorite"));
  SelectEntry(v(), "b");
  history::State(v()).tag_editor_open = true;
  PickTag(v(), copy, "orange", Existing("work"));
  EXPECT_TRUE(history::State(v()).tag_editor_open);
  EXPECT_FALSE(live().busy);
  EXPECT_EQ(fake->calls("UpdateHistory"), 0);
}

TEST_F(PickTest, PicksWhileAMutationRunsAreIgnored) {
  fake->Hold("UpdateHistory");
  PickTag(v(), A(), "orange", Existing("work"));
  ASSERT_TRUE(fake->WaitHeld("UpdateHistory"));
  OpenEditor(v(), "a");
  PickTag(v(), A(), "orange", Create("travel"));
  EXPECT_TRUE(history::State(v()).tag_editor_open) << "a refused pick leaves the editor open";
  fake->Release("UpdateHistory");
  ASSERT_TRUE(PumpIdle());
  EXPECT_EQ(fake->calls("UpdateHistory"), 1);
  EXPECT_EQ(fake->calls("SaveConfig"), 0);
}

TEST_F(PickTest, CreateSavesTheColourThenTagsTheItem) {
  PickTag(v(), A(), "purple", Create("travel"));
  EXPECT_FALSE(history::State(v()).tag_editor_open);
  ASSERT_TRUE(PumpIdle());
  std::vector<std::string> log = fake->log();
  auto save = std::find(log.begin(), log.end(), "save r1");
  auto update = std::find(log.begin(), log.end(), "update a");
  ASSERT_NE(save, log.end());
  ASSERT_NE(update, log.end());
  EXPECT_LT(save, update) << "the colour is saved before the item is tagged";
  ASSERT_EQ(fake->saved_toml().size(), 1u);
  EXPECT_NE(fake->saved_toml()[0].find(TagColorKey("travel") + " = \"purple\""), std::string::npos)
      << fake->saved_toml()[0];
  EXPECT_EQ(fake->updated_tags().back(), (std::vector<std::string>{"old", "travel", "favorite"}));
  // The revision the service answered is in force at once: a second save right away is made
  // under it, not under the stale one.
  EXPECT_EQ(live().config.revision, "r1+");
  SelectEntry(v(), "b");
  OpenEditor(v(), "b");
  PickTag(v(), *Current(v()), "blue", Create("later"));
  ASSERT_TRUE(PumpIdle());
  EXPECT_NE(std::find(fake->log().begin(), fake->log().end(), "save r1+"), fake->log().end());
}

TEST_F(PickTest, CreateOverwritesAnExistingColourEntry) {
  config::Config cfg = live().config.config;
  cfg.desktop.tag_colors[TagColorKey("travel")] = "green";
  live().config.config = cfg;
  PickTag(v(), A(), "orange", Create("travel"));
  ASSERT_TRUE(PumpIdle());
  ASSERT_EQ(fake->saved_toml().size(), 1u);
  EXPECT_NE(fake->saved_toml()[0].find("\"orange\""), std::string::npos);
  EXPECT_EQ(fake->saved_toml()[0].find("\"green\""), std::string::npos);
}

TEST_F(PickTest, ApplyErrorOrSaveFailureSendsNoPatch) {
  api::ConfigState failing = live().config;
  failing.apply_error = "plugin refused";
  fake->SetConfig(failing);
  PickTag(v(), A(), "orange", Create("travel"));
  ASSERT_TRUE(PumpIdle());
  EXPECT_EQ(fake->calls("UpdateHistory"), 0);
  EXPECT_EQ(live().message, "设置已保存，但未能生效。请检查设置后重试。");

  failing.apply_error.clear();
  fake->SetConfig(failing);
  fake->Fail("SaveConfig", api::NewError("changed", "conflict", 409));
  OpenEditor(v(), "a");
  PickTag(v(), A(), "orange", Create("travel2"));
  ASSERT_TRUE(PumpIdle());
  EXPECT_EQ(fake->calls("UpdateHistory"), 0);
  EXPECT_EQ(live().message, "数据已变化。请刷新后重试。");
}

TEST_F(PickTest, CreateWithoutTheServiceRecordSendsNothing) {
  live().items.erase("a");
  PickTag(v(), A(), "orange", Create("travel"));
  EXPECT_TRUE(history::State(v()).tag_editor_open);
  EXPECT_FALSE(live().busy);
  PickTag(v(), A(), "orange", Existing("work"));
  EXPECT_FALSE(history::State(v()).tag_editor_open) << "an existing tag closes the editor anyway";
  EXPECT_FALSE(live().busy);
  EXPECT_EQ(fake->calls("SaveConfig"), 0);
}

// ---- the row on a headless window ----

class DetailTagsTest : public testing::LoadedFixture {
 protected:
  void SetUp() override {
    api::HistoryItem a = desktopui::testing::TextItem("a");
    a.tags = {"old", "old", "builtin:text"};
    StartLoaded({a, desktopui::testing::TextItem("b")}, {"old", "work", "project"});
    SelectEntry(v(), "a");
    host.SetView([this](gui::Ui& ui) {
      ui.Root().Background(kit.WorkspaceCanvas()).Padding(16).Children([&] {
        if (const Entry* e = Current(v())) {
          Entry shown = *e;
          DetailTags(kit, ui, v(), shown);
        }
      });
    });
  }
  void Frames(int n = 2) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(16);
      host.Frame();
    }
  }
  desktopkit::Kit kit = desktopkit::For(false);
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{520, 320}, 1}};
};

TEST_F(DetailTagsTest, ChipsAndRemoval) {
  Frames();
  EXPECT_TRUE(host.Bounds("tag:old"));
  EXPECT_TRUE(host.Bounds("tag:builtin:text"));
  EXPECT_TRUE(host.Bounds("add"));
  gui::AccessibleTree tree = host.Accessibility();
  EXPECT_TRUE(tree.FindNamed(gui::Role::kButton, "移除 #old")) << "a user tag can be removed";
  EXPECT_FALSE(tree.FindNamed(gui::Role::kButton, "移除 #文本")) << "a built-in tag cannot";
  host.Click(testing::CenterOfNamed(host, gui::Role::kButton, "移除 #old"));
  Frames(1);
  ASSERT_TRUE(PumpIdle());
  ASSERT_EQ(fake->updated_tags().size(), 1u);
  EXPECT_EQ(fake->updated_tags()[0], std::vector<std::string>{"builtin:text"})
      << "every occurrence goes";
}

TEST_F(DetailTagsTest, EditorKeysOnTheWindow) {
  Frames();
  host.Click(host.Center("add"));
  Frames();
  ASSERT_TRUE(history::State(v()).tag_editor_open);
  EXPECT_EQ(history::State(v()).tag_editor.owner, "a");
  host.TypeText("trip");
  Frames();
  EXPECT_EQ(history::State(v()).tag_editor.query, "trip");
  EXPECT_EQ(history::State(v()).tag_editor.highlight, 0);
  host.PressKey(gui::KeyCode::kTab);
  Frames();
  EXPECT_EQ(history::State(v()).tag_editor.color, "blue");
  host.PressKey(gui::KeyCode::kTab, gui::kModShift);
  host.PressKey(gui::KeyCode::kTab, gui::kModShift);
  Frames();
  EXPECT_EQ(history::State(v()).tag_editor.color, "gray");
  testing::LoadedFixture::Screenshot(host, "tag-editor-light");
  kit = desktopkit::For(true);
  Frames();
  testing::LoadedFixture::Screenshot(host, "tag-editor-dark");
  kit = desktopkit::For(false);
  host.PressKey(gui::KeyCode::kDown);
  Frames();
  EXPECT_EQ(history::State(v()).tag_editor.highlight, 1);
  host.PressKey(gui::KeyCode::kUp);
  host.PressKey(gui::KeyCode::kEnter);
  Frames();
  EXPECT_FALSE(history::State(v()).tag_editor_open);
  ASSERT_TRUE(PumpIdle());
  EXPECT_EQ(fake->calls("SaveConfig"), 1);
  ASSERT_EQ(fake->updated_tags().size(), 1u);
  EXPECT_EQ(fake->updated_tags()[0],
            (std::vector<std::string>{"old", "old", "builtin:text", "trip"}));
  EXPECT_NE(fake->saved_toml()[0].find("\"gray\""), std::string::npos);
}

TEST_F(DetailTagsTest, EscapeAndAnotherEntryClose) {
  Frames();
  host.Click(host.Center("add"));
  Frames();
  host.TypeText("x");
  Frames();
  host.PressKey(gui::KeyCode::kEscape);
  Frames();
  EXPECT_FALSE(history::State(v()).tag_editor_open);
  host.Click(host.Center("add"));
  Frames();
  EXPECT_EQ(history::State(v()).tag_editor.query, "") << "a new opening starts empty";
  host.TypeText("y");
  Frames();
  SelectEntry(v(), "b");
  Frames();
  EXPECT_FALSE(history::State(v()).tag_editor_open);
  EXPECT_EQ(history::State(v()).tag_editor.query, "") << "another entry resets the editor";
}

TEST_F(DetailTagsTest, KeyboardCommandOpensForTheSelection) {
  history::State(v()).tag_editor_open = true;  // as the window's command sets it
  Frames();
  EXPECT_TRUE(history::State(v()).tag_editor_open);
  EXPECT_EQ(history::State(v()).tag_editor.owner, "a");
  EXPECT_EQ(history::State(v()).tag_editor.color, "orange");
}

}  // namespace
}  // namespace zuvi::desktopui::tagging
