#include "internal/luavm/parse/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvi::luavm::parse {
namespace {

using ast::ExprKind;
using ast::StmtKind;

std::string DumpStmts(const ast::StmtList& list);

// A compact S-expression of a subtree: kind, the fields that matter, and "@line" (and
// "-lastline" when set).
std::string At(const ast::Node& n) {
  std::string s = "@" + std::to_string(n.Line());
  if (n.LastLine() != 0) s += "-" + std::to_string(n.LastLine());
  return s;
}

std::string Dump(const ast::Expr* e) {
  if (e == nullptr) return "null";
  std::string at = At(*e);
  switch (e->kind()) {
    case ExprKind::kTrue:
      return "true" + at;
    case ExprKind::kFalse:
      return "false" + at;
    case ExprKind::kNil:
      return "nil" + at;
    case ExprKind::kNumber:
      return "num:" + e->As<ast::NumberExpr>().Value + at;
    case ExprKind::kString:
      return "str:" + e->As<ast::StringExpr>().Value + at;
    case ExprKind::kComma3:
      return std::string(e->As<ast::Comma3Expr>().AdjustRet ? "(...)" : "...") + at;
    case ExprKind::kIdent:
      return e->As<ast::IdentExpr>().Value + at;
    case ExprKind::kAttrGet: {
      const auto& g = e->As<ast::AttrGetExpr>();
      return "(get" + at + " " + Dump(g.Object.get()) + " " + Dump(g.Key.get()) + ")";
    }
    case ExprKind::kTable: {
      std::string s = "{" + at.substr(1);
      for (const auto& f : e->As<ast::TableExpr>().Fields) {
        s += " " + (f.Key ? "[" + Dump(f.Key.get()) + "]=" : std::string()) + Dump(f.Value.get());
      }
      return s + "}";
    }
    case ExprKind::kFuncCall: {
      const auto& c = e->As<ast::FuncCallExpr>();
      std::string s = std::string(c.AdjustRet ? "(call!" : "(call") + at + " ";
      s += c.Receiver ? Dump(c.Receiver.get()) + ":" + c.Method : Dump(c.Func.get());
      for (const auto& a : c.Args) s += " " + Dump(a.get());
      return s + ")";
    }
    case ExprKind::kLogicalOp: {
      const auto& b = e->As<ast::LogicalOpExpr>();
      return "(" + b.Operator + at + " " + Dump(b.Lhs.get()) + " " + Dump(b.Rhs.get()) + ")";
    }
    case ExprKind::kRelationalOp: {
      const auto& b = e->As<ast::RelationalOpExpr>();
      return "(" + b.Operator + at + " " + Dump(b.Lhs.get()) + " " + Dump(b.Rhs.get()) + ")";
    }
    case ExprKind::kArithmeticOp: {
      const auto& b = e->As<ast::ArithmeticOpExpr>();
      return "(" + b.Operator + at + " " + Dump(b.Lhs.get()) + " " + Dump(b.Rhs.get()) + ")";
    }
    case ExprKind::kStringConcatOp: {
      const auto& b = e->As<ast::StringConcatOpExpr>();
      return "(.." + at + " " + Dump(b.Lhs.get()) + " " + Dump(b.Rhs.get()) + ")";
    }
    case ExprKind::kUnaryMinusOp:
      return "(neg" + at + " " + Dump(e->As<ast::UnaryMinusOpExpr>().Expr.get()) + ")";
    case ExprKind::kUnaryNotOp:
      return "(not" + at + " " + Dump(e->As<ast::UnaryNotOpExpr>().Expr.get()) + ")";
    case ExprKind::kUnaryLenOp:
      return "(len" + at + " " + Dump(e->As<ast::UnaryLenOpExpr>().Expr.get()) + ")";
    case ExprKind::kFunction: {
      const auto& f = e->As<ast::FunctionExpr>();
      std::string s = "(function" + at + " (";
      for (const auto& n : f.ParList.Names) s += n + " ";
      if (f.ParList.HasVargs) s += "... ";
      return s + ")" + DumpStmts(f.Stmts) + ")";
    }
  }
  return "?";
}

std::string DumpList(const ast::ExprList& list) {
  std::string s;
  for (const auto& e : list) s += " " + Dump(e.get());
  return s;
}

std::string Dump(const ast::Stmt& st) {
  std::string at = At(st);
  switch (st.kind()) {
    case StmtKind::kAssign: {
      const auto& a = st.As<ast::AssignStmt>();
      return "[assign" + at + DumpList(a.Lhs) + " =" + DumpList(a.Rhs) + "]";
    }
    case StmtKind::kLocalAssign: {
      const auto& a = st.As<ast::LocalAssignStmt>();
      std::string s = "[local" + at;
      for (const auto& n : a.Names) s += " " + n;
      return s + " =" + DumpList(a.Exprs) + "]";
    }
    case StmtKind::kFuncCall:
      return "[call" + at + " " + Dump(st.As<ast::FuncCallStmt>().Expr.get()) + "]";
    case StmtKind::kDoBlock:
      return "[do" + at + DumpStmts(st.As<ast::DoBlockStmt>().Stmts) + "]";
    case StmtKind::kWhile: {
      const auto& w = st.As<ast::WhileStmt>();
      return "[while" + at + " " + Dump(w.Condition.get()) + DumpStmts(w.Stmts) + "]";
    }
    case StmtKind::kRepeat: {
      const auto& w = st.As<ast::RepeatStmt>();
      return "[repeat" + at + DumpStmts(w.Stmts) + " until " + Dump(w.Condition.get()) + "]";
    }
    case StmtKind::kIf: {
      const auto& i = st.As<ast::IfStmt>();
      return "[if" + at + " " + Dump(i.Condition.get()) + DumpStmts(i.Then) + " else" +
             DumpStmts(i.Else) + "]";
    }
    case StmtKind::kNumberFor: {
      const auto& f = st.As<ast::NumberForStmt>();
      return "[for" + at + " " + f.Name + " " + Dump(f.Init.get()) + " " + Dump(f.Limit.get()) +
             " " + Dump(f.Step.get()) + DumpStmts(f.Stmts) + "]";
    }
    case StmtKind::kGenericFor: {
      const auto& f = st.As<ast::GenericForStmt>();
      std::string s = "[forin" + at;
      for (const auto& n : f.Names) s += " " + n;
      return s + " in" + DumpList(f.Exprs) + DumpStmts(f.Stmts) + "]";
    }
    case StmtKind::kFuncDef: {
      const auto& d = st.As<ast::FuncDefStmt>();
      std::string name =
          d.Name.Func ? Dump(d.Name.Func.get()) : Dump(d.Name.Receiver.get()) + ":" + d.Name.Method;
      return "[funcdef" + at + " " + name + " " + Dump(d.Func.get()) + "]";
    }
    case StmtKind::kReturn:
      return "[return" + at + DumpList(st.As<ast::ReturnStmt>().Exprs) + "]";
    case StmtKind::kBreak:
      return "[break" + at + "]";
    case StmtKind::kLabel:
      return "[label" + at + " " + st.As<ast::LabelStmt>().Name + "]";
    case StmtKind::kGoto:
      return "[goto" + at + " " + st.As<ast::GotoStmt>().Label + "]";
  }
  return "?";
}

std::string DumpStmts(const ast::StmtList& list) {
  std::string s;
  for (const auto& st : list) s += " " + Dump(*st);
  return s;
}

std::string ParseToString(std::string_view source) {
  auto r = Parse(source, "src");
  if (!r) return "ERR " + r.error().message();
  return DumpStmts(*r);
}

struct ParseErrorCase {
  std::string source;
  std::string want;
};

TEST(ParserTest, BuildsTreesWithLines) {
  const std::vector<ParseErrorCase> cases = {
      {"", ""},
      {";; -- only comments\n;", ""},
      {"x = 1", " [assign@1 x@1 = num:1@1]"},
      {"x =\n  a +\n  b", " [assign@1 x@1 = (+@2 a@2 b@3)]"},
      {"x = (a\n+ b)", " [assign@1 x@1 = (+@1 a@1 b@2)]"},
      {"y = -\nx", " [assign@1 y@1 = (neg@2 x@2)]"},
      {"x = (...)", " [assign@1 x@1 = (...)@1]"},
      {"x = (\nf())", " [assign@1 x@1 = (call!@2 f@2)]"},
      {"f()\n(g)()", " [call@1 (call@1 (call@1 (call@1 f@1) g@2))]"},
      {"((f()))", " [call@1 (call!@1 f@1)]"},
      {"x = -a^2 + 2^-3",
       " [assign@1 x@1 = (+@1 (neg@1 (^@1 a@1 num:2@1)) (^@1 num:2@1 (neg@1 "
       "num:3@1)))]"},
      {"x = not a == b", " [assign@1 x@1 = (==@1 (not@1 a@1) b@1)]"},
      {"x = a < b < c", " [assign@1 x@1 = (<@1 (<@1 a@1 b@1) c@1)]"},
      {"x = a .. b .. c or d and e",
       " [assign@1 x@1 = (or@1 (..@1 a@1 (..@1 b@1 c@1)) (and@1 d@1 e@1))]"},
      {"a.b[c], d = t:m(1)'s'{}",
       " [assign@1 (get@1 (get@1 a@1 str:b@1) c@1) d@1 = (call@1 "
       "(call@1 (call@1 t@1:m num:1@1) str:s@1) {1})]"},
      {"local function f() end", " [local@1-1 f = (function@1-1 ())]"},
      {"function t:m(a, ...) end", " [funcdef@1-1 t@1:m (function@1-1 (a ... ))]"},
      {"function a.b.c() end",
       " [funcdef@1-1 (get@1 (get@1 a@1 str:b@1) str:c@1) "
       "(function@1-1 ())]"},
      {"if a then elseif b then else x() end",
       " [if@1-1 a@1 else [if@1 b@1 else [call@1 "
       "(call@1 x@1)]]]"},
      {"if a then end", " [if@1-1 a@1 else]"},
      {"repeat local x until\nx", " [repeat@1-2 [local@1 x =] until x@2]"},
      {"for i = 1, 2 do end for k, v in pairs(t) do break end",
       " [for@1-1 i num:1@1 num:2@1 null] [forin@1-1 k v in (call@1 pairs@1 t@1) [break@1]]"},
      {"while x do ::l:: goto l end", " [while@1-1 x@1 [label@1 l] [goto@1 l]]"},
      {"t = {1, x = 2; [3] = f, g,}",
       " [assign@1 t@1 = {1 num:1@1 [str:x@1]=num:2@1 "
       "[num:3@1]=f@1 g@1}]"},
      {"t = {x}", " [assign@1 t@1 = {1 x@1}]"},
      {"t = {x.y}", " [assign@1 t@1 = {1 (get@1 x@1 str:y@1)}]"},
      {"return 1; ", " [return@1 num:1@1]"},
      {"do return end", " [do@1-1 [return@1]]"},
      {"x = function(...) return ... end",
       " [assign@1 x@1 = (function@1-1 (... ) [return@1 "
       "...@1])]"},
  };
  for (const ParseErrorCase& c : cases) {
    EXPECT_EQ(ParseToString(c.source), c.want) << c.source;
  }
}

TEST(ParserTest, ReportsPositionedErrors) {
  const std::vector<ParseErrorCase> cases = {
      {"x", "ERR src at EOF:   parse error\n"},
      {"x\ny = 1", "ERR src line:2(column:1) near 'y':   parse error\n"},
      {"x 1", "ERR src line:1(column:3) near '1':   parse error\n"},
      {"x = = 1", "ERR src line:1(column:5) near '=':   syntax error\n"},
      {"(x) = 1", "ERR src line:1(column:5) near '=':   parse error\n"},
      {"f() = 1", "ERR src line:1(column:5) near '=':   syntax error\n"},
      {"a.b", "ERR src at EOF:   parse error\n"},
      {"return 1; x = 2", "ERR src line:1(column:11) near 'x':   syntax error\n"},
      {"while 1 do break x() end", "ERR src line:1(column:18) near 'x':   syntax error\n"},
      {"t = {,}", "ERR src line:1(column:6) near ',':   syntax error\n"},
      {"x = 1 +", "ERR src at EOF:   syntax error\n"},
      {"for a, b = 1, 2 do end", "ERR src line:1(column:10) near '=':   syntax error\n"},
      {"function a:b.c() end", "ERR src line:1(column:13) near '':   syntax error\n"},
      {"x, f() = 1", "ERR src line:1(column:8) near '=':   syntax error\n"},
      {"x = 'a\n", "ERR src line:2(column:0) near 'a':   unterminated string\n"},
      {"end", "ERR src line:1(column:3) near 'end':   syntax error\n"},
  };
  for (const ParseErrorCase& c : cases) {
    EXPECT_EQ(ParseToString(c.source), c.want) << c.source;
  }
}

TEST(ParserTest, ErrorRecordIsAttached) {
  auto r = Parse("x = = 1", "chunk");
  ASSERT_FALSE(r);
  const Error* detail = r.error().As<Error>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Message, "syntax error");
  EXPECT_EQ(detail->Token, "=");
  EXPECT_EQ(detail->Pos.Line, 1);
  EXPECT_EQ(detail->Pos.Column, 5);
  EXPECT_EQ(detail->Pos.Source, "chunk");
}

// Deep nesting of every recursive construct is refused with an error, never a native stack
// overflow, and the limits leave room for realistic code.
TEST(ParserTest, RefusesExcessiveNesting) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::vector<std::string> deep = {
      "x = " + repeat("(", 100000) + "1" + repeat(")", 100000),
      "x = " + repeat("{", 100000) + repeat("}", 100000),
      repeat("do ", 100000) + repeat("end ", 100000),
      "x = " + repeat("- ", 100000) + "1",
      "x = a" + repeat(" + a", 100000),
      "x = a" + repeat(".b", 100000),
      "f" + repeat("()", 100000),
      "x = a" + repeat(" .. a", 100000),
  };
  for (const std::string& source : deep) {
    auto r = Parse(source, "src");
    ASSERT_FALSE(r) << source.substr(0, 20);
    EXPECT_EQ(r.error().As<Error>()->Message, "chunk has too many syntax levels");
  }
  EXPECT_TRUE(Parse("x = " + repeat("(", 150) + "1" + repeat(")", 150), "src"));
  EXPECT_TRUE(Parse("x = a" + repeat(" + a", 900), "src"));
  EXPECT_TRUE(Parse(repeat("do ", 150) + repeat("end ", 150), "src"));
}

}  // namespace
}  // namespace zuvi::luavm::parse
