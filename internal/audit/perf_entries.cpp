// The direct reader of stored performance entries. Long ranges read hundreds of thousands of
// samples, so the form the recorder writes (an array of objects with known keys, plain ASCII
// strings, JSON numbers and booleans) is read without building a document; anything else (escapes,
// nulls, unknown or repeated keys, numbers out of range) is left to the general reader.
#include "internal/audit/perf_entries.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "base/json.h"

namespace zuvi::audit {
namespace {

class EntryReader {
 public:
  explicit EntryReader(std::string_view s) : s_(s) {}

  bool Entries(std::vector<PerfEntry>& out) {
    out.clear();
    if (!Eat('[')) return false;
    if (Eat(']')) return AtEnd();
    for (;;) {
      PerfEntry& e = out.emplace_back();
      if (!Entry(e)) return false;
      if (Eat(']')) return AtEnd();
      if (!Eat(',')) return false;
    }
  }

 private:
  enum FieldID {
    kID,
    kRuntime,
    kPID,
    kRunning,
    kSampled,
    kCPUValid,
    kCPUPercent,
    kMemSupported,
    kMemBytes,
    kMemBasis,
    kCalls,
    kFieldCount
  };

  // The field a key names, trying first the one after the previous (the order the recorder
  // writes them in).
  static int FieldOf(std::string_view key, int hint) {
    static constexpr std::array<std::string_view, kFieldCount> kNames = {
        "id",          "runtime",          "pid",          "running",      "sampled", "cpu_valid",
        "cpu_percent", "memory_supported", "memory_bytes", "memory_basis", "calls"};
    if (hint >= 0 && hint < kFieldCount && kNames[hint] == key) return hint;
    for (int i = 0; i < kFieldCount; ++i) {
      if (kNames[i] == key) return i;
    }
    return -1;
  }

  bool Entry(PerfEntry& e) {
    if (!Eat('{')) return false;
    if (Eat('}')) return true;
    uint32_t seen = 0;
    int next = 0;
    for (;;) {
      std::string_view key;
      if (!String(key) || !Eat(':')) return false;
      const int f = FieldOf(key, next);
      next = f + 1;
      if (f < 0 || (seen & (1u << f)) != 0) return false;
      seen |= 1u << f;
      if (!Value(static_cast<FieldID>(f), e)) return false;
      if (Eat('}')) return true;
      if (!Eat(',')) return false;
    }
  }

  bool Value(FieldID f, PerfEntry& e) {
    std::string_view text;
    switch (f) {
      case kID:
        if (!String(text)) return false;
        e.ID.assign(text);
        return true;
      case kRuntime:
        if (!String(text)) return false;
        e.Runtime.assign(text);
        return true;
      case kMemBasis:
        if (!String(text)) return false;
        e.MemoryBasis.assign(text);
        return true;
      case kRunning:
        return Bool(e.Running);
      case kSampled:
        return Bool(e.Sampled);
      case kCPUValid:
        return Bool(e.CPUValid);
      case kMemSupported:
        return Bool(e.MemorySupported);
      case kPID:
        return Integer(e.PID, true);
      case kMemBytes:
        return Integer(e.MemoryBytes, false);
      case kCalls:
        return Integer(e.Calls, false);
      case kCPUPercent:
        return Float(e.CPUPercent);
      case kFieldCount:
        break;
    }
    return false;
  }

  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  bool Eat(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  bool AtEnd() {
    Space();
    return i_ == s_.size();
  }

  // A string of printable ASCII without escapes.
  bool String(std::string_view& out) {
    if (!Eat('"')) return false;
    const size_t start = i_;
    while (i_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out = s_.substr(start, i_ - start);
        ++i_;
        return true;
      }
      if (c < 0x20 || c > 0x7e || c == '\\') return false;
      ++i_;
    }
    return false;
  }

  bool Bool(bool& out) {
    Space();
    const std::string_view rest = s_.substr(i_);
    if (rest.starts_with("true")) {
      out = true;
      i_ += 4;
    } else if (rest.starts_with("false")) {
      out = false;
      i_ += 5;
    } else {
      return false;
    }
    return i_ == s_.size() || !IsWordChar(s_[i_]);
  }

  static bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  size_t Digits() {
    const size_t start = i_;
    while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    return i_ - start;
  }

  // The text of a JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool Number(std::string_view& out, bool& integral) {
    Space();
    const size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    const size_t int_start = i_;
    const size_t n = Digits();
    if (n == 0 || (n > 1 && s_[int_start] == '0')) return false;
    integral = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (Digits() == 0) return false;
      integral = false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (Digits() == 0) return false;
      integral = false;
    }
    out = s_.substr(start, i_ - start);
    return true;
  }

  template <typename T>
  bool Integer(T& out, bool is_signed) {
    std::string_view text;
    bool integral = false;
    if (!Number(text, integral) || !integral) return false;
    if (!is_signed && text.front() == '-') return false;
    T v{};
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    out = v;
    return true;
  }

  bool Float(double& out) {
    std::string_view text;
    bool integral = false;
    if (!Number(text, integral)) return false;
    double v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || std::isinf(v)) return false;
    out = v;
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

bool DecodePerfEntriesDirect(std::string_view json, std::vector<PerfEntry>& out) {
  return EntryReader(json).Entries(out);
}

base::Status DecodePerfEntries(std::string_view json, std::vector<PerfEntry>& out) {
  if (DecodePerfEntriesDirect(json, out)) return {};
  out.clear();
  return base::json::UnmarshalInto(json, out);
}

}  // namespace zuvi::audit
