#include "internal/luavm/ast/ast.h"

namespace zuvi::luavm::ast {

const char* KindName(ExprKind kind) {
  switch (kind) {
    case ExprKind::kTrue:
      return "TrueExpr";
    case ExprKind::kFalse:
      return "FalseExpr";
    case ExprKind::kNil:
      return "NilExpr";
    case ExprKind::kNumber:
      return "NumberExpr";
    case ExprKind::kString:
      return "StringExpr";
    case ExprKind::kComma3:
      return "Comma3Expr";
    case ExprKind::kIdent:
      return "IdentExpr";
    case ExprKind::kAttrGet:
      return "AttrGetExpr";
    case ExprKind::kTable:
      return "TableExpr";
    case ExprKind::kFuncCall:
      return "FuncCallExpr";
    case ExprKind::kLogicalOp:
      return "LogicalOpExpr";
    case ExprKind::kRelationalOp:
      return "RelationalOpExpr";
    case ExprKind::kStringConcatOp:
      return "StringConcatOpExpr";
    case ExprKind::kArithmeticOp:
      return "ArithmeticOpExpr";
    case ExprKind::kUnaryMinusOp:
      return "UnaryMinusOpExpr";
    case ExprKind::kUnaryNotOp:
      return "UnaryNotOpExpr";
    case ExprKind::kUnaryLenOp:
      return "UnaryLenOpExpr";
    case ExprKind::kFunction:
      return "FunctionExpr";
  }
  return "Expr";
}

const char* KindName(StmtKind kind) {
  switch (kind) {
    case StmtKind::kAssign:
      return "AssignStmt";
    case StmtKind::kLocalAssign:
      return "LocalAssignStmt";
    case StmtKind::kFuncCall:
      return "FuncCallStmt";
    case StmtKind::kDoBlock:
      return "DoBlockStmt";
    case StmtKind::kWhile:
      return "WhileStmt";
    case StmtKind::kRepeat:
      return "RepeatStmt";
    case StmtKind::kIf:
      return "IfStmt";
    case StmtKind::kNumberFor:
      return "NumberForStmt";
    case StmtKind::kGenericFor:
      return "GenericForStmt";
    case StmtKind::kFuncDef:
      return "FuncDefStmt";
    case StmtKind::kReturn:
      return "ReturnStmt";
    case StmtKind::kBreak:
      return "BreakStmt";
    case StmtKind::kLabel:
      return "LabelStmt";
    case StmtKind::kGoto:
      return "GotoStmt";
  }
  return "Stmt";
}

}  // namespace zuvi::luavm::ast
