// JSON field lists of the wire records.
//
// Thread safety: declarations only.
#pragma once

#include "base/json.h"
#include "internal/wire/control.h"
#include "internal/wire/wire.h"
#include "sourceapp/json_fields.h"

namespace zuvi::base::json {

template <>
struct Fields<wire::PartMeta> {
  using P = wire::PartMeta;
  static constexpr auto kList = FieldList{
      Field("kind", &P::kind),
      Field("name", &P::name),
      Field("size", &P::size),
      Field("zstd_bytes", &P::packed_size, kOmitEmpty),
  };
};

template <>
struct Fields<wire::Clip> {
  using C = wire::Clip;
  static constexpr auto kList = FieldList{
      Field("send_seq", &C::send_seq, kOmitEmpty),
      Field("send_intent", &C::send_intent, kOmitEmpty),
      Field("hedged", &C::hedged, kOmitEmpty),
      Field("framed", &C::framed, kOmitEmpty),
      Field("source_application", &C::source_application, kOmitEmpty),
      Field("traceparent", &C::traceparent, kOmitEmpty),
      Field("t", &C::t),
      Field("id", &C::id),
      Field("origin", &C::origin),
      Field("ts", &C::ts),
      Field("hash", &C::hash),
      Field("parts", &C::parts, kEmptyAsNull),
  };
};

template <>
struct Fields<wire::HedgeControl> {
  using H = wire::HedgeControl;
  static constexpr auto kList = FieldList{
      Field("t", &H::t),
      Field("id", &H::id),
      Field("view", &H::view, kOmitEmpty),
      Field("nonce", &H::nonce, kOmitEmpty),
      Field("state", &H::state),
      Field("consumed", &H::consumed, kOmitEmpty),
  };
};

// The reading form of LANControl; writing follows its own key rules (MarshalJSON).
template <>
struct Fields<wire::LANControl> {
  using L = wire::LANControl;
  static constexpr auto kList = FieldList{
      Field("t", &L::t),
      Field("v", &L::v),
      Field("transfer_id", &L::transfer_id),
      Field("root_name", &L::root_name),
      Field("is_dir", &L::is_dir),
      Field("file_count", &L::file_count),
      Field("entry_count", &L::entry_count),
      Field("total_bytes", &L::total_bytes),
      Field("chunk_size", &L::chunk_size),
      Field("small_file_threshold", &L::small_file_threshold),
      Field("sender_addrs", &L::sender_addrs),
      Field("sender_cert_fp", &L::sender_cert_fp),
      Field("session_token", &L::session_token),
      Field("expires_at_ms", &L::expires_at_ms),
      Field("accept", &L::accept),
      Field("reason", &L::reason),
      Field("receiver_addrs", &L::receiver_addrs),
      Field("receiver_cert_fp", &L::receiver_cert_fp),
      Field("status", &L::status),
  };
};

}  // namespace zuvi::base::json
