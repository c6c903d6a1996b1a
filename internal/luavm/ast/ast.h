// The syntax tree of one Lua chunk.
//
// Every node records the line it starts on (`Line`) and, for block constructs and function bodies,
// the line it ends on (`LastLine`). Children are owned through std::unique_ptr; a tree is owned by
// whoever called the parser. `height` is the node's distance to its deepest leaf: the parser
// refuses trees above a fixed height, so recursive walks (the code generator, the destructors)
// stay within a bounded native stack.
//
// Thread safety: a tree is a plain value; it may be read from several threads when none writes it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zuvi::luavm::ast {

class Node {
 public:
  int Line() const { return line_; }
  int LastLine() const { return lastline_; }
  void SetLine(int line) { line_ = line; }
  void SetLastLine(int line) { lastline_ = line; }

  int height = 1;

 private:
  int line_ = 0;
  int lastline_ = 0;
};

enum class ExprKind {
  kTrue,
  kFalse,
  kNil,
  kNumber,
  kString,
  kComma3,
  kIdent,
  kAttrGet,
  kTable,
  kFuncCall,
  kLogicalOp,
  kRelationalOp,
  kStringConcatOp,
  kArithmeticOp,
  kUnaryMinusOp,
  kUnaryNotOp,
  kUnaryLenOp,
  kFunction,
};

enum class StmtKind {
  kAssign,
  kLocalAssign,
  kFuncCall,
  kDoBlock,
  kWhile,
  kRepeat,
  kIf,
  kNumberFor,
  kGenericFor,
  kFuncDef,
  kReturn,
  kBreak,
  kLabel,
  kGoto,
};

class Expr : public Node {
 public:
  explicit Expr(ExprKind kind) : kind_(kind) {}
  virtual ~Expr() = default;
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;

  ExprKind kind() const { return kind_; }
  bool IsConst() const { return kind_ <= ExprKind::kString; }

  // REQUIRES: kind() is T's kind.
  template <typename T>
  const T& As() const {
    return static_cast<const T&>(*this);
  }
  template <typename T>
  T& As() {
    return static_cast<T&>(*this);
  }

 private:
  ExprKind kind_;
};

class Stmt : public Node {
 public:
  explicit Stmt(StmtKind kind) : kind_(kind) {}
  virtual ~Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  StmtKind kind() const { return kind_; }

  template <typename T>
  const T& As() const {
    return static_cast<const T&>(*this);
  }
  template <typename T>
  T& As() {
    return static_cast<T&>(*this);
  }

 private:
  StmtKind kind_;
};

using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;
using ExprList = std::vector<ExprPtr>;
using StmtList = std::vector<StmtPtr>;

template <ExprKind K>
struct ExprOf : Expr {
  static constexpr ExprKind kKind = K;
  ExprOf() : Expr(K) {}
};

template <StmtKind K>
struct StmtOf : Stmt {
  static constexpr StmtKind kKind = K;
  StmtOf() : Stmt(K) {}
};

// Expressions.
struct TrueExpr : ExprOf<ExprKind::kTrue> {};
struct FalseExpr : ExprOf<ExprKind::kFalse> {};
struct NilExpr : ExprOf<ExprKind::kNil> {};
struct NumberExpr : ExprOf<ExprKind::kNumber> {
  std::string Value;  // the numeral as scanned
};
struct StringExpr : ExprOf<ExprKind::kString> {
  std::string Value;
};
struct Comma3Expr : ExprOf<ExprKind::kComma3> {
  bool AdjustRet = false;
};
struct IdentExpr : ExprOf<ExprKind::kIdent> {
  std::string Value;
};
struct AttrGetExpr : ExprOf<ExprKind::kAttrGet> {
  ExprPtr Object;
  ExprPtr Key;
};

struct Field {
  ExprPtr Key;  // null for a positional entry
  ExprPtr Value;
};

struct TableExpr : ExprOf<ExprKind::kTable> {
  std::vector<Field> Fields;
};
struct FuncCallExpr : ExprOf<ExprKind::kFuncCall> {
  ExprPtr Func;      // null for a method call
  ExprPtr Receiver;  // null for a plain call
  std::string Method;
  ExprList Args;
  bool AdjustRet = false;
};
struct LogicalOpExpr : ExprOf<ExprKind::kLogicalOp> {
  std::string Operator;  // "and" or "or"
  ExprPtr Lhs;
  ExprPtr Rhs;
};
struct RelationalOpExpr : ExprOf<ExprKind::kRelationalOp> {
  std::string Operator;
  ExprPtr Lhs;
  ExprPtr Rhs;
};
struct StringConcatOpExpr : ExprOf<ExprKind::kStringConcatOp> {
  ExprPtr Lhs;
  ExprPtr Rhs;
};
struct ArithmeticOpExpr : ExprOf<ExprKind::kArithmeticOp> {
  std::string Operator;
  ExprPtr Lhs;
  ExprPtr Rhs;
};
struct UnaryMinusOpExpr : ExprOf<ExprKind::kUnaryMinusOp> {
  ExprPtr Expr;
};
struct UnaryNotOpExpr : ExprOf<ExprKind::kUnaryNotOp> {
  ExprPtr Expr;
};
struct UnaryLenOpExpr : ExprOf<ExprKind::kUnaryLenOp> {
  ExprPtr Expr;
};

struct ParList {
  bool HasVargs = false;
  std::vector<std::string> Names;
};

struct FunctionExpr : ExprOf<ExprKind::kFunction> {
  ast::ParList ParList;
  StmtList Stmts;
};

// Statements.
struct AssignStmt : StmtOf<StmtKind::kAssign> {
  ExprList Lhs;
  ExprList Rhs;
};
struct LocalAssignStmt : StmtOf<StmtKind::kLocalAssign> {
  std::vector<std::string> Names;
  ExprList Exprs;
};
struct FuncCallStmt : StmtOf<StmtKind::kFuncCall> {
  ExprPtr Expr;  // always a FuncCallExpr
};
struct DoBlockStmt : StmtOf<StmtKind::kDoBlock> {
  StmtList Stmts;
};
struct WhileStmt : StmtOf<StmtKind::kWhile> {
  ExprPtr Condition;
  StmtList Stmts;
};
struct RepeatStmt : StmtOf<StmtKind::kRepeat> {
  ExprPtr Condition;
  StmtList Stmts;
};
struct IfStmt : StmtOf<StmtKind::kIf> {
  ExprPtr Condition;
  StmtList Then;
  StmtList Else;
};
struct NumberForStmt : StmtOf<StmtKind::kNumberFor> {
  std::string Name;
  ExprPtr Init;
  ExprPtr Limit;
  ExprPtr Step;  // null when not written
  StmtList Stmts;
};
struct GenericForStmt : StmtOf<StmtKind::kGenericFor> {
  std::vector<std::string> Names;
  ExprList Exprs;
  StmtList Stmts;
};

struct FuncName {
  ExprPtr Func;      // a.b.c; null for a method definition
  ExprPtr Receiver;  // a.b of a.b:m
  std::string Method;
};

struct FuncDefStmt : StmtOf<StmtKind::kFuncDef> {
  FuncName Name;
  std::unique_ptr<FunctionExpr> Func;
};
struct ReturnStmt : StmtOf<StmtKind::kReturn> {
  ExprList Exprs;
};
struct BreakStmt : StmtOf<StmtKind::kBreak> {};
struct LabelStmt : StmtOf<StmtKind::kLabel> {
  std::string Name;
};
struct GotoStmt : StmtOf<StmtKind::kGoto> {
  std::string Label;
};

// The name of a node type ("AttrGetExpr"), for diagnostics.
const char* KindName(ExprKind kind);
const char* KindName(StmtKind kind);

}  // namespace zuvi::luavm::ast
