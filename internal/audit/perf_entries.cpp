// The direct reader of stored performance entries. Long ranges read hundreds of thousands of
// samples, so the form the recorder writes (an array of objects with known keys, plain ASCII
// strings, JSON numbers and booleans) is read without building a document; anything else (escapes,
// nulls, unknown or repeated keys, numbers out of range) is left to the general reader.
#include "internal/audit/perf_entries.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "base/json.h"

namespace zuvi::audit {
namespace {

class EntryReader {
 public:
  explicit EntryReader(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  bool Entries(std::vector<PerfEntry>& out) {
    out.clear();
    out.reserve(Objects());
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

  // How many objects the text opens (at most the entries a sample may hold): room for the entries
  // before they are read.
  size_t Objects() const {
    constexpr size_t kMost = 1024;
    size_t n = 0;
    for (const char* q = p_; q != end_ && n < kMost; ++q, ++n) {
      q = static_cast<const char*>(std::memchr(q, '{', static_cast<size_t>(end_ - q)));
      if (q == nullptr) break;
    }
    return n;
  }

  void Space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool Eat(char c) {
    Space();
    if (p_ != end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  bool AtEnd() {
    Space();
    return p_ == end_;
  }

  // A string of printable ASCII without escapes.
  bool String(std::string_view& out) {
    if (!Eat('"')) return false;
    const char* start = p_;
    for (; p_ != end_; ++p_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20 || c > 0x7e || c == '\\') return false;
    }
    return false;
  }

  bool Bool(bool& out) {
    Space();
    const size_t left = static_cast<size_t>(end_ - p_);
    if (left >= 4 && std::memcmp(p_, "true", 4) == 0) {
      out = true;
      p_ += 4;
    } else if (left >= 5 && std::memcmp(p_, "false", 5) == 0) {
      out = false;
      p_ += 5;
    } else {
      return false;
    }
    return p_ == end_ || !IsWordChar(*p_);
  }

  static bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }

  size_t Digits() {
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return static_cast<size_t>(p_ - start);
  }

  // The text of a JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool Number(std::string_view& out, bool& integral) {
    Space();
    const char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    const char* int_start = p_;
    const size_t n = Digits();
    if (n == 0 || (n > 1 && *int_start == '0')) return false;
    integral = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (Digits() == 0) return false;
      integral = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (Digits() == 0) return false;
      integral = false;
    }
    out = std::string_view(start, static_cast<size_t>(p_ - start));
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

  const char* p_;
  const char* end_;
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
