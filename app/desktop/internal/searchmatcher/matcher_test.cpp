#include "app/desktop/internal/searchmatcher/matcher.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/desktop/internal/searchmatcher/aliases.h"

namespace zuvi::searchmatcher {
namespace {

struct Candidate {
  std::string dimension;
  std::string value;
  std::string label;
  std::string alias;
};

const Candidate kTextType{"type", "text", "文本", "文本"};
const Candidate kFileType{"type", "file", "文件", "文件"};
const Candidate kFolderType{"type", "folder", "文件夹", "文件夹"};
const Candidate kFavorites{"favorite", "favorite", "收藏", "收藏"};
const Candidate kExternal{"source", "external", "外部渠道", "外部渠道"};
const Candidate kToday{"time", "today", "今天", "今天"};
const Candidate kLast7{"time", "last_7d", "Last 7 days", "最近 7 天"};
const Candidate kThisWeek{"time", "this_week", "This week", "本周"};
const Candidate kCodeTag{"tag", "builtin:code", "Code", "代码"};
const Candidate kPdf{"extension", ".PDF", "PDF", ""};

MatchRank Match(const Candidate& c, std::string_view text) {
  return MatchSearchCandidate(c.dimension, c.value, c.label, c.alias, text);
}

TEST(MatchSearchCandidateTest, RanksTheCasesOfTheScale) {
  struct Case {
    Candidate candidate;
    std::string text;
    MatchRank rank;
  };
  const MatchRank none;
  const Case cases[] = {
      // Nothing typed: everything matches.
      {kTextType, "", {10, true}},
      {kPdf, " \t ", {10, true}},
      // Equality with label, value or alias, whatever the case and accents.
      {{"tag", "u1", "cafe", ""}, "Café", {0, true}},
      {{"tag", "u1", "Café", ""}, "CAFE", {0, true}},
      {kCodeTag, "code", {0, true}},
      {{"tag", "builtin:code", "代码", ""}, "code", {0, true}},   // the value without "builtin:"
      {{"extension", ".PDF", "PDF 文档", ""}, "pdf", {0, true}},  // the value without its dot
      {kCodeTag, "代码", {0, true}},
      // Prefixes.
      {kPdf, "pd", {1, true}},  // no pinyin for a label without Han characters
      {{"tag", "u1", "Paris", "Ville"}, "par", {1, true}},
      {{"tag", "u1", "Paris", "Ville"}, "vil", {2, true}},
      {{"tag", "project-x", "Work", ""}, "proj", {2, true}},
      {kFavorites, "fav", {2, true}},  // value prefix and alias word
      // Alias words.
      {kTextType, "wb", {2, true}},
      {kExternal, "wb", {2, true}},
      {kToday, "jt", {2, true}},  // alias word, and the initials of 今天
      {kFileType, "wj", {2, true}},
      {kFolderType, "wj", {3, true}},  // "wjj" starts with it
      {kLast7, "week", {2, true}},
      {kThisWeek, "week", {2, true}},
      {{"type", "text", "Text", ""}, "tekisuto", {2, true}},
      {{"tag", "builtin:text", "Text", ""}, "tekisuto", none},    // the tag's row lacks it
      {{"type", "folder", "Folder", ""}, "フォルタ", {2, true}},  // voicing marks folded away
      {{"tag", "builtin:link", "Link", ""}, "lj", {2, true}},
      {{"tag", "link", "Link", ""}, "lj", none},  // rows are keyed by the unstripped value
      {{"tag", "builtin:code", "Code", ""}, "im", {6, true}},    // "daima" contains it
      {{"tag", "builtin:code", "Code", ""}, "i", none},          // never for a one-byte word
      {{"tag", "builtin:email", "Email", ""}, "箱", {6, true}},  // one character, three bytes
      // Pinyin of the label and of the alias.
      {{"tag", "u1", "文件夹", ""}, "wjj", {2, true}},
      {{"tag", "u1", "文件夹", ""}, "wenj", {4, true}},
      {{"tag", "u1", "文件夹", ""}, "jia", {6, true}},
      {{"tag", "u1", "Work", "工作"}, "gz", {2, true}},
      {{"tag", "u1", "PDF文件", ""}, "pdfwj", {2, true}},
      {{"tag", "u1", "银行卡", ""}, "yhk", {2, true}},
      {{"tag", "u1", "文件", ""}, "wen jian", none},
      {{"tag", "u1", "文件", ""}, "wen-jian", none},
      // Substrings.
      {{"tag", "u1", "Paris", ""}, "r", {5, true}},
      {{"tag", "u1", "Paris", ""}, "ari", {5, true}},
      {{"tag", "notes-2024", "Notes", ""}, "2024", {5, true}},
      {{"tag", "u1", "Notes", "Mémo"}, "emo", {5, true}},
      {{"tag", "u1", "Paris", ""}, "x", none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Match(c.candidate, c.text), c.rank)
        << c.candidate.dimension << ":" << c.candidate.value << " " << c.candidate.label << " / "
        << c.text;
  }
}

TEST(MatchSearchCandidateTest, PinyinQueriesAreLimitedToFortyEightBytes) {
  std::string label;
  std::string spelled;
  for (int i = 0; i < 10; ++i) {
    label += "长";
    spelled += "zhang";
  }
  const Candidate c{"tag", "u1", label, ""};
  EXPECT_EQ(Match(c, spelled.substr(0, 48)), (MatchRank{4, true}));
  EXPECT_EQ(Match(c, spelled.substr(0, 49)), MatchRank{});
}

TEST(IsExactCandidateCommitTest, NamesValueLabelOrAliasOnly) {
  struct Case {
    Candidate candidate;
    std::string text;
    bool exact;
  };
  const Case cases[] = {
      {kFavorites, "已收藏", true},
      {kFavorites, "收藏", true},
      {kFavorites, "Favorites", true},
      {kFavorites, " FAVORITE ", true},
      {kFavorites, "fav", false},                      // an alias word, not a name
      {kFavorites, "shoucang", false},                 // pinyin never names
      {{"tag", "u1", "Star", ""}, "favorite", false},  // only the favourites dimension
      {kCodeTag, "CODE", true},
      {kCodeTag, "builtin:code", false},
      {kCodeTag, "代码", true},
      {kCodeTag, "dm", false},
      {kCodeTag, "daima", false},
      {kPdf, "pdf", true},
      {kPdf, ".pdf", false},
      {{"tag", "u1", "Café", ""}, "cafe", true},
      {{"tag", "u1", "Café", ""}, "caf", false},
      {kTextType, "", false},
      {{"tag", "", "", ""}, "  ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsExactCandidateCommit(c.candidate.dimension, c.candidate.value, c.candidate.label,
                                     c.candidate.alias, c.text),
              c.exact)
        << c.candidate.label << " / " << c.text;
  }
}

TEST(SearchCandidateAliasesTest, HasTheTwentyNineRows) {
  const auto& rows = SearchCandidateAliases();
  ASSERT_EQ(rows.size(), 29u);
  std::set<std::string> keys;
  for (const CandidateAliasRow& row : rows) {
    EXPECT_TRUE(keys.insert(row.key).second) << row.key;
    EXPECT_FALSE(row.words.empty()) << row.key;
  }
  auto words = [&](std::string_view key) {
    for (const CandidateAliasRow& row : rows) {
      if (row.key == key) return row.words.size();
    }
    return size_t{0};
  };
  EXPECT_EQ(words("type:image"), 12u);
  EXPECT_EQ(words("tag:builtin:image"), 12u);
  EXPECT_EQ(words("tag:builtin:files"), 11u);
  EXPECT_EQ(words("tag:builtin:folder"), 13u);
  EXPECT_EQ(words("favorite:favorite"), 18u);
  EXPECT_EQ(words("tag:builtin:text"), 9u);
  EXPECT_EQ(FoldedCandidateAliases("time", "last_7d")[7], "最近 7 天");
  EXPECT_TRUE(FoldedCandidateAliases("tag", "code").empty());
}

}  // namespace
}  // namespace zuvi::searchmatcher
