// The JSON field list of Envelope, for packages that embed envelopes in their own JSON records.
//
// Thread safety: declarations only.
#pragma once

#include "base/json.h"
#include "internal/relaycrypto/envelope.h"

namespace zuvi::base::json {
template <>
struct Fields<relaycrypto::Envelope> {
  using E = relaycrypto::Envelope;
  static constexpr auto kList = FieldList{
      Field("v", &E::v),
      Field("transfer_id", &E::transfer_id),
      Field("sender_id", &E::sender_id),
      Field("recipient_id", &E::recipient_id),
      Field("created_ms", &E::created_ms),
      Field("expires_ms", &E::expires_ms),
      Field("chunk_size", &E::chunk_size),
      Field("total_chunks", &E::total_chunks),
      Field("total_ciphertext_bytes", &E::total_ciphertext_bytes),
      Field("eph_pub", &E::eph_pub),
      Field("wrapped_cek", &E::wrapped_cek),
      Field("chunk_hashes", &E::chunk_hashes),
      Field("sig", &E::sig),
  };
};
}  // namespace zuvi::base::json
