#include "base/text.h"

#include <gtest/gtest.h>

namespace zuvi::base {
namespace {

TEST(QuoteTest, EscapesLikeMessagesPrintTexts) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"hello world", R"("hello world")"},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"\xff", R"("\xff")"},                         // invalid byte
      {"a\xc3", R"("a\xc3")"},                       // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},                 // overlong '/'
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // printable non-ASCII stays
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji U+1F600
      {"e\xcc\x81", "\"e\xcc\x81\""},                // combining acute accent
      {"\xe2\x80\xa8", R"("\u2028")"},               // line separator
      {"\xef\xbb\xbf"
       "x",
       R"("\ufeffx")"},                         // byte order mark
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space is not printable
      {"\xc2\x85", R"("\u0085")"},              // C1 control
      {"\xe3\x80\x80", R"("\u3000")"},          // ideographic space
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},     // a real U+FFFD is printable
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // unassigned noncharacter
      {"\xe4\xb8\xad\xe6\x96\x87", "\"\xe4\xb8\xad\xe6\x96\x87\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(TrimSpaceTest, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xe3\x80\x80"
       "a\xe3\x80\x80"
       "b\xc2\xa0\xe2\x80\xa8",
       "a\xe3\x80\x80"
       "b"},
      {"\xc2\x85"
       "x\xe2\x80\xa9",
       "x"},
      {"\xe2\x80\x8b"
       "x",
       "\xe2\x80\x8b"
       "x"},               // zero-width space is not White_Space
      {" \xff ", "\xff"},  // invalid bytes stop trimming
      {" \t\xe3\x80\x80 ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << Quote(c.in);
}

TEST(DecodeRuneTest, RejectsMalformedSequences) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t size;
  } cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", kMaxRune, 4},
      {"\xef\xbf\xbd", kRuneError, 3},  // the genuine replacement character
      {"\xc0\x80", kRuneError, 1},      // overlong NUL
      {"\xc1\xbf", kRuneError, 1},      // overlong
      {"\xe0\x80\xaf", kRuneError, 1},  // overlong
      {"\xf0\x80\x80\xaf", kRuneError, 1},
      {"\xed\xa0\x80", kRuneError, 1},      // high surrogate
      {"\xed\xbf\xbf", kRuneError, 1},      // low surrogate
      {"\xed\x9f\xbf", 0xD7FF, 3},          // just below the surrogates
      {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xf5\x80\x80\x80", kRuneError, 1},
      {"\xe2\x82", kRuneError, 1},  // truncated
      {"\xf0\x9f\x98", kRuneError, 1},
      {"\x80", kRuneError, 1},      // lone continuation
      {"\xc3\x28", kRuneError, 1},  // bad continuation
  };
  for (const Case& c : cases) {
    DecodedRune d = DecodeRune(c.in);
    EXPECT_EQ(uint32_t{d.rune}, uint32_t{c.rune}) << Quote(c.in);
    EXPECT_EQ(d.size, c.size) << Quote(c.in);
  }
}

TEST(DecodeRuneTest, LastRuneAndCountsAgree) {
  EXPECT_EQ(uint32_t{DecodeLastRune("a\xe2\x82\xac").rune}, 0x20ACu);
  EXPECT_EQ(DecodeLastRune("a\xe2\x82\xac").size, 3u);
  EXPECT_EQ(DecodeLastRune("\xe2\x82").size, 1u);
  EXPECT_EQ(uint32_t{DecodeLastRune("\xe2\x82").rune}, uint32_t{kRuneError});
  EXPECT_EQ(RuneCount("a\xff\xc3\xa9\xf0\x9f\x98\x80"), 4u);
  EXPECT_TRUE(ValidUTF8("caf\xc3\xa9 \xf0\x9f\x98\x80"));
  EXPECT_FALSE(ValidUTF8("caf\xc3"));
  EXPECT_FALSE(ValidUTF8("\xed\xa0\x80"));
  EXPECT_EQ(ReplaceInvalidUTF8("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(ReplaceInvalidUTF8("a\xff"
                               "b\xc3"),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");

  std::string seen;
  for (auto [r, offset, size] : Runes("a\xff\xc3\xa9"))
    seen += std::to_string(r) + "@" + std::to_string(offset) + "/" + std::to_string(size) + " ";
  EXPECT_EQ(seen, "97@0/1 65533@1/1 233@2/2 ");
}

// Each byte that starts no valid sequence becomes one U+FFFD, whatever follows it; valid runs
// between them, an encoded U+FFFD among them, stay as they are.
TEST(ReplaceInvalidUTF8Test, EachByteThatStartsNoSequenceBecomesOneReplacement) {
  const std::string r = "\xef\xbf\xbd";
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {
           Case{"\x80x", r + "x"},                   // a continuation byte alone
           Case{"\xc0\xaf", r + r},                  // an overlong lead and its follower
           Case{"\xf5\x80\x80\x80", r + r + r + r},  // past U+10FFFF
           Case{"ok\xe2\x82", "ok" + r + r},         // a sequence cut at the end
           Case{"\xed\xa0\x80", r + r + r},          // a surrogate
           Case{"\xf0\x9f\x98\x80\xff", "\xf0\x9f\x98\x80" + r},
           Case{r + "\xfe" + r, r + r + r},
           Case{std::string(5, '\xff'), r + r + r + r + r},
       }) {
    EXPECT_EQ(ReplaceInvalidUTF8(c.in), c.out) << Quote(c.in);
  }
}

TEST(EncodeRuneTest, RoundTripsAndReplacesInvalidRunes) {
  for (char32_t r : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                     char32_t{0xFFFF}, char32_t{0x10000}, kMaxRune}) {
    std::string s = EncodeRune(r);
    DecodedRune d = DecodeRune(s);
    EXPECT_EQ(uint32_t{d.rune}, uint32_t{r});
    EXPECT_EQ(d.size, s.size());
  }
  EXPECT_EQ(EncodeRune(0xD800), "\xef\xbf\xbd");
  EXPECT_EQ(EncodeRune(0x110000), "\xef\xbf\xbd");
}

TEST(ClassifyTest, ControlAndSpace) {
  for (char32_t r : {0x00u, 0x1Fu, 0x7Fu, 0x85u, 0x9Fu}) EXPECT_TRUE(IsControl(r)) << uint32_t{r};
  for (char32_t r : {0x20u, 0x7Eu, 0xA0u, 0x2028u}) EXPECT_FALSE(IsControl(r)) << uint32_t{r};
  EXPECT_TRUE(
      ContainsControl("a\x01"
                      "b"));
  EXPECT_TRUE(ContainsControl("a\xc2\x9f"));
  EXPECT_FALSE(ContainsControl("a\x9f"));  // an invalid byte, not U+009F
  for (char32_t r : {0x09u, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2028u, 0x3000u})
    EXPECT_TRUE(IsSpace(r));
  for (char32_t r : {0x200Bu, 0xFEFFu, 0x41u}) EXPECT_FALSE(IsSpace(r));
}

// Letters and digits of scripts that space their words belong to a word; punctuation, spaces,
// ideographs, kana and Thai do not.
TEST(ClassifyTest, WordRunes) {
  // a, Z, 7, _, é, Ж, α, 한, combining acute, Arabic-Indic 3
  for (char32_t r : {0x61u, 0x5Au, 0x37u, 0x5Fu, 0xE9u, 0x416u, 0x3B1u, 0xD55Cu, 0x301u, 0x663u})
    EXPECT_TRUE(IsWordRune(r)) << uint32_t{r};
  // space, '"', '/', '.', '}', U+3000, 中, あ, ア, small ッ, Thai ก, '，', emoji, an invalid rune
  for (char32_t r : {0x20u, 0x22u, 0x2Fu, 0x2Eu, 0x7Du, 0x3000u, 0x4E2Du, 0x3042u, 0x30A2u, 0x30C3u,
                     0xE01u, 0xFF0Cu, 0x1F600u, 0xD800u})
    EXPECT_FALSE(IsWordRune(r)) << uint32_t{r};
}

TEST(NormalizeTest, KnownAnswers) {
  EXPECT_EQ(NFC("A\xcc\x8a"), "\xc3\x85");            // A + ring above -> Å
  EXPECT_EQ(NFC("\xe2\x84\xab"), "\xc3\x85");         // Ångström sign -> Å
  EXPECT_EQ(NFC("\xef\xac\x81"), "\xef\xac\x81");     // NFC keeps the ligature
  EXPECT_EQ(NFKC("\xef\xac\x81"), "fi");              // ﬁ
  EXPECT_EQ(NFKC("\xef\xbc\xa1\xe2\x91\xa0"), "A1");  // full-width A, circled 1
  EXPECT_EQ(NFC("plain ascii"), "plain ascii");
  EXPECT_EQ(CaseFold("Stra\xc3\x9f"
                     "e"),
            "strasse");
  EXPECT_EQ(CaseFold("\xce\xa3\xce\x91\xce\xa3"), "\xcf\x83\xce\xb1\xcf\x83");  // ΣΑΣ -> σασ
  EXPECT_EQ(CaseFold("HeLLo"), "hello");
  EXPECT_EQ(CaseFold(NFC("A\xcc\x8a")), "\xc3\xa5");
  // Ill-formed bytes pass through untouched, so validation stays the caller's choice.
  EXPECT_EQ(NFC("A\xcc\x8a\xff"), "\xc3\x85\xff");
  EXPECT_EQ(CaseFold("A\xed\xa0\x80"), "a\xed\xa0\x80");
}

TEST(FoldTest, EqualFoldAndAscii) {
  EXPECT_TRUE(EqualFold("Go", "GO"));
  EXPECT_TRUE(EqualFold("k", "\xe2\x84\xaa"));  // Kelvin sign
  EXPECT_TRUE(EqualFold("\xce\xa3", "\xcf\x83"));
  EXPECT_FALSE(EqualFold("a", "ab"));
  EXPECT_FALSE(EqualFold("a", "b"));
  EXPECT_EQ(AsciiLower("ABC-\xc3\x89z"), "abc-\xc3\x89z");
  EXPECT_EQ(AsciiUpper("abc-\xc3\xa9Z"), "ABC-\xc3\xa9Z");
  EXPECT_TRUE(EqualFoldAscii("Content-Type", "content-type"));
  EXPECT_FALSE(EqualFoldAscii("\xc3\x89", "\xc3\xa9"));
}

}  // namespace
}  // namespace zuvi::base
