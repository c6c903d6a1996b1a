// Compiling function bodies and statements.
#include <fmt/format.h>

#include "internal/luavm/codegen.h"

namespace zuvi::luavm::codegen {

using ast::ExprKind;
using ast::StmtKind;

void Compiler::CompileFunction(FuncContext& ctx, const FunctionBody& body, const ExpContext& ec) {
  FunctionProto& proto = *ctx.Proto;
  proto.LineDefined = body.line;
  proto.LastLineDefined = body.last_line;
  ctx.Code.set_fail_line(body.line);
  const ast::ParList& params = *body.params;
  if (params.Names.size() > static_cast<size_t>(kMaxRegisters)) {
    ctx.Fail(proto.LineDefined, "register overflow");
  }
  int nparams = static_cast<int>(params.Names.size());
  if (ec.ctype == kEcMethod) {
    ++nparams;
    ctx.RegisterLocalVar("self");
  }
  proto.NumParameters = static_cast<uint8_t>(nparams);
  for (const std::string& name : params.Names) ctx.RegisterLocalVar(name);
  if (params.HasVargs) {
    ctx.has_vararg = true;
    if (options_.vararg_compat) {
      proto.IsVarArg = kVarArgHasArg | kVarArgNeedsArg;
      if (ctx.Parent != nullptr) ctx.RegisterLocalVar("arg");
    }
    proto.IsVarArg |= kVarArgIsVarArg;
  }
  CompileChunk(ctx, *body.stmts, false);
  ctx.Code.AddABC(OP_RETURN, 0, 1, 0, body.last_line);
  ctx.EndScope();
  ctx.CheckUnresolvedGoto();
  PatchCode(ctx);
  auto code = ctx.Code.List();
  auto lines = ctx.Code.PosList();
  proto.Code.assign(code.begin(), code.end());
  proto.DbgSourcePositions.assign(lines.begin(), lines.end());
  proto.DbgUpvalues = ctx.Upvalues.names;
  proto.NumUpvalues = static_cast<uint8_t>(proto.DbgUpvalues.size());
  proto.stringConstants.reserve(proto.Constants.size());
  for (const Constant& k : proto.Constants) {
    proto.stringConstants.push_back(k.IsString() ? k.AsString() : std::string());
  }
}

void Compiler::CompileChunk(FuncContext& ctx, const ast::StmtList& stmts, bool until_follows) {
  // A statement ends its block when only labels follow it (and no `until` condition).
  size_t first_trailing_label = stmts.size();
  while (first_trailing_label > 0 && stmts[first_trailing_label - 1]->kind() == StmtKind::kLabel) {
    --first_trailing_label;
  }
  for (size_t i = 0; i < stmts.size(); ++i) {
    bool ends_block = !until_follows && i + 1 >= first_trailing_label;
    CompileStmt(ctx, *stmts[i], ends_block);
  }
}

void Compiler::CompileBlock(FuncContext& ctx, const ast::StmtList& stmts) {
  if (stmts.empty()) return;
  ctx.EnterBlock(0, stmts.front()->Line(), Eline(*stmts.back()));
  size_t first_trailing_label = stmts.size();
  while (first_trailing_label > 0 && stmts[first_trailing_label - 1]->kind() == StmtKind::kLabel) {
    --first_trailing_label;
  }
  for (size_t i = 0; i < stmts.size(); ++i) {
    CompileStmt(ctx, *stmts[i], i + 1 >= first_trailing_label);
  }
  ctx.LeaveBlock();
}

void Compiler::CompileStmt(FuncContext& ctx, const ast::Stmt& stmt, bool ends_block) {
  switch (stmt.kind()) {
    case StmtKind::kAssign: {
      const auto& assign = stmt.As<ast::AssignStmt>();
      std::vector<const ast::Expr*> lhs, rhs;
      lhs.reserve(assign.Lhs.size());
      rhs.reserve(assign.Rhs.size());
      for (const auto& e : assign.Lhs) lhs.push_back(e.get());
      for (const auto& e : assign.Rhs) rhs.push_back(e.get());
      CompileAssign(ctx, lhs, rhs);
      return;
    }
    case StmtKind::kLocalAssign:
      return CompileLocalAssignStmt(ctx, stmt.As<ast::LocalAssignStmt>());
    case StmtKind::kFuncCall:
      CompileExpr(ctx, ctx.RegTop(), *stmt.As<ast::FuncCallStmt>().Expr, kEcNoneM1);
      return;
    case StmtKind::kDoBlock:
      ctx.EnterBlock(0, stmt.Line(), stmt.LastLine());
      CompileChunk(ctx, stmt.As<ast::DoBlockStmt>().Stmts, false);
      ctx.LeaveBlock();
      return;
    case StmtKind::kWhile:
      return CompileWhileStmt(ctx, stmt.As<ast::WhileStmt>());
    case StmtKind::kRepeat:
      return CompileRepeatStmt(ctx, stmt.As<ast::RepeatStmt>());
    case StmtKind::kIf:
      return CompileIfStmt(ctx, stmt.As<ast::IfStmt>());
    case StmtKind::kNumberFor:
      return CompileNumberForStmt(ctx, stmt.As<ast::NumberForStmt>());
    case StmtKind::kGenericFor:
      return CompileGenericForStmt(ctx, stmt.As<ast::GenericForStmt>());
    case StmtKind::kFuncDef:
      return CompileFuncDefStmt(ctx, stmt.As<ast::FuncDefStmt>());
    case StmtKind::kReturn:
      return CompileReturnStmt(ctx, stmt.As<ast::ReturnStmt>());
    case StmtKind::kBreak:
      return CompileBreakStmt(ctx, stmt.As<ast::BreakStmt>());
    case StmtKind::kLabel:
      ctx.AddLabelStmt(stmt.As<ast::LabelStmt>().Name, stmt.Line(), ends_block);
      return;
    case StmtKind::kGoto:
      ctx.AddGoto(stmt.As<ast::GotoStmt>().Label, stmt.Line());
      return;
  }
  throw InternalFault{fmt::format("stmt {} not implemented.", ast::KindName(stmt.kind()))};
}

void Compiler::CompileLocalAssignStmt(FuncContext& ctx, const ast::LocalAssignStmt& stmt) {
  int reg = ctx.RegTop();
  int nvars = static_cast<int>(stmt.Names.size());
  if (nvars == 1 && stmt.Exprs.size() == 1 && stmt.Exprs[0]->kind() == ExprKind::kFunction) {
    // Declared first so that the function can refer to itself.
    ctx.RegisterLocalVar(stmt.Names[0]);
    CompileRegAssignment(ctx, nvars, stmt.Exprs, reg, stmt.Line());
    return;
  }
  CompileRegAssignment(ctx, nvars, stmt.Exprs, reg, stmt.Line());
  for (const std::string& name : stmt.Names) ctx.RegisterLocalVar(name);
}

void Compiler::CompileRegAssignment(FuncContext& ctx, int nvars, const ast::ExprList& exprs,
                                    int reg, int line) {
  int nexprs = static_cast<int>(exprs.size());
  int assigned = 0;
  while (assigned < nvars && assigned < nexprs) {
    const ast::Expr& expr = *exprs[static_cast<size_t>(assigned)];
    if (assigned == nexprs - 1 && IsVarArgOrFuncCall(expr)) {
      int varargopt = nvars - assigned - 1;
      CompileExpr(ctx, reg, expr, ExpContext{kEcVararg, reg, varargopt});
      reg += varargopt + 1;
      assigned = nvars;
      break;
    }
    CompileExpr(ctx, reg, expr, ExpContext{kEcLocal, reg, 0});
    ++reg;
    ++assigned;
  }
  if (assigned < nvars) {
    int left = nvars - assigned;
    ctx.Code.AddLoadNil(reg, reg + left - 1, line);
    reg += left;
  }
  for (int i = nvars; i < nexprs; ++i) {
    const ExpContext& ec = i == nexprs - 1 ? kEcNoneM1 : kEcNone0;
    reg += CompileExpr(ctx, reg, *exprs[static_cast<size_t>(i)], ec);
  }
}

void Compiler::CompileAssign(FuncContext& ctx, std::span<const ast::Expr* const> lhs,
                             std::span<const ast::Expr* const> rhs) {
  CodeStore& code = ctx.Code;
  size_t ntargets = lhs.size();
  std::vector<AssignContext> acs(ntargets);
  int reg = ctx.RegTop();
  for (size_t i = 0; i < ntargets; ++i) {
    const ast::Expr& target = *lhs[i];
    AssignContext& ac = acs[i];
    if (target.kind() == ExprKind::kIdent) {
      const std::string& name = target.As<ast::IdentExpr>().Value;
      int type = GetIdentRefType(ctx, name);
      ac.ec = ExpContext{type == 0 ? kEcGlobal : type == 1 ? kEcUpvalue : kEcLocal, kNoRegister, 0};
      if (type == 0) {
        ctx.ConstIndex(Constant::String(name));
      } else if (type == 1) {
        ctx.RegisterUpvalue(name);
      } else if (ntargets == 1) {
        ac.ec.reg = ctx.FindLocalVar(name);
      }
    } else if (target.kind() == ExprKind::kAttrGet) {
      const auto& get = target.As<ast::AttrGetExpr>();
      ac.ec = ExpContext{kEcTable, kNoRegister, 0};
      CompileExprWithMVPropagation(ctx, *get.Object, &reg, &ac.ec.reg);
      ac.keyrk = reg;
      reg += CompileExpr(ctx, reg, *get.Key, kEcNone0);
      ac.keyks = get.Key->kind() == ExprKind::kString;
    } else {
      throw InternalFault{"invalid left expression."};
    }
  }

  size_t nexprs = rhs.size();
  for (size_t j = 0; j < ntargets; ++j) {
    AssignContext& ac = acs[j];
    const ast::Expr* expr = j < nexprs ? rhs[j] : nullptr;
    if (expr != nullptr && j + 1 == nexprs && IsVarArgOrFuncCall(*expr)) {
      int varargopt = static_cast<int>(ntargets - j) - 1;
      int start = reg;
      reg += CompileExpr(ctx, reg, *expr, ExpContext{kEcNone, kNoRegister, varargopt});
      for (size_t k = j; k < ntargets; ++k) {
        acs[k].needmove = true;
        acs[k].took_register = true;
        if (acs[k].ec.ctype == kEcTable) acs[k].valuerk = start + static_cast<int>(k - j);
      }
      break;
    }
    ast::NilExpr nil;
    if (expr == nullptr) {
      nil.SetLine(lhs[j]->Line());
      nil.SetLastLine(lhs[j]->LastLine());
      expr = &nil;
    }
    int inc = CompileExpr(ctx, reg, *expr, ac.ec);
    if (ac.ec.ctype == kEcTable) {
      int before = reg;
      if (expr->kind() == ExprKind::kLogicalOp) {
        ac.valuerk = reg;
        reg += inc;
      } else {
        code.PropagateKMV(ctx.RegTop(), &ac.valuerk, &reg, inc);
      }
      ac.took_register = reg != before;
    } else {
      ac.needmove = inc != 0;
      reg += inc;
    }
  }
  int f = reg - 1;
  for (size_t i = ntargets; i < nexprs; ++i) {
    const ExpContext& ec = i + 1 == nexprs ? kEcNoneM1 : kEcNone0;
    reg += CompileExpr(ctx, reg, *rhs[i], ec);
  }

  for (size_t i = ntargets; i-- > 0;) {
    const ast::Expr& target = *lhs[i];
    const AssignContext& ac = acs[i];
    int line = target.Line();
    switch (ac.ec.ctype) {
      case kEcGlobal:
        code.AddABx(OP_SETGLOBAL, f,
                    ctx.ConstIndex(Constant::String(target.As<ast::IdentExpr>().Value)), line);
        --f;
        break;
      case kEcUpvalue:
        code.AddABC(OP_SETUPVAL, f, ctx.RegisterUpvalue(target.As<ast::IdentExpr>().Value), 0,
                    line);
        --f;
        break;
      case kEcLocal:
        if (ac.needmove) {
          code.AddABC(OP_MOVE, ctx.FindLocalVar(target.As<ast::IdentExpr>().Value), f, 0, line);
          --f;
        }
        break;
      default:
        code.AddABC(ac.keyks ? OP_SETTABLEKS : OP_SETTABLE, ac.ec.reg, ac.keyrk, ac.valuerk, line);
        if (ac.took_register) --f;
        break;
    }
  }
}

void Compiler::CompileFuncDefStmt(FuncContext& ctx, const ast::FuncDefStmt& stmt) {
  const ast::FunctionExpr& func = *stmt.Func;
  if (stmt.Name.Func != nullptr) {
    const ast::Expr* lhs[] = {stmt.Name.Func.get()};
    const ast::Expr* rhs[] = {&func};
    CompileAssign(ctx, lhs, rhs);
    return;
  }
  int reg = ctx.RegTop();
  int receiver = 0;
  CompileExprWithKMVPropagation(ctx, *stmt.Name.Receiver, &reg, &receiver);
  int key = LoadRk(ctx, &reg, func, Constant::String(stmt.Name.Method));
  CompileExpr(ctx, reg, func, kEcMethod0);
  ctx.Code.AddABC(OP_SETTABLE, receiver, key, reg, stmt.Name.Receiver->Line());
}

void Compiler::CompileReturnStmt(FuncContext& ctx, const ast::ReturnStmt& stmt) {
  CodeStore& code = ctx.Code;
  int base = ctx.RegTop();
  int line = stmt.Line();
  if (stmt.Exprs.size() == 1) {
    const ast::Expr& expr = *stmt.Exprs[0];
    if (expr.kind() == ExprKind::kIdent) {
      int local = ctx.FindLocalVar(expr.As<ast::IdentExpr>().Value);
      if (local >= 0) {
        code.AddABC(OP_RETURN, local, 2, 0, line);
        return;
      }
    }
    if (expr.kind() == ExprKind::kFuncCall) {
      if (expr.As<ast::FuncCallExpr>().AdjustRet) {
        CompileExpr(ctx, base, expr, kEcNone0);
      } else {
        CompileExpr(ctx, base, expr, kEcNoneM2);
        code.SetOpCode(code.LastPC(), OP_TAILCALL);
      }
      code.AddABC(OP_RETURN, base, 0, 0, line);
      return;
    }
  }
  int reg = base;
  bool multi = false;
  for (size_t i = 0; i < stmt.Exprs.size(); ++i) {
    const ast::Expr& expr = *stmt.Exprs[i];
    if (i + 1 == stmt.Exprs.size() && IsVarArgOrFuncCall(expr)) {
      CompileExpr(ctx, reg, expr, kEcNoneM2);
      multi = true;
    } else {
      reg += CompileExpr(ctx, reg, expr, kEcNone0);
    }
  }
  code.AddABC(OP_RETURN, base, multi ? 0 : static_cast<int>(stmt.Exprs.size()) + 1, 0, line);
}

void Compiler::CompileNumberForStmt(FuncContext& ctx, const ast::NumberForStmt& stmt) {
  CodeStore& code = ctx.Code;
  int line = stmt.Line();
  int end_label = ctx.NewLabel();
  ctx.EnterBlock(end_label, stmt.Line(), stmt.LastLine());
  int reg = ctx.RegTop();
  int a = ctx.RegisterLocalVar("(for index)");
  CompileExpr(ctx, reg, *stmt.Init, ExpContext{kEcLocal, a, 0});
  reg = ctx.RegTop();
  int limit = ctx.RegisterLocalVar("(for limit)");
  CompileExpr(ctx, reg, *stmt.Limit, ExpContext{kEcLocal, limit, 0});
  reg = ctx.RegTop();
  int step = ctx.RegisterLocalVar("(for step)");
  if (stmt.Step != nullptr) {
    CompileExpr(ctx, reg, *stmt.Step, ExpContext{kEcLocal, step, 0});
  } else {
    ast::NumberExpr one;
    one.Value = "1";
    one.SetLine(stmt.Init->Line());
    CompileExpr(ctx, reg, one, ExpContext{kEcLocal, step, 0});
  }
  code.AddASbx(OP_FORPREP, a, 0, line);
  int prep = code.LastPC();
  ctx.RegisterLocalVar(stmt.Name);
  int body = code.pc();
  CompileChunk(ctx, stmt.Stmts, false);
  ctx.LeaveBlock();
  int p = code.pc();
  code.AddASbx(OP_FORLOOP, a, body - p - 1, line);
  ctx.SetLabelPc(end_label, p);
  if (p - body > kMaxArgSbx + 1) ctx.Fail(ctx.Proto->LineDefined, "too long to jump.");
  code.SetSbx(prep, p - body);
}

void Compiler::CompileGenericForStmt(FuncContext& ctx, const ast::GenericForStmt& stmt) {
  CodeStore& code = ctx.Code;
  int line = stmt.Line();
  int end_label = ctx.NewLabel();
  int body_label = ctx.NewLabel();
  int loop_label = ctx.NewLabel();
  ctx.EnterBlock(end_label, stmt.Line(), stmt.LastLine());
  int a = ctx.RegisterLocalVar("(for generator)");
  ctx.RegisterLocalVar("(for state)");
  ctx.RegisterLocalVar("(for control)");
  CompileRegAssignment(ctx, 3, stmt.Exprs, a, line);
  code.AddJump(loop_label, line);
  for (const std::string& name : stmt.Names) ctx.RegisterLocalVar(name);
  ctx.SetLabelPc(body_label, code.LastPC());
  CompileChunk(ctx, stmt.Stmts, false);
  ctx.LeaveBlock();
  ctx.SetLabelPc(loop_label, code.LastPC());
  code.AddABC(OP_TFORLOOP, a, 0, static_cast<int>(stmt.Names.size()), line);
  code.AddJump(body_label, line);
  ctx.SetLabelPc(end_label, code.LastPC());
}

void Compiler::CompileBreakStmt(FuncContext& ctx, const ast::BreakStmt& stmt) {
  bool close = false;
  for (CodeBlock* block = ctx.Block; block != nullptr; block = block->Parent) {
    close = close || block->RefUpvalue;
    if (block->BreakLabel != 0) {
      if (close) ctx.Code.AddABC(OP_CLOSE, block->LocalVars.offset, 0, 0, stmt.Line());
      ctx.Code.AddJump(block->BreakLabel, stmt.Line());
      return;
    }
  }
  ctx.Fail(stmt.Line(), "no loop to break");
}

}  // namespace zuvi::luavm::codegen
