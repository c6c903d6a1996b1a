// The table library: concat, getn, insert, maxn, remove and sort over a table's array part.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>

#include "internal/luavm/budget.h"
#include "internal/luavm/state.h"

namespace zuvi::luavm {

namespace {

int TabConcat(LState* L) {
  const int nargs = L->GetTop();
  LTable* t = L->CheckTable(1);
  LString* sep_s = L->OptString(2, nullptr);
  std::string_view sep = sep_s ? sep_s->view() : std::string_view();
  const int64_t len = L->TableLen(t);
  int64_t i = L->OptInt(3, 1);
  int64_t j = L->OptInt(4, static_cast<int>(len));
  if (nargs == 3 && (i > len || i < 1)) {
    L->Push(L->NewString(""));
    return 1;
  }
  i = std::max<int64_t>(std::min(i, len), 1);
  j = std::min(j, len);
  if (i > j) {
    L->Push(L->NewString(""));
    return 1;
  }
  // Validate and measure first so the result is allocated once.
  size_t total = 0;
  for (int64_t k = i; k <= j; ++k) {
    LValue v = t->RawGetInt(k);
    if (v.IsString()) {
      total += v.AsString()->view().size();
    } else if (v.IsNumber()) {
      total += LVAsString(v).size();
    } else {
      L->RaiseError(
          fmt::format("invalid value ({}) at index {} in table for concat", TypeName(v.Type()), k));
    }
    if (k < j) total += sep.size();
  }
  // One concatenation, limited and charged before it is built.
  ChargeConcat(L, static_cast<int64_t>(total));
  std::string out;
  out.reserve(total);
  for (int64_t k = i; k <= j; ++k) {
    LValue v = t->RawGetInt(k);
    if (v.IsString()) {
      out += v.AsString()->view();
    } else {
      out += LVAsString(v);
    }
    if (k < j) out += sep;
  }
  L->Push(L->NewString(out));
  return 1;
}

int TabGetn(LState* L) {
  LTable* t = L->CheckTable(1);
  L->Push(LValue::Number(static_cast<double>(L->TableLen(t))));
  return 1;
}

int TabMaxn(LState* L) {
  LTable* t = L->CheckTable(1);
  L->Push(LValue::Number(static_cast<double>(L->TableLen(t))));
  return 1;
}

int TabInsert(LState* L) {
  const int nargs = L->GetTop();
  LTable* t = L->CheckTable(1);
  if (nargs == 1) L->RaiseError("wrong number of arguments");
  if (nargs == 2) {
    t->Append(L->Get(2));
    return 0;
  }
  int pos = L->CheckInt(2);
  LValue v = L->CheckAny(3);
  t->Insert(pos, v);
  return 0;
}

int TabRemove(LState* L) {
  const int nargs = L->GetTop();
  LTable* t = L->CheckTable(1);
  int64_t pos = nargs == 1 ? -1 : L->CheckInt(2);
  L->Push(t->Remove(pos));
  return 1;
}

// Heapsort over positions 1..n of the array part. It compares and swaps through the table on
// every access, so an order function that is inconsistent, or that resizes the table, can
// neither run past the array nor keep the sort from terminating; and no value is held outside
// the table or the stack while Lua code runs.
class ArraySorter {
 public:
  ArraySorter(LState* L, LTable* t, LFunction* less) : L_(L), t_(t), less_(less) {}

  void Sort(int64_t n) {
    for (int64_t start = n / 2; start >= 1; --start) SiftDown(start, n);
    for (int64_t end = n; end > 1; --end) {
      Swap(1, end);
      SiftDown(1, end - 1);
    }
  }

 private:
  bool Less(int64_t a, int64_t b) {
    LValue va = t_->RawGetInt(a);
    LValue vb = t_->RawGetInt(b);
    if (less_ == nullptr) return L_->LessThanValues(va, vb);
    L_->Push(LValue::Function(less_));
    L_->Push(va);
    L_->Push(vb);
    L_->Call(2, 1);
    bool r = !L_->Get(-1).IsFalse();
    L_->Pop(1);
    return r;
  }

  void Swap(int64_t a, int64_t b) {
    LValue va = t_->RawGetInt(a);
    LValue vb = t_->RawGetInt(b);
    t_->RawSetInt(a, vb);
    t_->RawSetInt(b, va);
  }

  void SiftDown(int64_t root, int64_t end) {
    while (root * 2 <= end) {
      int64_t child = root * 2;
      if (child + 1 <= end && Less(child, child + 1)) ++child;
      if (!Less(root, child)) return;
      Swap(root, child);
      root = child;
    }
  }

  LState* L_;
  LTable* t_;
  LFunction* less_;
};

int TabSort(LState* L) {
  LTable* t = L->CheckTable(1);
  LFunction* less = L->GetTop() != 1 ? L->CheckFunction(2) : nullptr;
  // Every slot of the array part takes part, nil holes included.
  const int64_t n = static_cast<int64_t>(t->array().size());
  ArraySorter(L, t, less).Sort(n);
  return 0;
}

}  // namespace

int OpenTable(LState* L) {
  LTable* mod = L->RegisterModule("table", {
                                               {"concat", TabConcat},
                                               {"getn", TabGetn},
                                               {"insert", TabInsert},
                                               {"maxn", TabMaxn},
                                               {"remove", TabRemove},
                                               {"sort", TabSort},
                                           });
  L->Push(LValue::Table(mod));
  return 1;
}

}  // namespace zuvi::luavm
