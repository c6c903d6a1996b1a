#include "internal/relayserver/storage_grants.h"

#include <algorithm>

#include "base/io.h"
#include "internal/relaycrypto/primitives.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relayserver/answers.h"
#include "internal/relayserver/transfer_views.h"

namespace zuvi::relay {

relaycrypto::Hash32 StorageGrants::Signature(const GrantTarget& t) const {
  const std::string text = std::to_string(t.row) + "/" + std::to_string(t.index) + "/" + t.method +
                           "/" + std::to_string(t.expires_ms) + "/" + t.key_hash;
  return relaycrypto::HmacSha256(key_, base::AsBytes(text));
}

std::string StorageGrants::Url(const GrantTarget& t) const {
  return origin_ + "/o/" + std::to_string(t.row) + "/" + std::to_string(t.index) +
         "?m=" + t.method + "&e=" + std::to_string(t.expires_ms) + "&k=" + t.key_hash +
         "&s=" + relaycrypto::EncodeRelayBase64(Signature(t));
}

bool StorageGrants::Valid(const GrantTarget& target, std::string_view sig) const {
  auto got = relaycrypto::DecodeRelayBase64(sig);
  return got && relaycrypto::ConstantTimeEqual(*got, Signature(target));
}

std::string StorageGrants::Json(const TransferRecord& t, int64_t index, bool upload, int64_t now,
                                std::string_view key_hash) const {
  const int64_t expires = std::min(now + lifetime_ms_, t.created_ms + max_transfer_age_ms_);
  const std::string method = upload ? "PUT" : "GET";
  const std::string url = Url(GrantTarget{t.row, index, method, expires, std::string(key_hash)});
  std::string g = upload ? "{\"index\":" + std::to_string(index) + "," : std::string("{");
  g += "\"method\":" + Quoted(method) + ",\"url\":" + Quoted(url) +
       ",\"expires_at_ms\":" + std::to_string(expires);
  if (!upload) g += ",\"size\":" + std::to_string(SealedChunkBytes(t, index));
  return g + "}";
}

}  // namespace zuvi::relay
