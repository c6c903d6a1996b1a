#include "internal/relayserver/storage_origin.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "internal/relayserver/answers.h"
#include "internal/relayserver/chunk_reply.h"
#include "internal/relayserver/control_call.h"
#include "internal/relayserver/transfer_life.h"
#include "internal/relayserver/transfer_views.h"

namespace zuvi::relay {
namespace {

// What a storage request's URL grants, once its signature and expiry hold and the access key it
// was granted for is still valid; else the refusal.
std::variant<GrantTarget, httpd::Response> CheckStorageURL(const RelayCore& core,
                                                           const base::Context& ctx,
                                                           const httpd::Request& req) {
  const std::vector<std::string>& s = req.segments;
  if (s.size() != 3 || s[0] != "o") return ErrorAnswer(404, "not_found");
  auto row = ParseDecimal(s[1]);
  auto index = ParseDecimal(s[2]);
  auto expires = ParseDecimal(req.Query("e"));
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  if (!row || !index || !expires || req.Query("m") != method) {
    return ErrorAnswer(403, "bad_signature");
  }
  GrantTarget target{*row, *index, method, *expires, req.Query("k")};
  if (!core.grants.Valid(target, req.Query("s"))) return ErrorAnswer(403, "bad_signature");
  const int64_t now = core.settings.clock->Now();
  if (*expires <= now) return ErrorAnswer(403, "expired");
  if (method != "PUT" && method != "GET") return ErrorAnswer(405, "method_not_allowed");
  auto valid = core.store->KeyValid(ctx, target.key_hash, now);
  if (!valid) return StoreFailed(method + " storage", valid.error());
  if (!*valid) return ErrorAnswer(403, "key_revoked");
  return target;
}

// The transfer a PUT of length bytes to target goes to, or its refusal.
std::variant<TransferRecord, httpd::Response> CheckPut(const RelayCore& core,
                                                       const base::Context& ctx,
                                                       const GrantTarget& target, uint64_t length) {
  Store& store = *core.store;
  auto t = store.GetTransferByRow(ctx, target.row, Marks::kNone);
  if (!t && !t.error().Is(kErrNotFound)) return StoreFailed("PUT storage", t.error());
  if (!t || target.index < 0 || target.index >= t->total_chunks) {
    return ErrorAnswer(404, "not_found");
  }
  // Acknowledged: its chunks are freed and it takes none any more (the caller drops the bytes).
  if (t->acked) return std::move(*t);
  // A committed chunk is what the receiver was told of: it stays as it is.
  auto marked = store.ChunkCommitted(ctx, target.row, target.index);
  if (!marked) return StoreFailed("PUT storage", marked.error());
  if (*marked) return ErrorAnswer(409, "chunk_committed");
  if (length != static_cast<uint64_t>(SealedChunkBytes(*t, target.index))) {
    return ErrorAnswer(400, "wrong_length");
  }
  return std::move(*t);
}

// Whether the receiver acknowledged the transfer of row: it holds every chunk, so a put to it has
// nothing left to deliver. A sender that sent a chunk over its session and then, not told it
// arrived, sends it here too meets this while the receiver is already done.
bool Taken(const RelayCore& core, const base::Context& ctx, int64_t row) {
  auto t = core.store->GetTransferByRow(ctx, row, Marks::kNone);
  return t && t->acked;
}

// The answer to a put to a taken transfer: the chunk is delivered, its bytes are not kept.
httpd::Response TakenAnswer() { return EmptyAnswer(204); }

// The answer to a PUT to row whose bytes the store refused.
httpd::Response PutRefused(const RelayCore& core, const base::Context& ctx, int64_t row,
                           const base::Error& err) {
  if (err.Is(kErrConflict)) return ErrorAnswer(409, "chunk_committed");
  if (err.Is(kErrSuperseded)) return ErrorAnswer(409, "chunk_upload_superseded");
  if (err.Is(kErrNotFound)) {
    if (Taken(core, ctx, row)) return TakenAnswer();  // acknowledged meanwhile
    return ErrorAnswer(404, "not_found");             // the transfer went meanwhile
  }
  return StoreFailed("PUT storage", err);
}

// A storage GET's (or HEAD's) answer: the chunk with its bytes as body says.
Reply GetChunk(RelayCore& core, const base::Context& ctx, const GrantTarget& target,
               ChunkBody body) {
  auto t = core.store->GetTransferByRow(ctx, target.row, Marks::kNone);
  if (!t && !t.error().Is(kErrNotFound)) return StoreFailed("GET storage", t.error());
  // An acknowledged transfer's chunks are freed.
  if (!t || t->acked || target.index < 0 || target.index >= t->total_chunks) {
    return ErrorAnswer(404, "not_found");
  }
  // Not swept while its receiver reads it.
  KeepTransferAlive(core, ctx, *t);
  auto bytes = ChunkReply(*core.store, ctx, target.row, target.index, body);
  if (!bytes && bytes.error().Is(kErrNotFound)) return ErrorAnswer(404, "not_found");
  if (!bytes) return StoreFailed("GET storage", bytes.error());
  return std::move(*bytes);
}

// The refusal of a put whose body came in full, when its access key was revoked (or expired) while
// it came.
std::optional<httpd::Response> KeyGone(const RelayCore& core, const base::Context& ctx,
                                       const std::string& key_hash) {
  auto valid = core.store->KeyValid(ctx, key_hash, core.settings.clock->Now());
  if (!valid) return StoreFailed("PUT storage", valid.error());
  if (!*valid) return ErrorAnswer(403, "key_revoked");
  return std::nullopt;
}

// A storage PUT's body on its way to the store's writer. A transfer acknowledged while the body
// comes has its bytes read on and dropped: its sender is answered that the chunk is delivered, not
// left with a connection closed under its upload. One whose access key was revoked meanwhile is
// refused once the body is in, and keeps nothing, as a store that takes the bytes whole refuses
// it (HandleStorage looks at the key after the body).
class ChunkUploadSink final : public BodySink {
 public:
  ChunkUploadSink(const RelayCore& core, const base::Context& ctx, TransferRecord transfer,
                  const GrantTarget& target, std::unique_ptr<ChunkWriter> writer)
      : core_(core),
        ctx_(ctx),
        transfer_(std::move(transfer)),
        row_(target.row),
        key_hash_(target.key_hash),
        writer_(std::move(writer)) {}

  std::optional<httpd::Response> Write(std::span<const uint8_t> piece) override {
    if (writer_ == nullptr) return std::nullopt;
    auto st = writer_->Write(piece);
    if (st) return std::nullopt;
    if (st.error().Is(kErrNotFound) && Taken(core_, ctx_, row_)) {
      writer_.reset();
      return std::nullopt;
    }
    return PutRefused(core_, ctx_, row_, st.error());
  }

  httpd::Response Finish(const base::Context& ctx) override {
    if (auto refused = KeyGone(core_, ctx, key_hash_)) {
      writer_.reset();  // what it wrote goes
      return std::move(*refused);
    }
    if (writer_ == nullptr) return TakenAnswer();
    // Committed meanwhile: the store refuses the bytes in the same step as its own check.
    if (auto st = writer_->Finish(ctx); !st) return PutRefused(core_, ctx, row_, st.error());
    // A body that took long moved the transfer's bytes all along.
    KeepTransferAlive(core_, ctx, transfer_);
    return EmptyAnswer(201);
  }

 private:
  const RelayCore& core_;
  base::Context ctx_;
  TransferRecord transfer_;  // as it stood when the put began
  int64_t row_;
  std::string key_hash_;                 // the access key the URL was granted for
  std::unique_ptr<ChunkWriter> writer_;  // null once the transfer was found taken
};

// The sink of a put to a taken transfer: its bytes are read and dropped.
class TakenSink final : public BodySink {
 public:
  TakenSink(const RelayCore& core, std::string key_hash)
      : core_(core), key_hash_(std::move(key_hash)) {}
  std::optional<httpd::Response> Write(std::span<const uint8_t>) override { return std::nullopt; }
  httpd::Response Finish(const base::Context& ctx) override {
    return KeyGone(core_, ctx, key_hash_).value_or(TakenAnswer());
  }

 private:
  const RelayCore& core_;
  std::string key_hash_;
};

}  // namespace

std::optional<httpd::Response> AdmitStorage(RelayCore& core, const base::Context& ctx,
                                            const httpd::Request& req) {
  auto target = CheckStorageURL(core, ctx, req);
  if (auto* refused = std::get_if<httpd::Response>(&target)) return std::move(*refused);
  return std::nullopt;
}

std::optional<BodyTarget> StreamStorage(RelayCore& core, const base::Context& ctx,
                                        const httpd::Request& req, uint64_t length) {
  if (req.method != "PUT") return std::nullopt;
  auto checked = CheckStorageURL(core, ctx, req);
  if (auto* refused = std::get_if<httpd::Response>(&checked)) return std::move(*refused);
  const GrantTarget& target = std::get<GrantTarget>(checked);
  auto t = CheckPut(core, ctx, target, length);
  if (auto* refused = std::get_if<httpd::Response>(&t)) return std::move(*refused);
  if (std::get<TransferRecord>(t).acked) return std::make_unique<TakenSink>(core, target.key_hash);
  KeepTransferAlive(core, ctx, std::get<TransferRecord>(t));
  // An earlier upload of the chunk still coming (its client gave up on it) is superseded.
  auto writer = core.store->StreamChunk(ctx, target.row, target.index);
  if (!writer) return StoreFailed("PUT storage", writer.error());
  if (*writer == nullptr) return std::nullopt;  // the store takes the bytes whole
  return std::make_unique<ChunkUploadSink>(core, ctx, std::get<TransferRecord>(t), target,
                                           std::move(*writer));
}

BodyTerms StorageBodyTerms(const httpd::Request& req) {
  return BodyTerms{.cap = static_cast<size_t>(kMaxChunkBytes), .owner = req.Query("k")};
}

httpd::Response HandleStorage(RelayCore& core, const base::Context& ctx,
                              const httpd::Request& req) {
  auto checked = CheckStorageURL(core, ctx, req);
  if (auto* refused = std::get_if<httpd::Response>(&checked)) return std::move(*refused);
  const GrantTarget& target = std::get<GrantTarget>(checked);
  if (target.method == "PUT") {
    auto t = CheckPut(core, ctx, target, req.body.size());
    if (auto* refused = std::get_if<httpd::Response>(&t)) return std::move(*refused);
    if (std::get<TransferRecord>(t).acked) return TakenAnswer();
    // Committed meanwhile: the store refuses the bytes in the same step as its own check.
    if (auto st = core.store->PutChunk(ctx, target.row, target.index, req.body); !st) {
      return PutRefused(core, ctx, target.row, st.error());
    }
    KeepTransferAlive(core, ctx, std::get<TransferRecord>(t));
    return EmptyAnswer(201);
  }
  return std::get<httpd::Response>(GetChunk(core, ctx, target, ChunkBody::kWhole));
}

std::optional<Reply> ReplyStorage(RelayCore& core, const base::Context& ctx,
                                  const httpd::Request& req) {
  if (req.method != "GET" && req.method != "HEAD") return std::nullopt;
  auto checked = CheckStorageURL(core, ctx, req);
  if (auto* refused = std::get_if<httpd::Response>(&checked)) return Reply(std::move(*refused));
  return GetChunk(core, ctx, std::get<GrantTarget>(checked),
                  req.method == "HEAD" ? ChunkBody::kLengthOnly : ChunkBody::kPieces);
}

}  // namespace zuvi::relay
