#include "plugin/rpc/codec.h"

#include <cctype>
#include <string>

#include "base/text.h"

namespace zuvi::plugin::rpc {

base::Result<uint64_t> ParseU64(std::string_view text) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) {
    return base::Err(ProtoErr("invalid uint64 string"));
  }
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return base::Err(ProtoErr("invalid uint64 string"));
    // Checked by the multiplication and addition themselves: a division per digit would cost more
    // than the rest of the loop.
    if (__builtin_mul_overflow(v, uint64_t{10}, &v) ||
        __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v)) {
      return base::Err(ProtoErr("uint64 out of range"));
    }
  }
  return v;
}

base::Result<base::json::Value> ParsePayload(std::span<const uint8_t> payload) {
  const std::string_view text = base::AsText(payload);
  if (!base::ValidUTF8(text)) return base::Err(ProtoErr("payload is not valid UTF-8"));
  size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
    ++i;
  }
  if (i == text.size() || text[i] != '{') {
    return base::Err(ProtoErr("payload must be a JSON object"));
  }
  base::Result<base::json::Value> doc = base::json::Parse(
      text, base::json::ReadOptions{.strict = true, .max_depth = kMaxPayloadDepth});
  if (!doc) {
    const base::Error& e = doc.error();
    if (e.Is(base::json::kErrTooDeep)) return base::Err(ProtoErr("JSON nested too deeply"));
    if (e.Is(base::json::kErrDuplicateKey)) return base::Err(ProtoErr("duplicate key"));
    if (e.Is(base::json::kErrTrailingData)) return base::Err(ProtoErr("trailing content"));
    return base::Err(ProtoErr("invalid JSON"));
  }
  return doc;
}

}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {

Status Codec<plugin::rpc::U64>::Write(std::string& out, const plugin::rpc::U64& v) {
  out.push_back('"');
  out.append(std::to_string(v.value));
  out.push_back('"');
  return {};
}

Status Codec<plugin::rpc::U64>::Read(const Value& v, plugin::rpc::U64& out, const ReadOptions&) {
  if (v.kind() != Value::Kind::kString) {
    return Err(plugin::rpc::ProtoErr("invalid uint64 string"));
  }
  ZUVI_ASSIGN_OR_RETURN(out.value, plugin::rpc::ParseU64(v.string_value()));
  return {};
}

}  // namespace zuvi::base::json
