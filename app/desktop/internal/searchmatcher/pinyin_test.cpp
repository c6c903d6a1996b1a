#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/internal/searchmatcher/pinyin_match.h"
#include "app/desktop/internal/searchmatcher/pinyin_segments.h"

namespace zuvi::searchmatcher {
namespace {

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// 31 × 啊, "a", 啊: the Han character closes the run and adds its own segment at the 32nd step.
std::string ThirtyThreeSegmentLabel() { return Repeat("啊", 31) + "a啊"; }

TEST(PinyinSegmentsTest, SegmentsHanCharactersAndAsciiRuns) {
  struct Case {
    std::string label;
    PinyinSegmentList segments;
  };
  const Case cases[] = {
      {"文件", {{"wen"}, {"jian"}}},
      {"PDF文件", {{"pdf"}, {"wen"}, {"jian"}}},
      {"Ab1 c-d文", {{"ab1"}, {"c"}, {"d"}, {"wen"}}},
      {"长行", {{"zhang", "chang"}, {"xing", "hang", "heng"}}},
      {"文々件", {{"wen"}, {"jian"}}},  // a Han character without reading adds nothing
      {"々", {}},
      {"x々y", {{"x"}, {"y"}}},
      {"PDF", {}},  // no Han character: no segments at all
      {"ファイル", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*PinyinSegments(c.label), c.segments) << c.label;
  }
}

TEST(PinyinSegmentsTest, StopsAtThirtyTwoSegmentsOrOneMore) {
  EXPECT_EQ(PinyinSegments(Repeat("啊", 40))->size(), 32u);
  EXPECT_EQ(PinyinSegments(Repeat("啊", 32) + "abc")->size(), 32u);
  EXPECT_EQ(PinyinSegments(Repeat("啊", 31) + "abc")->size(), 32u);

  const auto segments = PinyinSegments(ThirtyThreeSegmentLabel());
  ASSERT_EQ(segments->size(), 33u);
  EXPECT_EQ((*segments)[31], PinyinSegment{"a"});
  EXPECT_EQ((*segments)[32], PinyinSegment{"a"});
}

TEST(PinyinSegmentsTest, CachesPerLabelAcrossThreads) {
  const auto first = PinyinSegments("缓存的标签");
  EXPECT_EQ(PinyinSegments("缓存的标签").get(), first.get());

  std::vector<std::string> labels;
  for (int i = 0; i < 50; ++i) labels.push_back("标签" + std::to_string(i) + "行");
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (const std::string& label : labels) {
          const auto segments = PinyinSegments(label);
          if (segments->size() != 4 || (*segments)[3].front() != "xing") ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(PinyinSegmentsTest, PreparedLabelsAreCachedAsTheyWouldBeSegmented) {
  // Labels no other test segments: the cache is process-wide.
  const std::vector<std::string> labels = {"预备文件", "Prep预备长行", "prepared", "预备文件",
                                           "预备々"};
  for (const std::string& label : labels) {
    EXPECT_EQ(PinyinSegmentsReady(label), label == "prepared") << label;
  }
  // The repeated label is segmented twice at most; the ASCII one needs nothing.
  const size_t prepared = PreparePinyinSegments(labels);
  EXPECT_GE(prepared, 3u);
  EXPECT_LE(prepared, 4u);
  for (const std::string& label : labels) EXPECT_TRUE(PinyinSegmentsReady(label)) << label;
  EXPECT_EQ(*PinyinSegments("预备文件"), (PinyinSegmentList{{"yu"}, {"bei"}, {"wen"}, {"jian"}}));
  EXPECT_EQ(PinyinSegments("Prep预备长行")->front(), PinyinSegment{"prep"});
  EXPECT_EQ(MatchPinyinSegments(*PinyinSegments("预备文件"), "ybw"), (MatchRank{4, true}));
  // Prepared again: nothing left to do, and the cached lists stay the ones handed out.
  const auto kept = PinyinSegments("预备文件");
  EXPECT_EQ(PreparePinyinSegments(labels), 0u);
  EXPECT_EQ(PinyinSegments("预备文件").get(), kept.get());
}

TEST(MatchPinyinSegmentsTest, RanksExactPrefixAndLaterPrefix) {
  struct Case {
    std::string label;
    std::string query;
    MatchRank rank;
  };
  const MatchRank none;
  const Case cases[] = {
      {"文件夹", "wj", {4, true}},   // prefix from the first syllable
      {"文件夹", "jia", {6, true}},  // prefix from a later syllable
      {"文件夹", "wjj", {2, true}},  // exact by initials
      {"文件夹", "wenjianjia", {2, true}},
      {"文件夹", "wenjianj", {2, true}},
      {"文件夹", "wjjia", {2, true}},
      {"文件夹", "wjia", {4, true}},  // "jia" stops inside 件
      {"文件夹", "wenji", {4, true}},
      {"文件夹", "jj", {6, true}},
      {"文件夹", "wjjx", none},
      {"文件夹", "xyz", none},
      {"文件夹", "", none},
      {"文件夹", "WJ", none},  // queries arrive folded; anything else is not pinyin
      {"文件夹", "w j", none},
      {"文件夹", "w-j", none},
      {"PDF文件", "pdfwj", {2, true}},  // the ASCII run is one segment
      {"PDF文件", "pwj", {2, true}},
      {"PDF文件", "pdwj", none},
      {"PDF", "pd", none},
      {"长城", "changcheng", {2, true}},
      {"长城", "zhangcheng", {2, true}},
      {"银行", "yinhang", {2, true}},
      {"银行", "yh", {2, true}},
      {"绿色", "lvse", {2, true}},
      {"绿色", "luse", {2, true}},
      {"地图", "ditu", {2, true}},
      {"地图", "detu", {2, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchPinyinSegments(*PinyinSegments(c.label), c.query), c.rank)
        << c.label << " / " << c.query;
  }
}

TEST(MatchPinyinSegmentsTest, QueryLimitIsFortyEightBytes) {
  // Ten five-letter syllables: a 48-byte prefix is still matched, a 49-byte one never.
  const PinyinSegmentList& segments = *PinyinSegments(Repeat("长", 10));
  const std::string all = Repeat("zhang", 10);
  EXPECT_EQ(MatchPinyinSegments(segments, all.substr(0, 48)), (MatchRank{4, true}));
  EXPECT_EQ(MatchPinyinSegments(segments, all.substr(0, 49)), MatchRank{});
  EXPECT_TRUE(MatchPinyinPrefix(segments, 0, all.substr(0, 49)));  // the test itself has no limit
  EXPECT_TRUE(MatchPinyinExact(segments, 0, all));
}

TEST(MatchPinyinSegmentsTest, ThirtyThreeOneLetterSegmentsAreFast) {
  const PinyinSegmentList& segments = *PinyinSegments(ThirtyThreeSegmentLabel());
  ASSERT_EQ(segments.size(), 33u);
  // Every branch ties here; without sharing the sub-results this would take 2^33 steps.
  EXPECT_EQ(MatchPinyinSegments(segments, std::string(48, 'a')), MatchRank{});
  EXPECT_EQ(MatchPinyinSegments(segments, std::string(33, 'a')), (MatchRank{2, true}));
  EXPECT_EQ(MatchPinyinSegments(segments, std::string(32, 'a')), (MatchRank{4, true}));
  EXPECT_FALSE(MatchPinyinExact(segments, 0, std::string(34, 'a')));
  EXPECT_FALSE(MatchPinyinPrefix(segments, 0, std::string(34, 'a')));
}

TEST(MatchPinyinTest, StartIndexAndEmptyQuery) {
  const PinyinSegmentList segments = {{"wen"}, {"jian"}};
  EXPECT_TRUE(MatchPinyinExact(segments, 2, ""));
  EXPECT_FALSE(MatchPinyinExact(segments, 1, ""));
  EXPECT_FALSE(MatchPinyinExact(segments, 3, ""));
  EXPECT_TRUE(MatchPinyinExact(segments, 1, "jian"));
  EXPECT_TRUE(MatchPinyinExact(segments, 1, "j"));
  EXPECT_FALSE(MatchPinyinExact(segments, 1, "ji"));  // neither whole nor the initial
  EXPECT_TRUE(MatchPinyinPrefix(segments, 1, "ji"));
  EXPECT_TRUE(MatchPinyinPrefix(segments, 5, ""));
  EXPECT_FALSE(MatchPinyinPrefix(segments, 2, "j"));
  EXPECT_FALSE(MatchPinyinExact(segments, 2, "j"));
  EXPECT_EQ(MatchPinyinSegments({}, "a"), MatchRank{});
}

// The two tests written as the plain recursion they are defined by.
bool ReferenceExact(const PinyinSegmentList& s, size_t i, std::string_view q) {
  if (q.empty()) return i == s.size();
  if (i >= s.size()) return false;
  for (const std::string& r : s[i]) {
    if (q.starts_with(r) && ReferenceExact(s, i + 1, q.substr(r.size()))) return true;
    if (q[0] == r[0] && ReferenceExact(s, i + 1, q.substr(1))) return true;
  }
  return false;
}

bool ReferencePrefix(const PinyinSegmentList& s, size_t i, std::string_view q) {
  if (q.empty()) return true;
  if (i >= s.size()) return false;
  for (const std::string& r : s[i]) {
    if (std::string_view(r).starts_with(q)) return true;
    if (q.starts_with(r) && ReferencePrefix(s, i + 1, q.substr(r.size()))) return true;
    if (q[0] == r[0] && ReferencePrefix(s, i + 1, q.substr(1))) return true;
  }
  return false;
}

TEST(MatchPinyinTest, AgreesWithThePlainRecursion) {
  const std::vector<std::string> readings = {"a", "b", "ab", "ba", "abc", "bca", "c", "aab"};
  std::mt19937 random(7);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  for (int round = 0; round < 3000; ++round) {
    PinyinSegmentList segments(pick(8));
    for (PinyinSegment& segment : segments) {
      for (size_t k = pick(3) + 1; k > 0; --k) segment.push_back(readings[pick(readings.size())]);
    }
    std::string query;
    for (size_t k = pick(13); k > 0; --k) query.push_back("abc"[pick(3)]);
    for (size_t i = 0; i <= segments.size() + 1; ++i) {
      ASSERT_EQ(MatchPinyinExact(segments, i, query), ReferenceExact(segments, i, query))
          << "round " << round << " index " << i << " query " << query;
      ASSERT_EQ(MatchPinyinPrefix(segments, i, query), ReferencePrefix(segments, i, query))
          << "round " << round << " index " << i << " query " << query;
    }
  }
}

}  // namespace
}  // namespace zuvi::searchmatcher
