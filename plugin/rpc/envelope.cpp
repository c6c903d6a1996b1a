#include "plugin/rpc/envelope.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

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
  // sits inside the payload's object), moved into out.
  bool Nested(base::json::Value& out) {
    SkipSpace();
    if (i_ == s_.size() || (s_[i_] != '{' && s_[i_] != '[')) return false;
    static constexpr base::json::ReadOptions kNested{.strict = true,
                                                     .max_depth = kMaxPayloadDepth - 1};
    // The encoders write this value last: it then runs up to the payload's closing brace, which
    // one parse of that span confirms without measuring the value first (a value that ends sooner
    // leaves trailing data in the span, and is measured below).
    size_t end = s_.size();
    while (end > i_ && IsSpace(s_[end - 1])) --end;
    if (end > i_ + 1 && s_[end - 1] == '}') {
      if (base::Result<base::json::Value> v =
              base::json::Parse(s_.substr(i_, end - 1 - i_), kNested)) {
        i_ = end - 1;
        out = std::move(*v);
        return true;
      }
    }
    const std::optional<size_t> len = base::json::FirstValueLength(s_.substr(i_), false);
    if (!len) return false;
    base::Result<base::json::Value> v = base::json::Parse(s_.substr(i_, *len), kNested);
    if (!v) return false;
    i_ += *len;
    out = std::move(*v);
    return true;
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }
  std::string_view s_;
  size_t i_ = 0;
};

// Reads an object of the given keys, each at most once, handing each value to read(index). False
// for any other shape, or when read fails.
template <size_t N, typename ReadFn>
bool ReadObject(Scanner& sc, const std::array<std::string_view, N>& keys, ReadFn read) {
  if (!sc.Eat('{') || sc.Eat('}')) return false;
  std::array<bool, N> seen{};
  for (;;) {
    const std::optional<std::string_view> key = sc.PlainString();
    if (!key || !sc.Eat(':')) return false;
    size_t i = 0;
    while (i < N && keys[i] != *key) ++i;
    if (i == N || seen[i]) return false;
    seen[i] = true;
    if (!read(i)) return false;
    if (sc.Eat(',')) continue;
    return sc.Eat('}') && sc.AtEnd();
  }
}

bool FastRequest(std::string_view text, RequestIn& out) {
  Scanner sc(text);
  static constexpr std::array<std::string_view, 4> kKeys{"method", "timeout_ms",
                                                         "parent_request_id", "params"};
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
  static constexpr std::array<std::string_view, 2> kKeys{"ok", "result"};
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

void AppendDecimalString(std::string& out, uint64_t v) {
  char digits[24];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, v);
  out.push_back('"');
  out.append(digits, r.ptr);
  out.push_back('"');
}

}  // namespace

void AppendRequest(std::string& out, const RequestOut& req) {
  out.append(R"({"method":)");
  base::json::AppendString(out, req.method);
  out.append(R"(,"timeout_ms":)");
  AppendDecimalString(out, req.timeout_ms.value);
  out.append(R"(,"parent_request_id":)");
  AppendDecimalString(out, req.parent_request_id.value);
  out.append(R"(,"params":)");
  out.append(req.params.text.empty() ? std::string_view("null")
                                     : std::string_view(req.params.text));
  out.push_back('}');
}

base::Status AppendResponse(std::string& out, const ResponseOut& resp) {
  if (!resp.ok || resp.error || resp.result.text.empty()) return base::json::MarshalTo(out, resp);
  out.append(R"({"ok":true,"result":)");
  out.append(resp.result.text);
  out.push_back('}');
  return {};
}

base::Status DecodeRequest(std::span<const uint8_t> payload, RequestIn& out) {
  return DecodeFast(payload, out, FastRequest);
}

base::Status DecodeResponse(std::span<const uint8_t> payload, ResponseIn& out) {
  return DecodeFast(payload, out, FastResponse);
}

}  // namespace zuvi::plugin::rpc
