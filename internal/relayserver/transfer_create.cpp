// A sender's create: the envelope as the relay can check it without any key, the caps and the
// quota, the transfer stored (with its one chunk, for the single-frame uploads) and announced,
// and the answer with its upload grants.
#include <string>

#include "base/io.h"
#include "internal/relaycrypto/envelope.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relayserver/answers.h"
#include "internal/relayserver/control_api.h"
#include "internal/relayserver/create_body.h"
#include "internal/relayserver/transfer_views.h"

namespace zuvi::relay {
namespace {

// The upload grants a create answers with at most, in bytes: well within the 512 KiB a device
// reads of that answer.
constexpr size_t kCreateGrantBytes = 256 * 1024;

// The envelope's shape as the relay can check it without any key.
std::optional<httpd::Response> CheckShape(const Call& call, const relaycrypto::Envelope& env,
                                          std::string_view mailbox) {
  auto owner = call.core.store->OwnerDevice(call.ctx, mailbox);
  if (!owner && !owner.error().Is(kErrNotFound)) return call.StoreFailed(owner.error());
  if (!owner) return ErrorAnswer(404, "unknown_mailbox");
  const auto bad = [] { return ErrorAnswer(400, "invalid_envelope"); };
  if (env.v != 1 || !relaycrypto::ValidTransferID(env.transfer_id) || env.sender_id.empty() ||
      env.recipient_id != *owner || env.sender_id == *owner) {
    return bad();
  }
  if (env.total_chunks < 1 || env.total_chunks > relaycrypto::kMaxChunks ||
      static_cast<size_t>(env.total_chunks) != env.chunk_hashes.size()) {
    return bad();
  }
  if (env.total_chunks == 1 ? (env.chunk_size < 1 || env.chunk_size > 2097152)
                            : (env.chunk_size < 262144 || env.chunk_size > 4194304)) {
    return bad();
  }
  for (const std::string& h : env.chunk_hashes) {
    auto d = relaycrypto::DecodeRelayBase64(h);
    if (!d || d->size() != 32) return bad();
  }
  auto eph = relaycrypto::DecodeRelayBase64(env.eph_pub);
  auto wrapped = relaycrypto::DecodeRelayBase64(env.wrapped_cek);
  auto sig = relaycrypto::DecodeRelayBase64(env.sig);
  if (!eph || eph->size() != 32 || !wrapped || wrapped->size() != 48 || !sig || sig->size() != 64) {
    return bad();
  }
  // The last chunk's sealed size lies between one byte plus the tag and a full chunk. The
  // chunks before it are bounded by the checks above; the total is not, so it is compared
  // with them rather than reduced by them.
  const int64_t full = env.chunk_size + 16;
  const int64_t before_last = (env.total_chunks - 1) * full;
  if (env.total_ciphertext_bytes < before_last + 17 ||
      env.total_ciphertext_bytes > before_last + full) {
    return bad();
  }
  return std::nullopt;
}

// The life a new transfer's envelope asks for. A transfer the relay already holds is past this
// check: its life is the relay's own, moved on while its bytes move, and may outlast the envelope.
std::optional<httpd::Response> CheckLifetime(const Call& call, const relaycrypto::Envelope& env) {
  const int64_t now = call.now;
  if (env.expires_ms <= now || env.created_ms < 1 || env.created_ms >= env.expires_ms ||
      env.expires_ms - env.created_ms > relaycrypto::kMaxLifetimeMs ||
      env.created_ms > now + relaycrypto::kMaxClockLeadMs) {
    return ErrorAnswer(400, "invalid_lifetime");
  }
  return std::nullopt;
}

// The create's answer: the transfer, its limits and mode, and for a presigned upload every
// chunk's grant while they fit the budget, so that a sender asks for none chunk by chunk; the
// chunks past it ask (upload-url).
httpd::Response CreateAnswer(const Call& call, const TransferRecord& t, int status) {
  std::string body = "{\"transfer_id\":" + Quoted(t.transfer_id) +
                     ",\"expires_at_ms\":" + std::to_string(t.expires_ms) +
                     ",\"max_chunk_bytes\":" + std::to_string(t.chunk_size + 16) +
                     ",\"upload_mode\":" + Quoted(t.upload_mode);
  if (t.upload_mode == "presigned") {
    const std::string key_hash = call.KeyHash();
    body += ",\"upload_urls\":[";
    const size_t start = body.size();
    for (int64_t i = 0; i < t.total_chunks; ++i) {
      std::string grant = call.core.grants.Json(t, i, true, call.now, key_hash);
      if (body.size() - start + grant.size() + 1 > kCreateGrantBytes) break;
      if (i > 0) body += ",";
      body += grant;
    }
    body += "]";
  }
  return httpd::JsonResponse(body + "}", status);
}

}  // namespace

httpd::Response CreateTransfer(const Call& call, std::string_view mailbox, bool reserved) {
  // Its key was valid when its headers came; one revoked while the body came is refused as a
  // storage put would be, nothing of it kept.
  auto valid = call.core.store->KeyValid(call.ctx, call.KeyHash(), call.now);
  if (!valid) return call.StoreFailed(valid.error());
  if (!*valid) return ErrorAnswer(403, "key_revoked");
  auto sender = call.CheckSender(mailbox);
  if (auto* refused = std::get_if<httpd::Response>(&sender)) return *refused;
  const SenderToken& token = std::get<SenderToken>(sender);
  const Settings& settings = call.core.settings;
  Store& store = *call.core.store;
  const CreateKind kind = CreateKindOf(call.req);
  const bool single = kind == CreateKind::kInline || kind == CreateKind::kDirect;
  if (single && reserved) return ErrorAnswer(415, "unsupported_media_type");
  auto body = ReadCreateBody(kind, call.req.body, settings);
  if (auto* refused = std::get_if<httpd::Response>(&body)) return std::move(*refused);
  const relaycrypto::Envelope& env = std::get<CreateBody>(body).envelope;
  const std::string& chunk = std::get<CreateBody>(body).chunk;
  if (auto refused = CheckShape(call, env, mailbox)) return *refused;
  if (single) {
    const relaycrypto::Hash32 h = relaycrypto::Sha256(base::AsBytes(chunk));
    if (relaycrypto::EncodeRelayBase64(h) != env.chunk_hashes[0]) {
      return ErrorAnswer(400, "chunk_hash_mismatch");
    }
  }
  if (env.total_ciphertext_bytes > settings.max_transfer_bytes ||
      (token.max_bytes > 0 && env.total_ciphertext_bytes > token.max_bytes)) {
    return ErrorAnswer(413, "transfer_too_large");
  }
  const std::string mode =
      kind == CreateKind::kInline ? "inline" : (single ? "direct" : "presigned");
  // The same transfer again from its sender: the same answer when the signature matches, else
  // a conflict. Another sender gets none of its upload URLs.
  if (auto existing = store.GetTransfer(call.ctx, mailbox, env.transfer_id, Marks::kNone)) {
    if (existing->sig != env.sig) return ErrorAnswer(409, "transfer_exists");
    if (existing->sender_token_hash != token.hash) return ErrorAnswer(403, "not_transfer_sender");
    return CreateAnswer(call, *existing, 200);
  } else if (!existing.error().Is(kErrNotFound)) {
    return call.StoreFailed(existing.error());
  }
  if (auto refused = CheckLifetime(call, env)) return *refused;
  TransferRecord t;
  t.mailbox = mailbox;
  t.transfer_id = env.transfer_id;
  t.sender_token_hash = token.hash;
  t.sig = env.sig;
  t.envelope_json = relaycrypto::EncodeEnvelope(env);
  t.total_chunks = env.total_chunks;
  t.chunk_size = env.chunk_size;
  t.total_bytes = env.total_ciphertext_bytes;
  t.expires_ms = env.expires_ms;
  t.created_ms = call.now;
  t.reserved = reserved;
  t.upload_mode = mode;
  // Within what the access key's mailboxes may keep on disk, this transfer included.
  auto row = store.CreateTransfer(call.ctx, t, settings.key_quota_bytes);
  if (!row) {
    if (row.error().Is(kErrConflict)) return ErrorAnswer(409, "transfer_exists");
    if (row.error().Is(kErrLimit)) return ErrorAnswer(429, "mailbox_full");
    return call.StoreFailed(row.error());
  }
  t.row = *row;
  t.committed.assign(static_cast<size_t>(t.total_chunks), 0);
  if (single) {
    // The chunk, its mark and the announcement in one step: no storage put lands between them.
    if (base::Status st = store.PutCommittedChunk(
            call.ctx, t.row, 0, chunk,
            NewEvent{t.mailbox, t.transfer_id, "transfer_single_ready", NoticeData(t, -1)});
        !st) {
      if (auto gone = store.DeleteTransfer(call.ctx, t.row); !gone) {
        (void)call.StoreFailed(gone.error());
      }
      return call.StoreFailed(st.error());
    }
    t.committed[0] = 1;
    call.core.bell.Ring(t.mailbox);
  } else {
    call.Notify(t, "transfer_announced", -1);
  }
  return CreateAnswer(call, t, 201);
}

}  // namespace zuvi::relay
