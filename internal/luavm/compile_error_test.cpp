#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/luavm/compile.h"

namespace zuvi::luavm {
namespace {

std::string Locals(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "local v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return s;
}

std::string CallWithArgs(int n) {
  std::string s = "f(";
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(i);
  return s + ")";
}

struct CompileErrorCase {
  std::string source;
  std::string message;  // "" when the source must compile
};

TEST(CompileErrorTest, ReportsPositionedCompileErrors) {
  const std::vector<CompileErrorCase> cases = {
      {"function f() return ... end",
       "compile error near line(1) t: cannot use '...' outside a vararg function"},
      {"x = 1\nbreak", "compile error near line(2) t: no loop to break"},
      {"goto nowhere\nx = 1",
       "compile error near line(3) t: no visible label 'nowhere' for <goto> at line 1"},
      {"do ::a:: end goto a",
       "compile error near line(2) t: no visible label 'a' for <goto> at line 1"},
      {"::a::\nx = 1\n::a::", "compile error near line(4) t: label 'a' already defined on line 1"},
      {"::a:: do ::a:: end", ""},
      {"goto l\nlocal x\n::l::\nprint(x)",
       "compile error near line(4) t: <goto l> at line 1 jumps into the scope of local 'x'"},
      {"do goto l\nlocal x\n::l:: end", ""},
      {"repeat goto l\nlocal x\n::l:: until x",
       "compile error near line(4) t: <goto l> at line 1 jumps into the scope of local 'x'"},
      {Locals(200), ""},
      {Locals(201), "compile error near line(0) t: too many local variables"},
      {"local function g()\n" + Locals(201) + "end",
       "compile error near line(1) t: too many local variables"},
      {CallWithArgs(199), ""},
      {CallWithArgs(200),
       "compile error near line(0) t: register overflow(too many local variables)"},
      {CallWithArgs(300),
       "compile error near line(0) t: register overflow(too many local variables)"},
      {Locals(100) + "x = {" + CallWithArgs(60).substr(2, CallWithArgs(60).size() - 3) + "}", ""},
  };
  for (const CompileErrorCase& c : cases) {
    auto proto = CompileSource(c.source, "t");
    if (c.message.empty()) {
      EXPECT_TRUE(proto) << c.source << "\n" << (proto ? "" : proto.error().message());
      continue;
    }
    ASSERT_FALSE(proto) << c.source;
    EXPECT_EQ(proto.error().message(), c.message) << c.source;
    EXPECT_NE(proto.error().As<CompileError>(), nullptr);
  }
}

TEST(CompileErrorTest, RefusesWhatTheEncodingCannotHold) {
  // 300 upvalues in one function, from two enclosing functions: NumUpvalues is one byte.
  std::string outer, middle, body;
  for (int i = 0; i < 150; ++i) {
    outer += "local a" + std::to_string(i) + "\n";
    middle += "local b" + std::to_string(i) + "\n";
    body += "a" + std::to_string(i) + " = b" + std::to_string(i) + "\n";
  }
  std::string source = outer + "function g()\n" + middle + "f = function()\n" + body + "end end";
  auto proto = CompileSource(source, "t");
  ASSERT_FALSE(proto);
  EXPECT_EQ(proto.error().message(), "compile error near line(302) t: too many upvalues");

  // A forward jump longer than the sBx field.
  std::string long_body = "if x then\n";
  for (int i = 0; i < 70000; ++i) long_body += "y = z\n";
  long_body += "end";
  proto = CompileSource(long_body, "t");
  ASSERT_FALSE(proto);
  EXPECT_EQ(proto.error().message(), "compile error near line(0) t: too long to jump.");

  // And a backward one (loop back-edges have no distance limit of their own).
  std::string long_loop = "while x do\n";
  for (int i = 0; i < 70000; ++i) long_loop += "y = z\n";
  long_loop += "end";
  proto = CompileSource(long_loop, "t");
  ASSERT_FALSE(proto);
  EXPECT_EQ(proto.error().message(), "compile error near line(0) t: too long to jump.");
}

TEST(CompileErrorTest, ParseErrorsPassThrough) {
  auto proto = CompileSource("x = = 1", "t");
  ASSERT_FALSE(proto);
  EXPECT_EQ(proto.error().message(), "t line:1(column:5) near '=':   syntax error\n");
}

}  // namespace
}  // namespace zuvi::luavm
