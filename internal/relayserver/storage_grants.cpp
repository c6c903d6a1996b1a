#include "internal/relayserver/storage_grants.h"

#include <algorithm>

#include "base/io.h"
#include "internal/relaycrypto/primitives.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relayserver/answers.h"
#include "internal/relayserver/transfer_views.h"

namespace zuvi::relay {
namespace {

std::string SignedText(int64_t row, int64_t index, std::string_view method, int64_t expires_ms) {
  return std::to_string(row) + "/" + std::to_string(index) + "/" + std::string(method) + "/" +
         std::to_string(expires_ms);
}

}  // namespace

std::string StorageGrants::Url(int64_t row, int64_t index, std::string_view method,
                               int64_t expires_ms) const {
  const std::string sig = relaycrypto::EncodeRelayBase64(
      relaycrypto::HmacSha256(key_, base::AsBytes(SignedText(row, index, method, expires_ms))));
  return origin_ + "/o/" + std::to_string(row) + "/" + std::to_string(index) +
         "?m=" + std::string(method) + "&e=" + std::to_string(expires_ms) + "&s=" + sig;
}

bool StorageGrants::Valid(int64_t row, int64_t index, std::string_view method, int64_t expires_ms,
                          std::string_view sig) const {
  const relaycrypto::Hash32 want =
      relaycrypto::HmacSha256(key_, base::AsBytes(SignedText(row, index, method, expires_ms)));
  auto got = relaycrypto::DecodeRelayBase64(sig);
  return got && relaycrypto::ConstantTimeEqual(*got, want);
}

std::string StorageGrants::Json(const TransferRecord& t, int64_t index, bool upload,
                                int64_t now) const {
  const int64_t expires = std::min(now + lifetime_ms_, t.expires_ms);
  const std::string method = upload ? "PUT" : "GET";
  std::string g = upload ? "{\"index\":" + std::to_string(index) + "," : std::string("{");
  g += "\"method\":" + Quoted(method) + ",\"url\":" + Quoted(Url(t.row, index, method, expires)) +
       ",\"expires_at_ms\":" + std::to_string(expires);
  if (!upload) g += ",\"size\":" + std::to_string(SealedChunkBytes(t, index));
  return g + "}";
}

}  // namespace zuvi::relay
