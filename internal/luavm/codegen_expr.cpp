// Compiling expressions: loads, field access, closures, table constructors, calls, arithmetic,
// concatenation and unary operators.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "internal/luavm/codegen.h"
#include "internal/luavm/number.h"

namespace zuvi::luavm::codegen {

using ast::ExprKind;

int SaveReg(const ExpContext& ec, int reg) {
  return ec.ctype == kEcLocal && ec.reg != kNoRegister ? ec.reg : reg;
}

bool IsVarArgOrFuncCall(const ast::Expr& expr) {
  if (expr.kind() == ExprKind::kFuncCall) return !expr.As<ast::FuncCallExpr>().AdjustRet;
  if (expr.kind() == ExprKind::kComma3) return !expr.As<ast::Comma3Expr>().AdjustRet;
  return false;
}

int Eline(const ast::Node& node) { return node.LastLine() != 0 ? node.LastLine() : node.Line(); }

int GetIdentRefType(const FuncContext& ctx, const std::string& name) {
  for (const FuncContext* searched = &ctx; searched != nullptr; searched = searched->Parent) {
    if (searched->FindLocalVar(name) >= 0) return searched == &ctx ? 2 : 1;
  }
  return 0;
}

double LuaModulo(double a, double b) {
  double r = std::fmod(a, b);
  if ((b > 0 && r < 0) || (b < 0 && r > 0)) r += b;
  return r;
}

std::optional<double> ConstFold(const ast::Expr& expr) {
  switch (expr.kind()) {
    case ExprKind::kNumber: {
      auto v = ParseNumber(expr.As<ast::NumberExpr>().Value);
      return v ? *v : std::numeric_limits<double>::quiet_NaN();
    }
    case ExprKind::kUnaryMinusOp: {
      auto v = ConstFold(*expr.As<ast::UnaryMinusOpExpr>().Expr);
      if (!v) return std::nullopt;
      return -*v;
    }
    case ExprKind::kArithmeticOp: {
      const auto& op = expr.As<ast::ArithmeticOpExpr>();
      // Folding is pure, so stopping at the first non-constant side changes nothing but time.
      auto l = ConstFold(*op.Lhs);
      if (!l) return std::nullopt;
      auto r = ConstFold(*op.Rhs);
      if (!r) return std::nullopt;
      switch (op.Operator[0]) {
        case '+':
          return *l + *r;
        case '-':
          return *l - *r;
        case '*':
          return *l * *r;
        case '/':
          return *l / *r;
        case '%':
          return LuaModulo(*l, *r);
        case '^':
          return std::pow(*l, *r);
        default:
          throw InternalFault{fmt::format("unknown binop: {}", op.Operator)};
      }
    }
    default:
      return std::nullopt;
  }
}

void Compiler::CompileExprWithKMVPropagation(FuncContext& ctx, const ast::Expr& expr, int* reg,
                                             int* save) {
  int inc = CompileExpr(ctx, *reg, expr, kEcNone0);
  if (expr.kind() == ExprKind::kLogicalOp) {
    *save = *reg;
    *reg += inc;
    return;
  }
  ctx.Code.PropagateKMV(ctx.RegTop(), save, reg, inc);
}

void Compiler::CompileExprWithMVPropagation(FuncContext& ctx, const ast::Expr& expr, int* reg,
                                            int* save) {
  int inc = CompileExpr(ctx, *reg, expr, kEcNone0);
  if (expr.kind() == ExprKind::kLogicalOp) {
    *save = *reg;
    *reg += inc;
    return;
  }
  ctx.Code.PropagateMV(ctx.RegTop(), save, reg, inc);
}

int Compiler::LoadRk(FuncContext& ctx, int* reg, const ast::Expr& expr, const Constant& cnst) {
  int index = ctx.ConstIndex(cnst);
  if (index <= kMaxIndexRK) return RKAsK(index);
  int r = (*reg)++;
  ctx.Code.AddABx(OP_LOADK, r, index, expr.Line());
  return r;
}

int Compiler::CompileConstant(FuncContext& ctx, int t, double value, int line) {
  ctx.Code.AddABx(OP_LOADK, t, ctx.ConstIndex(Constant::Number(value)), line);
  return 0;
}

int Compiler::CompileExpr(FuncContext& ctx, int reg, const ast::Expr& expr, const ExpContext& ec) {
  int t = SaveReg(ec, reg);
  int sused = t >= reg ? 1 : 0;
  int line = expr.Line();
  CodeStore& code = ctx.Code;
  switch (expr.kind()) {
    case ExprKind::kString:
      code.AddABx(OP_LOADK, t, ctx.ConstIndex(Constant::String(expr.As<ast::StringExpr>().Value)),
                  line);
      return sused;
    case ExprKind::kNumber: {
      auto v = ParseNumber(expr.As<ast::NumberExpr>().Value);
      CompileConstant(ctx, t, v ? *v : std::numeric_limits<double>::quiet_NaN(), line);
      return sused;
    }
    case ExprKind::kNil:
      code.AddLoadNil(t, t, line);
      return sused;
    case ExprKind::kFalse:
      code.AddABC(OP_LOADBOOL, t, 0, 0, line);
      return sused;
    case ExprKind::kTrue:
      code.AddABC(OP_LOADBOOL, t, 1, 0, line);
      return sused;
    case ExprKind::kIdent: {
      const std::string& name = expr.As<ast::IdentExpr>().Value;
      switch (GetIdentRefType(ctx, name)) {
        case 0:
          code.AddABx(OP_GETGLOBAL, t, ctx.ConstIndex(Constant::String(name)), line);
          break;
        case 1:
          code.AddABC(OP_GETUPVAL, t, ctx.RegisterUpvalue(name), 0, line);
          break;
        default:
          code.AddABC(OP_MOVE, t, ctx.FindLocalVar(name), 0, line);
          break;
      }
      return sused;
    }
    case ExprKind::kAttrGet: {
      const auto& get = expr.As<ast::AttrGetExpr>();
      int r = reg;
      int object = 0;
      int key = 0;
      CompileExprWithMVPropagation(ctx, *get.Object, &r, &object);
      CompileExprWithKMVPropagation(ctx, *get.Key, &r, &key);
      int op = get.Key->kind() == ExprKind::kString ? OP_GETTABLEKS : OP_GETTABLE;
      code.AddABC(op, t, object, key, line);
      return sused;
    }
    case ExprKind::kComma3:
      return CompileComma3(ctx, reg, expr.As<ast::Comma3Expr>(), ec);
    case ExprKind::kFunction:
      return CompileClosure(ctx, reg, expr.As<ast::FunctionExpr>(), ec);
    case ExprKind::kTable:
      return CompileTableExpr(ctx, reg, expr.As<ast::TableExpr>(), ec);
    case ExprKind::kFuncCall:
      return CompileFuncCallExpr(ctx, reg, expr.As<ast::FuncCallExpr>(), ec);
    case ExprKind::kArithmeticOp:
      return CompileArithmeticOpExpr(ctx, reg, expr.As<ast::ArithmeticOpExpr>(), ec);
    case ExprKind::kStringConcatOp:
      return CompileStringConcatOpExpr(ctx, reg, expr.As<ast::StringConcatOpExpr>(), ec);
    case ExprKind::kUnaryMinusOp:
    case ExprKind::kUnaryNotOp:
    case ExprKind::kUnaryLenOp:
      return CompileUnaryOpExpr(ctx, reg, expr, ec);
    case ExprKind::kRelationalOp:
      return CompileRelationalOpExpr(ctx, reg, expr.As<ast::RelationalOpExpr>(), ec);
    case ExprKind::kLogicalOp:
      return CompileLogicalOpExpr(ctx, reg, expr.As<ast::LogicalOpExpr>(), ec);
  }
  throw InternalFault{fmt::format("expr {} not implemented.", ast::KindName(expr.kind()))};
}

int Compiler::CompileComma3(FuncContext& ctx, int reg, const ast::Comma3Expr& expr,
                            const ExpContext& ec) {
  if (!ctx.has_vararg) ctx.Fail(expr.Line(), "cannot use '...' outside a vararg function");
  ctx.Proto->IsVarArg &= static_cast<uint8_t>(~kVarArgNeedsArg);
  int t = SaveReg(ec, reg);
  ctx.Code.AddABC(OP_VARARG, t, ec.varargopt + 2, 0, expr.Line());
  if (ec.varargopt < -1 || t + ec.varargopt + 2 < ctx.RegTop()) return 0;
  return t + ec.varargopt - reg + 1;
}

int Compiler::CompileClosure(FuncContext& ctx, int reg, const ast::FunctionExpr& expr,
                             const ExpContext& ec) {
  int t = SaveReg(ec, reg);
  int line = expr.Line();
  FuncContext child(ctx.Proto->SourceName, &ctx);
  CompileFunction(child, FunctionBody{&expr.ParList, &expr.Stmts, expr.Line(), Eline(expr)}, ec);
  std::vector<std::string> upvalues = std::move(child.Upvalues.names);
  ctx.Proto->FunctionPrototypes.push_back(std::move(child.Proto));
  int index = static_cast<int>(ctx.Proto->FunctionPrototypes.size()) - 1;
  ctx.Code.AddABx(OP_CLOSURE, t, index, line);
  for (const std::string& name : upvalues) {
    auto [local, block] = ctx.FindLocalVarAndBlock(name);
    if (local >= 0) {
      ctx.Code.AddABC(OP_MOVE, 0, local, 0, line);
      block->RefUpvalue = true;
    } else {
      ctx.Code.AddABC(OP_GETUPVAL, 0, ctx.RegisterUpvalue(name), 0, line);
    }
  }
  return t >= reg ? 1 : 0;
}

void Compiler::EmitSetList(FuncContext& ctx, int a, int b, int batch, int line) {
  if (batch > kMaxArgC) {
    ctx.Code.AddABC(OP_SETLIST, a, b, 0, line);
    ctx.Code.Add(static_cast<Instruction>(batch), line);
  } else {
    ctx.Code.AddABC(OP_SETLIST, a, b, batch, line);
  }
}

int Compiler::CompileTableExpr(FuncContext& ctx, int reg, const ast::TableExpr& expr,
                               const ExpContext& ec) {
  CodeStore& code = ctx.Code;
  int line = expr.Line();
  code.AddABC(OP_NEWTABLE, reg, 0, 0, line);
  int table_pc = code.LastPC();
  int r = reg + 1;
  int positional = 0;
  size_t count = expr.Fields.size();
  for (size_t i = 0; i < count; ++i) {
    const ast::Field& field = expr.Fields[i];
    bool last = i + 1 == count;
    if (field.Key == nullptr) {
      int vline = field.Value->Line();
      if (last && IsVarArgOrFuncCall(*field.Value)) {
        CompileExpr(ctx, r, *field.Value, kEcNoneM2);
        EmitSetList(ctx, reg, 0, positional / ListBatchSize + 1, vline);
        r = reg + 1;
        continue;
      }
      r += CompileExpr(ctx, r, *field.Value, kEcNone0);
      ++positional;
      if (positional % ListBatchSize == 0) {
        EmitSetList(ctx, reg, ListBatchSize, positional / ListBatchSize, vline);
        r = reg + 1;
      } else if (last) {
        EmitSetList(ctx, reg, positional % ListBatchSize, positional / ListBatchSize + 1, vline);
        r = reg + 1;
      }
      continue;
    }
    int saved = r;
    int key = 0;
    int value = 0;
    CompileExprWithKMVPropagation(ctx, *field.Key, &r, &key);
    CompileExprWithKMVPropagation(ctx, *field.Value, &r, &value);
    int op = field.Key->kind() == ExprKind::kString ? OP_SETTABLEKS : OP_SETTABLE;
    code.AddABC(op, reg, key, value, line);
    r = saved;
    if (last && positional % ListBatchSize != 0) {
      EmitSetList(ctx, reg, positional % ListBatchSize, positional / ListBatchSize + 1,
                  field.Key->Line());
      r = reg + 1;
    }
  }
  code.SetB(table_pc, IntToFloatingByte(positional));
  code.SetC(table_pc, IntToFloatingByte(static_cast<int>(count) - positional));
  if (ec.ctype == kEcLocal && ec.reg != kNoRegister && ec.reg != reg) {
    code.AddABC(OP_MOVE, ec.reg, reg, 0, line);
  }
  return 1;
}

int Compiler::CompileFuncCallExpr(FuncContext& ctx, int reg, const ast::FuncCallExpr& expr,
                                  const ExpContext& ec) {
  CodeStore& code = ctx.Code;
  int func = reg;
  int r = func;
  int argc = static_cast<int>(expr.Args.size());
  std::string name = "?";
  if (expr.Receiver != nullptr) {
    int object = 0;
    CompileExprWithMVPropagation(ctx, *expr.Receiver, &r, &object);
    // A key that needs a register of its own must not sit where SELF writes its results.
    int key_reg = std::max(r, func + 2);
    int key = LoadRk(ctx, &key_reg, expr, Constant::String(expr.Method));
    code.AddABC(OP_SELF, func, object, key, expr.Line());
    // Arguments start at func + 2 and may overwrite the key register: SELF has read it by then.
    r = std::max(object + 1, func + 2);
    ++argc;
    name = expr.Method;
  } else {
    r += CompileExpr(ctx, r, *expr.Func, kEcNone0);
    const ast::Expr& f = *expr.Func;
    if (f.kind() == ExprKind::kIdent) {
      name = f.As<ast::IdentExpr>().Value;
    } else if (f.kind() == ExprKind::kAttrGet) {
      const auto& get = f.As<ast::AttrGetExpr>();
      if (get.Key->kind() == ExprKind::kString) name = get.Key->As<ast::StringExpr>().Value;
    }
  }
  bool multi = false;
  for (size_t i = 0; i < expr.Args.size(); ++i) {
    const ast::Expr& arg = *expr.Args[i];
    if (i + 1 == expr.Args.size() && IsVarArgOrFuncCall(arg)) {
      CompileExpr(ctx, r, arg, kEcNoneM2);
      multi = true;
    } else {
      r += CompileExpr(ctx, r, arg, kEcNone0);
    }
  }
  code.AddABC(OP_CALL, func, multi ? 0 : argc + 1, ec.varargopt + 2, expr.Line());
  ctx.Proto->DbgCalls.push_back(DbgCall{std::move(name), code.LastPC()});
  if (ec.varargopt == 0 && ec.ctype == kEcLocal && ec.reg != kNoRegister && ec.reg != func) {
    code.AddABC(OP_MOVE, ec.reg, func, 0, expr.Line());
    return 1;
  }
  if (ec.varargopt < -1 || func + ec.varargopt + 2 < ctx.RegTop()) return 0;
  return ec.varargopt + 1;
}

int Compiler::CompileArithmeticOpExpr(FuncContext& ctx, int reg, const ast::ArithmeticOpExpr& expr,
                                      const ExpContext& ec) {
  int t = SaveReg(ec, reg);
  int sused = t >= reg ? 1 : 0;
  if (auto v = ConstFold(expr)) {
    CompileConstant(ctx, t, *v, expr.Line());
    return sused;
  }
  int r = reg;
  int b = 0;
  int c = 0;
  CompileExprWithKMVPropagation(ctx, *expr.Lhs, &r, &b);
  CompileExprWithKMVPropagation(ctx, *expr.Rhs, &r, &c);
  int op = OP_ADD;
  switch (expr.Operator[0]) {
    case '+':
      op = OP_ADD;
      break;
    case '-':
      op = OP_SUB;
      break;
    case '*':
      op = OP_MUL;
      break;
    case '/':
      op = OP_DIV;
      break;
    case '%':
      op = OP_MOD;
      break;
    case '^':
      op = OP_POW;
      break;
    default:
      throw InternalFault{fmt::format("unknown binop: {}", expr.Operator)};
  }
  ctx.Code.AddABC(op, t, b, c, expr.Line());
  return sused;
}

int Compiler::CompileStringConcatOpExpr(FuncContext& ctx, int reg,
                                        const ast::StringConcatOpExpr& expr, const ExpContext& ec) {
  int t = SaveReg(ec, reg);
  int n = 1;
  for (const ast::Expr* e = expr.Rhs.get(); e->kind() == ExprKind::kStringConcatOp;
       e = e->As<ast::StringConcatOpExpr>().Rhs.get()) {
    ++n;
  }
  int used = CompileExpr(ctx, reg, *expr.Lhs, kEcNone0);
  CompileExpr(ctx, reg + used, *expr.Rhs, kEcNone0);
  CodeStore& code = ctx.Code;
  while (GetOpCode(code.Last()) == OP_CONCAT && code.LastPC() > 0) code.Pop();
  code.AddABC(OP_CONCAT, t, reg, reg + n, expr.Line());
  return t >= reg ? 1 : 0;
}

int Compiler::CompileUnaryOpExpr(FuncContext& ctx, int reg, const ast::Expr& expr,
                                 const ExpContext& ec) {
  int t = SaveReg(ec, reg);
  int sused = t >= reg ? 1 : 0;
  int line = expr.Line();
  CodeStore& code = ctx.Code;
  int r = reg;
  int operand = 0;
  switch (expr.kind()) {
    case ExprKind::kUnaryNotOp: {
      const ast::Expr& inner = *expr.As<ast::UnaryNotOpExpr>().Expr;
      if (inner.kind() == ExprKind::kNil || inner.kind() == ExprKind::kFalse) {
        code.AddABC(OP_LOADBOOL, t, 1, 0, line);
      } else if (inner.kind() == ExprKind::kTrue) {
        code.AddABC(OP_LOADBOOL, t, 0, 0, line);
      } else {
        CompileExprWithMVPropagation(ctx, inner, &r, &operand);
        code.AddABC(OP_NOT, t, operand, 0, line);
      }
      return sused;
    }
    case ExprKind::kUnaryMinusOp: {
      if (auto v = ConstFold(expr)) {
        CompileConstant(ctx, t, *v, line);
        return sused;
      }
      CompileExprWithMVPropagation(ctx, *expr.As<ast::UnaryMinusOpExpr>().Expr, &r, &operand);
      code.AddABC(OP_UNM, t, operand, 0, line);
      return sused;
    }
    default:
      CompileExprWithMVPropagation(ctx, *expr.As<ast::UnaryLenOpExpr>().Expr, &r, &operand);
      code.AddABC(OP_LEN, t, operand, 0, line);
      return sused;
  }
}

}  // namespace zuvi::luavm::codegen
