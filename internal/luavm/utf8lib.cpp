// The sandbox's utf8 functions.
#include "internal/luavm/utf8lib.h"

#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace zuvi::luavm {

namespace {

// Argument 1 as a string, its bytes charged as scanned.
std::string_view CheckedSubject(LState* L) {
  std::string_view s = L->CheckString(1)->view();
  L->ChargeBytes(static_cast<int64_t>(s.size()));
  return s;
}

int Utf8Valid(LState* L) {
  L->Push(LValue::Bool(base::ValidUTF8(CheckedSubject(L))));
  return 1;
}

int Utf8Len(LState* L) {
  std::string_view s = CheckedSubject(L);
  L->Push(base::ValidUTF8(s) ? LValue::Number(static_cast<double>(base::RuneCount(s))) : kNil);
  return 1;
}

int Utf8Sub(LState* L) {
  std::string_view s = CheckedSubject(L);
  if (!base::ValidUTF8(s)) L->ArgError(1, "invalid utf-8");
  const int64_t n = static_cast<int64_t>(base::RuneCount(s));
  int64_t i = L->OptInt(2, 1);
  int64_t j = L->OptInt(3, -1);
  if (i < 0) i += n + 1;
  if (j < 0) j += n + 1;
  if (i <= 0) i = 1;
  if (j > n) j = n;
  if (i > j) {
    L->Push(L->NewString(""));
    return 1;
  }
  // Byte offsets of code point i and of the end of code point j (both 1-based).
  size_t begin = 0, end = s.size();
  int64_t k = 1;
  for (size_t off = 0; off < s.size(); ++k) {
    if (k == i) begin = off;
    off += base::DecodeRune(s.substr(off)).size;
    if (k == j) {
      end = off;
      break;
    }
  }
  L->Push(L->NewString(s.substr(begin, end - begin)));
  return 1;
}

}  // namespace

LTable* NewUtf8Table(LState* L) {
  LTable* t = L->NewTable(0, 4);
  L->Push(LValue::Table(t));  // anchored while the functions are made
  L->SetFuncs(t, {{"valid", Utf8Valid}, {"len", Utf8Len}, {"sub", Utf8Sub}});
  L->Pop(1);
  return t;
}

}  // namespace zuvi::luavm
