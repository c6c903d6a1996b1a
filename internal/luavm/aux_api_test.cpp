// The auxiliary host API: which values the argument checks accept, their messages, module
// registration, type metatables and loading chunks from files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/luavm/script_test_util.h"
#include "internal/luavm/state.h"
#include "platform/std_input.h"

namespace zuvi::luavm {
namespace {

int PushInt(LState* L, int64_t v) {
  L->Push(LValue::Number(static_cast<double>(v)));
  return 1;
}

int CheckIntFn(LState* L) { return PushInt(L, L->CheckInt(1)); }
int CheckInt64Fn(LState* L) { return PushInt(L, L->CheckInt64(1)); }
int OptIntFn(LState* L) { return PushInt(L, L->OptInt(1, 7)); }
int CheckNumberFn(LState* L) {
  L->Push(LValue::Number(L->CheckNumber(1)));
  return 1;
}
int OptNumberFn(LState* L) {
  L->Push(LValue::Number(L->OptNumber(1, 0.5)));
  return 1;
}
int CheckStringFn(LState* L) {
  L->Push(LValue::String(L->CheckString(1)));
  return 1;
}
int OptStringFn(LState* L) {
  LString* s = L->OptString(1, nullptr);
  L->Push(s ? LValue::String(s) : L->NewString("default"));
  return 1;
}
int OptFunctionFn(LState* L) {
  L->Push(L->NewString(L->OptFunction(1, nullptr) ? "function" : "default"));
  return 1;
}
int OptUserDataFn(LState* L) {
  L->Push(L->NewString(L->OptUserData(1, nullptr) ? "userdata" : "default"));
  return 1;
}
int AnyAtTopFn(LState* L) {
  L->CheckAny(L->GetTop());
  L->Push(L->NewString("ok"));
  return 1;
}
int AnyAboveTopFn(LState* L) {
  L->CheckAny(L->GetTop() + 1);
  return 0;
}
int CheckOptionFn(LState* L) { return PushInt(L, L->CheckOption(1, {"a", "b"})); }
int ToStringMetaFn(LState* L) {
  L->Push(L->ToStringMeta(L->Get(1)));
  return 1;
}
int WhereFn(LState* L) {
  L->Push(L->NewString(L->Where(L->CheckInt(1))));
  return 1;
}

class AuxApiTest : public LibScriptTest {
 protected:
  AuxApiTest() : LibScriptTest(OpenString) {
    OpenTable(L.get());
    L->SetTop(0);
  }

  // Runs fn with arg in a protected call; returns "" or the error's first line.
  std::string Protected(LGFunction fn, const LValue& arg = kNil) {
    auto st = L->GPCall(fn, arg);
    L->SetTop(0);
    if (st) return "";
    std::string msg = st.error().message();
    return msg.substr(0, msg.find('\n'));
  }
};

TEST_F(AuxApiTest, ArgumentChecks) {
  L->Register("checkint", CheckIntFn);
  L->Register("checkint64", CheckInt64Fn);
  L->Register("optint", OptIntFn);
  L->Register("checknumber", CheckNumberFn);
  L->Register("optnumber", OptNumberFn);
  L->Register("checkstring", CheckStringFn);
  L->Register("optstring", OptStringFn);
  L->Register("optfunction", OptFunctionFn);
  L->Register("optuserdata", OptUserDataFn);
  L->Register("anyattop", AnyAtTopFn);
  L->Register("anyabovetop", AnyAboveTopFn);
  L->Register("checkoption", CheckOptionFn);
  L->Register("tostringmeta", ToStringMetaFn);
  L->Register("where", WhereFn);
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"print(checkint(3.9), checkint(-3.9), checkint64(-2.5))", "3\t-3\t-2\n"},
      {"print(pcall(checkint, '3'))",
       "false\tt:1: bad argument #1 to (anonymous) (number expected, got string)\n"},
      {"checkint64('3')",
       "ERROR: t:1: bad argument #1 to checkint64 (number expected, got string)"},
      {"print(checknumber('0x10'), checknumber(' 2.5 '))", "16\t2.5\n"},
      {"checknumber('abc')",
       "ERROR: t:1: bad argument #1 to checknumber (number expected, got string)"},
      {"local s = checkstring(10) print(s, type(s))", "10\tstring\n"},
      {"checkstring(true)",
       "ERROR: t:1: bad argument #1 to checkstring (string expected, got boolean)"},
      {"print(optstring(), optstring(nil), optstring('x'))", "default\tdefault\tx\n"},
      {"optstring(5)", "ERROR: t:1: bad argument #1 to optstring (string expected, got number)"},
      {"print(optint(), optint(nil), optint(2.7))", "7\t7\t2\n"},
      {"optint(false)", "ERROR: t:1: bad argument #1 to optint (number expected, got boolean)"},
      {"optint('3')", "ERROR: t:1: bad argument #1 to optint (number expected, got string)"},
      {"print(optnumber(), optnumber(1.5))", "0.5\t1.5\n"},
      {"optnumber('1.5')",
       "ERROR: t:1: bad argument #1 to optnumber (number expected, got string)"},
      {"print(optfunction(), optfunction(print), optuserdata(), optuserdata(newproxy()))",
       "default\tfunction\tdefault\tuserdata\n"},
      {"optfunction(1)",
       "ERROR: t:1: bad argument #1 to optfunction (function expected, got number)"},
      {"optuserdata({})",
       "ERROR: t:1: bad argument #1 to optuserdata (userdata expected, got table)"},
      {"print(anyattop(1, nil))", "ok\n"},
      {"anyabovetop(nil)", "ERROR: t:1: bad argument #2 to anyabovetop (value expected)"},
      {"print(checkoption('b'), checkoption('a'))", "1\t0\n"},
      {"checkoption('c')",
       "ERROR: t:1: bad argument #1 to checkoption (invalid option: c (must be one of a,b))"},
      {"checkoption()", "ERROR: t:1: bad argument #1 to checkoption (string expected, got nil)"},
      {"local v = tostringmeta(setmetatable({}, {__tostring = function() return 42 end}))\n"
       "print(v, type(v))",
       "42\tnumber\n"},
      {"print(tostringmeta(12), tostringmeta(nil))", "12\tnil\n"},
      {"print(where(0), where(1), where(50) == '')", "[G]:\tt:1:\ttrue\n"},
      // The libraries take the checks' rules where their own argument rule names the check.
      {"print(pcall(string.rep, 'x', '3'))",
       "false\tt:1: bad argument #2 to (anonymous) (number expected, got string)\n"},
      {"print(string.rep('x', 3))", "xxx\n"},
      {"print(pcall(table.concat, {1, 2}, 5))",
       "false\tt:1: bad argument #2 to (anonymous) (string expected, got number)\n"},
      {"print(table.concat({1, 2}, '-'))", "1-2\n"},
      {"print(pcall(assert, false, 5))",
       "false\tt:1: bad argument #2 to (anonymous) (string expected, got number)\n"},
      // Optional integers of the libraries still convert as the reference interpreter does.
      {"print(string.byte('abc', '2'), string.sub('abcd', 2, '3'), unpack({1, 2, 3}, '2'))",
       "98\tbc\t2\t3\n"},
      {"print(select(2, string.gsub('aaa', 'a', 'b', '2')), loadstring('return 1', 9) ~= nil)",
       "2\ttrue\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.src), c.want) << c.src;
}

int RegisterStringTwice(LState* L) {
  LTable* first = L->RegisterModule("mod2", {{"one", CheckIntFn}});
  LTable* second = L->RegisterModule("mod2", {{"two", CheckIntFn}});
  if (first != second) L->RaiseError("a second table");
  if (!first->RawGetString(L->NewString("two").AsString()).IsNil())
    L->RaiseError("the second map was added");
  if (!(L->GetGlobal("mod2") == LValue::Table(first))) L->RaiseError("not under its global");
  return 0;
}

int RegisterBlockedString(LState* L) {
  L->SetGlobal("blocked", LValue::Number(1));
  L->RegisterModule("blocked", {{"f", CheckIntFn}});
  return 0;
}

int RegisterBlockedPath(LState* L) {
  L->SetGlobal("a", LValue::Number(5));
  L->RegisterModule("a.b", {{"f", CheckIntFn}});
  return 0;
}

int PreloadWithoutPackage(LState* L) {
  L->PreloadModule("m", CheckIntFn);
  return 0;
}

int UpvalueCounter(LState* L) {
  double n = L->Get(UpvalueIndex(1)).AsNumber() + 1;
  L->Replace(UpvalueIndex(1), LValue::Number(n));
  L->Push(LValue::Number(n));
  return 1;
}

TEST_F(AuxApiTest, ModulesAndTables) {
  // string was registered by OpenString: a second registration returns it unchanged.
  LValue string_table = L->GetGlobal("string");
  EXPECT_EQ(LValue::Table(L->RegisterModule("string", {{"extra", CheckIntFn}})), string_table);
  EXPECT_TRUE(L->GetField(string_table, "extra").IsNil());
  EXPECT_EQ(Protected(RegisterStringTwice), "");
  EXPECT_EQ(Protected(RegisterBlockedString), "name conflict for module(blocked)");
  EXPECT_EQ(Protected(RegisterBlockedPath), "name conflict for module(a.b)");

  LTable* root = L->NewTable(0, 0);
  L->Push(LValue::Table(root));  // keeps it reachable
  LValue c = L->FindTable(root, "a.b.c", 2);
  ASSERT_TRUE(c.IsTable());
  LValue a = root->RawGetString(L->NewString("a").AsString());
  ASSERT_TRUE(a.IsTable());
  LValue b = a.AsTable()->RawGetString(L->NewString("b").AsString());
  ASSERT_TRUE(b.IsTable());
  EXPECT_EQ(b.AsTable()->RawGetString(L->NewString("c").AsString()), c);

  LTable* blocked = L->NewTable(0, 0);
  L->Push(LValue::Table(blocked));
  blocked->RawSetString(L->NewString("a").AsString(), LValue::Number(5));
  EXPECT_TRUE(L->FindTable(blocked, "a.b.c", 0).IsNil());
  EXPECT_EQ(ValueText(blocked->RawGetString(L->NewString("a").AsString())), "5");

  // Raw access: an __index table on the way is not followed.
  EXPECT_EQ(Run("proxied = setmetatable({}, {__index = {x = {y = 1}}})"), "");
  LValue proxied = L->GetGlobal("proxied");
  LValue x = L->FindTable(proxied.AsTable(), "x", 0);
  EXPECT_EQ(L->GetField(proxied, "x"), x);
  EXPECT_EQ(Run("print(proxied.x.y, getmetatable(proxied).__index.x.y)"), "nil\t1\n");
  L->SetTop(0);

  // Each closure gets its own copy of the upvalues.
  LTable* counters = L->NewTable(0, 0);
  L->SetGlobal("counters", LValue::Table(counters));
  EXPECT_EQ(
      L->SetFuncs(counters, {{"a", UpvalueCounter}, {"b", UpvalueCounter}}, {LValue::Number(10)}),
      counters);
  EXPECT_EQ(Run("print(counters.a(), counters.a(), counters.b())"), "11\t12\t11\n");

  EXPECT_EQ(Protected(PreloadWithoutPackage), "package.preload must be a table");
  EXPECT_EQ(Run("package = {preload = {}}"), "");
  EXPECT_EQ(Protected(PreloadWithoutPackage), "");
  EXPECT_EQ(Run("print(type(package.preload.m))"), "function\n");

  // A non-table under the type name is replaced; a table is kept.
  L->Registry()->RawSetString(L->NewString("T").AsString(), LValue::Number(5));
  LTable* mt = L->NewTypeMetatable("T");
  EXPECT_EQ(L->GetTypeMetatable("T"), LValue::Table(mt));
  EXPECT_EQ(L->NewTypeMetatable("T"), mt);
}

class AuxLoadFileTest : public AuxApiTest {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  ~AuxLoadFileTest() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_ = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "auxload.XXXXXX").string();
    return std::filesystem::path(mkdtemp(tmpl.data()));
  }();
};

TEST_F(AuxLoadFileTest, ShebangLineKeepsLineNumbers) {
  std::string path = Write("s.lua", "#!/usr/bin/env lua\nerror('second line')\n");
  auto st = L->DoFile(path);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message().substr(0, st.error().message().find('\n')),
            path + ":2: second line");
}

TEST_F(AuxLoadFileTest, OpenFailureCarriesTheSystemText) {
  auto fn = L->LoadFile((dir_ / "missing.lua").string());
  ASSERT_FALSE(fn.has_value());
  EXPECT_EQ(fn.error().message(), std::strerror(ENOENT));
  const ApiError* detail = fn.error().As<ApiError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Type, ApiErrorType::kFile);
  EXPECT_EQ(detail->ObjectText, std::strerror(ENOENT));
  EXPECT_TRUE(detail->StackTrace.empty());
  // The base library's loadfile keeps its own message.
  L->SetGlobal("missing", L->NewString((dir_ / "missing.lua").string()));
  EXPECT_EQ(Run("local f, e = loadfile(missing) print(f, e == 'can not open file: ' .. missing)"),
            "nil\ttrue\n");
}

TEST_F(AuxLoadFileTest, EmptyPathReadsStandardInput) {
  std::string path = Write("in.lua", "return 40 + 2");
  auto redirect = platform::StandardInputRedirect::FromFile(path);
  ASSERT_TRUE(redirect) << redirect.error().message();
  std::clearerr(stdin);
  auto fn = L->LoadFile("");
  redirect->reset();
  std::clearerr(stdin);
  ASSERT_TRUE(fn.has_value()) << fn.error().message();
  L->Push(LValue::Function(*fn));
  L->Call(0, 1);
  EXPECT_EQ(ValueText(L->Get(-1)), "42");
}

}  // namespace
}  // namespace zuvi::luavm
