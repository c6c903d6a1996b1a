#include "internal/observability/exceptions.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <typeinfo>

#include "base/encoding.h"
#include "internal/observability/one_of.h"
#include "internal/observability/privacy.h"

#ifndef ZUVI_SOURCE_ROOT
#define ZUVI_SOURCE_ROOT ""
#endif

namespace zuvi::observability {

namespace {

constexpr size_t kMaxFrames = 32;
constexpr size_t kMaxText = 160;

struct KnownMessage {
  std::string_view prefix;
  std::string_view replacement;
};

// The failures of this program's own runtime, as libstdc++ and our libraries word them: a message
// that begins with a prefix is replaced by the row's fixed text (the rest may name user data).
constexpr KnownMessage kKnownMessages[] = {
    {"vector::_M_range_check", "vector::_M_range_check"},
    {"basic_string::at", "basic_string::at"},
    {"basic_string::substr", "basic_string::substr"},
    {"basic_string::compare", "basic_string::compare"},
    {"basic_string::replace", "basic_string::replace"},
    {"basic_string::erase", "basic_string::erase"},
    {"basic_string::insert", "basic_string::insert"},
    {"basic_string::_M_create", "basic_string::_M_create"},
    {"basic_string::_M_replace_aux", "basic_string::_M_replace_aux"},
    {"cannot create std::vector larger than max_size()",
     "cannot create std::vector larger than max_size()"},
    {"vector::reserve", "vector::reserve"},
    {"vector::_M_realloc_insert", "vector::_M_realloc_insert"},
    {"vector::_M_default_append", "vector::_M_default_append"},
    {"vector::_M_fill_insert", "vector::_M_fill_insert"},
    {"array::at", "array::at"},
    {"deque::_M_range_check", "deque::_M_range_check"},
    {"map::at", "map::at"},
    {"unordered_map::at", "unordered_map::at"},
    {"bitset::", "bitset error"},
    {"std::bad_alloc", "std::bad_alloc"},
    {"std::bad_array_new_length", "std::bad_array_new_length"},
    {"bad_function_call", "bad_function_call"},
    {"bad optional access", "bad optional access"},
    {"bad variant access", "bad variant access"},
    {"std::get: wrong index for variant", "bad variant access"},
    {"std::get: variant is valueless", "bad variant access"},
    {"bad any_cast", "bad any_cast"},
    {"bad_weak_ptr", "bad_weak_ptr"},
    {"std::bad_cast", "std::bad_cast"},
    {"std::bad_typeid", "std::bad_typeid"},
    {"std::bad_exception", "std::bad_exception"},
    {"std::future_error:", "std::future_error"},
    {"stoi", "stoi"},
    {"stol", "stol"},
    {"stoll", "stoll"},
    {"stoul", "stoul"},
    {"stoull", "stoull"},
    {"stod", "stod"},
    {"[json.exception.parse_error", "json parse error"},
    {"[json.exception.type_error", "json type error"},
    {"[json.exception.out_of_range", "json out of range"},
    {"[json.exception.invalid_iterator", "json invalid iterator"},
    {"[json.exception.other_error", "json error"},
    {"Resource deadlock avoided", "Resource deadlock avoided"},
    {"fatal error: stack overflow", "fatal error: stack overflow"},
    {"fatal error: out of memory", "fatal error: out of memory"},
    {"SIGSEGV:", "SIGSEGV"},
    {"SIGBUS:", "SIGBUS"},
    {"SIGABRT:", "SIGABRT"},
    {"SIGFPE:", "SIGFPE"},
    {"SIGILL:", "SIGILL"},
};

bool FingerprintChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ':' || c == '/' || c == '-';
}

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r' || s[b] == '\v' ||
                   s[b] == '\f')) {
    ++b;
  }
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r' ||
                   s[e - 1] == '\v' || s[e - 1] == '\f')) {
    --e;
  }
  return s.substr(b, e - b);
}

std::string CutBytes(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

bool OwnSource(std::string_view s) { return s.starts_with(kOwnSourcePrefix); }

void ErrorIgnored(void*, const char*, int) {}

backtrace_state* State() {
  static backtrace_state* state = backtrace_create_state(nullptr, 1, ErrorIgnored, nullptr);
  return state;
}

struct Captured {
  int skip;
  std::vector<ExceptionFrame> frames;
};

int OnFrame(void* data, uintptr_t, const char* file, int line, const char* function) {
  auto* c = static_cast<Captured*>(data);
  if (c->skip > 0) {
    --c->skip;
    return 0;
  }
  if (file == nullptr && function == nullptr) return 0;
  ExceptionFrame f;
  f.function = SanitizeExceptionFunction(function ? CleanFunctionName(function) : "");
  f.filename = SanitizeExceptionFilename(file ? OwnSourceName(file) : "");
  f.lineno = line > 0 ? line : 0;
  f.in_app = OwnSource(f.filename) || OwnSource(f.function);
  f.platform = std::string(kOwnRuntimeTag);
  f.lang = std::string(kOwnRuntimeTag);
  c->frames.push_back(std::move(f));
  return c->frames.size() >= kMaxFrames ? 1 : 0;
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

bool AcceptedPlatform(std::string_view p) {
  return p == kOwnRuntimeTag || In(p, {"cocoa", "custom", "javascript"});
}
bool AcceptedLang(std::string_view l) {
  return l == kOwnRuntimeTag || In(l, {"swift", "kotlin", "javascript"});
}

bool ProcessRole(std::string_view role) {
  return In(role, {"cli", "gui", "tray", "vazez", "mobile", "update", "mobile_js", "quick_panel",
                   "ios_metrickit"});
}

std::string ProductOfRole(std::string_view role, std::string_view given) {
  if (In(role, {"gui", "tray", "update", "quick_panel"})) return "desktop";
  if (In(role, {"mobile", "mobile_js", "ios_metrickit"})) return "mobile";
  return In(given, {"cli", "desktop", "mobile"}) ? std::string(given) : "cli";
}

std::string StripControlChars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 32 && c != 127) out.push_back(c);
  }
  return out;
}

std::string SanitizeExceptionType(std::string_view s) {
  s = Trim(s);
  bool ok = !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == ':' || c == '-';
  });
  return ok ? std::string(s) : "UnknownException";
}

std::string SanitizeExceptionValue(std::string_view s) {
  s = Trim(s);
  if (s.empty()) return "";
  if (ValidCode(s)) return std::string(s);
  for (const KnownMessage& k : kKnownMessages) {
    if (s.starts_with(k.prefix)) return std::string(k.replacement);
  }
  return "redacted";
}

std::string SanitizeExceptionFilename(std::string_view in) {
  std::string_view s = Trim(in);
  if (s.empty()) return "";
  size_t cut = s.find_first_of("?#\r\n\t");
  if (cut != std::string_view::npos) s = s.substr(0, cut);
  std::string p(s);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::string out;
  bool absolute =
      p.starts_with("/") || (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) &&
                             p[1] == ':' && p[2] == '/');
  if (size_t own = p.find(kOwnSourcePrefix);
      own != std::string::npos && (own == 0 || p[own - 1] == '/')) {
    out = p.substr(own);
  } else if (size_t mod = p.find("/pkg/mod/"); mod != std::string::npos) {
    out = p.substr(mod + 9);
  } else if (absolute) {
    if (size_t src = p.find("/src/"); src != std::string::npos) {
      out = p.substr(src + 1);
    } else if (size_t app = p.find("/app/"); app != std::string::npos) {
      out = p.substr(app + 1);
    } else {
      std::string t = p;
      while (t.size() > 1 && t.back() == '/') t.pop_back();
      if (t.find_first_not_of('/') == std::string::npos) {
        out = "/";
      } else {
        out = t.substr(t.rfind('/') + 1);
      }
    }
  } else {
    out = p;
  }
  out = StripControlChars(out);
  if (out.size() > kMaxText) out = out.substr(out.size() - kMaxText);
  return out;
}

std::string SanitizeExceptionFunction(std::string_view s) {
  return CutBytes(StripControlChars(Trim(s)), kMaxText);
}

std::vector<ExceptionFrame> NormalizeExceptionFrames(const std::vector<ExceptionFrame>& frames) {
  std::vector<ExceptionFrame> out;
  size_t first = frames.size() > kMaxFrames ? frames.size() - kMaxFrames : 0;
  for (size_t i = first; i < frames.size(); ++i) {
    const ExceptionFrame& in = frames[i];
    ExceptionFrame f;
    f.function = SanitizeExceptionFunction(in.function);
    f.filename = SanitizeExceptionFilename(in.filename);
    if (f.function.empty() && f.filename.empty()) continue;
    if (f.function.empty()) f.function = "<unknown>";
    f.lineno = std::max<int64_t>(0, in.lineno);
    f.colno = std::max<int64_t>(0, in.colno);
    f.module = CutBytes(SanitizeExceptionFunction(in.module), 96);
    f.in_app = in.in_app || OwnSource(f.filename) || OwnSource(f.function);
    f.platform = AcceptedPlatform(in.platform) ? in.platform : "custom";
    f.lang = AcceptedLang(in.lang) ? in.lang : "";
    out.push_back(std::move(f));
  }
  return out;
}

bool ValidFingerprint(std::string_view s) {
  return !s.empty() && s.size() <= 128 && std::all_of(s.begin(), s.end(), FingerprintChar);
}

ExceptionReport SanitizeExceptionReport(const ExceptionReport& r) {
  ExceptionReport out;
  out.product =
      r.product.empty() || In(r.product, {"cli", "desktop", "mobile"}) ? r.product : "cli";
  out.process_role = ProcessRole(r.process_role) ? r.process_role : "";
  out.type = SanitizeExceptionType(r.type);
  out.value = SanitizeExceptionValue(r.value);
  out.frames = NormalizeExceptionFrames(r.frames);
  out.code = ValidCode(r.code) ? r.code : "";
  out.handled = r.handled;
  out.fingerprint = ValidFingerprint(r.fingerprint) ? r.fingerprint : "";
  out.timestamp = r.timestamp;
  return out;
}

std::string ComputeExceptionFingerprint(const ExceptionReport& r) {
  if (!r.fingerprint.empty()) return r.fingerprint;
  std::string key;
  const ExceptionFrame* chosen = nullptr;
  for (const ExceptionFrame& f : r.frames) {
    if (f.in_app) chosen = &f;
  }
  if (chosen == nullptr && !r.frames.empty()) chosen = &r.frames.back();
  if (chosen != nullptr) {
    key = chosen->function + "@" + chosen->filename + ":" + std::to_string(chosen->lineno);
  }
  std::string input = r.product + "|" + r.process_role + "|" + r.type + "|" + r.value + "|" + key;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  return base::EncodeHex(std::span<const uint8_t>(digest, 12));
}

const char* OwnSourceTail(const char* path) {
  static constexpr char kRoot[] = ZUVI_SOURCE_ROOT;
  static constexpr const char* kTopDirs[] = {"base/", "platform/", "internal/",  "engine/", "app/",
                                             "gui/",  "plugin/",   "sourceapp/", "bench/"};
  size_t root = sizeof kRoot - 1;
  if (root > 0 && std::strncmp(path, kRoot, root) == 0) return path + root;
  if (path[0] == '/') return nullptr;
  const char* p = path;
  while (std::strncmp(p, "../", 3) == 0 || std::strncmp(p, "./", 2) == 0) p += p[1] == '/' ? 2 : 3;
  for (const char* dir : kTopDirs) {
    if (std::strncmp(p, dir, std::strlen(dir)) == 0) return p;
  }
  return nullptr;
}

std::string OwnSourceName(std::string_view path) {
  std::string text(path);
  if (const char* tail = OwnSourceTail(text.c_str())) {
    return std::string(kOwnSourcePrefix) + tail;
  }
  return text;
}

std::string CleanFunctionName(std::string_view name) {
  std::string text(name);
  if (text.starts_with("_Z")) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(text.c_str(), nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled) text = demangled.get();
  }
  // Drop a trailing qualifier and the parameter list: "a::b(int, char) const" -> "a::b".
  std::string_view t = text;
  for (std::string_view q : {" const", " volatile", " &&", " &"}) {
    if (t.ends_with(q)) t.remove_suffix(q.size());
  }
  if (t.ends_with(')')) {
    int depth = 0;
    for (size_t i = t.size(); i-- > 0;) {
      if (t[i] == ')') ++depth;
      if (t[i] == '(' && --depth == 0) {
        if (i > 0) return std::string(t.substr(0, i));
        break;
      }
    }
  }
  return text;
}

std::vector<ExceptionFrame> CaptureStack(int skip) {
  Captured c{skip, {}};
  // backtrace_full leaves out itself; skip 1 more for this function.
  backtrace_full(State(), 1, OnFrame, ErrorIgnored, &c);
  std::reverse(c.frames.begin(), c.frames.end());
  return std::move(c.frames);
}

std::string ExceptionMessage(const std::exception_ptr& e) {
  if (!e) return "";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    const std::type_info* t = abi::__cxa_current_exception_type();
    if (t == nullptr) return "unknown exception";
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(t->name(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(t->name());
  }
}

ExceptionReport BuildPanicReport(std::string_view product, std::string_view role,
                                 std::string_view message, int skip) {
  ExceptionReport r;
  r.product = std::string(product);
  r.process_role = std::string(role);
  r.type = "runtime.Panic";
  r.value = std::string(message);
  r.handled = true;
  r.frames = CaptureStack(skip + 1);
  return SanitizeExceptionReport(r);
}

bool ExceptionLimiter::Allow(const std::string& fingerprint, int64_t now_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(recent_, [&](int64_t t) { return t <= now_ms - 3'600'000; });
  if (static_cast<int>(recent_.size()) >= hourly_cap_) return false;
  if (auto it = last_by_fp_.find(fingerprint);
      it != last_by_fp_.end() && now_ms - it->second < cooldown_ms_) {
    return false;
  }
  if (last_by_fp_.size() >= 256 && !last_by_fp_.contains(fingerprint)) {
    auto oldest =
        std::min_element(last_by_fp_.begin(), last_by_fp_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    last_by_fp_.erase(oldest);
  }
  last_by_fp_[fingerprint] = now_ms;
  recent_.push_back(now_ms);
  return true;
}

std::string FormatTimestamp(Timestamp t) {
  if (t.unix_nanos == 0) return "0001-01-01T00:00:00Z";
  int64_t secs = t.unix_nanos / 1'000'000'000;
  int64_t frac = t.unix_nanos % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "Z";
}

std::optional<Timestamp> ParseTimestamp(std::string_view s) {
  auto num = [&](size_t pos, size_t len, int& out) {
    if (pos + len > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  if (s.size() < 20 || !num(0, 4, y) || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' ||
      !num(8, 2, d) || (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' ||
      !num(14, 2, mi) || s[16] != ':' || !num(17, 2, se)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else {
    int oh, om;
    if (pos + 6 != s.size() || (s[pos] != '+' && s[pos] != '-') || !num(pos + 1, 2, oh) ||
        s[pos + 3] != ':' || !num(pos + 4, 2, om)) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  }
  if (pos != s.size()) return std::nullopt;
  if (y == 1 && mo == 1 && d == 1 && h == 0 && mi == 0 && se == 0 && nanos == 0 && offset == 0) {
    return Timestamp{};
  }
  int64_t secs = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                 h * 3600 + mi * 60 + se - offset;
  return Timestamp{secs * 1'000'000'000 + nanos};
}

}  // namespace zuvi::observability

namespace zuvi::base::json {

Status Codec<observability::Timestamp>::Write(std::string& out, const observability::Timestamp& t) {
  AppendString(out, observability::FormatTimestamp(t));
  return {};
}

Status Codec<observability::Timestamp>::Read(const Value& v, observability::Timestamp& out,
                                             const ReadOptions&) {
  if (v.kind() != Value::Kind::kString) return Err(kErrType, "timestamp: expected a string");
  auto t = observability::ParseTimestamp(v.string_value());
  if (!t) return Err(kErrValue, "timestamp: expected an RFC 3339 time");
  out = *t;
  return {};
}

}  // namespace zuvi::base::json
