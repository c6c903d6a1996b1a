// The payload codec of the plugin RPC protocol: strict decoding of control payloads into records,
// canonical encoding, and U64, the decimal-string form of every unsigned 64-bit field.
//
// Decode refuses, as protocol errors in this order: invalid UTF-8 ("payload is not valid UTF-8"),
// anything but an object ("payload must be a JSON object"), bad JSON ("invalid JSON"), nesting
// over 32 ("JSON nested too deeply"), a repeated key ("duplicate key"), anything after the object
// ("trailing content"), and then any failure to bind the record, unknown keys included ("invalid
// payload").
//
// Thread safety: stateless functions, callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "plugin/rpc/frame.h"

namespace zuvi::plugin::rpc {

inline constexpr int kMaxPayloadDepth = 32;

// An unsigned 64-bit number written in JSON as a string of decimal digits.
struct U64 {
  uint64_t value = 0;
  constexpr U64() = default;
  constexpr U64(uint64_t v) : value(v) {}                // NOLINT(google-explicit-constructor)
  constexpr operator uint64_t() const { return value; }  // NOLINT
};

// Parses U64 text: 1 to 20 digits, no leading zero. "invalid uint64 string" or
// "uint64 out of range".
base::Result<uint64_t> ParseU64(std::string_view text);

// The record with no fields, written as {}.
struct Empty {};

// Checks the payload up to the record binding and returns the parsed document.
base::Result<base::json::Value> ParsePayload(std::span<const uint8_t> payload);

template <typename T>
base::Status Decode(std::span<const uint8_t> payload, T& out) {
  ZUVI_ASSIGN_OR_RETURN(base::json::Value doc, ParsePayload(payload));
  if (!base::json::Decode(doc, out, base::json::kStrict)) {
    return base::Err(ProtoErr("invalid payload"));
  }
  return {};
}
template <typename T>
base::Status Decode(std::string_view payload, T& out) {
  return Decode(base::AsBytes(payload), out);
}
// Binds an already parsed value strictly ("invalid payload" on any failure).
template <typename T>
base::Status DecodeValue(const base::json::Value& v, T& out) {
  if (!base::json::Decode(v, out, base::json::kStrict)) {
    return base::Err(ProtoErr("invalid payload"));
  }
  return {};
}

template <typename T>
base::Result<std::string> Encode(const T& v) {
  return base::json::Marshal(v);
}

}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {
template <>
struct Codec<plugin::rpc::U64> {
  static Status Write(std::string& out, const plugin::rpc::U64& v);
  static Status Read(const Value& v, plugin::rpc::U64& out, const ReadOptions& options);
  static bool IsEmpty(const plugin::rpc::U64& v) { return v.value == 0; }
};
// Written as {}; read as an object without members (a member is an unknown key).
template <>
struct Codec<plugin::rpc::Empty> {
  static Status Write(std::string& out, const plugin::rpc::Empty&) {
    out.append("{}");
    return {};
  }
  static Status Read(const Value& v, plugin::rpc::Empty&, const ReadOptions&) {
    if (v.kind() != Value::Kind::kObject) return Err(kErrType, "json: expected an object");
    if (!v.members().empty()) return Err(kErrUnknownField, "json: unknown field");
    return {};
  }
};
template <>
struct Fields<plugin::rpc::Limits> {
  using L = plugin::rpc::Limits;
  static constexpr auto kList = FieldList{
      Field("control_bytes", &L::control_bytes),
      Field("data_bytes", &L::data_bytes),
      Field("stream_window_bytes", &L::stream_window_bytes),
      Field("max_streams", &L::max_streams),
      Field("max_requests", &L::max_requests),
  };
};
}  // namespace zuvi::base::json
