// The string library through scripts: results of calls (those the reference interpreter agrees
// with live in the corpus; this file holds the system's own behaviour and the error paths),
// the formatter's markers, size limits and the matcher's stop on a cancelled context.
#include <gtest/gtest.h>

#include <string>

#include "base/context.h"
#include "internal/luavm/number.h"
#include "internal/luavm/state.h"
#include "internal/luavm/stringlib_format.h"

namespace zuvi::luavm {
namespace {

class StringLibTest : public ::testing::Test {
 protected:
  StringLibTest() {
    OpenBase(L.get());
    OpenString(L.get());
    L->SetTop(0);
  }

  // Evaluates the expression list; its values joined by "|" (strings as they are, other values
  // by type and text), or "ERROR: " and the message.
  std::string Eval(const std::string& expr) {
    auto fn = L->Load("return " + expr, "t");
    if (!fn) return "COMPILE: " + fn.error().message();
    L->Push(LValue::Function(*fn));
    auto st = L->PCall(0, kMultipleResults, nullptr);
    if (!st) {
      L->SetTop(0);
      std::string msg = st.error().message();
      return "ERROR: " + msg.substr(0, msg.find('\n'));
    }
    std::string out;
    for (int i = 1; i <= L->GetTop(); ++i) {
      if (i > 1) out += "|";
      LValue v = L->Get(i);
      if (v.IsString()) {
        out += v.AsString()->data;
      } else if (v.IsNumber()) {
        out += "n:" + NumberText(v.AsNumber());
      } else {
        out += TypeName(v.Type());
        if (v.Type() == LValueType::kBool) out += v.AsBoolRaw() ? ":true" : ":false";
      }
    }
    L->SetTop(0);
    return out;
  }

  std::unique_ptr<LState, void (*)(LState*)> L = LState::New();
};

struct Case {
  const char* expr;
  const char* want;
};

// Byte-level functions, including where the system deliberately differs from Lua 5.1 (byte
// with the string alone returns every byte; char keeps the low 8 bits).
TEST_F(StringLibTest, ByteCharSubRepReverseLen) {
  for (const Case& c : std::initializer_list<Case>{
           {"string.byte('abc')", "n:97|n:98|n:99"},
           {"string.byte('abc', 1)", "n:97"},
           {"string.byte('abc', 0)", ""},
           {"string.byte('abc', 0, 2)", ""},
           {"string.byte('abc', -1)", "n:99"},
           {"string.byte('abc', -10, 2)", "n:97|n:98"},
           {"string.byte('abc', 4)", ""},
           {"string.char(72, 105)", "Hi"},
           {"string.char(256) == '\\0', string.char(-1) == '\\255'", "boolean:true|boolean:true"},
           {"string.char()", ""},
           {"string.sub('hello', 2, 3), ('hello'):sub(-3), ('hello'):sub(0)", "el|llo|hello"},
           {"('hello'):sub(10), ('hello'):sub(3, 1), ('hello'):sub(-100, 2)", "||he"},
           {"string.rep('ab', 3), string.rep('ab', 0), string.rep('ab', -1)", "ababab||"},
           {"string.reverse('abc'), string.len('\\0ab'), ('xy'):len()", "cba|n:3|n:2"},
           {"#string.rep('x', 1048576)", "n:1048576"},
       }) {
    EXPECT_EQ(Eval(c.expr), c.want) << c.expr;
  }
}

TEST_F(StringLibTest, RepRefusesResultsOverOneMebibyteBeforeBuilding) {
  EXPECT_EQ(Eval("string.rep('x', 1048577)"), "ERROR: t:1: string too long");
  EXPECT_EQ(Eval("string.rep('ab', 524289)"), "ERROR: t:1: string too long");
  EXPECT_EQ(Eval("string.rep('abc', 2147483647)"), "ERROR: t:1: string too long");
}

TEST_F(StringLibTest, FindAndMatch) {
  for (const Case& c : std::initializer_list<Case>{
           // The empty pattern answers 1, 0 whatever init and plain say.
           {"string.find('abc', '', 3)", "n:1|n:0"},
           {"string.find('abc', '', 10, true)", "n:1|n:0"},
           {"string.find('a.b', '.')", "n:1|n:1"},
           {"string.find('a.b', '.', 1, true)", "n:2|n:2"},
           // plain counts only with exactly four arguments.
           {"string.find('a.b', '.', 1, true, 'extra')", "n:1|n:1"},
           {"string.find('a.b', '.', 1, false)", "n:1|n:1"},
           {"string.find('abc', 'c', 10, true)", "nil"},
           {"string.find('abc', 'a', 10)", "nil"},
           {"string.find('key=val', '(%w+)=(%w+)')", "n:1|n:7|key|val"},
           {"string.find('hello', '()ll')", "n:3|n:4|n:3"},
           {"string.match('abc', 'z')", "nil"},
           {"string.match('key=val', '(%w+)=(%w+)')", "key|val"},
           {"string.match('hello', '()')", "n:1"},
           {"string.match('abc', 'a', 0), string.match('abc', '', 2)", "a|"},
           {"string.match('abc', '.', -1)", "c"},
           {"string.find(12345, '3')", "n:3|n:3"},
       }) {
    EXPECT_EQ(Eval(c.expr), c.want) << c.expr;
  }
}

TEST_F(StringLibTest, PatternErrorsAreRaisedWithTheMatchersText) {
  EXPECT_EQ(Eval("string.find('abc', '(')"), "ERROR: t:1: unfinished capture at EOS");
  EXPECT_EQ(Eval("string.match('abc', '[a')").rfind("ERROR: t:1: ", 0), 0u);
  EXPECT_EQ(Eval("string.gmatch('abc', '[a')").rfind("ERROR: t:1: ", 0), 0u);
  EXPECT_EQ(Eval("string.gsub('abc', ')', '')").rfind("ERROR: t:1: invalid ')'", 0), 0u);
}

TEST_F(StringLibTest, GmatchIteratesAndTheIteratorNeedsItsState) {
  EXPECT_EQ(Eval("(function() local r = '' for w in string.gmatch('one two', '%a+') do "
                 "r = r .. w .. ';' end return r end)()"),
            "one;two;");
  EXPECT_EQ(Eval("(function() local f, s = string.gmatch('a=1 b=2', '(%w)=(%w)') "
                 "return f(s), f(s), f(s), (f(s)) end)()"),
            "a|b|nil|nil");
  // Once used up it keeps returning nothing.
  EXPECT_EQ(Eval("(function() local f, s = string.gmatch('x', '.') f(s) "
                 "return select('#', f(s)), select('#', f(s)) end)()"),
            "n:0|n:0");
  EXPECT_EQ(Eval("string.gfind == string.gmatch"), "boolean:true");
  EXPECT_EQ(Eval("(string.gmatch('ab', '.'))()").rfind("ERROR: t:1: bad argument #1", 0), 0u);
  // A search inside the loop leaves the loop's next match as it was.
  EXPECT_EQ(
      Eval("(function() local r = '' for w, n in string.gmatch('one=1 two=22', '(%a+)=(%d+)') "
           "do r = r .. w .. (string.find(w .. n, '%d')) .. (w:match('o(.)') or '') end "
           "return r end)()"),
      "one4ntwo4");
  EXPECT_EQ(Eval("(function() local f = string.gmatch('ab', '.') "
                 "return f(newproxy()) end)()")
                .rfind("ERROR: t:1: bad argument #1", 0),
            0u);
}

TEST_F(StringLibTest, Gsub) {
  for (const Case& c : std::initializer_list<Case>{
           {"string.gsub('hello world', 'o', '0')", "hell0 w0rld|n:2"},
           {"string.gsub('hello world', 'o', '0', 1)", "hell0 world|n:1"},
           {"string.gsub('hello world', 'o', '0', 0)", "hello world|n:0"},
           {"string.gsub('abc', 'b', '%1')", "abc|n:1"},
           {"string.gsub('abc', 'b', '<%0%%>')", "a<b%>c|n:1"},
           {"string.gsub('abc', 'b', '%x')", "a%xc|n:1"},
           {"string.gsub('abc', 'b', 'end%')", "aend%c|n:1"},
           {"string.gsub('abc', '()b', '%1')", "a2c|n:1"},
           {"string.gsub('abc', '%w', {a = 1, c = true})", "1b|n:3"},
           {"string.gsub('abc', '%w', {a = {}, b = false})", "bc|n:3"},
           {"string.gsub('abc', '()%w', {[1] = 'x', [3] = 'z'})", "xbz|n:3"},
           {"string.gsub('abc', '%w', function(c) if c == 'b' then return print end end)",
            "ac|n:3"},
           {"string.gsub('abc', '(%w)', function(c) return c:upper(), 'ignored' end)", "ABC|n:3"},
           // Searches run from a replacement function, with more matches than the outer one,
           // leave the outer matches as they were.
           {"string.gsub('ab', '%w', function(c) "
            "return (string.gsub('xyz' .. c, '%w', '%0%0')) .. (string.find('..' .. c, c)) end)",
            "xxyyzzaa3xxyyzzbb3|n:2"},
           {"#string.gsub(string.rep('a', 5000), 'a', 'bc'), string.gsub('aXa', 'a', '-')",
            "n:10000|-X-|n:2"},
       }) {
    EXPECT_EQ(Eval(c.expr), c.want) << c.expr;
  }
  // A number subject that does not match comes back as the number itself.
  EXPECT_EQ(Eval("string.gsub(123, 'x', 'y')"), "n:123|n:0");
  EXPECT_EQ(Eval("string.gsub('abc', 'b', '%2')"), "ERROR: t:1: invalid capture index");
  EXPECT_EQ(Eval("string.gsub('abc', '(b)', '%2')"), "ERROR: t:1: invalid capture index");
  EXPECT_EQ(Eval("string.gsub('abc', 'b', 1)").rfind("ERROR: t:1: bad argument #3", 0), 0u);
}

TEST_F(StringLibTest, GsubRefusesAnAbsurdResultBeforeBuildingIt) {
  // One 1 MiB match copied 300 times by its template: 300 MiB if built.
  EXPECT_EQ(Eval("string.gsub('(' .. string.rep('a', 1048574) .. ')', '%b()', "
                 "string.rep('%0', 300))"),
            "ERROR: t:1: string too long");
  EXPECT_EQ(Eval("#string.gsub(string.rep('a', 1000), 'a', '%0%0')"), "n:2000");
}

TEST_F(StringLibTest, CaseMappingIsUtf8Aware) {
  for (const Case& c : std::initializer_list<Case>{
           {"string.upper('abc XYZ 1'), string.lower('abc XYZ 1')", "ABC XYZ 1|abc xyz 1"},
           {"string.lower('\xC3\x80"
            "B')",
            "\xC3\xA0"
            "b"},
           {"string.upper('stra\xC3\x9F"
            "e \xCE\xB1')",
            "STRA\xC3\x9F"
            "E \xCE\x91"},
           {"string.upper('\\255')", "\xEF\xBF\xBD"},
           {"string.lower('A\\200\xC3\x89')", "a\xEF\xBF\xBD\xC3\xA9"},
       }) {
    EXPECT_EQ(Eval(c.expr), c.want) << c.expr;
  }
}

TEST_F(StringLibTest, StringsIndexTheStringTable) {
  EXPECT_EQ(Eval("getmetatable('') == string, string.__index == string, ('abc'):len()"),
            "boolean:true|boolean:true|n:3");
  EXPECT_EQ(Eval("('%d'):format(7), ('x'):rep(2)"), "7|xx");
  EXPECT_EQ(Eval("string.dump(print)"), "ERROR: t:1: string.dump is not supported");
}

TEST_F(StringLibTest, FormatConversions) {
  for (const Case& c : std::initializer_list<Case>{
           {"string.format('%d', 3.7)", "3"},
           {"string.format('%5.2f', 3.14159)", " 3.14"},
           {"string.format('%x %X %o %b', 255, 255, 8, 5)", "ff FF 10 101"},
           {"string.format('%x', -1), string.format('%#x', 255)", "-1|0xff"},
           {"string.format('%g %g %g', 0.1, 123456789, 100000)", "0.1 1.23456789e+08 100000"},
           {"string.format('%g %g %G', 1e6, 1e-5, 2.5e-7)", "1e+06 1e-05 2.5E-07"},
           {"string.format('%.3g|%e', 1234.5, 1)", "1.23e+03|1.000000e+00"},
           {"string.format('%s %s %v', true, nil, false)", "true nil false"},
           {"string.format('%t', true)", "true"},
           {"string.format('%q', 'a\\nb\\t\"\\\\\\1')", "\"a\\nb\\t\\\"\\\\\\x01\""},
           {"string.format('%q', 5)", "\"5\""},
           {"string.format('%c', 233)", "\xC3\xA9"},
           {"string.format('%U', 65)", "U+0041"},
           {"string.format('%d %i', '12', ' 0x10 ')", "12 16"},
           {"string.format('%d', 'abc')", "abc"},
           {"string.format('%x', 'hi')", "6869"},
           {"string.format('%v %v', 3, 2.5)", "3 2.5"},
           {"string.format('[%5s][%-3s]', '\xC3\xA9', '\xC3\xA9')", "[    \xC3\xA9][\xC3\xA9  ]"},
           {"string.format('%.2s', '\xC3\xA9\xC3\xA9\xC3\xA9')", "\xC3\xA9\xC3\xA9"},
           {"string.format('%s', 1e100)", "1e+100"},
           {"string.format('%05d|%-5d|%+d|% d', -3, 3, 3, 3)", "-0003|3    |+3| 3"},
           {"string.format('%.3d', 7)", "007"},
       }) {
    EXPECT_EQ(Eval(c.expr), c.want) << c.expr;
  }
}

// The formatter writes markers and never raises.
TEST_F(StringLibTest, FormatMarkersInsteadOfErrors) {
  for (const Case& c : std::initializer_list<Case>{
           {"string.format('%d %d', 1)", "1 %!d(MISSING)"},
           {"string.format('%d', 1, 2)", "1"},  // more arguments than directives: dropped
           {"string.format('%f', 'x')", "%!f(string=x)"},
           {"string.format('%d', {}):match('^%%!d%(table=table: ')", "%!d(table=table: "},
           {"string.format('%f', true)", "%!f(boolean=true)"},
           {"string.format('%t', 1)", "1"},
           {"string.format('abc%')", "abc%!(NOVERB)"},
           {"string.format('%5')", "%!(NOVERB)"},
           {"string.format('%%%', 1)", "%%!(NOVERB)%!(EXTRA number=1)"},
           {"string.format('%*d', 1), string.format('%*d', 'x')", "1d|%!*(string=x)d"},
           {"string.format('%99999999999d', 1)", "%!(BADWIDTH)"},
           {"string.format('%.99999999999f', 1)", "%!(BADPREC)"},
       }) {
    EXPECT_EQ(Eval(c.expr), c.want) << c.expr;
  }
}

TEST_F(StringLibTest, FormatPaddingIsBounded) {
  EXPECT_EQ(Eval("#string.format('%1000000d', 1)"), "n:1000000");
  EXPECT_EQ(Eval("string.format('%1000000d%1000000d', 1, 2)"), "ERROR: t:1: string too long");
  // %U's precision zeros count against the same budget.
  EXPECT_EQ(Eval("#string.format('%.1000000U', 1)"), "n:1000002");
  EXPECT_EQ(Eval("string.format('%.1000000U%.1000000U', 1, 2)"), "ERROR: t:1: string too long");
  FormatResult r = FormatValues("%10s", std::initializer_list<LValue>{LValue::Number(1)});
  EXPECT_EQ(r.text, "         1");
  EXPECT_EQ(r.padding, 9);
  EXPECT_FALSE(r.too_long);
}

TEST(FormatDirectiveCountTest, CountsDirectivesNotEscapes) {
  for (auto [fmt, want] : std::initializer_list<std::pair<const char*, int64_t>>{
           {"", 0}, {"%d", 1}, {"%%", 0}, {"%%%", 1}, {"%d%%%s", 2}, {"100%", 1}}) {
    EXPECT_EQ(FormatDirectiveCount(fmt), want) << fmt;
  }
}

// A pattern whose matching never ends is stopped by the caller's context while it runs.
TEST_F(StringLibTest, CancelledContextStopsARunawayMatch) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 50);
  L->SetContext(ctx);
  std::string got = Eval("string.find(string.rep('a', 40), 'a*a*a*a*a*a*a*a*a*a*a*a*a*b')");
  L->RemoveContext();
  EXPECT_EQ(got.rfind("ERROR: t:1: ", 0), 0u) << got;
  EXPECT_NE(got.find("deadline"), std::string::npos) << got;
  EXPECT_EQ(Eval("string.find('ab', 'b')"), "n:2|n:2");
}

}  // namespace
}  // namespace zuvi::luavm
