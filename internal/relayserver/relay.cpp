#include "internal/relayserver/relay.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <variant>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/random.h"
#include "base/text.h"
#include "internal/identity/identity.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/relaycrypto/frames.h"
#include "internal/relaycrypto/owner_auth.h"
#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::relay {
namespace {
// The body of a sender registration.
struct SenderRegistration {
  std::optional<int64_t> max_bytes;
};
}  // namespace
}  // namespace zuvi::relay

template <>
struct zuvi::base::json::Fields<zuvi::relay::SenderRegistration> {
  static constexpr auto kList =
      FieldList{Field("max_bytes", &zuvi::relay::SenderRegistration::max_bytes)};
};

namespace zuvi::relay {
namespace {

constexpr int64_t kSignatureWindowMs = 5 * 60 * 1000;
// The upload grants a create answers with at most, in bytes: well within the 512 KiB a device
// reads of that answer.
constexpr size_t kCreateGrantBytes = 256 * 1024;
constexpr std::string_view kInlineType = "application/vnd.zuvi.relay-inline-v1";
constexpr std::string_view kDirectType = "application/vnd.zuvi.relay-direct-v1";

httpd::Response Error(int status, std::string_view code) {
  return httpd::JsonResponse("{\"error\":\"" + std::string(code) + "\"}", status);
}

httpd::Response Empty(int status) {
  httpd::Response r;
  r.status = status;
  return r;
}

std::optional<int64_t> ParseInt(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string Quoted(std::string_view s) {
  std::string out;
  base::json::AppendString(out, s);
  return out;
}

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string ContentType(const httpd::Request& req) {
  std::string t = req.HeaderValue("Content-Type");
  return base::AsciiLower(base::TrimSpace(std::string_view(t).substr(0, t.find(';'))));
}

// A registration as strictly as every JSON record the relay reads: valid UTF-8, no duplicate or
// unknown keys, a cap of zero or more.
base::Result<int64_t> DecodeSenderRegistration(std::string_view body) {
  static constexpr base::json::ReadOptions kExact{.strict = true, .exact_utf8 = true};
  ZUVI_ASSIGN_OR_RETURN(auto reg, base::json::Unmarshal<SenderRegistration>(body, kExact));
  if (!reg.max_bytes || *reg.max_bytes < 0) return base::Err("sender registration: no max_bytes");
  return *reg.max_bytes;
}

// The sealed size chunk index must have, from the envelope's counts.
int64_t ExpectedChunkBytes(const TransferRecord& t, int64_t index) {
  const int64_t full = t.chunk_size + 16;
  if (index + 1 < t.total_chunks) return full;
  return t.total_bytes - (t.total_chunks - 1) * full;
}

std::string BitmapText(const TransferRecord& t) {
  relaycrypto::Bitmap b = relaycrypto::NewBitmap(t.total_chunks);
  for (size_t i = 0; i < t.committed.size(); ++i) {
    if (t.committed[i] != 0) relaycrypto::SetBit(b, static_cast<int64_t>(i));
  }
  return relaycrypto::EncodeBitmap(b);
}

}  // namespace

// The owner or sender behind a request, once checked.
struct Handlers {
  Relay& r;
  const base::Context& ctx;
  const httpd::Request& req;
  int64_t now;
  std::string_view route;  // for the log

  httpd::Response StoreFailed(const base::Error& err) { return r.StoreFailed(route, err); }
  // An event of transfer t, chunk_index its chunk (or -1). What is stored names the transfer
  // and the chunk only: the stream adds the envelope and the state, so that the log grows by a
  // few bytes per chunk. A failure is logged, not answered: the transfer itself is stored.
  static std::string NoticeData(const TransferRecord& t, int64_t chunk_index) {
    std::string data = "{\"transfer_id\":" + Quoted(t.transfer_id);
    if (chunk_index >= 0) data += ",\"chunk_index\":" + std::to_string(chunk_index);
    return data + "}";
  }
  void Notify(const TransferRecord& t, std::string_view kind, int64_t chunk_index) {
    if (auto seq = r.Notify(ctx, t.mailbox, t.transfer_id, kind, NoticeData(t, chunk_index));
        !seq) {
      (void)StoreFailed(seq.error());
    }
  }

  // nullopt when the owner signature holds for mailbox; else the refusal.
  std::optional<httpd::Response> CheckOwner(std::string_view mailbox) {
    relaycrypto::OwnerAuth auth;
    auth.public_key = req.HeaderValue("X-Zuvi-PubKey");
    auth.timestamp = req.HeaderValue("X-Zuvi-Timestamp");
    auth.nonce = req.HeaderValue("X-Zuvi-Nonce");
    auth.signature = req.HeaderValue("X-Zuvi-Sig");
    auto ts = ParseInt(auth.timestamp);
    if (!ts || auth.nonce.empty() || auth.nonce.size() > 64) return Error(403, "bad_signature");
    // Compared in milliseconds without a difference that could pass the range of int64_t.
    if (*ts > INT64_MAX / 1000 || *ts < INT64_MIN / 1000 || *ts * 1000 > now + kSignatureWindowMs ||
        *ts * 1000 < now - kSignatureWindowMs) {
      return Error(403, "stale_timestamp");
    }
    if (!relaycrypto::VerifyOwnerAuth(auth, r.settings_.origin, req.method, req.target,
                                      Bytes(req.body))) {
      return Error(403, "bad_signature");
    }
    auto pk = relaycrypto::DecodeRelayBase64(auth.public_key);
    auto owned = relaycrypto::DeriveMailboxID(r.settings_.origin, *pk);
    if (!owned || *owned != mailbox) return Error(403, "not_mailbox_owner");
    auto fresh = r.store_->UseNonce(ctx, auth.public_key, auth.nonce, *ts * 1000, now,
                                    now - 2 * kSignatureWindowMs);
    if (!fresh) return StoreFailed(fresh.error());
    if (!*fresh) return Error(403, "replayed_nonce");
    const std::string key = std::string(base::TrimSpace(req.HeaderValue("X-Zuvi-Relay-Key")));
    if (auto st =
            r.store_->RecordOwner(ctx, mailbox, identity::DeviceID(*pk),
                                  relaycrypto::TokenHash(key), r.settings_.max_mailboxes_per_key);
        !st) {
      if (st.error().Is(kErrLimit)) return Error(429, "too_many_mailboxes");
      return StoreFailed(st.error());
    }
    return std::nullopt;
  }

  // The sender's token hash and cap, or the refusal.
  std::variant<std::pair<std::string, int64_t>, httpd::Response> CheckSender(
      std::string_view mailbox) {
    const std::string auth = req.HeaderValue("Authorization");
    if (!auth.starts_with("Bearer ")) return Error(403, "unknown_sender");
    const std::string hash = relaycrypto::TokenHash(std::string_view(auth).substr(7));
    auto max = r.store_->SenderMaxBytes(ctx, mailbox, hash);
    if (!max) {
      if (max.error().Is(kErrNotFound)) return Error(403, "unknown_sender");
      return StoreFailed(max.error());
    }
    return std::pair<std::string, int64_t>(hash, *max);
  }

  httpd::Response PutSender(std::string_view mailbox, std::string_view key) {
    if (auto refused = CheckOwner(mailbox)) return *refused;
    int64_t max_bytes = 0;
    if (!base::TrimSpace(req.body).empty()) {
      auto reg = DecodeSenderRegistration(req.body);
      if (!reg) return Error(400, "invalid_json");
      max_bytes = *reg;
    }
    if (key.size() != 64) return Error(400, "invalid_sender_key");
    if (auto st = r.store_->PutSender(ctx, mailbox, key, max_bytes); !st) {
      return StoreFailed(st.error());
    }
    return Empty(204);
  }

  httpd::Response DeleteSender(std::string_view mailbox, std::string_view key) {
    if (auto refused = CheckOwner(mailbox)) return *refused;
    auto gone = r.store_->DeleteSender(ctx, mailbox, key);
    if (!gone) return StoreFailed(gone.error());
    return Empty(*gone ? 204 : 404);
  }

  // The envelope's shape as the relay can check it without any key.
  std::optional<httpd::Response> CheckShape(const relaycrypto::Envelope& env,
                                            std::string_view mailbox) {
    auto owner = r.store_->OwnerDevice(ctx, mailbox);
    if (!owner && !owner.error().Is(kErrNotFound)) return StoreFailed(owner.error());
    if (!owner) return Error(404, "unknown_mailbox");
    const auto bad = [] { return Error(400, "invalid_envelope"); };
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
    if (!eph || eph->size() != 32 || !wrapped || wrapped->size() != 48 || !sig ||
        sig->size() != 64) {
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
    if (env.expires_ms <= now || env.created_ms < 1 || env.created_ms >= env.expires_ms ||
        env.expires_ms - env.created_ms > relaycrypto::kMaxLifetimeMs ||
        env.created_ms > now + relaycrypto::kMaxClockLeadMs) {
      return Error(400, "invalid_lifetime");
    }
    return std::nullopt;
  }

  httpd::Response Create(std::string_view mailbox, bool reserved) {
    auto sender = CheckSender(mailbox);
    if (auto* refused = std::get_if<httpd::Response>(&sender)) return *refused;
    const auto [token_hash, sender_max] = std::get<0>(sender);
    const std::string type = ContentType(req);
    const bool single = type == kInlineType || type == kDirectType;
    if (single && (r.TakeKnob("legacy_415"))) {
      httpd::Response resp = Error(415, "unsupported_media_type");
      resp.headers.push_back({"X-Zuvi-No-Capabilities", "1"});
      return resp;
    }
    if (type == kDirectType && r.TakeKnob("upload_busy")) return Error(429, "upload_busy");
    relaycrypto::Envelope env;
    std::string chunk;
    if (single) {
      if (reserved) return Error(415, "unsupported_media_type");
      auto frame = relaycrypto::DecodeSingleFrame(Bytes(req.body));
      if (!frame) return Error(400, "invalid_json");
      env = frame->envelope;
      chunk.assign(reinterpret_cast<const char*>(frame->chunk.data()), frame->chunk.size());
      const int64_t cap =
          type == kInlineType ? r.settings_.inline_max_bytes : r.settings_.direct_max_bytes;
      if (static_cast<int64_t>(chunk.size()) > cap) return Error(413, "chunk_too_large");
      if (env.total_chunks != 1 ||
          static_cast<int64_t>(chunk.size()) != env.total_ciphertext_bytes) {
        return Error(400, "invalid_envelope");
      }
    } else {
      if (type != "application/json") return Error(415, "unsupported_media_type");
      auto decoded = relaycrypto::DecodeEnvelope(req.body);
      if (!decoded) return Error(400, "invalid_json");
      env = *decoded;
    }
    if (auto refused = CheckShape(env, mailbox)) return *refused;
    if (single) {
      const relaycrypto::Hash32 h = relaycrypto::Sha256(Bytes(chunk));
      if (relaycrypto::EncodeRelayBase64(h) != env.chunk_hashes[0]) {
        return Error(400, "chunk_hash_mismatch");
      }
    }
    if (env.total_ciphertext_bytes > r.settings_.max_transfer_bytes ||
        (sender_max > 0 && env.total_ciphertext_bytes > sender_max)) {
      return Error(413, "transfer_too_large");
    }
    const std::string mode =
        type == kInlineType ? "inline" : (type == kDirectType ? "direct" : "presigned");
    // The same transfer again from its sender: the same answer when the signature matches, else
    // a conflict. Another sender gets none of its upload URLs.
    if (auto existing = r.store_->GetTransfer(ctx, mailbox, env.transfer_id, Marks::kNone)) {
      if (existing->sig != env.sig) return Error(409, "transfer_exists");
      if (existing->sender_token_hash != token_hash) return Error(403, "not_transfer_sender");
      return Answer(*existing, 200);
    } else if (!existing.error().Is(kErrNotFound)) {
      return StoreFailed(existing.error());
    }
    auto used = r.store_->HeldBytes(ctx, mailbox);
    if (!used) return StoreFailed(used.error());
    if (*used + env.total_ciphertext_bytes > r.settings_.key_quota_bytes) {
      return Error(429, "mailbox_full");
    }
    TransferRecord t;
    t.mailbox = mailbox;
    t.transfer_id = env.transfer_id;
    t.sender_token_hash = token_hash;
    t.sig = env.sig;
    t.envelope_json = relaycrypto::EncodeEnvelope(env);
    t.total_chunks = env.total_chunks;
    t.chunk_size = env.chunk_size;
    t.total_bytes = env.total_ciphertext_bytes;
    t.expires_ms = env.expires_ms;
    t.created_ms = now;
    t.reserved = reserved;
    t.upload_mode = mode;
    auto row = r.store_->CreateTransfer(ctx, t);
    if (!row) {
      if (row.error().Is(kErrConflict)) return Error(409, "transfer_exists");
      return StoreFailed(row.error());
    }
    t.row = *row;
    t.committed.assign(static_cast<size_t>(t.total_chunks), 0);
    if (single) {
      // The chunk, its mark and the announcement in one step: no storage put lands between them.
      if (base::Status st = r.store_->PutCommittedChunk(
              ctx, t.row, 0, chunk,
              NewEvent{t.mailbox, t.transfer_id, "transfer_single_ready", NoticeData(t, -1)});
          !st) {
        if (auto gone = r.store_->DeleteTransfer(ctx, t.row); !gone)
          (void)StoreFailed(gone.error());
        return StoreFailed(st.error());
      }
      t.committed[0] = 1;
      r.Appended();
    } else {
      Notify(t, "transfer_announced", -1);
    }
    return Answer(t, 201);
  }

  std::string EventData(const TransferRecord& t, int64_t chunk_index) {
    std::string d =
        "{\"transfer_id\":" + Quoted(t.transfer_id) + ",\"envelope\":" + t.envelope_json;
    if (chunk_index >= 0) d += ",\"chunk_index\":" + std::to_string(chunk_index);
    d += ",\"available_bitmap\":" + Quoted(BitmapText(t)) +
         ",\"expires_at_ms\":" + std::to_string(t.expires_ms) + "}";
    return d;
  }

  std::string GrantJSON(const TransferRecord& t, int64_t index, bool upload) {
    const int64_t expires = std::min(now + r.settings_.grant_lifetime_ms, t.expires_ms);
    const std::string method = upload ? "PUT" : "GET";
    std::string g = upload ? "{\"index\":" + std::to_string(index) + "," : std::string("{");
    g += "\"method\":" + Quoted(method) +
         ",\"url\":" + Quoted(r.StorageURL(t.row, index, method, expires)) +
         ",\"expires_at_ms\":" + std::to_string(expires);
    if (!upload) g += ",\"size\":" + std::to_string(ExpectedChunkBytes(t, index));
    return g + "}";
  }

  httpd::Response Answer(const TransferRecord& t, int status) {
    std::string body = "{\"transfer_id\":" + Quoted(t.transfer_id) +
                       ",\"expires_at_ms\":" + std::to_string(t.expires_ms) +
                       ",\"max_chunk_bytes\":" + std::to_string(t.chunk_size + 16) +
                       ",\"upload_mode\":" + Quoted(t.upload_mode);
    if (t.upload_mode == "presigned") {
      // Every chunk's grant while they fit the budget, so that a sender asks for none chunk by
      // chunk; the chunks past it ask (upload-url).
      body += ",\"upload_urls\":[";
      const size_t start = body.size();
      for (int64_t i = 0; i < t.total_chunks; ++i) {
        std::string grant = GrantJSON(t, i, true);
        if (body.size() - start + grant.size() + 1 > kCreateGrantBytes) break;
        if (i > 0) body += ",";
        body += grant;
      }
      body += "]";
    }
    return httpd::JsonResponse(body + "}", status);
  }

  // The transfer addressed by the path, for its sender or its owner, without its chunk marks.
  std::variant<TransferRecord, httpd::Response> Transfer(std::string_view mailbox,
                                                         std::string_view id) {
    auto t = r.store_->GetTransfer(ctx, mailbox, id, Marks::kNone);
    if (!t) {
      if (t.error().Is(kErrNotFound)) return Error(404, "unknown_transfer");
      return StoreFailed(t.error());
    }
    if (t->expires_ms <= now) return Error(410, "expired");
    return std::move(*t);
  }

  std::optional<int64_t> Index(const TransferRecord& t, std::string_view text) {
    auto i = ParseInt(text);
    if (!i || *i < 0 || *i >= t.total_chunks) return std::nullopt;
    return i;
  }

  httpd::Response SenderChunk(std::string_view mailbox, std::string_view id,
                              std::string_view index_text, bool commit) {
    auto sender = CheckSender(mailbox);
    if (auto* refused = std::get_if<httpd::Response>(&sender)) return *refused;
    auto found = Transfer(mailbox, id);
    if (auto* refused = std::get_if<httpd::Response>(&found)) return *refused;
    TransferRecord& t = std::get<TransferRecord>(found);
    if (t.sender_token_hash != std::get<0>(sender).first) return Error(403, "not_transfer_sender");
    auto index = Index(t, index_text);
    if (!index) return Error(404, "unknown_chunk");
    if (!commit) return httpd::JsonResponse(GrantJSON(t, *index, true));
    // Committed before: its bytes were checked then and cannot change since.
    auto marked = r.store_->ChunkCommitted(ctx, t.row, *index);
    if (!marked) return StoreFailed(marked.error());
    if (*marked) return Empty(204);
    const ChunkHashes::List hashes = r.chunk_hashes_.Get(t);
    if (!hashes || static_cast<size_t>(*index) >= hashes->size()) {
      return Error(409, "chunk_hash_mismatch");
    }
    // The bytes checked are the ones marked: a put of the same chunk waits, and finds it committed.
    const std::string& want = (*hashes)[static_cast<size_t>(*index)];
    // The mark and its announcement are made durable together.
    const std::string notice = NoticeData(t, *index);
    auto committed = r.store_->CommitChunk(
        ctx, t.row, *index,
        [&](const relaycrypto::Hash32& sha256) {
          return relaycrypto::EncodeRelayBase64(sha256) == want;
        },
        NewEvent{t.mailbox, t.transfer_id, "chunk_ready", notice});
    if (!committed && committed.error().Is(kErrNotFound)) return Error(409, "chunk_missing");
    if (!committed) return StoreFailed(committed.error());
    if (!*committed) return Error(409, "chunk_hash_mismatch");
    r.Appended();
    return Empty(204);
  }

  httpd::Response List(std::string_view mailbox) {
    if (auto refused = CheckOwner(mailbox)) return *refused;
    auto list = r.store_->ListTransfers(ctx, mailbox, now);
    if (!list) return StoreFailed(list.error());
    std::string body = "{\"transfers\":[";
    bool first = true;
    for (const TransferRecord& t : *list) {
      std::string item = "{\"transfer_id\":" + Quoted(t.transfer_id) +
                         ",\"envelope\":" + t.envelope_json +
                         ",\"available_bitmap\":" + Quoted(BitmapText(t)) +
                         ",\"expires_at_ms\":" + std::to_string(t.expires_ms) + "}";
      // Oldest first, cut before the answer would pass what the client reads.
      if (body.size() + item.size() + 3 > r.settings_.max_listing_bytes) break;
      if (!first) body += ",";
      body += item;
      first = false;
    }
    return httpd::JsonResponse(body + "]}");
  }

  // from_file: the bytes may be sent from their file (FileAnswer).
  Reply OwnerChunk(std::string_view mailbox, std::string_view id, std::string_view index_text,
                   bool from_file) {
    if (auto refused = CheckOwner(mailbox)) return *refused;
    auto found = Transfer(mailbox, id);
    if (auto* refused = std::get_if<httpd::Response>(&found)) return *refused;
    const TransferRecord& t = std::get<TransferRecord>(found);
    auto index = Index(t, index_text);
    if (!index) return Error(404, "unknown_chunk");
    auto marked = r.store_->ChunkCommitted(ctx, t.row, *index);
    if (!marked) return StoreFailed(marked.error());
    if (!*marked) return Error(404, "unknown_chunk");
    const std::string accept = base::AsciiLower(req.HeaderValue("Accept"));
    if (accept.find("application/octet-stream") != std::string::npos &&
        ExpectedChunkBytes(t, *index) <= r.settings_.direct_max_bytes) {
      auto bytes = r.ChunkBytes(ctx, t.row, *index, from_file);
      if (!bytes && bytes.error().Is(kErrNotFound)) return Error(404, "unknown_chunk");
      if (!bytes) return StoreFailed(bytes.error());
      return std::move(*bytes);
    }
    return httpd::JsonResponse(GrantJSON(t, *index, false));
  }

  httpd::Response Ack(std::string_view mailbox, std::string_view id) {
    if (auto refused = CheckOwner(mailbox)) return *refused;
    auto t = r.store_->GetTransfer(ctx, mailbox, id, Marks::kNone);
    if (!t) {
      return t.error().Is(kErrNotFound) ? Error(404, "unknown_transfer") : StoreFailed(t.error());
    }
    if (auto st = r.store_->Ack(ctx, t->row); !st) return StoreFailed(st.error());
    return Empty(204);
  }

  httpd::Response Delete(std::string_view mailbox, std::string_view id) {
    const bool owner = !req.HeaderValue("X-Zuvi-Sig").empty();
    std::string sender_hash;
    if (owner) {
      if (auto refused = CheckOwner(mailbox)) return *refused;
    } else {
      auto sender = CheckSender(mailbox);
      if (auto* refused = std::get_if<httpd::Response>(&sender)) return *refused;
      sender_hash = std::get<0>(sender).first;
    }
    const bool cancel = req.HeaderValue("X-Zuvi-Relay-Reservation-Cancel") == "1";
    auto t = r.store_->GetTransfer(ctx, mailbox, id, Marks::kNone);
    if (!t) {
      return t.error().Is(kErrNotFound) ? Error(404, "unknown_transfer") : StoreFailed(t.error());
    }
    if (!owner && t->sender_token_hash != sender_hash) return Error(403, "not_transfer_sender");
    if (cancel && (owner || !t->reserved)) return Error(409, "not_reserved");
    if (auto st = r.store_->DeleteTransfer(ctx, t->row); !st) return StoreFailed(st.error());
    httpd::Response resp = Empty(204);
    if (cancel) resp.headers.push_back({"X-Zuvi-Relay-Reservation-Cancel", "1"});
    return resp;
  }

  httpd::Response DeleteSubscription(std::string_view mailbox) {
    if (auto refused = CheckOwner(mailbox)) return *refused;
    auto v = base::json::Parse(req.body);
    const base::json::Value* id = v ? v->Find("subscription_id") : nullptr;
    if (id == nullptr || id->kind() != base::json::Value::Kind::kString) {
      return Error(400, "invalid_json");
    }
    {
      std::lock_guard lock(r.mu_);
      ++r.stats_.subscription_deletes;
    }
    return Empty(204);
  }
};

base::Result<std::unique_ptr<Relay>> Relay::Open(Settings settings, std::unique_ptr<Store> store) {
  if (settings.clock == nullptr) settings.clock = &base::RealClock();
  std::unique_ptr<Relay> r(new Relay(std::move(settings), std::move(store)));
  ZUVI_ASSIGN_OR_RETURN(r->storage_key_, r->store_->Secret(base::Context::Background(), "storage"));
  // An origin with a path serves the routes below it: https://host/relay/v1/relay/mailboxes/...
  const std::string& origin = r->settings_.origin;
  const size_t authority = origin.find("://");
  const size_t slash =
      authority == std::string::npos ? std::string::npos : origin.find('/', authority + 3);
  if (slash != std::string::npos) {
    httpd::Request base;
    ZUVI_RETURN_IF_ERROR(httpd::ParseTarget(std::string_view(origin).substr(slash), base));
    r->base_segments_ = std::move(base.segments);
  }
  Relay* self = r.get();
  self->store_->OnSharedEvent([self] {
    {
      std::lock_guard lock(self->mu_);
      ++self->event_generation_;
    }
    self->cv_.notify_all();
  });
  return r;
}

void Relay::AddCapabilityHeaders(httpd::Response& resp) const {
  for (auto it = resp.headers.begin(); it != resp.headers.end(); ++it) {
    if (it->name == "X-Zuvi-No-Capabilities") {
      resp.headers.erase(it);
      return;
    }
  }
  resp.headers.push_back(
      {"X-Zuvi-Relay-Inline-Max-Bytes", std::to_string(settings_.inline_max_bytes)});
  resp.headers.push_back(
      {"X-Zuvi-Relay-Direct-Max-Bytes", std::to_string(settings_.direct_max_bytes)});
}

bool Relay::TakeKnob(std::string_view name, std::string* location) {
  std::lock_guard lock(mu_);
  auto it = knobs_.find(name);
  if (it == knobs_.end() || it->second.count <= 0) return false;
  --it->second.count;
  if (location != nullptr) *location = it->second.location;
  return true;
}

std::string Relay::StorageURL(int64_t row, int64_t index, std::string_view method,
                              int64_t expires_ms) const {
  const std::string msg = std::to_string(row) + "/" + std::to_string(index) + "/" +
                          std::string(method) + "/" + std::to_string(expires_ms);
  const std::string sig =
      relaycrypto::EncodeRelayBase64(relaycrypto::HmacSha256(storage_key_, Bytes(msg)));
  return settings_.storage_origin + "/o/" + std::to_string(row) + "/" + std::to_string(index) +
         "?m=" + std::string(method) + "&e=" + std::to_string(expires_ms) + "&s=" + sig;
}

bool Relay::StorageSignatureValid(int64_t row, int64_t index, std::string_view method,
                                  int64_t expires_ms, std::string_view sig) const {
  const std::string msg = std::to_string(row) + "/" + std::to_string(index) + "/" +
                          std::string(method) + "/" + std::to_string(expires_ms);
  const relaycrypto::Hash32 want = relaycrypto::HmacSha256(storage_key_, Bytes(msg));
  auto got = relaycrypto::DecodeRelayBase64(sig);
  return got && relaycrypto::ConstantTimeEqual(*got, want);
}

base::Result<int64_t> Relay::Notify(const base::Context& ctx, std::string_view mailbox,
                                    std::string_view transfer_id, std::string_view kind,
                                    std::string_view data) {
  ZUVI_ASSIGN_OR_RETURN(int64_t seq, store_->AppendEvent(ctx, mailbox, transfer_id, kind, data));
  Appended();
  return seq;
}

void Relay::Appended() {
  {
    std::lock_guard lock(mu_);
    ++event_generation_;
  }
  cv_.notify_all();
}

httpd::Response Relay::HandleControl(const base::Context& ctx, const httpd::Request& req,
                                     bool admitted) {
  httpd::Response resp = std::get<httpd::Response>(Route(ctx, req, false, admitted));
  AddCapabilityHeaders(resp);
  return resp;
}

std::optional<Reply> Relay::ReplyControl(const base::Context& ctx, const httpd::Request& req,
                                         bool admitted) {
  if (req.method != "GET") return std::nullopt;
  Reply reply = Route(ctx, req, true, admitted);
  if (auto* file = std::get_if<FileAnswer>(&reply)) {
    AddCapabilityHeaders(file->head);
  } else {
    AddCapabilityHeaders(std::get<httpd::Response>(reply));
  }
  return reply;
}

// The control route a request names, from its method and path alone.
enum class ControlRoute {
  kPutSender,
  kDeleteSender,
  kCreate,
  kCreateReserved,
  kList,
  kDelete,
  kAck,
  kOwnerChunk,
  kUploadURL,
  kCommit,
  kDeleteSubscription,
  kEventsWithoutUpgrade,
};

namespace {

std::string_view RouteName(ControlRoute route) {
  switch (route) {
    case ControlRoute::kPutSender:
      return "PUT senders";
    case ControlRoute::kDeleteSender:
      return "DELETE senders";
    case ControlRoute::kCreate:
      return "POST transfers";
    case ControlRoute::kCreateReserved:
      return "POST reserved-transfers";
    case ControlRoute::kList:
      return "GET transfers";
    case ControlRoute::kDelete:
      return "DELETE transfer";
    case ControlRoute::kAck:
      return "POST ack";
    case ControlRoute::kOwnerChunk:
      return "GET chunk";
    case ControlRoute::kUploadURL:
      return "POST upload-url";
    case ControlRoute::kCommit:
      return "POST commit";
    case ControlRoute::kDeleteSubscription:
      return "DELETE events";
    case ControlRoute::kEventsWithoutUpgrade:
      return "GET events";
  }
  return "?";
}

// s: the path segments below the origin's own path.
std::variant<ControlRoute, httpd::Response> MatchRoute(std::string_view m,
                                                       const std::vector<std::string>& s) {
  if (s.size() < 4 || s[0] != "v1" || s[1] != "relay" || s[2] != "mailboxes") {
    return Error(404, "not_found");
  }
  const size_t n = s.size();
  if (n == 6 && s[4] == "senders") {
    if (m == "PUT") return ControlRoute::kPutSender;
    if (m == "DELETE") return ControlRoute::kDeleteSender;
  } else if (n == 5 && (s[4] == "transfers" || s[4] == "reserved-transfers")) {
    if (m == "POST") {
      return s[4] == "transfers" ? ControlRoute::kCreate : ControlRoute::kCreateReserved;
    }
    if (m == "GET" && s[4] == "transfers") return ControlRoute::kList;
  } else if (n == 6 && s[4] == "transfers") {
    if (m == "DELETE") return ControlRoute::kDelete;
  } else if (n == 7 && s[4] == "transfers" && s[6] == "ack") {
    if (m == "POST") return ControlRoute::kAck;
  } else if (n == 8 && s[4] == "transfers" && s[6] == "chunks") {
    if (m == "GET") return ControlRoute::kOwnerChunk;
  } else if (n == 9 && s[4] == "transfers" && s[6] == "chunks" &&
             (s[8] == "upload-url" || s[8] == "commit")) {
    if (m == "POST") return s[8] == "commit" ? ControlRoute::kCommit : ControlRoute::kUploadURL;
  } else if (n == 5 && s[4] == "events") {
    if (m == "DELETE") return ControlRoute::kDeleteSubscription;
    if (m == "GET") return ControlRoute::kEventsWithoutUpgrade;
  } else {
    return Error(404, "not_found");
  }
  return Error(405, "method_not_allowed");
}

}  // namespace

std::optional<httpd::Response> Relay::CheckAccessKey(const base::Context& ctx,
                                                     const httpd::Request& req,
                                                     std::string_view route) {
  const std::string key = std::string(base::TrimSpace(req.HeaderValue("X-Zuvi-Relay-Key")));
  if (key.empty()) return Error(401, "unauthenticated");
  auto valid = store_->KeyValid(ctx, relaycrypto::TokenHash(key), settings_.clock->Now());
  if (!valid) return StoreFailed(route, valid.error());
  if (!*valid) return Error(401, "unauthenticated");
  return std::nullopt;
}

std::optional<httpd::Response> Relay::AdmitControl(const base::Context& ctx,
                                                   const httpd::Request& req) {
  const std::optional<std::vector<std::string>> api = ApiSegments(req);
  auto route = api ? MatchRoute(req.method, *api) : Error(404, "not_found");
  const ControlRoute* known = std::get_if<ControlRoute>(&route);
  std::optional<httpd::Response> refused =
      CheckAccessKey(ctx, req, known != nullptr ? RouteName(*known) : req.method);
  if (!refused && known == nullptr) refused = std::move(std::get<httpd::Response>(route));
  if (refused) AddCapabilityHeaders(*refused);
  return refused;
}

Reply Relay::Route(const base::Context& ctx, const httpd::Request& req, bool from_file,
                   bool admitted) {
  std::string location;
  if (TakeKnob("redirect", &location)) {
    httpd::Response resp = Empty(307);
    resp.headers.push_back({"Location", location.empty() ? req.target : location});
    return resp;
  }
  const std::optional<std::vector<std::string>> api = ApiSegments(req);
  auto matched = api ? MatchRoute(req.method, *api) : Error(404, "not_found");
  const ControlRoute* route = std::get_if<ControlRoute>(&matched);
  if (!admitted) {
    if (auto refused = CheckAccessKey(ctx, req, route ? RouteName(*route) : req.method)) {
      return *refused;
    }
  }
  if (TakeKnob("auth_401")) return Error(401, "unauthenticated");
  if (route == nullptr) return std::get<httpd::Response>(matched);
  const std::vector<std::string>& s = *api;
  Handlers h{*this, ctx, req, settings_.clock->Now(), RouteName(*route)};
  const std::string& mb = s[3];
  switch (*route) {
    case ControlRoute::kPutSender:
      return h.PutSender(mb, s[5]);
    case ControlRoute::kDeleteSender:
      return h.DeleteSender(mb, s[5]);
    case ControlRoute::kCreate:
      return h.Create(mb, false);
    case ControlRoute::kCreateReserved:
      return h.Create(mb, true);
    case ControlRoute::kList:
      return h.List(mb);
    case ControlRoute::kDelete:
      return h.Delete(mb, s[5]);
    case ControlRoute::kAck:
      return h.Ack(mb, s[5]);
    case ControlRoute::kOwnerChunk:
      return h.OwnerChunk(mb, s[5], s[7], from_file);
    case ControlRoute::kUploadURL:
      return h.SenderChunk(mb, s[5], s[7], false);
    case ControlRoute::kCommit:
      return h.SenderChunk(mb, s[5], s[7], true);
    case ControlRoute::kDeleteSubscription:
      return h.DeleteSubscription(mb);
    case ControlRoute::kEventsWithoutUpgrade:
      return Error(400, "websocket_required");
  }
  return Error(404, "not_found");
}

httpd::Response Relay::StoreFailed(std::string_view route, const base::Error& err) const {
  // Store errors name tables and the database's complaint, never a key or a token. A call cut
  // short because the relay stops is no failure of the store.
  if (!err.Is(base::kCanceled)) std::fprintf(stderr, "zuvi-relay: %.*s: %s\n", static_cast<int>(route.size()), route.data(),
               err.message().c_str());
  return Error(500, "store_failed");
}

std::optional<std::vector<std::string>> Relay::ApiSegments(const httpd::Request& req) const {
  const std::vector<std::string>& s = req.segments;
  if (s.size() < base_segments_.size() ||
      !std::equal(base_segments_.begin(), base_segments_.end(), s.begin())) {
    return std::nullopt;
  }
  return std::vector<std::string>(s.begin() + static_cast<ptrdiff_t>(base_segments_.size()),
                                  s.end());
}

std::variant<Relay::StorageTarget, httpd::Response> Relay::CheckStorageURL(
    const httpd::Request& req) const {
  const std::vector<std::string>& s = req.segments;
  if (s.size() != 3 || s[0] != "o") return Error(404, "not_found");
  auto row = ParseInt(s[1]);
  auto index = ParseInt(s[2]);
  auto expires = ParseInt(req.Query("e"));
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  if (!row || !index || !expires || req.Query("m") != method ||
      !StorageSignatureValid(*row, *index, method, *expires, req.Query("s"))) {
    return Error(403, "bad_signature");
  }
  if (*expires <= settings_.clock->Now()) return Error(403, "expired");
  if (method != "PUT" && method != "GET") return Error(405, "method_not_allowed");
  return StorageTarget{*row, *index, method};
}

std::optional<httpd::Response> Relay::AdmitStorage(const base::Context&,
                                                   const httpd::Request& req) {
  auto target = CheckStorageURL(req);
  if (auto* refused = std::get_if<httpd::Response>(&target)) return std::move(*refused);
  return std::nullopt;
}

std::variant<TransferRecord, httpd::Response> Relay::CheckPut(const base::Context& ctx,
                                                              const StorageTarget& target,
                                                              uint64_t length) const {
  auto t = store_->GetTransferByRow(ctx, target.row, Marks::kNone);
  if (!t && !t.error().Is(kErrNotFound)) return StoreFailed("PUT storage", t.error());
  if (!t || target.index < 0 || target.index >= t->total_chunks) return Error(404, "not_found");
  // A committed chunk is what the receiver was told of: it stays as it is.
  auto marked = store_->ChunkCommitted(ctx, target.row, target.index);
  if (!marked) return StoreFailed("PUT storage", marked.error());
  if (*marked) return Error(409, "chunk_committed");
  if (length != static_cast<uint64_t>(ExpectedChunkBytes(*t, target.index))) {
    return Error(400, "wrong_length");
  }
  return std::move(*t);
}

httpd::Response Relay::PutRefused(const base::Error& err) const {
  if (err.Is(kErrConflict)) return Error(409, "chunk_committed");
  if (err.Is(kErrNotFound)) return Error(404, "not_found");  // the transfer went meanwhile
  return StoreFailed("PUT storage", err);
}

namespace {

// A storage PUT's body on its way to the store's writer; the hook runs before its last step.
class ChunkUploadSink final : public BodySink {
 public:
  ChunkUploadSink(const Relay& relay, std::unique_ptr<ChunkWriter> writer,
                  std::function<httpd::Response(const base::Error&)> refuse)
      : relay_(relay), writer_(std::move(writer)), refuse_(std::move(refuse)) {}

  std::optional<httpd::Response> Write(std::span<const uint8_t> piece) override {
    if (auto st = writer_->Write(piece); !st) return refuse_(st.error());
    return std::nullopt;
  }

  httpd::Response Finish(const base::Context& ctx) override {
    if (relay_.settings().before_chunk_put) relay_.settings().before_chunk_put();
    // Committed meanwhile: the store refuses the bytes in the same step as its own check.
    if (auto st = writer_->Finish(ctx); !st) return refuse_(st.error());
    return Empty(201);
  }

 private:
  const Relay& relay_;
  std::unique_ptr<ChunkWriter> writer_;
  std::function<httpd::Response(const base::Error&)> refuse_;
};

}  // namespace

std::optional<BodyTarget> Relay::StreamStorage(const base::Context& ctx, const httpd::Request& req,
                                               uint64_t length) {
  if (req.method != "PUT") return std::nullopt;
  auto checked = CheckStorageURL(req);
  if (auto* refused = std::get_if<httpd::Response>(&checked)) return std::move(*refused);
  const StorageTarget& target = std::get<StorageTarget>(checked);
  auto t = CheckPut(ctx, target, length);
  if (auto* refused = std::get_if<httpd::Response>(&t)) return std::move(*refused);
  auto writer = store_->StreamChunk(ctx, target.row, target.index);
  if (!writer && writer.error().Is(kErrLimit)) {
    // The same chunk is being uploaded on another connection (one that broke off, not noticed
    // yet): again in a while.
    httpd::Response busy = Error(503, "chunk_upload_in_progress");
    busy.headers.push_back({"Retry-After", "1"});
    return busy;
  }
  if (!writer) return StoreFailed("PUT storage", writer.error());
  if (*writer == nullptr) return std::nullopt;  // the store takes the bytes whole
  return std::make_unique<ChunkUploadSink>(
      *this, std::move(*writer), [this](const base::Error& err) { return PutRefused(err); });
}

httpd::Response Relay::HandleStorage(const base::Context& ctx, const httpd::Request& req) {
  auto checked = CheckStorageURL(req);
  if (auto* refused = std::get_if<httpd::Response>(&checked)) return std::move(*refused);
  const StorageTarget& target = std::get<StorageTarget>(checked);
  if (target.method == "PUT") {
    auto t = CheckPut(ctx, target, req.body.size());
    if (auto* refused = std::get_if<httpd::Response>(&t)) return std::move(*refused);
    if (settings_.before_chunk_put) settings_.before_chunk_put();
    // Committed meanwhile: the store refuses the bytes in the same step as its own check.
    if (auto st = store_->PutChunk(ctx, target.row, target.index, req.body); !st) {
      return PutRefused(st.error());
    }
    return Empty(201);
  }
  return std::get<httpd::Response>(GetChunk(ctx, target, false));
}

std::optional<Reply> Relay::ReplyStorage(const base::Context& ctx, const httpd::Request& req) {
  if (req.method != "GET") return std::nullopt;
  auto checked = CheckStorageURL(req);
  if (auto* refused = std::get_if<httpd::Response>(&checked)) return Reply(std::move(*refused));
  return GetChunk(ctx, std::get<StorageTarget>(checked), true);
}

Reply Relay::GetChunk(const base::Context& ctx, const StorageTarget& target, bool from_file) {
  auto t = store_->GetTransferByRow(ctx, target.row, Marks::kNone);
  if (!t && !t.error().Is(kErrNotFound)) return StoreFailed("GET storage", t.error());
  if (!t || target.index < 0 || target.index >= t->total_chunks) return Error(404, "not_found");
  auto bytes = ChunkBytes(ctx, target.row, target.index, from_file);
  if (!bytes && bytes.error().Is(kErrNotFound)) return Error(404, "not_found");
  if (!bytes) return StoreFailed("GET storage", bytes.error());
  return std::move(*bytes);
}

base::Result<Reply> Relay::ChunkBytes(const base::Context& ctx, int64_t row, int64_t index,
                                      bool from_file) {
  httpd::Response resp;
  resp.content_type = "application/octet-stream";
  if (from_file) {
    ZUVI_ASSIGN_OR_RETURN(std::optional<base::File> file, store_->OpenChunkFile(ctx, row, index));
    if (file) {
      ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, file->Stat());
      return FileAnswer{std::move(resp), std::move(*file), static_cast<uint64_t>(info.size)};
    }
  }
  ZUVI_ASSIGN_OR_RETURN(resp.body, store_->GetChunk(ctx, row, index));
  return resp;
}

base::Status Relay::Sweep(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(auto rows, store_->SweepExpired(ctx, settings_.clock->Now()));
  (void)rows;
  return {};
}

std::string Relay::HandleAdmin(const base::Context& ctx, std::string_view line) {
  const auto fail = [](std::string_view why) {
    return "{\"ok\":false,\"error\":" + Quoted(why) + "}";
  };
  auto v = base::json::Parse(line);
  if (!v || v->kind() != base::json::Value::Kind::kObject) return fail("malformed request");
  const auto text = [&](std::string_view k) -> std::string {
    const base::json::Value* m = v->Find(k);
    return m != nullptr && m->kind() == base::json::Value::Kind::kString ? m->string_value() : "";
  };
  const auto number = [&](std::string_view k, int64_t def) -> int64_t {
    const base::json::Value* m = v->Find(k);
    if (m == nullptr || m->kind() != base::json::Value::Kind::kNumber) return def;
    return m->ToInt64().value_or(def);
  };
  const std::string op = text("op");
  if (op == "ping") return "{\"ok\":true}";
  if (op == "add_key") {
    const std::string key = std::string(base::TrimSpace(text("key")));
    if (key.empty()) return fail("key missing");
    const std::string hash = relaycrypto::TokenHash(key);
    if (!store_->AddKey(ctx, hash, number("expires_ms", 0))) return fail("store failed");
    return "{\"ok\":true,\"key_hash\":" + Quoted(hash) + "}";
  }
  if (op == "revoke_key") {
    std::string hash = text("key_hash");
    if (const std::string key = std::string(base::TrimSpace(text("key"))); !key.empty()) {
      hash = relaycrypto::TokenHash(key);
    }
    if (hash.empty()) return fail("key missing");
    auto revoked = store_->RevokeKey(ctx, base::AsciiLower(hash));
    if (!revoked) return fail("store failed");
    return std::string("{\"ok\":true,\"revoked\":") + (*revoked ? "true" : "false") + "}";
  }
  if (op == "knob") {
    const std::string name = text("name");
    if (name == "drop_stream") {
      {
        std::lock_guard lock(mu_);
        ++drop_generation_;
      }
      cv_.notify_all();
      return "{\"ok\":true}";
    }
    if (name != "auth_401" && name != "legacy_415" && name != "upload_busy" && name != "redirect") {
      return fail("unknown knob");
    }
    std::lock_guard lock(mu_);
    knobs_[name] = Knob{std::max<int64_t>(0, number("count", 1)), text("location")};
    return "{\"ok\":true}";
  }
  return fail("unknown op");
}

std::variant<StreamGrant, httpd::Response> Relay::AuthorizeStream(const base::Context& ctx,
                                                                  const httpd::Request& req) {
  const int64_t now = settings_.clock->Now();
  httpd::Response refused;
  const std::vector<std::string> s = ApiSegments(req).value_or(std::vector<std::string>{});
  if (auto bad_key = CheckAccessKey(ctx, req, "GET events")) {
    refused = std::move(*bad_key);
  } else if (TakeKnob("auth_401")) {
    refused = Error(401, "unauthenticated");
  } else if (s.size() != 5 || s[0] != "v1" || s[1] != "relay" || s[2] != "mailboxes" ||
             s[4] != "events" || req.method != "GET") {
    refused = Error(404, "not_found");
  } else {
    Handlers h{*this, ctx, req, now, "GET events"};
    if (auto r = h.CheckOwner(s[3])) {
      refused = *r;
    } else {
      StreamGrant g;
      g.mailbox = s[3];
      g.inline_chunks = req.Query("inline") == "1";
      g.after_seq = ParseInt(base::TrimSpace(req.HeaderValue("Last-Event-ID"))).value_or(0);
      g.subscription_id = base::RandomHex(16);
      return g;
    }
  }
  AddCapabilityHeaders(refused);
  return refused;
}

base::Result<std::vector<std::pair<int64_t, std::string>>> Relay::StreamMessages(
    const base::Context& ctx, const StreamGrant& grant, int64_t after_seq) {
  ZUVI_ASSIGN_OR_RETURN(auto events, store_->EventsAfter(ctx, grant.mailbox, after_seq,
                                                         settings_.stream_page_events));
  std::vector<std::pair<int64_t, std::string>> out;
  const int64_t now = settings_.clock->Now();
  Handlers h{*this, ctx, httpd::Request{}, now, "GET events"};
  // The page's transfers, each read once; nullopt for one that is gone.
  std::map<std::string, std::optional<TransferRecord>, std::less<>> transfers;
  for (const EventRecord& e : events) {
    auto parsed = base::json::Parse(e.data);
    const base::json::Value* tid = parsed ? parsed->Find("transfer_id") : nullptr;
    const base::json::Value* ci = parsed ? parsed->Find("chunk_index") : nullptr;
    const int64_t chunk_index = ci != nullptr ? ci->ToInt64().value_or(-1) : -1;
    const TransferRecord* t = nullptr;
    if (tid != nullptr && tid->kind() == base::json::Value::Kind::kString) {
      auto [it, fresh] = transfers.try_emplace(tid->string_value());
      if (fresh) {
        auto got = store_->GetTransfer(ctx, grant.mailbox, tid->string_value(), Marks::kAll);
        if (!got && !got.error().Is(kErrNotFound)) return base::Err(std::move(got).error());
        if (got) it->second = std::move(*got);
      }
      if (it->second) t = &*it->second;
    }
    // A transfer that is gone is not announced again; its event still moves the position on.
    if (t == nullptr || t->expires_ms <= now) {
      out.emplace_back(e.seq, std::string());
      continue;
    }
    std::string data = h.EventData(*t, e.kind == "chunk_ready" ? chunk_index : -1);
    std::string extra;
    if (e.kind == "chunk_ready") {
      if (chunk_index == 0) extra = ",\"download_grant\":" + h.GrantJSON(*t, 0, false);
    } else if (grant.inline_chunks && t->total_chunks == 1 && t->committed[0] != 0 &&
               t->total_bytes <= 65536) {
      if (auto bytes = store_->GetChunk(ctx, t->row, 0)) {
        extra = ",\"inline_chunk_b64\":" + Quoted(relaycrypto::EncodeRelayBase64(Bytes(*bytes)));
      }
    }
    if (!extra.empty()) {
      data.pop_back();
      data += extra + "}";
    }
    out.emplace_back(e.seq, "{\"id\":" + Quoted(std::to_string(e.seq)) +
                                ",\"event\":" + Quoted(e.kind) + ",\"data\":" + data + "}");
  }
  return out;
}

Relay::Stats Relay::stats() const {
  std::lock_guard lock(mu_);
  return stats_;
}

void Relay::NoteNormalStreamClose() {
  {
    std::lock_guard lock(mu_);
    ++stats_.normal_stream_closes;
  }
  cv_.notify_all();
}

bool Relay::WaitStats(const base::Context& ctx, const std::function<bool(const Stats&)>& pred) {
  std::unique_lock lock(mu_);
  return ctx.Wait(lock, cv_, [&] { return pred(stats_); }).has_value();
}

uint64_t Relay::drop_generation() const {
  std::lock_guard lock(mu_);
  return drop_generation_;
}

uint64_t Relay::event_generation() const {
  std::lock_guard lock(mu_);
  return event_generation_;
}

bool Relay::WaitEvent(const base::Context& ctx, uint64_t appended, uint64_t drop_generation) {
  std::unique_lock lock(mu_);
  auto st = ctx.Wait(lock, cv_, [&] {
    return event_generation_ != appended || drop_generation_ != drop_generation;
  });
  return st.has_value() && drop_generation_ == drop_generation;
}

}  // namespace zuvi::relay
