#include "plugin/rpc/envelope.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/json.h"
#include "base/text.h"
#include "plugin/rpc/codec.h"

namespace zuvi::plugin::rpc {
namespace {

// Reads the tokens of the common shape; every method fails (nullopt or false) on anything else,
// leaving the payload to the strict decoder.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  bool Eat(char c) {
    SkipSpace();
    if (i_ == s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool AtEnd() {
    SkipSpace();
    return i_ == s_.size();
  }
  // A string without escapes or control characters, whose text is its value.
  std::optional<std::string_view> PlainString() {
    if (!Eat('"')) return std::nullopt;
    for (size_t j = i_; j < s_.size(); ++j) {
      const char c = s_[j];
      if (c == '"') {
        const std::string_view v = s_.substr(i_, j - i_);
        i_ = j + 1;
        return v;
      }
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    }
    return std::nullopt;
  }
  std::optional<uint64_t> U64String() {
    std::optional<std::string_view> text = PlainString();
    if (!text) return std::nullopt;
    base::Result<uint64_t> v = ParseU64(*text);
    if (!v) return std::nullopt;
    return *v;
  }
  // Takes text when it comes next (after white space).
  bool Literal(std::string_view text) {
    SkipSpace();
    if (!s_.substr(i_).starts_with(text)) return false;
    i_ += text.size();
    return true;
  }
  std::optional<bool> Bool() {
    SkipSpace();
    for (const bool b : {true, false}) {
      const std::string_view word = b ? "true" : "false";
      if (s_.substr(i_).starts_with(word)) {
        i_ += word.size();
        return b;
      }
    }
    return std::nullopt;
  }
  // An object or array as a document, nested one level less deep than the payload allows (it
  // sits inside the payload's object), parsed into out.
  bool Nested(base::json::Value& out) {
    SkipSpace();
    if (i_ == s_.size() || (s_[i_] != '{' && s_[i_] != '[')) return false;
    if (FlatObject(out)) return true;
    static constexpr base::json::ReadOptions kNested{.strict = true,
                                                     .max_depth = kMaxPayloadDepth - 1};
    // The encoders write this value last: it then runs up to the payload's closing brace, which
    // one parse of that span confirms without measuring the value first (a value that ends sooner
    // leaves trailing data in the span, and is measured below).
    size_t end = s_.size();
    while (end > i_ && IsSpace(s_[end - 1])) --end;
    if (end > i_ + 1 && s_[end - 1] == '}' &&
        base::json::ParseInto(s_.substr(i_, end - 1 - i_), out, kNested)) {
      i_ = end - 1;
      return true;
    }
    const std::optional<size_t> len = base::json::FirstValueLength(s_.substr(i_), false);
    if (!len || !base::json::ParseInto(s_.substr(i_, *len), out, kNested)) return false;
    i_ += *len;
    return true;
  }

 private:
  // An object whose values are all plain strings, true, false or null, with distinct plain keys
  // (the params and results most calls carry), built into out as the parser builds it. False for
  // any other value, leaving the position where it was and out to be parsed again.
  bool FlatObject(base::json::Value& out) {
    const size_t start = i_;
    if (!Eat('{')) return false;
    std::vector<base::json::Value::Member>& members = out.SetObject();
    if (Eat('}')) return true;
    for (;;) {
      const std::optional<std::string_view> key = PlainString();
      if (!key || !Eat(':')) break;
      if (std::any_of(members.begin(), members.end(),
                      [&](const auto& m) { return m.key == *key; })) {
        break;
      }
      base::json::Value& value = members.emplace_back().value;
      members.back().key.assign(*key);
      SkipSpace();
      if (i_ < s_.size() && s_[i_] == '"') {
        const std::optional<std::string_view> text = PlainString();
        if (!text) break;
        value.SetString().assign(*text);
      } else if (Literal("true")) {
        value.SetBool(true);
      } else if (Literal("false")) {
        value.SetBool(false);
      } else if (!Literal("null")) {
        break;
      }
      if (Eat(',')) continue;
      if (Eat('}')) return true;
      break;
    }
    i_ = start;
    return false;
  }

  // Every other character is above the space, so one comparison settles most.
  static bool IsSpace(char c) {
    return static_cast<unsigned char>(c) <= ' ' &&
           (c == ' ' || c == '\t' || c == '\n' || c == '\r');
  }
  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }
  std::string_view s_;
  size_t i_ = 0;
};

// Reads an object of the given keys (each in its quotes), each at most once, handing each value to
// read(index). False for any other shape, or when read fails. The key after the one just read is
// looked for first, as a whole, since the encoders write the keys in this order.
template <size_t N, typename ReadFn>
bool ReadObject(Scanner& sc, const std::array<std::string_view, N>& keys, ReadFn read) {
  if (!sc.Eat('{') || sc.Eat('}')) return false;
  std::array<bool, N> seen{};
  size_t next = 0;
  for (;;) {
    size_t i = next;
    if (next == N || !sc.Literal(keys[next])) {
      const std::optional<std::string_view> key = sc.PlainString();
      if (!key) return false;
      i = 0;
      while (i < N && keys[i].substr(1, keys[i].size() - 2) != *key) ++i;
    }
    if (!sc.Eat(':')) return false;
    if (i == N || seen[i]) return false;
    next = i + 1;
    seen[i] = true;
    if (!read(i)) return false;
    if (sc.Eat(',')) continue;
    return sc.Eat('}') && sc.AtEnd();
  }
}

bool FastRequest(std::string_view text, RequestIn& out) {
  Scanner sc(text);
  static constexpr std::array<std::string_view, 4> kKeys{R"("method")", R"("timeout_ms")",
                                                         R"("parent_request_id")", R"("params")"};
  return ReadObject(sc, kKeys, [&](size_t i) {
    switch (i) {
      case 0:
        if (auto m = sc.PlainString()) {
          out.method.assign(*m);
          return true;
        }
        return false;
      case 1:
        if (auto v = sc.U64String()) {
          out.timeout_ms = *v;
          return true;
        }
        return false;
      case 2:
        if (auto v = sc.U64String()) {
          out.parent_request_id = *v;
          return true;
        }
        return false;
      default:
        return sc.Nested(out.params);
    }
  });
}

bool FastResponse(std::string_view text, ResponseIn& out) {
  Scanner sc(text);
  // An error answer (rare) is left to the strict decoder.
  static constexpr std::array<std::string_view, 2> kKeys{R"("ok")", R"("result")"};
  return ReadObject(sc, kKeys, [&](size_t i) {
    if (i == 0) {
      if (auto b = sc.Bool()) {
        out.ok = *b;
        return true;
      }
      return false;
    }
    return sc.Nested(out.result);
  });
}

template <typename T, typename Fast>
base::Status DecodeFast(std::span<const uint8_t> payload, T& out, Fast fast) {
  const std::string_view text = base::AsText(payload);
  if (base::ValidUTF8(text) && fast(text, out)) return {};
  out = T{};
  return Decode(payload, out);
}

// Copies text to at and returns the end of the copy.
char* Put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// Appends the parts to out in one step.
void AppendParts(std::string& out, std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (std::string_view part : parts) n += part.size();
  const size_t at = out.size();
  out.resize(at + n);
  char* to = out.data() + at;
  for (std::string_view part : parts) to = Put(to, part);
}

}  // namespace

void AppendRequest(std::string& out, const RequestOut& req) {
  out.append(R"({"method":)");
  base::json::AppendString(out, req.method);
  // The two numbers, as decimal strings, and the keys around them.
  static constexpr std::string_view kTimeout = R"(,"timeout_ms":")";
  static constexpr std::string_view kParent = R"(","parent_request_id":")";
  static constexpr std::string_view kParams = R"(","params":)";
  constexpr size_t kDigits = 20;  // of the largest uint64
  char middle[kTimeout.size() + kParent.size() + kParams.size() + 2 * kDigits];
  char* at = Put(middle, kTimeout);
  at = std::to_chars(at, at + kDigits, req.timeout_ms.value).ptr;
  at = Put(at, kParent);
  at = std::to_chars(at, at + kDigits, req.parent_request_id.value).ptr;
  at = Put(at, kParams);
  AppendParts(
      out, {std::string_view(middle, at),
            req.params.text.empty() ? std::string_view("null") : std::string_view(req.params.text),
            "}"});
}

base::Status AppendResponse(std::string& out, const ResponseOut& resp) {
  if (!resp.ok || resp.error || resp.result.text.empty()) return base::json::MarshalTo(out, resp);
  AppendParts(out, {R"({"ok":true,"result":)", resp.result.text, "}"});
  return {};
}

base::Status DecodeRequest(std::span<const uint8_t> payload, RequestIn& out) {
  out.method.clear();
  out.timeout_ms = {};
  out.parent_request_id = {};
  out.params.SetNull();
  return DecodeFast(payload, out, FastRequest);
}

base::Status DecodeResponse(std::span<const uint8_t> payload, ResponseIn& out) {
  out.ok = false;
  out.result.SetNull();
  out.error.reset();
  return DecodeFast(payload, out, FastResponse);
}

}  // namespace zuvi::plugin::rpc
