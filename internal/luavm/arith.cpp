// Arithmetic, concatenation, length and comparison with their metamethods.
#include <fmt/format.h>

#include <cmath>

#include "internal/luavm/budget.h"
#include "internal/luavm/global.h"

namespace zuvi::luavm {

namespace {

const char* kOpWords[] = {"add", "sub", "mul", "div", "mod", "pow"};

// Room reserved for a number's text in a concatenation (the longest is 24 bytes).
constexpr size_t kNumberTextReserve = 24;

}  // namespace

LValue LState::Arith(int op, const LValue& a, const LValue& b) {
  double x = 0, y = 0;
  bool ax = luavm::ToNumber(a, &x);
  bool by = luavm::ToNumber(b, &y);
  if (ax && by) return LValue::Number(NumberArith(op, x, y));
  LValue m = MetaOp2(a, b, G->events[kEvAdd + (op - OP_ADD)]);
  if (m.IsFunction()) return CallMeta(m, {a, b}, 1);
  const char* lt = ax ? "number" : TypeName(a.Type());
  const char* rt = by ? "number" : TypeName(b.Type());
  RaiseError(
      fmt::format("cannot perform {} operation between {} and {}", kOpWords[op - OP_ADD], lt, rt));
}

LValue LState::Unm(const LValue& v) {
  if (v.IsNumber()) return LValue::Number(-v.AsNumber());
  LValue m = MetaOp1(v, G->events[kEvUnm]);
  if (m.IsFunction()) return CallMeta(m, {v}, 1);
  double d = 0;
  if (v.IsString() && luavm::ToNumber(v, &d)) return LValue::Number(-d);
  RaiseError("__unm undefined");
}

LValue LState::Len(const LValue& v) {
  if (v.IsString()) return LValue::Number(static_cast<double>(v.AsString()->data.size()));
  LValue m = MetaOp1(v, G->events[kEvLen]);
  if (m.IsFunction()) return CallMeta(m, {v}, 1);
  if (v.IsTable()) return LValue::Number(static_cast<double>(TableLen(v.AsTable())));
  RaiseError("__len undefined");
}

int64_t LState::TableLen(const LTable* t) {
  int64_t skipped = 0;
  int64_t n = t->Len(&skipped);
  if (skipped > 0) ChargeNative(skipped);
  return n;
}

bool LState::TableNext(const LTable* t, const LValue& key, LValue* out_key, LValue* out_value) {
  int64_t skipped = 0;
  bool found = t->Next(key, out_key, out_value, &skipped);
  if (skipped > 0) ChargeNative(skipped);
  return found;
}

void LState::Concat(int n, int last) {
  // Joins right to left: the longest run of strings/numbers at once, metamethods pairwise. Each
  // partial result is written back into the consumed slots so that it stays reachable while a
  // metamethod runs.
  int first = last - n + 1;
  int i = last - 1;  // the next left operand
  int r = last;      // the slot holding the right operand
  while (i >= first) {
    LValue l = reg_[static_cast<size_t>(i)];
    LValue rv = reg_[static_cast<size_t>(r)];
    if (LVCanConvToString(l) && LVCanConvToString(rv)) {
      int j = i;
      while (j - 1 >= first && LVCanConvToString(reg_[static_cast<size_t>(j - 1)])) --j;
      // The join is slots j..r (r is i + 1); with a budget it is limited and charged first.
      if (G->budget != nullptr) {
        ChargeConcat(this, std::span<const LValue>(&reg_[static_cast<size_t>(j)],
                                                   static_cast<size_t>(r - j + 1)));
      }
      // Built at its final size and handed to the new string: the bytes are copied once.
      size_t total = 0;
      for (int k = j; k <= r; ++k) {
        const LValue& p = reg_[static_cast<size_t>(k)];
        total += p.IsString() ? p.AsString()->data.size() : kNumberTextReserve;
      }
      std::string buf;
      buf.reserve(total);
      for (int k = j; k <= r; ++k) {
        const LValue& p = reg_[static_cast<size_t>(k)];
        if (p.IsString()) {
          buf += p.AsString()->view();
        } else {
          buf += LVAsString(p);
        }
      }
      reg_[static_cast<size_t>(j)] = LValue::String(G->InternOwned(std::move(buf)));
      r = j;
      i = j - 1;
    } else {
      LValue m = MetaOp2(l, rv, G->events[kEvConcat]);
      if (!m.IsFunction()) {
        RaiseError(fmt::format("cannot perform concat operation between {} and {}",
                               TypeName(l.Type()), TypeName(rv.Type())));
      }
      LValue res = CallMeta(m, {l, rv}, 1);
      reg_[static_cast<size_t>(i)] = res;
      r = i;
      --i;
    }
  }
  reg_[static_cast<size_t>(first)] = reg_[static_cast<size_t>(r)];
}

namespace {
// 1 true, 0 false, -1 no common handler.
int ObjectRational(LState* L, const LValue& a, const LValue& b, LString* event) {
  LValue m1 = L->MetaOp1(a, event);
  LValue m2 = L->MetaOp1(b, event);
  if (m1.IsFunction() && m2.IsFunction() && m1 == m2) {
    return L->CallMeta(m1, {a, b}, 1).IsFalse() ? 0 : 1;
  }
  return -1;
}
[[noreturn]] void CompareError(LState* L, const LValue& a, const LValue& b) {
  L->RaiseError(
      fmt::format("attempt to compare {} with {}", TypeName(a.Type()), TypeName(b.Type())));
}
}  // namespace

bool LState::Equals(const LValue& a, const LValue& b, bool raw) {
  if (a.Type() != b.Type()) return false;
  if (a == b) return true;
  if (raw) return false;
  if (a.IsTable() || a.Type() == LValueType::kUserData) {
    return ObjectRational(this, a, b, G->events[kEvEq]) == 1;
  }
  return false;
}

bool LState::LessThan(const LValue& a, const LValue& b) {
  if (a.IsNumber()) {
    if (!b.IsNumber()) CompareError(this, a, b);
    return a.AsNumber() < b.AsNumber();
  }
  if (a.Type() != b.Type()) CompareError(this, a, b);
  if (a.IsString()) return a.AsString()->data < b.AsString()->data;
  int r = ObjectRational(this, a, b, G->events[kEvLt]);
  if (r < 0) CompareError(this, a, b);
  return r == 1;
}

bool LState::LessEqual(const LValue& a, const LValue& b) {
  if (a.IsNumber()) {
    if (!b.IsNumber()) CompareError(this, a, b);
    return a.AsNumber() <= b.AsNumber();
  }
  if (a.Type() != b.Type()) CompareError(this, a, b);
  if (a.IsString()) return a.AsString()->data <= b.AsString()->data;
  int r = ObjectRational(this, a, b, G->events[kEvLe]);
  if (r >= 0) return r == 1;
  r = ObjectRational(this, b, a, G->events[kEvLt]);
  if (r < 0) CompareError(this, b, a);
  return r == 0;
}

}  // namespace zuvi::luavm
