#include "app/desktop/internal/desktopui/workspaces/history/search/model.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/conditions.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/field.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/test_util.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::search {
namespace {

using desktopkit::SearchFieldKey;
using desktopkit::SearchFieldToken;

class ModelTest : public testing::ViewFixture {
 protected:
  std::vector<std::string> OptionValues() {
    std::vector<std::string> out;
    for (const SearchCandidate& c : history::State(v).search.options) out.push_back(c.value);
    return out;
  }
  std::vector<std::string> TokenIDs() {
    std::vector<std::string> out;
    for (const SearchFieldToken& t : Tokens(v)) out.push_back(t.ID);
    return out;
  }
  bool Press(gui::KeyCode key, uint8_t mods = gui::kModNone) {
    const SearchBoxState& s = history::State(v).search;
    return Key(v, SearchFieldKey{
                      .Key = key, .Mods = mods, .Text = s.buffer, .Start = s.start, .End = s.end});
  }
  SearchBoxState& s() { return history::State(v).search; }
};

TEST_F(ModelTest, CandidatesOfTheWordUnderTheCursor) {
  Type("#");
  EXPECT_TRUE(s().open);
  EXPECT_EQ(s().highlight, 0);
  ASSERT_FALSE(s().options.empty());
  EXPECT_EQ(s().options.front().dimension, "favorite") << "a bare # lists favourites first";
  EXPECT_EQ(history::State(v).query, "") << "a word with suggestions does not filter yet";
  Type("abc #wo");
  EXPECT_EQ(OptionValues(), std::vector<std::string>{"work"});
  EXPECT_EQ(history::State(v).query, "abc");
  Type("#gz");
  ASSERT_FALSE(OptionValues().empty());
  EXPECT_EQ(OptionValues().front(), "工作") << "pinyin initials rank first";
  Type("#zzz");
  EXPECT_FALSE(s().open) << "no offer: the list closes";
  EXPECT_EQ(history::State(v).query, "#zzz") << "and the word is searched as text";
}

TEST_F(ModelTest, TypingAWordAndASpaceCommitsAnExactOffer) {
  Type("a #work b");
  EXPECT_EQ(history::State(v).tag, "work");
  EXPECT_EQ(s().buffer, "a  b") << "the white space around the word stays";
  EXPECT_EQ(s().start, 4) << "the cursor moves left by the word's length";
  EXPECT_TRUE(s().restore);
  EXPECT_EQ(history::State(v).query, "a  b");

  Type("#wor x");
  EXPECT_EQ(s().buffer, "#wor x") << "no exact offer: the word stays text";
  EXPECT_EQ(history::State(v).tag, "work") << "a selected tag stays selected";

  Type("#WORK /image on:today ext:md ");
  EXPECT_EQ(history::State(v).tag, "work") << "committing a selected tag does not toggle it off";
  EXPECT_EQ(history::State(v).kind, "图片");
  EXPECT_EQ(history::State(v).time_range, "today");
  EXPECT_EQ(s().extension, "") << "no extension is known to the catalogue";
  EXPECT_EQ(s().buffer, "   ext:md ");
}

TEST_F(ModelTest, AWordBeforeItsCandidateWasKnownCommitsWhenTheCatalogueArrives) {
  Type("#fresh x");
  EXPECT_EQ(s().buffer, "#fresh x");
  v.live->catalogue["tag"] = {HistorySearchCandidate{.value = "fresh", .label = "fresh"}};
  search::Change(v, s().start, s().end);
  EXPECT_EQ(history::State(v).tag, "fresh");
  EXPECT_EQ(s().buffer, " x");
}

// A paired device is a source before any of its copies is in the history (the catalogue lists
// only the sources of items): "@" offers it and its name with a space filters by it.
TEST_F(ModelTest, ThePairedDevicesAreSources) {
  v.live->roster.devices = {Device{.id = "local", .name = "desktop-a"},
                            Device{.id = "dev-b", .name = "desktop-b"}};
  v.live->catalogue["source"] = {HistorySearchCandidate{.value = "local", .label = "本机"}};
  Type("@");
  EXPECT_EQ(OptionValues(), (std::vector<std::string>{"local", "dev-b"}))
      << "each source once, the catalogue's first";
  EXPECT_EQ(FeedbackLine(v).find("没有匹配"), std::string::npos) << FeedbackLine(v);
  Type("@desk");
  EXPECT_EQ(OptionValues(), std::vector<std::string>{"dev-b"});
  EXPECT_TRUE(Press(gui::KeyCode::kEnter));
  EXPECT_EQ(history::State(v).source, "dev-b");
  EXPECT_EQ(s().buffer, "");
  search::Clear(v);
  Type("@desktop-b ");
  EXPECT_EQ(history::State(v).source, "dev-b") << "the name and a space commit it";
  EXPECT_EQ(history::State(v).query, "");
  EXPECT_EQ(TokenIDs(), std::vector<std::string>{"source"});
}

TEST_F(ModelTest, ApplyTogglesAndRemovesTheWord) {
  Type("x #wo");
  Apply(v, 0);
  EXPECT_EQ(history::State(v).tag, "work");
  EXPECT_EQ(s().buffer, "x ");
  EXPECT_FALSE(s().open);
  EXPECT_EQ(s().highlight, -1);
  EXPECT_EQ(s().start, 2);
  Type("x #wo");
  Apply(v, 0);
  EXPECT_EQ(history::State(v).tag, "") << "applying a selected tag removes it";
  Apply(v, 5);  // no options: ignored
  EXPECT_EQ(s().buffer, "x ");
}

TEST_F(ModelTest, TokensInOrder) {
  history::State(v).search.favorite = true;
  history::State(v).kind = "文本";
  history::State(v).tag = "work\x1fhome";
  history::State(v).source = "local";
  history::State(v).time_range = "last_7d";
  history::State(v).search.extension = "md";
  EXPECT_EQ(TokenIDs(),
            (std::vector<std::string>{"favorite", "type", "tag", "source", "time", "extension"}));
  std::vector<SearchFieldToken> t = Tokens(v);
  EXPECT_EQ(t[2].Value, "#work, #home");
  EXPECT_EQ(t[4].Value, "最近 7 天");
  EXPECT_EQ(t[5].Value, ".md");
  EXPECT_EQ(t[0].RemoveLabel, "移除收藏条件");
  v.language = "en";
  EXPECT_EQ(Tokens(v)[1].Value, "Text");
  EXPECT_EQ(Tokens(v)[1].RemoveLabel, "Remove " + Tr(v, "类型") + " filter");
  history::State(v).nav.Value = "pinned";
  EXPECT_EQ(TokenIDs().front(), "type") << "the favourites token hides under the pinned sidebar";
  history::State(v).time_range = "someday";
  EXPECT_EQ(TokenIDs().size(), 4u) << "a time without an offer has no token";
}

TEST_F(ModelTest, ClearResetsEverythingAndTheSidebar) {
  Type("text #wo");
  history::State(v).tag = "work";
  history::State(v).nav.Value = "tag:work";
  s().favorite = true;
  Clear(v);
  EXPECT_EQ(history::State(v).nav.Value, "all");
  EXPECT_EQ(ActiveFilterCount(v), 0);
  EXPECT_EQ(s().buffer, "");
  EXPECT_EQ(history::State(v).query, "");
  EXPECT_TRUE(s().restore);
  EXPECT_FALSE(s().open);
}

TEST_F(ModelTest, Keys) {
  // Escape: nothing to clear, not consumed; with a condition it clears.
  EXPECT_FALSE(Press(gui::KeyCode::kEscape));
  history::State(v).kind = "文本";
  EXPECT_TRUE(Press(gui::KeyCode::kEscape));
  EXPECT_EQ(history::State(v).kind, "");

  // Backspace removes the last token only in an empty field; the tag token holds all tags.
  history::State(v).kind = "文本";
  history::State(v).tag = "work\x1fhome";
  Type("x");
  EXPECT_FALSE(Press(gui::KeyCode::kBackspace));
  Type("");
  EXPECT_TRUE(Press(gui::KeyCode::kBackspace));
  EXPECT_EQ(history::State(v).tag, "");
  EXPECT_EQ(history::State(v).kind, "文本");

  // Arrows wrap; ArrowUp from nothing goes to the last offer.
  Type("/");
  const int n = static_cast<int>(s().options.size());
  ASSERT_EQ(n, 5);
  s().highlight = -1;
  EXPECT_TRUE(Press(gui::KeyCode::kUp));
  EXPECT_EQ(s().highlight, n - 1);
  EXPECT_TRUE(Press(gui::KeyCode::kDown));
  EXPECT_EQ(s().highlight, 0);
  EXPECT_TRUE(Press(gui::KeyCode::kUp));
  EXPECT_EQ(s().highlight, n - 1);

  // Shift+Tab is not ours; Tab applies the highlight.
  EXPECT_FALSE(Press(gui::KeyCode::kTab, gui::kModShift));
  EXPECT_TRUE(Press(gui::KeyCode::kTab));
  EXPECT_EQ(history::State(v).kind, "文件夹");
  EXPECT_EQ(s().buffer, "");

  // Enter without a highlight closes the list and keeps the text.
  Type("/te");
  s().highlight = -1;
  EXPECT_TRUE(Press(gui::KeyCode::kEnter));
  EXPECT_FALSE(s().open);
  EXPECT_EQ(s().buffer, "/te");
  EXPECT_EQ(history::State(v).query, "/te") << "with the list closed, the word is text";
  EXPECT_TRUE(Press(gui::KeyCode::kTab)) << "Tab takes the first offer without a highlight";
  EXPECT_EQ(history::State(v).kind, "文本");
  EXPECT_FALSE(Press(gui::KeyCode::kLeft));
}

TEST_F(ModelTest, FirstRefreshTakesTheQueryOver) {
  history::State(v).search = SearchBoxState{};
  history::State(v).query = "中文 text";
  Refresh(v);
  EXPECT_EQ(s().buffer, "中文 text");
  EXPECT_EQ(s().start, 7);
  EXPECT_EQ(s().end, 7);
  EXPECT_TRUE(s().initialized);
  history::State(v).query = "other";
  Refresh(v);
  EXPECT_EQ(history::State(v).query, "中文 text") << "the model owns the text from then on";
}

}  // namespace
}  // namespace zuvi::desktopui::search
