#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "internal/luavm/pm/pm.h"
#include "internal/luavm/pm/test_util.h"

namespace zuvi::luavm::pm {
namespace {

struct Case {
  std::string pattern;
  std::string subject;
  std::string want;
};

void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(RenderMatches(c.pattern, c.subject), c.want)
        << "pattern \"" << c.pattern << "\" subject \"" << c.subject << "\"";
  }
}

// Where the behaviour is plain Lua, the expectations are those of the reference interpreter
// iterating string.find in the same non-overlapping way.
TEST(FindTest, MatchesLikeLuaPatterns) {
  ExpectCases({
      {"a", "banana", "1-2 3-4 5-6"},
      {"an", "banana", "1-3 3-5"},
      {"a*", "baaac", "0-0 1-4 4-4 5-5"},
      {"a+", "baaac", "1-4"},
      {"a-b", "aaab", "0-4"},
      {"a?b", "ab b cb", "0-2 3-4 6-7"},
      {".-b", "aabab", "0-3 3-5"},
      {"a.-$", "abc", "0-3"},
      {"%w-$", "ab", "0-2 2-2"},
      {".", "ab", "0-1 1-2"},
      {"%.", "a.b", "1-2"},
      {"%d+", "x12y345", "1-3 4-7"},
      {"%a+", "one two", "0-3 4-7"},
      {"%x+", "ffGa0", "0-2 3-5"},
      {"%u%l", "aBcD", "1-3"},
      {"%W+", "ab, cd", "2-4"},
      {"%S+", " a b ", "1-2 3-4"},
      {"%z", "a", ""},
      {"[%s%p]+", "a, b", "1-3"},
      {"[^%d]+", "12ab34", "2-4"},
      {"[a-z]+", "AbcD", "1-3"},
      {"[%]]", "]", "0-1"},
      {"[]]", "a]b", "1-2"},
      {"[^]]", "]x", "1-2"},
      {"[a-]", "b-a", "1-2 2-3"},
      {"(%w+)=(%w+)", "key=val, k2=v2", "0-7=key=val 9-14=k2=v2"},
      {"(a(b)c)", "abc", "0-3=abc=b"},
      {"((a)(b))", "ab", "0-2=ab=a=b"},
      {"(h)(e)(l)(l)(o)", "hello", "0-5=h=e=l=l=o"},
      {"^(.-)%s*$", "ab  ", "0-4=ab"},
      {"()a()", "xa", "1-2@2@3"},
      {"()", "ab", "0-0@1 1-1@2 2-2@3"},
      {"(a)%1", "aab aa", "0-2=a 4-6=a"},
      {"%bxy", "xxyy", "0-4"},
      {"%b''", "'a'b'", "0-3"},
      {"%b()", "f(a(b)c) (d", "1-8"},
      {"^a", "aab", "0-1"},
      {"a$", "aa", "1-2"},
      {"a$b", "a$b", "0-3"},
      {"(a$)", "a$", "0-2=a$"},
      {"$", "abc", "3-3"},
      {"^$", "", "0-0"},
      {"*a", "*a", "0-2"},
      {"a**", "aa**", "0-3 3-4"},
      {"(a)*", "a*", "0-2=a"},
      {"[%b]", "b", "0-1"},
  });
}

// Where this matcher deliberately differs from the reference interpreter.
TEST(FindTest, OwnRulesForEscapesRangesAndIncompleteElements) {
  ExpectCases({
      {"%f", "fx", "0-1"},  // no frontier: %f is the byte f
      {"%fx", "afx", "1-3"},
      {"[%a-z]", "az-", ""},              // a range from a class matches nothing
      {"[a-c-e]", "abcde-", ""},          // a range whose start is a range matches nothing
      {"[a--c]", "abc-", "0-1 1-2 2-3"},  // several "-" make one range
      {"%", "abc%", ""},                  // a trailing "%" never matches
      {"x%", "x%", ""},
      {"%bx", "x", ""},  // an incomplete %b never matches
      {"%b", "", ""},
      {"()%1", "ab", "0-0@1 1-1@2 2-2@3"},  // a position capture refers to the empty text
      {"^a", "^a", ""},                     // "^" anchors every search, gmatch-style ones too
      {"a^", "a^", "0-2"},                  // elsewhere it is a byte
      {"(^a)", "^a", "0-2=^a"},
  });
}

TEST(FindTest, EmptyPatternMatchesEveryPositionFromOffset) {
  EXPECT_EQ(RenderMatches("", "abc"), "0-0 1-1 2-2 3-3");
  EXPECT_EQ(RenderMatches("", "abc", 2), "2-2 3-3");
  EXPECT_EQ(RenderMatches("", "abc", 3), "3-3");
  EXPECT_EQ(RenderMatches("", "abc", 4), "");
  EXPECT_EQ(RenderMatches("", ""), "0-0");
}

TEST(FindTest, AnchorTriesOnlyTheOffset) {
  EXPECT_EQ(RenderMatches("^a", "xxa", 2), "2-3");
  EXPECT_EQ(RenderMatches("^a", "xxba", 2), "");
  EXPECT_EQ(RenderMatches("^a*", "aab", 0), "0-2");
  EXPECT_EQ(RenderMatches("^", "ab", 1), "1-1");
}

TEST(FindTest, LimitBoundsTheMatchesCollected) {
  EXPECT_EQ(RenderMatches("a", "aaa", 0, 0), "");
  EXPECT_EQ(RenderMatches("a", "aaa", 0, 1), "0-1");
  EXPECT_EQ(RenderMatches("a", "aaa", 0, 2), "0-1 1-2");
  EXPECT_EQ(RenderMatches("a", "aaa", 1, -5), "1-2 2-3");
}

TEST(FindTest, MatchesNeverOverlapAndEndMayBeEmpty) {
  // After "aa" ends at 2 the search resumes at 2, where x* matches empty.
  EXPECT_EQ(RenderMatches("a*", "aab"), "0-2 2-2 3-3");
  EXPECT_EQ(RenderMatches("x*", ""), "0-0");
}

TEST(FindTest, SlotsFollowTheirEncoding) {
  auto matches = Find("(b)()", "abc", 0, -1, {});
  ASSERT_TRUE(matches);
  ASSERT_EQ(matches->size(), 1u);
  const MatchData& m = (*matches)[0];
  ASSERT_EQ(m.CaptureLength(), 6u);
  const std::vector<uint32_t> raw(m.captures().begin(), m.captures().end());
  // whole match 1..2, capture 1 at 1..2, position capture 3 in both slots with flag 1
  EXPECT_EQ(raw, (std::vector<uint32_t>{2, 4, 2, 4, 7, 7}));
  EXPECT_FALSE(m.IsPosCapture(0));
  EXPECT_FALSE(m.IsPosCapture(3));
  EXPECT_TRUE(m.IsPosCapture(4));
  EXPECT_EQ(m.Capture(5), 3u);
}

TEST(FindTest, BackReferences) {
  ExpectCases({
      {"(a)%1", "a", ""},
      {"(%w+) %1", "ab ab abc", "0-5=ab"},
      {"(.)(.)%2%1", "xabbay", "1-5=a=b"},
      {"(a*)%1$", "aaaa", "0-4=aa 4-4="},
      {"(a)%1", "xyz", ""},  // the reference is never reached
  });
}

TEST(FindTest, MatchingErrorsHaveNoPosition) {
  ExpectCases({
      {"(a)%2", "a", "ERR invalid capture index"},
      {"(a)%2", "bbb", ""},  // without an a the reference is never reached
      // A reference to a capture still open at that point.
      {"(a(b)%1)", "abab", "ERR invalid capture index"},
  });
  auto matches = Find("(a)%2", "xa", 0, -1, {});
  ASSERT_FALSE(matches);
  const Error* detail = matches.error().As<Error>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Pos, kPosNone);
  EXPECT_EQ(detail->Message, "invalid capture index");
}

TEST(FindTest, BalanceWithNestingAndEqualDelimiters) {
  ExpectCases({
      {"%b()", "((a)(b))x", "0-8"},
      {"%b()", "(()", "1-3"},
      {"%b()", ")(", ""},
      {"%b||", "|a|b|c|", "0-3 4-7"},
      {"x%b()y", "x(a)y x()z", "0-5"},
      {"%b()+", "()+", "0-3"},  // a quantifier after %b is a literal
  });
}

TEST(FindTest, HighBytesBelongToNoLetterClass) {
  const std::string subject =
      "\xC3\xA9"
      "a\x80";
  EXPECT_EQ(RenderMatches("%a", subject), "2-3");
  EXPECT_EQ(RenderMatches("%A+", subject), "0-2 3-4");
  EXPECT_EQ(RenderMatches("[\x80-\xFF]+", subject), "0-2 3-4");
  EXPECT_EQ(RenderMatches(".", std::string(1, '\0')), "0-1");
  EXPECT_EQ(RenderMatches("%z", std::string("a\0b", 3)), "1-2");
  EXPECT_EQ(RenderMatches(std::string("a\0", 2), std::string("ba\0", 3)), "1-3");
}

// A compiled pattern finds what Find over its text finds, whatever start positions it passes over.
TEST(FindTest, CompiledPatternFindsTheSameMatches) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a", "banana"},
      {"%d+", "x12y345"},
      {"a?b", "ab b cb"},
      {"a*", "baaac"},
      {"", "abc"},
      {"^a", "aab"},
      {"^b", "aab"},
      {"%b()", "x(a(b))y()"},
      {"(%a+)=(%d)", "k=1 zz=2 =3"},
      {"()a", "cab"},
      {"(a)%1", "xaa aab"},
      {"[%s,]+", "a, b  ,c"},
      {"x-$", "axx"},
      {"%d", ""},
      {".", "\xff\x00z"},
  };
  for (const auto& [pattern, subject] : cases) {
    SCOPED_TRACE("pattern \"" + pattern + "\" subject \"" + subject + "\"");
    auto compiled = Pattern::Compile(pattern);
    ASSERT_TRUE(compiled) << compiled.error().message();
    for (std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
      auto want = Find(pattern, subject, offset, -1, {});
      auto got = Find(**compiled, subject, offset, -1, {});
      ASSERT_TRUE(want && got);
      ASSERT_EQ(got->size(), want->size());
      for (std::size_t i = 0; i < want->size(); ++i) {
        EXPECT_EQ(
            std::vector<uint32_t>((*got)[i].captures().begin(), (*got)[i].captures().end()),
            std::vector<uint32_t>((*want)[i].captures().begin(), (*want)[i].captures().end()));
      }
      MatchData first;
      auto found = FindFirst(**compiled, subject, offset, {}, &first);
      ASSERT_TRUE(found);
      ASSERT_EQ(*found, !want->empty());
      if (*found) {
        EXPECT_EQ(first.CaptureLength(), (*want)[0].CaptureLength());
      }
    }
  }
  EXPECT_EQ(Pattern::Compile("(").error().message(), "unfinished capture at EOS");
}

// FindFirst reuses the match it is given: slots of an earlier, wider match do not linger.
TEST(FindTest, FindFirstOverwritesAnEarlierMatch) {
  auto wide = Pattern::Compile("(a)(b)(c)");
  auto narrow = Pattern::Compile("b");
  ASSERT_TRUE(wide && narrow);
  MatchData m;
  ASSERT_TRUE(*FindFirst(**wide, "abc", 0, {}, &m));
  EXPECT_EQ(m.CaptureLength(), 8u);
  ASSERT_TRUE(*FindFirst(**narrow, "abc", 0, {}, &m));
  EXPECT_EQ(m.CaptureLength(), 2u);
  EXPECT_EQ(m.Capture(0), 1u);
  EXPECT_EQ(m.Capture(1), 2u);
  EXPECT_FALSE(*FindFirst(**narrow, "abc", 2, {}, &m));
}

}  // namespace
}  // namespace zuvi::luavm::pm
