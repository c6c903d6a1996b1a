// The string library: byte-string functions, the pattern functions over pm::Find, UTF-8 aware
// case mapping and string.format (whose formatter lives in stringlib_format.cpp).
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "internal/luavm/budget.h"
#include "internal/luavm/global.h"
#include "internal/luavm/pm/pm.h"
#include "internal/luavm/state.h"
#include "internal/luavm/stringlib_format.h"

namespace zuvi::luavm {

namespace {

// string.rep never builds more than this.
constexpr int64_t kMaxRepBytes = 1 << 20;
// gsub refuses results past this size before building them: no script has a use for them, and
// the process should not be asked for the memory. (format bounds its padding instead.)
constexpr int64_t kMaxBuiltString = int64_t{1} << 28;
// Marks the userdata that carries one gmatch loop.
constexpr std::string_view kGmatchStateType = "zuvi.string.gmatch";

// ---- Execution budget charge points --------------------------------------------------------
// Each receives the exact amount for its operation before the work is done (a string that grows
// is charged as it grows); with no budget attached they charge nothing, and exhaustion raises the
// budget's error.
void ChargeScanBytes(LState* L, int64_t n) { L->ChargeBytes(n); }
void ChargeNewString(LState* L, int64_t n) { L->ChargeAlloc(n); }
// A new string of n bytes copied from existing ones: scanned, then allocated.
void ChargeCopy(LState* L, int64_t n) {
  L->ChargeBytes(n);
  L->ChargeAlloc(n);
}

[[noreturn]] void RaiseTooLong(LState* L) { L->RaiseError("string too long"); }

// The compiled form of a pattern, from the state family's cache, valid until the next
// CompiledPattern; syntax errors raise.
const pm::Pattern& CompiledPattern(LState* L, const LString* pattern) {
  auto compiled = L->G->patterns.Get(pattern->view(), pattern->hash);
  if (!compiled) L->RaiseError(compiled.error().message());
  return **compiled;
}

// One search's work: one native unit per matcher step, paid in the matcher's batches, and a look
// at the caller's context with each batch. Done() raises what stopped the search.
class MatchWork {
 public:
  explicit MatchWork(LState* L) : L_(L), budget_(L->GetBudget()), ctx_(L->Context()) {
    if (budget_ != nullptr || ctx_ != nullptr) {
      charge_ = [this](int64_t steps) {
        if (budget_ != nullptr && !budget_->ChargeNative(steps)) return true;
        if (ctx_ != nullptr && ctx_->Done()) {
          canceled_ = true;
          return true;
        }
        return false;
      };
    }
  }
  const pm::ChargeFn& charge() const { return charge_; }

  // The search's result, or the raise of the budget's error, the context's or the matcher's.
  template <typename T>
  T Done(base::Result<T> found) {
    if (budget_ != nullptr && budget_->Err() != nullptr) L_->RaiseAbort(*budget_->Err());
    if (canceled_) {
      auto st = ctx_->Err();
      L_->RaiseError(st ? std::string("context canceled") : st.error().message());
    }
    if (!found) L_->RaiseError(found.error().message());
    return std::move(*found);
  }

 private:
  LState* L_;
  Budget* budget_;
  const base::Context* ctx_;
  bool canceled_ = false;
  pm::ChargeFn charge_;
};

// Every match of pattern in subject from offset, at most limit (negative: all), into the first
// records of *out (their storage reused); returns how many. Charges the scan and the matcher's
// work, stops on the caller's context, and raises pattern errors.
size_t PmFind(LState* L, const LString* pattern, std::string_view subject, size_t offset,
              int64_t limit, std::vector<pm::MatchData>* out) {
  ChargeScanBytes(L, static_cast<int64_t>(pattern->data.size() + subject.size()));
  const pm::Pattern& compiled = CompiledPattern(L, pattern);
  MatchWork work(L);
  return work.Done(pm::FindInto(compiled, subject, offset, limit, work.charge(), out));
}

// The match list of one gsub, kept for the next on this thread so that its records' storage is
// reused; a gsub run from a replacement function while another holds it gets one of its own.
class MatchListLease {
 public:
  MatchListLease() {
    thread_local Shared shared;
    if (!shared.busy) {
      shared.busy = true;
      shared_ = &shared;
      list_ = &shared.list;
    }
  }
  ~MatchListLease() {
    if (shared_ == nullptr) return;
    shared_->busy = false;
    // A huge list is not kept.
    if (shared_->list.size() > kKeptMatches) std::vector<pm::MatchData>().swap(shared_->list);
  }
  MatchListLease(const MatchListLease&) = delete;
  MatchListLease& operator=(const MatchListLease&) = delete;
  std::vector<pm::MatchData>* get() { return list_; }

 private:
  static constexpr size_t kKeptMatches = 1024;
  struct Shared {
    std::vector<pm::MatchData> list;
    bool busy = false;
  };
  Shared* shared_ = nullptr;
  std::vector<pm::MatchData> own_;
  std::vector<pm::MatchData>* list_ = &own_;
};

// The first match of pattern in subject from offset into *out, charged as PmFind; false when
// there is none.
bool PmFindFirst(LState* L, const LString* pattern, std::string_view subject, size_t offset,
                 pm::MatchData* out) {
  ChargeScanBytes(L, static_cast<int64_t>(pattern->data.size() + subject.size()));
  const pm::Pattern& compiled = CompiledPattern(L, pattern);
  MatchWork work(L);
  return work.Done(pm::FindFirst(compiled, subject, offset, work.charge(), out));
}

// Needles up to this length are searched by the library (at most this many compares a byte).
constexpr size_t kShortNeedle = 8;

// The first position at or after from where needle occurs in hay, or npos, in time linear in
// both lengths whatever the bytes (the library's search is quadratic on long near-matches).
size_t PlainFind(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.size() <= kShortNeedle) return hay.find(needle, from);
  if (from > hay.size() || hay.size() - from < needle.size()) return std::string_view::npos;
  // Knuth-Morris-Pratt: fail[i] is the length of the longest proper border of needle[0..i].
  std::vector<uint32_t> fail(needle.size(), 0);
  for (size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = fail[k - 1];
    if (needle[i] == needle[k]) ++k;
    fail[i] = static_cast<uint32_t>(k);
  }
  for (size_t i = from, k = 0; i < hay.size(); ++i) {
    while (k > 0 && hay[i] != needle[k]) k = fail[k - 1];
    if (hay[i] == needle[k]) ++k;
    if (k == needle.size()) return i + 1 - needle.size();
  }
  return std::string_view::npos;
}

// The match record of find, match and a gmatch step, kept for the next: each uses its match
// (pushing its captures) before anything can search again.
pm::MatchData& ScratchMatch() {
  thread_local pm::MatchData m;
  return m;
}

size_t CaptureCount(const pm::MatchData& m) { return m.CaptureLength() / 2 - 1; }

// Capture k of a match (0: the whole match) as a Lua value.
LValue CaptureValue(LState* L, std::string_view subject, const pm::MatchData& m, size_t k) {
  if (m.IsPosCapture(2 * k)) return LValue::Number(static_cast<double>(m.Capture(2 * k)));
  uint32_t b = m.Capture(2 * k), e = m.Capture(2 * k + 1);
  return L->NewString(subject.substr(b, e - b));
}

// Pushes the captures of a match, or the whole match when the pattern has none.
int PushCaptures(LState* L, std::string_view subject, const pm::MatchData& m) {
  size_t n = CaptureCount(m);
  if (n == 0) {
    L->Push(CaptureValue(L, subject, m, 0));
    return 1;
  }
  for (size_t k = 1; k <= n; ++k) L->Push(CaptureValue(L, subject, m, k));
  return static_cast<int>(n);
}

// A 1-based (negative: from the end) start position as a 0-based offset, never below 0.
int64_t StartOffset(int64_t init, int64_t len) {
  int64_t start = init > 0 ? init - 1 : init == 0 ? 0 : len + init;
  return start < 0 ? 0 : start;
}

int StrByte(LState* L) {
  std::string_view s = L->CheckString(1)->view();
  int64_t len = static_cast<int64_t>(s.size());
  int64_t i = OptIntConverting(L, 2, 1);
  int64_t j = OptIntConverting(L, 3, -1);
  int64_t start = i - 1 < 0 ? len + i : i - 1;
  int64_t end = j < 0 ? j + len + 1 : j;
  if (L->GetTop() == 2) {
    if (start < 0 || start >= len) return 0;
    L->Push(LValue::Number(static_cast<unsigned char>(s[static_cast<size_t>(start)])));
    return 1;
  }
  start = std::max<int64_t>(start, 0);
  end = std::min(end, len);
  if (end < 0 || start >= end) return 0;
  L->ChargeNative(end - start);
  for (int64_t k = start; k < end; ++k) {
    L->Push(LValue::Number(static_cast<unsigned char>(s[static_cast<size_t>(k)])));
  }
  return static_cast<int>(end - start);
}

int StrChar(LState* L) {
  int n = L->GetTop();
  std::string out(static_cast<size_t>(n), '\0');
  for (int i = 1; i <= n; ++i) {
    out[static_cast<size_t>(i - 1)] = static_cast<char>(static_cast<uint8_t>(L->CheckInt(i)));
  }
  L->Push(L->NewString(out));
  return 1;
}

int StrDump(LState* L) { L->RaiseError("string.dump is not supported"); }

int StrFind(LState* L) {
  std::string_view s = L->CheckString(1)->view();
  const LString* pattern = L->CheckString(2);
  std::string_view p = pattern->view();
  if (p.empty()) {
    L->Push(LValue::Number(1));
    L->Push(LValue::Number(0));
    return 2;
  }
  int64_t start = StartOffset(OptIntConverting(L, 3, 1), static_cast<int64_t>(s.size()));
  if (L->GetTop() == 4 && !L->Get(4).IsFalse()) {
    size_t k = std::string_view::npos;
    if (start <= static_cast<int64_t>(s.size())) {
      // The search is linear, so the bytes it may look at are its whole cost.
      ChargeScanBytes(L, static_cast<int64_t>(s.size() - static_cast<size_t>(start) + p.size()));
      k = PlainFind(s, p, static_cast<size_t>(start));
    }
    if (k == std::string_view::npos) {
      L->Push(kNil);
      return 1;
    }
    L->Push(LValue::Number(static_cast<double>(k + 1)));
    L->Push(LValue::Number(static_cast<double>(k + p.size())));
    return 2;
  }
  pm::MatchData& m = ScratchMatch();
  if (!PmFindFirst(L, pattern, s, static_cast<size_t>(start), &m)) {
    L->Push(kNil);
    return 1;
  }
  L->Push(LValue::Number(static_cast<double>(m.Capture(0) + 1)));
  L->Push(LValue::Number(static_cast<double>(m.Capture(1))));
  size_t n = CaptureCount(m);
  for (size_t k = 1; k <= n; ++k) L->Push(CaptureValue(L, s, m, k));
  return static_cast<int>(2 + n);
}

int StrMatch(LState* L) {
  std::string_view s = L->CheckString(1)->view();
  const LString* pattern = L->CheckString(2);
  int64_t init = OptIntConverting(L, 3, 1);
  int64_t start = init >= 0 ? init - 1 : static_cast<int64_t>(s.size()) + init;
  if (start < 0) start = 0;
  pm::MatchData& m = ScratchMatch();
  if (!PmFindFirst(L, pattern, s, static_cast<size_t>(start), &m)) {
    L->Push(kNil);
    return 1;
  }
  return PushCaptures(L, s, m);
}

// The state of one gmatch loop lives in a table held as the userdata's environment, so the
// collector owns it: [1] the subject, [2] the pattern, [3] the offset (0-based) the next search
// starts at, or -1 once the loop has ended. Each call finds the next match. The iterator's
// upvalue is the metatable that marks a gmatch state.
int StrGmatchIter(LState* L) {
  LUserData* u = L->CheckUserData(1);
  if (!(u->Metatable == L->Get(UpvalueIndex(1))) || u->Env == nullptr) {
    L->ArgError(1, "not a gmatch state");
  }
  LTable* st = u->Env;
  const LString* subject = st->RawGetInt(1).AsString();
  const LString* pattern = st->RawGetInt(2).AsString();
  double offset = st->RawGetInt(3).AsNumber();
  if (offset < 0 || offset > static_cast<double>(subject->data.size())) return 0;
  const pm::Pattern& compiled = CompiledPattern(L, pattern);
  pm::MatchData& m = ScratchMatch();
  MatchWork work(L);
  std::string_view s = subject->view();
  bool found =
      work.Done(pm::FindFirst(compiled, s, static_cast<size_t>(offset), work.charge(), &m));
  // After a non-empty match the next search starts at its end, after an empty one a byte later;
  // an anchored pattern is tried once.
  double next = -1;
  if (found && !compiled.anchored()) {
    next = std::max<double>(m.Capture(1), m.Capture(0) + 1.0);
  }
  st->RawSetInt(3, LValue::Number(next));
  if (!found) return 0;
  return PushCaptures(L, s, m);
}

// Upvalues: the iterator and the gmatch state's metatable.
int StrGmatch(LState* L) {
  LString* s = L->CheckString(1);
  LString* p = L->CheckString(2);
  // The loop's scan is paid for here, once; the matcher's work as each match is found.
  ChargeScanBytes(L, static_cast<int64_t>(p->data.size() + s->data.size()));
  CompiledPattern(L, p);  // syntax errors raise at the call
  L->Push(L->Get(UpvalueIndex(1)));
  LTable* st = L->NewTable(3, 0);
  L->Push(LValue::Table(st));  // anchored while the userdata is made
  st->RawSetInt(1, LValue::String(s));
  st->RawSetInt(2, LValue::String(p));
  st->RawSetInt(3, LValue::Number(0));
  LUserData* u = L->NewUserData();
  u->Env = st;
  u->Metatable = L->Get(UpvalueIndex(2));
  L->Replace(-1, LValue::UserData(u));
  return 2;
}

// Walks a gsub template for one match, handing each piece of the expansion to emit in order.
template <typename Emit>
void WalkTemplate(LState* L, std::string_view tmpl, std::string_view subject,
                  const pm::MatchData& m, Emit&& emit) {
  size_t ncap = CaptureCount(m);
  size_t literal = 0;  // start of the pending run of plain bytes
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '%' || i + 1 == tmpl.size()) continue;
    char d = tmpl[i + 1];
    if (d == '%') {
      emit(tmpl.substr(literal, i + 1 - literal));  // up to and with the first '%'
    } else if (d >= '0' && d <= '9') {
      emit(tmpl.substr(literal, i - literal));
      size_t k = static_cast<size_t>(d - '0');
      if (k == 1 && ncap == 0) k = 0;
      if (k > ncap) L->RaiseError("invalid capture index");
      if (m.IsPosCapture(2 * k)) {
        emit(std::string_view(std::to_string(m.Capture(2 * k))));
      } else {
        uint32_t b = m.Capture(2 * k), e = m.Capture(2 * k + 1);
        emit(subject.substr(b, e - b));
      }
    } else {
      emit(tmpl.substr(literal, i + 2 - literal));  // "%" and any other byte stay
    }
    literal = i + 2;
    ++i;
  }
  if (literal < tmpl.size()) emit(tmpl.substr(literal));
}

// Appends the expansion of a gsub template for one match. Its length is computed first, so an
// expansion past max_size raises "string too long", and one past the budget raises its error,
// before anything is built.
void ExpandTemplate(LState* L, std::string_view tmpl, std::string_view subject,
                    const pm::MatchData& m, size_t max_size, std::string* out) {
  size_t length = 0;
  WalkTemplate(L, tmpl, subject, m, [&](std::string_view piece) { length += piece.size(); });
  if (length > max_size) RaiseTooLong(L);
  ChargeNewString(L, static_cast<int64_t>(length));
  out->reserve(length);
  WalkTemplate(L, tmpl, subject, m, [&](std::string_view piece) { out->append(piece); });
}

// The text that replaces a match for a table or function repl; false leaves the match.
bool ReplacementValue(const LValue& v, std::string* text) {
  switch (v.Type()) {
    case LValueType::kNil:
      return false;
    case LValueType::kBool:
      if (!v.AsBoolRaw()) return false;
      text->clear();
      return true;
    case LValueType::kString:
    case LValueType::kNumber:
      *text = LVAsString(v);
      return true;
    default:
      text->clear();
      return true;
  }
}

int StrGsub(LState* L) {
  LValue original = L->Get(1);
  std::string_view s = L->CheckString(1)->view();
  const LString* p = L->CheckString(2);
  L->CheckTypes(3, {LValueType::kString, LValueType::kTable, LValueType::kFunction});
  int64_t n = OptIntConverting(L, 4, -1);
  LValue repl = L->Get(3);
  MatchListLease lease;
  const size_t count = PmFind(L, p, s, 0, n < 0 ? -1 : n, lease.get());
  const std::span<const pm::MatchData> found(lease.get()->data(), count);
  if (found.empty()) {
    L->Push(original);
    L->Push(LValue::Number(0));
    return 2;
  }
  // Built left to right; the size is checked and charged as it grows so that a template or
  // replacement that multiplies the subject is refused before the memory is taken.
  std::string out;
  out.reserve(s.size());
  std::string text;
  size_t copied = 0;
  auto room = [&]() -> size_t {
    size_t used = out.size() + (s.size() - copied);
    return used >= static_cast<size_t>(kMaxBuiltString) ? 0 : kMaxBuiltString - used;
  };
  for (const pm::MatchData& m : found) {
    uint32_t b = m.Capture(0), e = m.Capture(1);
    bool replace = true;
    bool charged = false;
    ChargeNewString(L, static_cast<int64_t>(b - copied));
    if (repl.IsString()) {
      text.clear();
      std::string_view tmpl = repl.AsString()->view();
      ExpandTemplate(L, tmpl, s, m, room() + (e - b), &text);
      charged = true;
    } else {
      LValue v;
      if (repl.IsTable()) {
        v = L->GetTable(repl, CaptureValue(L, s, m, CaptureCount(m) == 0 ? 0 : 1));
      } else {
        L->Push(repl);
        int nargs = PushCaptures(L, s, m);
        L->Call(nargs, 1);
        v = L->Get(-1);
        L->Pop(1);
      }
      replace = ReplacementValue(v, &text);
    }
    std::string_view piece = replace ? std::string_view(text) : s.substr(b, e - b);
    if (piece.size() > room() + (e - b)) RaiseTooLong(L);
    if (!charged) ChargeNewString(L, static_cast<int64_t>(piece.size()));
    out.append(s.substr(copied, b - copied));
    out.append(piece);
    copied = e;
  }
  ChargeNewString(L, static_cast<int64_t>(s.size() - copied));
  out.append(s.substr(copied));
  L->Push(LValue::String(L->G->InternOwned(std::move(out))));
  L->Push(LValue::Number(static_cast<double>(found.size())));
  return 2;
}

int StrLen(LState* L) {
  L->Push(LValue::Number(static_cast<double>(L->CheckString(1)->data.size())));
  return 1;
}

// Simple case mapping of UTF-8 text; bytes outside valid sequences become U+FFFD.
template <char (*AsciiMap)(char), UChar32 (*RuneMap)(UChar32)>
int MapCase(LState* L) {
  std::string_view s = L->CheckString(1)->view();
  ChargeCopy(L, static_cast<int64_t>(s.size()));
  bool ascii =
      std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string out;
  if (ascii) {
    out.resize(s.size());
    std::transform(s.begin(), s.end(), out.begin(), AsciiMap);
  } else {
    out.reserve(s.size() + s.size() / 2);
    for (size_t i = 0; i < s.size();) {
      base::DecodedRune r = base::DecodeRune(s.substr(i));
      i += r.size;
      base::AppendRune(out, static_cast<char32_t>(RuneMap(static_cast<UChar32>(r.rune))));
    }
    // Replacement characters for invalid bytes make the result longer than the input.
    if (out.size() > s.size()) ChargeNewString(L, static_cast<int64_t>(out.size() - s.size()));
  }
  L->Push(L->NewString(out));
  return 1;
}

char AsciiLowerChar(char c) { return base::AsciiLower(c); }
char AsciiUpperChar(char c) { return base::AsciiUpper(c); }
UChar32 RuneLower(UChar32 c) { return u_tolower(c); }
UChar32 RuneUpper(UChar32 c) { return u_toupper(c); }

int StrRep(LState* L) {
  std::string_view s = L->CheckString(1)->view();
  int64_t n = L->CheckInt(2);
  if (n <= 0 || s.empty()) {
    L->Push(L->NewString(""));
    return 1;
  }
  if (n > kMaxRepBytes / static_cast<int64_t>(s.size())) RaiseTooLong(L);
  int64_t total = static_cast<int64_t>(s.size()) * n;
  ChargeCopy(L, total);
  std::string out;
  out.reserve(static_cast<size_t>(total));
  for (int64_t i = 0; i < n; ++i) out.append(s);
  L->Push(L->NewString(out));
  return 1;
}

int StrReverse(LState* L) {
  std::string_view s = L->CheckString(1)->view();
  ChargeCopy(L, static_cast<int64_t>(s.size()));
  L->Push(L->NewString(std::string(s.rbegin(), s.rend())));
  return 1;
}

int StrSub(LState* L) {
  std::string_view s = L->CheckString(1)->view();
  int64_t len = static_cast<int64_t>(s.size());
  int64_t start = StartOffset(L->CheckInt64(2), len);
  int64_t j = OptIntConverting(L, 3, -1);
  if (start >= len) {
    L->Push(L->NewString(""));
    return 1;
  }
  int64_t end = std::clamp<int64_t>(j < 0 ? j + len + 1 : j, 0, len);
  if (end < start) end = start;
  ChargeCopy(L, end - start);
  L->Push(L->NewString(s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start))));
  return 1;
}

int StrFormat(LState* L) {
  std::string_view fmt = L->CheckString(1)->view();
  int64_t extra = L->GetTop() - 1;
  int64_t handed = std::min(extra, FormatDirectiveCount(fmt));
  std::vector<LValue> args;
  args.reserve(static_cast<size_t>(std::max<int64_t>(handed, 0)));
  for (int64_t i = 0; i < handed; ++i) args.push_back(L->Get(static_cast<int>(i + 2)));
  // The whole result is new: with a budget it may grow only to what the budget has left (one
  // byte more shows the overrun), without one to the largest string the library builds.
  Budget* budget = L->GetBudget();
  const int64_t left = budget != nullptr ? std::max<int64_t>(budget->alloc(), 0) : kMaxBuiltString;
  const bool budget_bound = left < kMaxBuiltString;
  FormatResult r = FormatValues(fmt, args, static_cast<size_t>(budget_bound ? left + 1 : left));
  if (r.too_long) RaiseTooLong(L);
  if (r.over_max_text) {
    if (budget_bound) ChargeNewString(L, left + 1);  // raises the budget's error
    RaiseTooLong(L);
  }
  ChargeNewString(L, static_cast<int64_t>(r.text.size()));
  L->Push(L->NewString(r.text));
  return 1;
}

}  // namespace

int OpenString(LState* L) {
  LTable* mod = L->RegisterModule("string", {{"byte", StrByte},
                                             {"char", StrChar},
                                             {"dump", StrDump},
                                             {"find", StrFind},
                                             {"format", StrFormat},
                                             {"gsub", StrGsub},
                                             {"len", StrLen},
                                             {"lower", MapCase<AsciiLowerChar, RuneLower>},
                                             {"match", StrMatch},
                                             {"rep", StrRep},
                                             {"reverse", StrReverse},
                                             {"sub", StrSub},
                                             {"upper", MapCase<AsciiUpperChar, RuneUpper>}});
  LValue table = LValue::Table(mod);
  L->Push(table);
  LValue marker = LValue::Table(L->NewTypeMetatable(kGmatchStateType));
  LFunction* iter = L->NewFunction(StrGmatchIter, {marker});
  L->Push(LValue::Function(iter));
  LValue gmatch = LValue::Function(L->NewFunction(StrGmatch, {LValue::Function(iter), marker}));
  L->Pop(1);
  L->RawSet(mod, L->NewString("gmatch"), gmatch);
  L->RawSet(mod, L->NewString("gfind"), gmatch);
  L->RawSet(mod, L->NewString("__index"), table);
  L->SetMetatable(L->NewString(""), table);
  return 1;
}

}  // namespace zuvi::luavm
