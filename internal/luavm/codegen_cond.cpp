// Conditions, comparisons and and/or values, the statements built on them, and the final pass
// that resolves jumps, merges moves and counts registers.
#include <algorithm>

#include "internal/luavm/codegen.h"

namespace zuvi::luavm::codegen {

using ast::ExprKind;

void Compiler::CompileRelationalOpExprAux(FuncContext& ctx, int reg,
                                          const ast::RelationalOpExpr& expr, int flag, int label) {
  int r = reg;
  int b = 0;
  int c = 0;
  CompileExprWithKMVPropagation(ctx, *expr.Lhs, &r, &b);
  CompileExprWithKMVPropagation(ctx, *expr.Rhs, &r, &c);
  CodeStore& code = ctx.Code;
  int line = expr.Line();
  const std::string& op = expr.Operator;
  if (op == "<") {
    code.AddABC(OP_LT, flag, b, c, line);
  } else if (op == ">") {
    code.AddABC(OP_LT, flag, c, b, line);
  } else if (op == "<=") {
    code.AddABC(OP_LE, flag, b, c, line);
  } else if (op == ">=") {
    code.AddABC(OP_LE, flag, c, b, line);
  } else if (op == "==") {
    code.AddABC(OP_EQ, flag, b, c, line);
  } else {
    code.AddABC(OP_EQ, flag ^ 1, b, c, line);
  }
  code.AddJump(label, line);
}

void Compiler::CompileBranchCondition(FuncContext& ctx, int reg, const ast::Expr& expr,
                                      int then_label, int else_label, bool invert) {
  CodeStore& code = ctx.Code;
  int line = expr.Line();
  switch (expr.kind()) {
    case ExprKind::kLogicalOp: {
      const auto& logical = expr.As<ast::LogicalOpExpr>();
      int next = ctx.NewLabel();
      if (logical.Operator == "or") {
        CompileBranchCondition(ctx, reg, *logical.Lhs, then_label, next, true);
      } else {
        CompileBranchCondition(ctx, reg, *logical.Lhs, next, else_label, false);
      }
      ctx.SetLabelPc(next, code.LastPC());
      CompileBranchCondition(ctx, reg, *logical.Rhs, then_label, else_label, invert);
      return;
    }
    case ExprKind::kRelationalOp:
      CompileRelationalOpExprAux(ctx, reg, expr.As<ast::RelationalOpExpr>(), invert ? 1 : 0,
                                 invert ? then_label : else_label);
      return;
    case ExprKind::kUnaryNotOp:
      CompileBranchCondition(ctx, reg, *expr.As<ast::UnaryNotOpExpr>().Expr, else_label, then_label,
                             !invert);
      return;
    case ExprKind::kTrue:
    case ExprKind::kNumber:
    case ExprKind::kString:
      if (!invert) return;
      break;
    case ExprKind::kFalse:
    case ExprKind::kNil:
      if (!invert) {
        code.AddJump(else_label, line);
        return;
      }
      break;
    default:
      break;
  }
  int r = reg;
  int value = 0;
  CompileExprWithMVPropagation(ctx, expr, &r, &value);
  code.AddABC(OP_TEST, value, 0, invert ? 1 : 0, line);
  code.AddJump(invert ? then_label : else_label, line);
}

int Compiler::CompileRelationalOpExpr(FuncContext& ctx, int reg, const ast::RelationalOpExpr& expr,
                                      const ExpContext& ec) {
  int t = SaveReg(ec, reg);
  int label = ctx.NewLabel();
  CompileRelationalOpExprAux(ctx, reg, expr, 1, label);
  ctx.Code.AddABC(OP_LOADBOOL, t, 0, 1, expr.Line());
  ctx.SetLabelPc(label, ctx.Code.LastPC());
  ctx.Code.AddABC(OP_LOADBOOL, t, 1, 0, expr.Line());
  return t >= reg ? 1 : 0;
}

int Compiler::CompileLogicalOpExpr(FuncContext& ctx, int reg, const ast::LogicalOpExpr& expr,
                                   const ExpContext& ec) {
  CodeStore& code = ctx.Code;
  int t = SaveReg(ec, reg);
  LogicalLabels lb;
  lb.end = ctx.NewLabel();
  lb.t = ctx.NewLabel();
  lb.f = ctx.NewLabel();
  int next = ctx.NewLabel();
  if (expr.Operator == "and") {
    CompileLogicalOpExprAux(ctx, reg, *expr.Lhs, ec, next, lb.end, false, lb);
  } else {
    CompileLogicalOpExprAux(ctx, reg, *expr.Lhs, ec, lb.end, next, true, lb);
  }
  ctx.SetLabelPc(next, code.LastPC());
  CompileLogicalOpExprAux(ctx, reg, *expr.Rhs, ec, lb.end, lb.end, false, lb);
  if (lb.flag) {
    ctx.SetLabelPc(lb.f, code.LastPC());
    code.AddABC(OP_LOADBOOL, t, 0, 1, expr.Line());
    ctx.SetLabelPc(lb.t, code.LastPC());
    code.AddABC(OP_LOADBOOL, t, 1, 0, expr.Line());
  }
  if (code.pc() > 0 && GetOpCode(code.Last()) == OP_JMP &&
      code.JumpLabel(code.LastPC()) == lb.end) {
    code.Pop();
  }
  ctx.SetLabelPc(lb.end, code.LastPC());
  return t >= reg ? 1 : 0;
}

void Compiler::CompileLogicalOpExprAux(FuncContext& ctx, int reg, const ast::Expr& expr,
                                       const ExpContext& ec, int then_label, int else_label,
                                       bool invert, LogicalLabels& lb) {
  CodeStore& code = ctx.Code;
  int line = expr.Line();
  int flip = invert ? 1 : 0;
  int jump = invert ? then_label : else_label;
  int t = SaveReg(ec, reg);
  switch (expr.kind()) {
    case ExprKind::kNumber:
    case ExprKind::kString:
      if (then_label == lb.end) {
        CompileExpr(ctx, reg, expr, ec);
        code.AddJump(lb.end, line);
      } else {
        code.AddJump(then_label, line);
      }
      return;
    case ExprKind::kTrue:
      if (then_label != lb.end) {
        code.AddJump(then_label, line);
      } else {
        code.AddJump(lb.t, line);
        lb.flag = true;
      }
      return;
    case ExprKind::kFalse:
      if (else_label != lb.end) {
        code.AddJump(else_label, line);
      } else {
        code.AddJump(lb.f, line);
        lb.flag = true;
      }
      return;
    case ExprKind::kNil:
      if (else_label != lb.end) {
        code.AddJump(else_label, line);
      } else {
        CompileExpr(ctx, reg, expr, ec);
        code.AddJump(lb.end, line);
      }
      return;
    case ExprKind::kRelationalOp:
      if (then_label == else_label) {
        jump = lb.t;
        lb.flag = true;
        flip ^= 1;
      } else if (then_label == lb.end || else_label == lb.end) {
        jump = then_label == lb.end ? lb.t : lb.f;
        lb.flag = true;
      }
      CompileRelationalOpExprAux(ctx, reg, expr.As<ast::RelationalOpExpr>(), flip, jump);
      return;
    case ExprKind::kLogicalOp: {
      const auto& logical = expr.As<ast::LogicalOpExpr>();
      int next = ctx.NewLabel();
      if (logical.Operator == "or") {
        CompileLogicalOpExprAux(ctx, reg, *logical.Lhs, ec, then_label, next, true, lb);
      } else {
        CompileLogicalOpExprAux(ctx, reg, *logical.Lhs, ec, next, else_label, false, lb);
      }
      ctx.SetLabelPc(next, code.LastPC());
      CompileLogicalOpExprAux(ctx, reg, *logical.Rhs, ec, then_label, else_label, invert, lb);
      return;
    }
    default:
      break;
  }
  if (expr.kind() == ExprKind::kIdent &&
      ((then_label != else_label && else_label == lb.end) || (then_label == lb.end && invert))) {
    int local = -1;
    if (GetIdentRefType(ctx, expr.As<ast::IdentExpr>().Value) == 2) {
      local = ctx.FindLocalVar(expr.As<ast::IdentExpr>().Value);
    }
    if (local >= 0) {
      code.AddABC(local == t ? OP_TEST : OP_TESTSET, t, local, flip, line);
      code.AddJump(jump, line);
      return;
    }
  }
  if (invert || then_label != else_label) {
    CompileExpr(ctx, reg, expr, kEcNone0);
    if (invert) {
      code.AddABC(OP_TESTSET, t, reg, 1, line);
    } else if (else_label == lb.end && t != reg) {
      code.AddABC(OP_TESTSET, t, reg, 0, line);
    } else {
      code.AddABC(OP_TEST, reg, 0, 0, line);
    }
    code.AddJump(jump, line);
    return;
  }
  CompileExpr(ctx, reg, expr, ExpContext{ec.ctype, reg, ec.varargopt});
  Instruction last = code.Last();
  if (code.pc() > 0 && GetOpCode(last) == OP_MOVE && GetArgA(last) == reg) {
    code.SetA(code.LastPC(), t);
  } else {
    code.AddABC(OP_MOVE, t, reg, 0, line);
  }
  code.AddJump(jump, line);
}

void Compiler::CompileIfStmt(FuncContext& ctx, const ast::IfStmt& stmt) {
  CodeStore& code = ctx.Code;
  int then_label = ctx.NewLabel();
  int else_label = ctx.NewLabel();
  int end_label = ctx.NewLabel();
  CompileBranchCondition(ctx, ctx.RegTop(), *stmt.Condition, then_label, else_label, false);
  ctx.SetLabelPc(then_label, code.LastPC());
  CompileBlock(ctx, stmt.Then);
  if (!stmt.Else.empty()) code.AddJump(end_label, stmt.Line());
  ctx.SetLabelPc(else_label, code.LastPC());
  if (!stmt.Else.empty()) {
    CompileBlock(ctx, stmt.Else);
    ctx.SetLabelPc(end_label, code.LastPC());
  }
}

void Compiler::CompileWhileStmt(FuncContext& ctx, const ast::WhileStmt& stmt) {
  CodeStore& code = ctx.Code;
  int body_label = ctx.NewLabel();
  int exit_label = ctx.NewLabel();
  int start_label = ctx.NewLabel();
  ctx.SetLabelPc(start_label, code.LastPC());
  CompileBranchCondition(ctx, ctx.RegTop(), *stmt.Condition, body_label, exit_label, false);
  ctx.SetLabelPc(body_label, code.LastPC());
  ctx.EnterBlock(exit_label, stmt.Line(), stmt.LastLine());
  CompileChunk(ctx, stmt.Stmts, false);
  ctx.CloseUpvalues();
  code.AddJump(start_label, Eline(stmt));
  ctx.LeaveBlock();
  ctx.SetLabelPc(exit_label, code.LastPC());
}

void Compiler::CompileRepeatStmt(FuncContext& ctx, const ast::RepeatStmt& stmt) {
  CodeStore& code = ctx.Code;
  int start_label = ctx.NewLabel();
  int exit_label = ctx.NewLabel();
  int again_label = ctx.NewLabel();
  ctx.SetLabelPc(start_label, code.LastPC());
  ctx.SetLabelPc(again_label, code.LastPC());
  ctx.EnterBlock(exit_label, stmt.Line(), stmt.LastLine());
  CompileChunk(ctx, stmt.Stmts, true);
  CompileBranchCondition(ctx, ctx.RegTop(), *stmt.Condition, exit_label, again_label, false);
  ctx.SetLabelPc(exit_label, code.LastPC());
  int closed = ctx.LeaveBlock();
  if (closed >= 0) {
    int line = Eline(stmt);
    int skip = ctx.NewLabel();
    code.AddJump(skip, line);
    ctx.SetLabelPc(again_label, code.LastPC());
    code.AddABC(OP_CLOSE, closed, 0, 0, line);
    code.AddJump(start_label, line);
    ctx.SetLabelPc(skip, code.LastPC());
  }
}

void Compiler::PatchCode(FuncContext& ctx) {
  CodeStore& code = ctx.Code;
  const FunctionProto& proto = *ctx.Proto;
  int maxreg = std::max<int>(proto.NumParameters, 1);
  int moven = 0;
  int n = code.pc();
  auto merge = [&](int pc) {
    if (moven > 1) {
      code.SetOpCode(pc - moven, OP_MOVEN);
      code.SetC(pc - moven, std::min(moven - 1, kMaxArgC));
    }
    moven = 0;
  };
  for (int pc = 0; pc < n; ++pc) {
    Instruction inst = code.At(pc);
    int op = GetOpCode(inst);
    int a = GetArgA(inst);
    switch (op) {
      case OP_CLOSURE: {
        int bx = GetArgBx(inst);
        pc += proto.FunctionPrototypes[static_cast<size_t>(bx)]->NumUpvalues;
        moven = 0;
        continue;
      }
      case OP_JMP: {
        int d = 0;
        int target_pc = pc;
        for (int hops = 0; hops < 5; ++hops) {
          if (GetOpCode(code.At(target_pc)) != OP_JMP) break;
          int t = ctx.GetLabelPc(code.JumpLabel(target_pc));
          int distance = t - pc;
          if (distance > kMaxArgSbx) {
            if (d != 0) break;
            ctx.Fail(proto.LineDefined, "too long to jump.");
          }
          d = distance;
          if (t + 1 < pc || t + 1 >= n) break;
          target_pc = t + 1;
        }
        // Backward jumps have no defined limit of their own, but must still fit the field.
        if (d < -kMaxArgSbx) ctx.Fail(proto.LineDefined, "too long to jump.");
        if (d != 0) {
          code.SetSbx(pc, d);
        } else {
          code.SetOpCode(pc, OP_NOP);
        }
        break;
      }
      case OP_MOVE:
      case OP_MOVEN:
      case OP_LOADK:
      case OP_LOADBOOL:
      case OP_GETUPVAL:
      case OP_GETGLOBAL:
      case OP_GETTABLE:
      case OP_GETTABLEKS:
      case OP_SETTABLE:
      case OP_SETTABLEKS:
      case OP_NEWTABLE:
      case OP_ADD:
      case OP_SUB:
      case OP_MUL:
      case OP_DIV:
      case OP_MOD:
      case OP_POW:
      case OP_UNM:
      case OP_NOT:
      case OP_LEN:
      case OP_CONCAT:
      case OP_TESTSET:
      case OP_NOP:
        maxreg = std::max(maxreg, a);
        break;
      case OP_LOADNIL:
        maxreg = std::max(maxreg, GetArgB(inst));
        break;
      case OP_SELF:
        maxreg = std::max(maxreg, a + 1);
        break;
      case OP_CALL:
        maxreg = std::max(maxreg, a + GetArgC(inst) - 2);
        break;
      case OP_VARARG:
        maxreg = std::max(maxreg, a + GetArgB(inst) - 1);
        break;
      default:
        break;
    }
    if (op == OP_MOVE) {
      ++moven;
      continue;
    }
    merge(pc);
    if (op == OP_SETLIST && GetArgC(inst) == 0) {
      // The next word is the raw batch number, not an instruction: never part of a MOVE run.
      ++pc;
    }
  }
  merge(n);
  if (maxreg + 1 > kMaxRegisters)
    ctx.Fail(proto.LineDefined, "register overflow(too many local variables)");
  ctx.Proto->NumUsedRegisters = static_cast<uint8_t>(maxreg + 1);
}

}  // namespace zuvi::luavm::codegen
