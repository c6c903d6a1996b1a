#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "internal/luavm/pm/pm.h"
#include "internal/luavm/pm/program.h"
#include "internal/luavm/pm/test_util.h"

namespace zuvi::luavm::pm {
namespace {

TEST(CompileTest, SyntaxErrorsCarryTheScannerPosition) {
  struct Case {
    std::string pattern;
    std::string text;
    int pos;
  };
  const std::vector<Case> cases = {
      {"%0", "invalid capture index at 0", 0},
      {"ab%0", "invalid capture index at 2", 2},
      {")", "invalid ')' at 0", 0},
      {"ab)", "invalid ')' at 1", 1},
      {"(a))", "invalid ')' at 2", 2},
      {"(a", "unfinished capture at EOS", kPosEOS},
      {"((a)", "unfinished capture at EOS", kPosEOS},
      {"(", "unfinished capture at EOS", kPosEOS},
      {"[a", "unexpected EOS at 1", 1},
      {"[", "unexpected EOS at 0", 0},
      {"[^", "unexpected EOS at 1", 1},
      {"x[a-", "unexpected EOS at 3", 3},
      {"[%", "unexpected EOS at EOS", kPosEOS},
  };
  for (const Case& c : cases) {
    // The subject does not matter: syntax errors come before any matching.
    for (const std::string subject : {"", "a(b)c"}) {
      auto matches = Find(c.pattern, subject, 0, -1, {});
      ASSERT_FALSE(matches) << c.pattern;
      EXPECT_EQ(matches.error().message(), c.text) << c.pattern;
      const Error* detail = matches.error().As<Error>();
      ASSERT_NE(detail, nullptr) << c.pattern;
      EXPECT_EQ(detail->Pos, c.pos) << c.pattern;
      EXPECT_EQ(detail->String(), c.text) << c.pattern;
    }
  }
}

TEST(CompileTest, ErrorText) {
  EXPECT_EQ(Error(kPosNone, "m").String(), "m");
  EXPECT_EQ(Error(kPosEOS, "m").String(), "m at EOS");
  EXPECT_EQ(Error(12, "m").String(), "m at 12");
}

// The bytes a one-byte pattern accepts, as a predicate over 0..255.
void ExpectClass(const std::string& pattern, const std::function<bool(int)>& want) {
  for (int c = 0; c < 256; ++c) {
    const std::string subject(1, static_cast<char>(c));
    const bool got = RenderMatches(pattern, subject) == "0-1";
    EXPECT_EQ(got, want(c)) << "pattern \"" << pattern << "\" byte " << c;
  }
}

TEST(CompileTest, ClassLettersAreAsciiAndUpperCaseIsTheComplement) {
  struct Case {
    char letter;
    std::function<bool(int)> in;
  };
  auto ascii = [](int (*pred)(int)) { return [pred](int c) { return c < 128 && pred(c) != 0; }; };
  const std::vector<Case> cases = {
      {'a', ascii(isalpha)},  {'c', ascii(iscntrl)},
      {'d', ascii(isdigit)},  {'l', ascii(islower)},
      {'p', ascii(ispunct)},  {'s', ascii(isspace)},
      {'u', ascii(isupper)},  {'w', ascii(isalnum)},
      {'x', ascii(isxdigit)}, {'z', [](int c) { return c == 0; }},
  };
  for (const Case& k : cases) {
    const std::string lower = std::string("%") + k.letter;
    const std::string upper =
        std::string("%") + static_cast<char>(std::toupper(static_cast<unsigned char>(k.letter)));
    ExpectClass(lower, k.in);
    ExpectClass(upper, [&](int c) { return !k.in(c); });
    // Inside a set, and negated.
    ExpectClass("[" + lower + "]", k.in);
    ExpectClass("[^" + lower + "]", [&](int c) { return !k.in(c); });
  }
}

TEST(CompileTest, OtherEscapesStandForTheByte) {
  for (char c : std::string("bfgemqB.%[]()*+-?^$1")) {
    const std::string pattern = std::string("[%") + c + "]";
    ExpectClass(pattern, [c](int b) { return b == static_cast<unsigned char>(c); });
  }
  ExpectClass("%f", [](int b) { return b == 'f'; });
  ExpectClass("%g", [](int b) { return b == 'g'; });
  ExpectClass("%]", [](int b) { return b == ']'; });
}

TEST(CompileTest, SetMembersAndRanges) {
  struct Case {
    std::string pattern;
    std::string members;  // every byte the set accepts
  };
  const std::vector<Case> cases = {
      {"[]a]", "]a"}, {"[-a]", "-a"}, {"[a-]", "-a"}, {"[a--c]", "abc"}, {"[a-c]", "abc"},
      {"[c-a]", ""},  {"[%a-z]", ""}, {"[a-%z]", ""}, {"[a-c-e]", ""},   {"[a-cx]", "abcx"},
      {"[x-]", "-x"}, {"[.]", "."},   {"[[]", "["},   {"[%]-]", "-]"},   {"[--/]", "-./"},
  };
  for (const Case& c : cases) {
    ExpectClass(c.pattern,
                [&](int b) { return c.members.find(static_cast<char>(b)) != std::string::npos; });
  }
  // Negated sets, with "]" as the first member.
  ExpectClass("[^]]", [](int b) { return b != ']'; });
  ExpectClass("[^a-c]", [](int b) { return b < 'a' || b > 'c'; });
  ExpectClass(".", [](int) { return true; });
}

TEST(CompileTest, QuantifiersApplyOnlyToASingleClass) {
  struct Case {
    std::string pattern;
    std::string subject;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"*a", "*a", "0-2"},         // nothing to repeat: a literal
      {"a**", "aa**", "0-3 3-4"},  // after a repeat: a literal, itself repeatable
      {"a*?", "aa?", "0-3"},       // after a repeat, too
      {"(a)*", "a*", "0-2=a"},     // after a capture
      {"()+", "+", "0-1@1"},       // after a position capture
      {"(a)%1?", "aa?", "0-3=a"},  // after a back reference
      {"%bab-", "ab-", "0-3"},     // after a balanced match
      {"-", "a-", "1-2"},          // at the start
      {"[ab]+", "xabay", "1-4"},   // a set is one class
      {"%d-x", "12x", "0-3"},      // so is an escape
      {"a?a?b", "ab", "0-2"},      // an optional byte may be skipped
      {"ba-", "baa", "0-1"},       // lazy: as few as possible
      {"ba-$", "baa", "0-3"},      // lazy, as many as the rest needs
  };

  for (const Case& c : cases) {
    EXPECT_EQ(RenderMatches(c.pattern, c.subject), c.want) << c.pattern;
  }
}

TEST(CompileTest, ProgramLayout) {
  // Every kind of element compiles to the instructions of the opcode table, in this layout.
  auto prog = CompilePattern("a*b+c-d?(e)()%1%bxy$");
  ASSERT_TRUE(prog);
  std::vector<std::string> got;
  for (const Inst& in : prog->insts) {
    got.push_back(std::to_string(static_cast<int>(in.op)) + ":" + std::to_string(in.Operand1) +
                  "," + std::to_string(in.Operand2) + (in.Class >= 0 ? "c" : ""));
  }
  const std::vector<std::string> want = {
      "5:0,-1",                           // save 0
      "4:2,4",     "0:-1,-1c", "3:1,-1",  // a*
      "0:-1,-1c",  "4:4,6",               // b+
      "4:9,7",     "0:-1,-1c", "3:6,-1",  // c-
      "4:10,11",   "0:-1,-1c",            // d?
      "5:2,-1",    "0:-1,-1c", "5:3,-1",  // (e)
      "6:4,-1",                           // ()
      "8:1,-1",                           // %1
      "7:120,121",                        // %bxy
      "5:1,-1",    "2:-1,-1",             // save 1, accept at the end
  };
  EXPECT_EQ(got, want);
  EXPECT_FALSE(prog->must_head);
}

}  // namespace
}  // namespace zuvi::luavm::pm
