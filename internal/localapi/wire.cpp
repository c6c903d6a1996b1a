#include "internal/localapi/wire.h"

#include "internal/localapi/errors.h"

namespace zuvi::api {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void AppendEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xf]);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string EscapePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (IsUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out.push_back(static_cast<char>(c));
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string EscapeQuery(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (IsUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

void Query::Add(std::string_view key, std::string_view value) {
  auto it = values_.find(key);
  if (it == values_.end()) it = values_.emplace(std::string(key), std::vector<std::string>{}).first;
  it->second.emplace_back(value);
}

void Query::AddInt(std::string_view key, int64_t value) { Add(key, std::to_string(value)); }
void Query::AddUint(std::string_view key, uint64_t value) { Add(key, std::to_string(value)); }

std::string Query::Encode() const {
  std::string out;
  for (const auto& [key, values] : values_) {
    const std::string k = EscapeQuery(key);
    for (const std::string& v : values) {
      if (!out.empty()) out.push_back('&');
      out.append(k).push_back('=');
      out.append(EscapeQuery(v));
    }
  }
  return out;
}

std::string Query::Append(std::string_view path) const {
  std::string out(path);
  if (!empty()) out.append("?").append(Encode());
  return out;
}

base::Result<base::json::Value> ParseFirstValue(std::string_view body) {
  const size_t n = *base::json::FirstValueLength(body, true);
  std::string_view value = body.substr(0, n);
  size_t i = 0;
  while (i < value.size() && IsSpace(value[i])) ++i;
  if (i == value.size()) return base::Err(base::kErrEOF);
  return base::json::Parse(value);
}

ErrorBody DecodeErrorBody(std::string_view body) {
  ErrorBody out;
  if (!DecodeReply(body, out)) return ErrorBody{};
  return out;
}

base::Error ReplyError(std::string_view body, int status, std::string_view status_text) {
  ErrorBody eb = DecodeErrorBody(body);
  if (eb.error.empty()) eb.error = std::string(status_text);
  return NewError(std::move(eb.error), std::move(eb.reason), status);
}

}  // namespace zuvi::api
