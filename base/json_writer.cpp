// The JSON writer: strings, numbers, dynamic values, and the error texts shared with the reader.

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/json.h"

namespace zuvi::base::json {
namespace {

// 0: written as is; 1: ASCII that needs an escape; 2: first byte of a multi-byte sequence or an
// invalid byte.
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

constexpr std::string_view kHex = "0123456789abcdef";
// Each invalid byte is written as the escape, as the peers' encoder does.
constexpr std::string_view kReplacement = "\\ufffd";

void AppendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default: {
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(esc, sizeof esc);
    }
  }
}

template <typename F>
Status AppendFloat(std::string& out, F x) {
  if (!std::isfinite(x)) return Err(kErrValue, "json: unsupported value");
  const F a = std::fabs(x);
  const bool exponent = a != 0 && (a < static_cast<F>(1e-6) || a >= static_cast<F>(1e21));
  // The longest shortest-form fixed text of a double is under 330 characters.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x,
                         exponent ? std::chars_format::scientific : std::chars_format::fixed);
  size_t n = static_cast<size_t>(r.ptr - buf);
  // "1e-07" becomes "1e-7"; positive exponents here always have two digits or more.
  if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
  return {};
}

template <typename I>
void AppendInteger(std::string& out, I x) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n && kByteClass[p[i]] == 0) ++i;
  if (i == n) {
    // Nothing to escape, as in most strings: the quoted text goes in at once.
    const size_t at = out.size();
    out.resize(at + n + 2);
    char* d = out.data() + at;
    d[0] = '"';
    std::memcpy(d + 1, s.data(), n);
    d[n + 1] = '"';
    return;
  }
  out.reserve(out.size() + n + 2);
  out.push_back('"');
  size_t start = 0;
  while (i < n) {
    const unsigned char c = p[i];
    const uint8_t cls = kByteClass[c];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      const size_t len = internal::Utf8SequenceLength(p + i, n - i);
      const bool line_sep = len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] & 0xFE) == 0xA8;
      if (len != 0 && !line_sep) {
        i += len;
        continue;
      }
      out.append(s.data() + start, i - start);
      if (len == 0) {
        out.append(kReplacement);
        i += 1;
      } else {
        out.append(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
        i += 3;
      }
      start = i;
      continue;
    }
    out.append(s.data() + start, i - start);
    AppendEscape(out, c);
    start = ++i;
  }
  out.append(s.data() + start, n - start);
  out.push_back('"');
}

Status AppendNumber(std::string& out, double x) { return AppendFloat(out, x); }
Status AppendNumber(std::string& out, float x) { return AppendFloat(out, x); }
void AppendNumber(std::string& out, int64_t x) { AppendInteger(out, x); }
void AppendNumber(std::string& out, uint64_t x) { AppendInteger(out, x); }

std::string Value::ToJson() const {
  std::string out;
  AppendJson(out);
  return out;
}

void Value::AppendJson(std::string& out) const {
  switch (kind_) {
    case Kind::kNull:
      out.append("null");
      return;
    case Kind::kBool:
      out.append(bool_ ? "true" : "false");
      return;
    case Kind::kNumber:
      out.append(text_);
      return;
    case Kind::kString:
      AppendString(out, text_);
      return;
    case Kind::kArray:
      out.push_back('[');
      for (size_t i = 0; i < items_.size(); ++i) {
        if (i != 0) out.push_back(',');
        items_[i].AppendJson(out);
      }
      out.push_back(']');
      return;
    case Kind::kObject:
      out.push_back('{');
      for (size_t i = 0; i < members_.size(); ++i) {
        if (i != 0) out.push_back(',');
        AppendString(out, members_[i].key);
        out.push_back(':');
        members_[i].value.AppendJson(out);
      }
      out.push_back('}');
      return;
  }
}

void Value::AppendIndentedJson(std::string& out, int depth) const {
  const auto newline = [&out](int d) {
    out.push_back('\n');
    out.append(static_cast<size_t>(2 * d), ' ');
  };
  if (kind_ == Kind::kArray && !items_.empty()) {
    out.push_back('[');
    for (size_t i = 0; i < items_.size(); ++i) {
      if (i != 0) out.push_back(',');
      newline(depth + 1);
      items_[i].AppendIndentedJson(out, depth + 1);
    }
    newline(depth);
    out.push_back(']');
  } else if (kind_ == Kind::kObject && !members_.empty()) {
    out.push_back('{');
    for (size_t i = 0; i < members_.size(); ++i) {
      if (i != 0) out.push_back(',');
      newline(depth + 1);
      AppendString(out, members_[i].key);
      out.append(": ");
      members_[i].value.AppendIndentedJson(out, depth + 1);
    }
    newline(depth);
    out.push_back('}');
  } else {
    AppendJson(out);
  }
}

namespace internal {

size_t Utf8SequenceLength(const unsigned char* p, size_t n) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
  }
  return len;
}

void WriteQuotedInteger(std::string& out, int64_t x) {
  out.push_back('"');
  AppendInteger(out, x);
  out.push_back('"');
}

void WriteQuotedInteger(std::string& out, uint64_t x) {
  out.push_back('"');
  AppendInteger(out, x);
  out.push_back('"');
}

void WriteBytes(std::string& out, const std::vector<uint8_t>& data) {
  out.push_back('"');
  AppendBase64(out, data, kBase64Std);
  out.push_back('"');
}

std::string PathString(const Path* path) {
  std::vector<const Path*> chain;
  for (const Path* p = path; p != nullptr; p = p->parent) chain.push_back(p);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Path* p = *it;
    if (p->is_index) {
      fmt::format_to(std::back_inserter(out), "[{}]", p->index);
    } else {
      if (!out.empty()) out.push_back('.');
      out.append(p->key);
    }
  }
  return out;
}

Error PathError(const ErrorKind& kind, const Path* path, std::string_view what) {
  if (path == nullptr) return Error(kind, fmt::format("json: {}", what));
  return Error(kind, fmt::format("json: field \"{}\": {}", PathString(path), what));
}

Error WrapPath(Error err, const Path* path) {
  if (path == nullptr) return err;
  return Wrap(std::move(err), fmt::format("json: field \"{}\"", PathString(path)));
}

Error FloatError(double x, const Path* path) {
  std::string_view name = std::isnan(x) ? "NaN" : (x > 0 ? "+Inf" : "-Inf");
  return PathError(kErrValue, path, fmt::format("unsupported value {}", name));
}

Error EnumWriteError(long long value, const Path* path) {
  return PathError(kErrValue, path, fmt::format("enum value {} has no name", value));
}

}  // namespace internal
}  // namespace zuvi::base::json
