// The JSON reader: our own parser (it must see duplicate keys, nesting depth and invalid UTF-8,
// which general parsers hide) and the number, string and key rules the binding uses.

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/json.h"
#include "base/text.h"

namespace zuvi::base::json {
namespace {

constexpr int kDefaultStrictDepth = 64;
// Deep enough for any real document, shallow enough that recursion cannot exhaust the stack.
constexpr int kDefaultLenientDepth = 1000;

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the JSON number literal at the start of s, or 0 when there is none.
size_t NumberLength(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return 0;
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < s.size() && IsDigit(s[i])) ++i;
  } else {
    return 0;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || !IsDigit(s[i])) return 0;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !IsDigit(s[i])) return 0;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  return i;
}

// Recursion returns bool and keeps the error in the parser, so each nesting level costs a small
// stack frame (an error value per frame would multiply the depth a thread's stack can take).
class Parser {
 public:
  Parser(std::string_view text, const ReadOptions& options)
      : text_(text),
        strict_(options.strict),
        exact_utf8_(options.exact_utf8),
        max_depth_(options.max_depth > 0
                       ? options.max_depth
                       : (options.strict ? kDefaultStrictDepth : kDefaultLenientDepth)),
        values_left_(options.max_values > 0 ? options.max_values : SIZE_MAX) {}

  // REQUIRES: out is null. Leaves it null on failure.
  Status Run(Value& out) {
    SkipSpace();
    if (ParseValue(out, 0)) {
      SkipSpace();
      if (pos_ == text_.size()) return {};
      error_.emplace(kErrTrailingData, fmt::format("json: trailing data at offset {}", pos_));
    }
    out = Value();
    return Err(std::move(*error_));
  }

 private:
  [[gnu::noinline]] bool Syntax(std::string_view what) {
    if (pos_ >= text_.size()) {
      error_.emplace(kErrSyntax, fmt::format("json: unexpected end of input: {}", what));
    } else {
      error_.emplace(kErrSyntax, fmt::format("json: syntax error at offset {}: {}", pos_, what));
    }
    return false;
  }

  void SkipSpace() {
    while (pos_ < text_.size() && IsJsonSpace(text_[pos_])) ++pos_;
  }

  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Each value is parsed into its slot, which is null until then.
  bool ParseValue(Value& out, int depth) {
    if (pos_ >= text_.size()) return Syntax("expected a value");
    if (values_left_-- == 0) return TooManyValues();
    switch (text_[pos_]) {
      case '{':
        return ParseObject(out, depth + 1);
      case '[':
        return ParseArray(out, depth + 1);
      default:
        return ParseScalar(out);
    }
  }

  [[gnu::noinline]] bool ParseScalar(Value& out) {
    switch (text_[pos_]) {
      case '"':
        return ParseString(out.SetString());
      case 't':
        if (!Literal("true")) return Syntax("invalid literal");
        out.SetBool(true);
        return true;
      case 'f':
        if (!Literal("false")) return Syntax("invalid literal");
        out.SetBool(false);
        return true;
      case 'n':
        if (!Literal("null")) return Syntax("invalid literal");
        return true;  // the slot is null already
      default: {
        const size_t len = NumberLength(text_.substr(pos_));
        if (len == 0) return Syntax("expected a value");
        out.SetNumber(text_.substr(pos_, len));
        pos_ += len;
        return true;
      }
    }
  }

  [[gnu::noinline]] bool TooManyValues() {
    error_.emplace(kErrTooManyValues,
                   fmt::format("json: more than the allowed values at offset {}", pos_));
    return false;
  }

  [[gnu::noinline]] bool TooDeep() {
    error_.emplace(kErrTooDeep, fmt::format("json: nesting deeper than {} levels at offset {}",
                                            max_depth_, pos_));
    return false;
  }

  bool ParseArray(Value& out, int depth) {
    if (depth > max_depth_) return TooDeep();
    ++pos_;  // '['
    std::vector<Value>& items = out.SetArray();
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (!ParseValue(items.emplace_back(), depth)) return false;
      SkipSpace();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return Syntax("expected ',' or ']'");
    }
  }

  bool ParseObject(Value& out, int depth) {
    if (depth > max_depth_) return TooDeep();
    ++pos_;  // '{'
    std::vector<Value::Member>& members = out.SetObject();
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '"') return Syntax("expected a key");
      const size_t key_pos = pos_;
      Value::Member& m = members.emplace_back();
      if (!ParseString(m.key)) return false;
      if (strict_ && !CheckDuplicate(members, key_pos)) return false;
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ':') return Syntax("expected ':'");
      ++pos_;
      SkipSpace();
      if (!ParseValue(m.value, depth)) return false;
      SkipSpace();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return Syntax("expected ',' or '}'");
    }
  }

  // Checks the last member's key against the earlier ones. Linear per key, which is cheaper than a
  // set for the small objects records are; large objects pay a quadratic cost only in strict mode.
  [[gnu::noinline]] bool CheckDuplicate(const std::vector<Value::Member>& members, size_t key_pos) {
    const std::string& key = members.back().key;
    for (size_t i = 0; i + 1 < members.size(); ++i) {
      if (members[i].key == key) {
        std::string quoted;
        AppendString(quoted, key);
        error_.emplace(kErrDuplicateKey,
                       fmt::format("json: duplicate key {} at offset {}", quoted, key_pos));
        return false;
      }
    }
    return true;
  }

  // The value of four hex digits, or -1 (with the error set).
  int32_t Hex4() {
    if (text_.size() - pos_ < 4) return Syntax("short \\u escape") ? 0 : -1;
    int32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[pos_];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return Syntax("invalid \\u escape") ? 0 : -1;
      v = v << 4 | d;
      ++pos_;
    }
    return v;
  }

  bool ParseString(std::string& out) {
    ++pos_;  // opening quote
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const size_t n = text_.size();
    size_t start = pos_;
    for (;;) {
      if (pos_ >= n) return Syntax("unterminated string");
      const unsigned char c = p[pos_];
      if (c == '"') {
        out.append(text_.data() + start, pos_ - start);
        ++pos_;
        return true;
      }
      if (c < 0x20) return Syntax("control character in string");
      if (c < 0x80 && c != '\\') {
        ++pos_;
        continue;
      }
      if (c >= 0x80) {
        const size_t len = internal::Utf8SequenceLength(p + pos_, n - pos_);
        if (len != 0) {
          pos_ += len;
          continue;
        }
        if (exact_utf8_) return Syntax("invalid UTF-8 in string");
        out.append(text_.data() + start, pos_ - start);
        out.append("\xEF\xBF\xBD");
        start = ++pos_;
        continue;
      }
      out.append(text_.data() + start, pos_ - start);
      ++pos_;  // backslash
      if (pos_ >= n) return Syntax("unterminated string");
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          int32_t r = Hex4();
          if (r < 0) return false;
          if (r >= 0xD800 && r < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
            const size_t save = pos_;
            pos_ += 2;
            const int32_t lo = Hex4();
            if (lo < 0) return false;
            if (lo >= 0xDC00 && lo < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              pos_ = save;  // the next escape stands on its own
            }
          }
          if (r >= 0xD800 && r < 0xE000) {  // a lone surrogate
            if (exact_utf8_) return Syntax("invalid UTF-8 in string");
            r = 0xFFFD;
          }
          AppendRune(out, static_cast<char32_t>(r));
          break;
        }
        default:
          --pos_;
          return Syntax("invalid escape");
      }
      start = pos_;
    }
  }

  std::string_view text_;
  bool strict_;
  bool exact_utf8_;
  int max_depth_;
  size_t values_left_;
  size_t pos_ = 0;
  std::optional<Error> error_;
};

// The exact integer value of a JSON number literal: "1e3" is 1000 and "2.50e1" is 25.
enum class IntegerStatus { kOk, kNotInteger, kOverflow };
struct IntegerValue {
  IntegerStatus status = IntegerStatus::kOk;
  bool negative = false;
  uint64_t magnitude = 0;
};

IntegerValue ParseInteger(std::string_view lit) {
  IntegerValue result;
  size_t i = 0;
  if (lit[i] == '-') {
    result.negative = true;
    ++i;
  }
  const size_t int_start = i;
  while (i < lit.size() && IsDigit(lit[i])) ++i;
  std::string_view int_digits = lit.substr(int_start, i - int_start);
  std::string_view frac_digits;
  if (i < lit.size() && lit[i] == '.') {
    const size_t frac_start = ++i;
    while (i < lit.size() && IsDigit(lit[i])) ++i;
    frac_digits = lit.substr(frac_start, i - frac_start);
  }
  int64_t exponent = 0;
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool neg_exp = false;
    if (lit[i] == '+' || lit[i] == '-') neg_exp = lit[i++] == '-';
    for (; i < lit.size(); ++i) {
      exponent = std::min<int64_t>(exponent * 10 + (lit[i] - '0'), 1'000'000);
    }
    if (neg_exp) exponent = -exponent;
  }
  // The digits int_digits ++ frac_digits, times 10^scale.
  const size_t total = int_digits.size() + frac_digits.size();
  auto digit = [&](size_t k) {
    return k < int_digits.size() ? int_digits[k] : frac_digits[k - int_digits.size()];
  };
  size_t first = 0;
  while (first < total && digit(first) == '0') ++first;
  size_t last = total;  // one past the last non-zero digit
  while (last > first && digit(last - 1) == '0') --last;
  if (first == last) return result;  // zero, whatever the exponent
  const int64_t scale = exponent - static_cast<int64_t>(frac_digits.size());
  // Digits of the value that lie after the decimal point must all be zero.
  const int64_t point = static_cast<int64_t>(total) + scale;  // digits before the point
  if (static_cast<int64_t>(last) > point) {
    result.status = IntegerStatus::kNotInteger;
    return result;
  }
  if (point - static_cast<int64_t>(first) > 20) {
    result.status = IntegerStatus::kOverflow;
    return result;
  }
  uint64_t v = 0;
  for (int64_t k = static_cast<int64_t>(first); k < point; ++k) {
    const uint64_t d = k < static_cast<int64_t>(total) ? static_cast<uint64_t>(digit(k) - '0') : 0;
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) {
      result.status = IntegerStatus::kOverflow;
      return result;
    }
    v = v * 10 + d;
  }
  result.magnitude = v;
  return result;
}

// The number literal a field holds: the value itself, or the contents of a string when quoted.
Result<std::string_view> NumberText(const Value& v, bool quoted, const internal::Path* path) {
  if (!quoted) {
    if (v.kind() != Value::Kind::kNumber) return Err(internal::TypeError(v, "number", path));
    return v.number_text();
  }
  if (v.kind() != Value::Kind::kString) {
    return Err(internal::TypeError(v, "number in a string", path));
  }
  const std::string& s = v.string_value();
  if (s.empty() || NumberLength(s) != s.size()) {
    std::string quoted_text;
    AppendString(quoted_text, s);
    return Err(internal::PathError(
        kErrType, path, fmt::format("expected a number in a string, got {}", quoted_text)));
  }
  return std::string_view(s);
}

Error NotInteger(std::string_view lit, const internal::Path* path) {
  return internal::PathError(kErrRange, path, fmt::format("number {} is not an integer", lit));
}

Error Overflow(std::string_view lit, std::string_view type, const internal::Path* path) {
  return internal::PathError(kErrRange, path, fmt::format("number {} overflows {}", lit, type));
}

uint32_t FoldRune(uint32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return static_cast<uint32_t>(u_foldCase(static_cast<UChar32>(r), U_FOLD_CASE_DEFAULT));
}

// Decodes one rune (U+FFFD for an invalid byte) and advances i.
uint32_t NextRune(std::string_view s, size_t& i) {
  const DecodedRune d = DecodeRune(s.substr(i));
  i += d.size;
  return static_cast<uint32_t>(d.rune);
}

// Case-insensitive equality under Unicode simple case folding (so "K" KELVIN SIGN matches "k").
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (FoldRune(ca) != FoldRune(cb)) return false;
      ++i;
      ++j;
      continue;
    }
    if (FoldRune(NextRune(a, i)) != FoldRune(NextRune(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return "boolean";
    case Value::Kind::kNumber:
      return "number";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kArray:
      return "array";
    case Value::Kind::kObject:
      return "object";
  }
  return "value";
}

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

Value Value::Number(std::string text) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.text_ = std::move(text);
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.text_ = std::move(s);
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::kArray;
  v.items_ = std::move(items);
  return v;
}

Value Value::Object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::kObject;
  v.members_ = std::move(members);
  return v;
}

const Value* Value::Find(std::string_view key) const {
  if (kind_ != Kind::kObject) return nullptr;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (EqualFold(it->key, key)) return &it->value;
  }
  return nullptr;
}

Result<int64_t> Value::ToInt64() const {
  int64_t out = 0;
  ZUVI_RETURN_IF_ERROR(internal::ReadSigned(*this, false, std::numeric_limits<int64_t>::min(),
                                            std::numeric_limits<int64_t>::max(), "int64", out,
                                            nullptr));
  return out;
}

Result<uint64_t> Value::ToUint64() const {
  uint64_t out = 0;
  ZUVI_RETURN_IF_ERROR(internal::ReadUnsigned(*this, false, std::numeric_limits<uint64_t>::max(),
                                              "uint64", out, nullptr));
  return out;
}

Result<double> Value::ToDouble() const {
  double out = 0;
  ZUVI_RETURN_IF_ERROR(internal::ReadFloat(*this, false, false, out, nullptr));
  return out;
}

Result<Value> Parse(std::string_view text, const ReadOptions& options) {
  Value v;
  ZUVI_RETURN_IF_ERROR(Parser(text, options).Run(v));
  return v;
}

Status ParseInto(std::string_view text, Value& out, const ReadOptions& options) {
  out.SetNull();
  return Parser(text, options).Run(out);
}

std::optional<size_t> FirstValueLength(std::string_view text, bool at_end) {
  size_t i = 0;
  while (i < text.size() && IsJsonSpace(text[i])) ++i;
  if (i == text.size()) return at_end ? std::optional<size_t>(i) : std::nullopt;
  const char first = text[i];
  if (first != '{' && first != '[' && first != '"') {
    // A scalar ends at the first delimiter.
    while (i < text.size() && !IsJsonSpace(text[i]) && text[i] != ',' && text[i] != ']' &&
           text[i] != '}' && text[i] != '{' && text[i] != '[' && text[i] != '"' && text[i] != ':') {
      ++i;
    }
    if (i == text.size() && !at_end) return std::nullopt;
    return i;
  }
  int depth = 0;
  bool in_string = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth <= 0) return i + 1;
    }
  }
  if (at_end) return text.size();  // incomplete: the parser reports it
  return std::nullopt;
}

namespace internal {

Error TypeError(const Value& v, std::string_view expected, const Path* path) {
  return PathError(kErrType, path,
                   fmt::format("expected {}, got {}", expected, KindName(v.kind())));
}

Error UnknownFieldError(const Path* path, std::string_view key) {
  Path p{path, key, 0, false};
  return Error(kErrUnknownField, fmt::format("json: unknown field \"{}\"", PathString(&p)));
}

Error DuplicateFieldError(const Path* path, std::string_view key) {
  Path p{path, key, 0, false};
  return Error(kErrDuplicateKey,
               fmt::format("json: field \"{}\" given more than once", PathString(&p)));
}

Error EnumReadError(std::string_view name, const Path* path) {
  std::string quoted;
  AppendString(quoted, name);
  return PathError(kErrValue, path, fmt::format("unknown value {}", quoted));
}

size_t MatchField(std::span<const std::string_view> names, std::string_view key, size_t hint) {
  const size_t n = names.size();
  if (hint > n) hint = 0;
  // Fields usually arrive in declaration order, so the search starts after the last match.
  for (size_t k = 0; k < n; ++k) {
    const size_t i = hint + k < n ? hint + k : hint + k - n;
    if (names[i] == key) return i;
  }
  for (size_t i = 0; i < n; ++i) {
    if (EqualFold(names[i], key)) return i;
  }
  return n;
}

Status ReadSigned(const Value& v, bool quoted, int64_t min, int64_t max, std::string_view type,
                  int64_t& out, const Path* path) {
  ZUVI_ASSIGN_OR_RETURN(std::string_view lit, NumberText(v, quoted, path));
  const IntegerValue iv = ParseInteger(lit);
  if (iv.status == IntegerStatus::kNotInteger) return Err(NotInteger(lit, path));
  if (iv.status == IntegerStatus::kOverflow) return Err(Overflow(lit, type, path));
  if (iv.negative) {
    if (iv.magnitude > static_cast<uint64_t>(-(min + 1)) + 1) return Err(Overflow(lit, type, path));
    out = iv.magnitude == 0 ? 0 : -static_cast<int64_t>(iv.magnitude - 1) - 1;
  } else {
    if (iv.magnitude > static_cast<uint64_t>(max)) return Err(Overflow(lit, type, path));
    out = static_cast<int64_t>(iv.magnitude);
  }
  return {};
}

Status ReadUnsigned(const Value& v, bool quoted, uint64_t max, std::string_view type, uint64_t& out,
                    const Path* path) {
  ZUVI_ASSIGN_OR_RETURN(std::string_view lit, NumberText(v, quoted, path));
  const IntegerValue iv = ParseInteger(lit);
  if (iv.status == IntegerStatus::kNotInteger) return Err(NotInteger(lit, path));
  if (iv.status == IntegerStatus::kOverflow || iv.magnitude > max ||
      (iv.negative && iv.magnitude != 0)) {
    return Err(Overflow(lit, type, path));
  }
  out = iv.magnitude;
  return {};
}

Status ReadFloat(const Value& v, bool quoted, bool is_float32, double& out, const Path* path) {
  ZUVI_ASSIGN_OR_RETURN(std::string_view lit, NumberText(v, quoted, path));
  double x = 0;
  auto r = std::from_chars(lit.data(), lit.data() + lit.size(), x);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow and overflow alike; strtod tells them apart (0 versus HUGE_VAL).
    const std::string copy(lit);
    x = std::strtod(copy.c_str(), nullptr);
  }
  const std::string_view type = is_float32 ? "float32" : "float64";
  if (std::isinf(x) || (is_float32 && std::isinf(static_cast<float>(x)))) {
    return Err(Overflow(lit, type, path));
  }
  out = x;
  return {};
}

Status ReadBytes(const Value& v, bool strict, std::vector<uint8_t>& out, const Path* path) {
  if (v.kind() != Value::Kind::kString) return Err(TypeError(v, "string", path));
  auto decoded = DecodeBase64(v.string_value(), kBase64Std,
                              strict ? DecodeMode::kStrict : DecodeMode::kLenient);
  if (!decoded) return Err(PathError(kErrValue, path, decoded.error().message()));
  out = std::move(*decoded);
  return {};
}

Status ReadString(const Value& v, std::string& out, const Path* path) {
  if (v.kind() != Value::Kind::kString) return Err(TypeError(v, "string", path));
  out = v.string_value();
  return {};
}

Status ReadBool(const Value& v, bool& out, const Path* path) {
  if (v.kind() != Value::Kind::kBool) return Err(TypeError(v, "boolean", path));
  out = v.bool_value();
  return {};
}

}  // namespace internal
}  // namespace zuvi::base::json
