#include "internal/relayserver/control_call.h"

#include <cstdio>

#include "base/io.h"
#include "base/text.h"
#include "internal/identity/identity.h"
#include "internal/relaycrypto/owner_auth.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relayserver/answers.h"
#include "internal/relayserver/shared_store.h"
#include "internal/relayserver/transfer_views.h"

namespace zuvi::relay {
namespace {

constexpr int64_t kSignatureWindowMs = 5 * 60 * 1000;

}  // namespace

httpd::Response StoreFailed(std::string_view route, const base::Error& err) {
  // Store errors name tables and the database's complaint, never a key or a token. A call cut
  // short because the relay stops is no failure of the store.
  if (!err.Is(base::kCanceled)) {
    std::fprintf(stderr, "zuvi-relay: %.*s: %s\n", static_cast<int>(route.size()), route.data(),
                 err.message().c_str());
  }
  // A store that did not answer in time may well answer the same request a moment later.
  if (err.Is(kErrUnavailable)) {
    httpd::Response busy = ErrorAnswer(503, "store_unavailable");
    busy.headers.push_back({"Retry-After", "1"});
    return busy;
  }
  return ErrorAnswer(500, "store_failed");
}

namespace {

std::string AccessKey(const httpd::Request& req) {
  return std::string(base::TrimSpace(req.HeaderValue("X-Zuvi-Relay-Key")));
}

}  // namespace

std::string AccessKeyHash(const httpd::Request& req) {
  return relaycrypto::TokenHash(AccessKey(req));
}

std::optional<httpd::Response> CheckAccessKey(RelayCore& core, const base::Context& ctx,
                                              const httpd::Request& req, std::string_view route) {
  const std::string key = AccessKey(req);
  if (key.empty()) return ErrorAnswer(401, "unauthenticated");
  auto valid = core.store->KeyValid(ctx, relaycrypto::TokenHash(key), core.settings.clock->Now());
  if (!valid) return StoreFailed(route, valid.error());
  if (!*valid) return ErrorAnswer(401, "unauthenticated");
  return std::nullopt;
}

void AddCapabilityHeaders(const Settings& settings, httpd::Response& resp) {
  resp.headers.push_back(
      {"X-Zuvi-Relay-Inline-Max-Bytes", std::to_string(settings.inline_max_bytes)});
  resp.headers.push_back(
      {"X-Zuvi-Relay-Direct-Max-Bytes", std::to_string(settings.direct_max_bytes)});
}

std::optional<httpd::Response> Call::CheckOwner(std::string_view mailbox) const {
  relaycrypto::OwnerAuth auth;
  auth.public_key = req.HeaderValue("X-Zuvi-PubKey");
  auth.timestamp = req.HeaderValue("X-Zuvi-Timestamp");
  auth.nonce = req.HeaderValue("X-Zuvi-Nonce");
  auth.signature = req.HeaderValue("X-Zuvi-Sig");
  auto ts = ParseDecimal(auth.timestamp);
  if (!ts || auth.nonce.empty() || auth.nonce.size() > 64) return ErrorAnswer(403, "bad_signature");
  // Compared in milliseconds without a difference that could pass the range of int64_t.
  if (*ts > INT64_MAX / 1000 || *ts < INT64_MIN / 1000 || *ts * 1000 > now + kSignatureWindowMs ||
      *ts * 1000 < now - kSignatureWindowMs) {
    return ErrorAnswer(403, "stale_timestamp");
  }
  if (!relaycrypto::VerifyOwnerAuth(auth, core.settings.origin, req.method, req.target,
                                    base::AsBytes(req.body))) {
    return ErrorAnswer(403, "bad_signature");
  }
  auto pk = relaycrypto::DecodeRelayBase64(auth.public_key);
  auto owned = relaycrypto::DeriveMailboxID(core.settings.origin, *pk);
  if (!owned || *owned != mailbox) return ErrorAnswer(403, "not_mailbox_owner");
  // A new mailbox past its key's cap is refused before its nonce (and its signer's fence) is
  // stored: fresh key pairs would otherwise each leave rows behind a refusal.
  auto room = core.store->MailboxRoom(ctx, mailbox, KeyHash(), core.settings.max_mailboxes_per_key);
  if (!room) return StoreFailed(room.error());
  if (!*room) return ErrorAnswer(429, "too_many_mailboxes");
  auto fresh = core.store->UseNonce(ctx, auth.public_key, auth.nonce, *ts * 1000, now,
                                    now - 2 * kSignatureWindowMs);
  if (!fresh) return StoreFailed(fresh.error());
  if (!*fresh) return ErrorAnswer(403, "replayed_nonce");
  if (auto st = core.store->RecordOwner(ctx, mailbox, identity::DeviceID(*pk), KeyHash(),
                                        core.settings.max_mailboxes_per_key);
      !st) {
    if (st.error().Is(kErrLimit)) return ErrorAnswer(429, "too_many_mailboxes");
    return StoreFailed(st.error());
  }
  return std::nullopt;
}

std::string Call::KeyHash() const { return AccessKeyHash(req); }

std::variant<SenderToken, httpd::Response> Call::CheckSender(std::string_view mailbox) const {
  const std::string auth = req.HeaderValue("Authorization");
  if (!auth.starts_with("Bearer ")) return ErrorAnswer(403, "unknown_sender");
  const std::string hash = relaycrypto::TokenHash(std::string_view(auth).substr(7));
  auto max = core.store->SenderMaxBytes(ctx, mailbox, hash);
  if (!max) {
    if (max.error().Is(kErrNotFound)) return ErrorAnswer(403, "unknown_sender");
    return StoreFailed(max.error());
  }
  return SenderToken{hash, *max};
}

void Call::Notify(const TransferRecord& t, std::string_view kind, int64_t chunk_index) const {
  auto seq =
      core.store->AppendEvent(ctx, t.mailbox, t.transfer_id, kind, NoticeData(t, chunk_index));
  if (!seq) {
    (void)StoreFailed(seq.error());
    return;
  }
  core.bell.Ring(t.mailbox);
}

}  // namespace zuvi::relay
