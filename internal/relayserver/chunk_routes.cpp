// A transfer's chunks on the control origin: a sender's upload grants and commits, an owner's
// downloads.
#include <string>

#include "base/text.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relayserver/answers.h"
#include "internal/relayserver/chunk_reply.h"
#include "internal/relayserver/control_api.h"
#include "internal/relayserver/transfer_life.h"
#include "internal/relayserver/transfer_views.h"

namespace zuvi::relay {
namespace {

// The transfer addressed by the path, for its sender or its owner, without its chunk marks.
std::variant<TransferRecord, httpd::Response> PathTransfer(const Call& call,
                                                           std::string_view mailbox,
                                                           std::string_view id) {
  auto t = call.core.store->GetTransfer(call.ctx, mailbox, id, Marks::kNone);
  if (!t) {
    if (t.error().Is(kErrNotFound)) return ErrorAnswer(404, "unknown_transfer");
    return call.StoreFailed(t.error());
  }
  if (t->expires_ms <= call.now) return ErrorAnswer(410, "expired");
  return std::move(*t);
}

std::optional<int64_t> ChunkIndex(const TransferRecord& t, std::string_view text) {
  auto i = ParseDecimal(text);
  if (!i || *i < 0 || *i >= t.total_chunks) return std::nullopt;
  return i;
}

// The sender's transfer and the chunk the path names, or the refusal.
std::variant<std::pair<TransferRecord, int64_t>, httpd::Response> SenderChunk(
    const Call& call, std::string_view mailbox, std::string_view id, std::string_view index_text) {
  auto sender = call.CheckSender(mailbox);
  if (auto* refused = std::get_if<httpd::Response>(&sender)) return std::move(*refused);
  auto found = PathTransfer(call, mailbox, id);
  if (auto* refused = std::get_if<httpd::Response>(&found)) return std::move(*refused);
  TransferRecord& t = std::get<TransferRecord>(found);
  if (t.sender_token_hash != std::get<SenderToken>(sender).hash) {
    return ErrorAnswer(403, "not_transfer_sender");
  }
  auto index = ChunkIndex(t, index_text);
  if (!index) return ErrorAnswer(404, "unknown_chunk");
  return std::pair(std::move(t), *index);
}

}  // namespace

httpd::Response ChunkUploadGrant(const Call& call, std::string_view mailbox, std::string_view id,
                                 std::string_view index_text) {
  auto found = SenderChunk(call, mailbox, id, index_text);
  if (auto* refused = std::get_if<httpd::Response>(&found)) return std::move(*refused);
  const auto& [t, index] = std::get<0>(found);
  return httpd::JsonResponse(call.core.grants.Json(t, index, true, call.now, call.KeyHash()));
}

httpd::Response CommitChunk(const Call& call, std::string_view mailbox, std::string_view id,
                            std::string_view index_text) {
  auto found = SenderChunk(call, mailbox, id, index_text);
  if (auto* refused = std::get_if<httpd::Response>(&found)) return std::move(*refused);
  const auto& [t, index] = std::get<0>(found);
  // Acknowledged: the receiver holds every chunk, this one among them, and its bytes are freed.
  if (t.acked) return EmptyAnswer(204);
  Store& store = *call.core.store;
  // Committed before: its bytes were checked then and cannot change since.
  auto marked = store.ChunkCommitted(call.ctx, t.row, index);
  if (!marked) return call.StoreFailed(marked.error());
  if (*marked) return EmptyAnswer(204);
  const ChunkHashes::List hashes = call.core.chunk_hashes.Get(t);
  if (!hashes || static_cast<size_t>(index) >= hashes->size()) {
    return ErrorAnswer(409, "chunk_hash_mismatch");
  }
  // The bytes checked are the ones marked: a put of the same chunk waits, and finds it committed.
  const std::string& want = (*hashes)[static_cast<size_t>(index)];
  // Before its event: the expiry the event carries is the one this move gave.
  KeepTransferAlive(call.core, call.ctx, t);
  // The mark and its announcement are made durable together.
  const std::string notice = NoticeData(t, index);
  auto committed = store.CommitChunk(
      call.ctx, t.row, index,
      [&](const relaycrypto::Hash32& sha256) {
        return relaycrypto::EncodeRelayBase64(sha256) == want;
      },
      NewEvent{t.mailbox, t.transfer_id, "chunk_ready", notice});
  if (!committed && committed.error().Is(kErrNotFound)) return ErrorAnswer(409, "chunk_missing");
  if (!committed) return call.StoreFailed(committed.error());
  if (!*committed) return ErrorAnswer(409, "chunk_hash_mismatch");
  call.core.bell.Ring(t.mailbox);
  return EmptyAnswer(204);
}

Reply OwnerChunk(const Call& call, std::string_view mailbox, std::string_view id,
                 std::string_view index_text, bool in_pieces) {
  if (auto refused = call.CheckOwner(mailbox)) return *refused;
  auto found = PathTransfer(call, mailbox, id);
  if (auto* refused = std::get_if<httpd::Response>(&found)) return *refused;
  const TransferRecord& t = std::get<TransferRecord>(found);
  auto index = ChunkIndex(t, index_text);
  // An acknowledged transfer's chunks are freed.
  if (!index || t.acked) return ErrorAnswer(404, "unknown_chunk");
  Store& store = *call.core.store;
  auto marked = store.ChunkCommitted(call.ctx, t.row, *index);
  if (!marked) return call.StoreFailed(marked.error());
  if (!*marked) return ErrorAnswer(404, "unknown_chunk");
  // Not swept while its receiver reads it.
  KeepTransferAlive(call.core, call.ctx, t);
  const std::string accept = base::AsciiLower(call.req.HeaderValue("Accept"));
  if (accept.find("application/octet-stream") != std::string::npos &&
      SealedChunkBytes(t, *index) <= call.core.settings.direct_max_bytes) {
    auto bytes = ChunkReply(store, call.ctx, t.row, *index,
                            in_pieces ? ChunkBody::kPieces : ChunkBody::kWhole);
    if (!bytes && bytes.error().Is(kErrNotFound)) return ErrorAnswer(404, "unknown_chunk");
    if (!bytes) return call.StoreFailed(bytes.error());
    return std::move(*bytes);
  }
  return httpd::JsonResponse(call.core.grants.Json(t, *index, false, call.now, call.KeyHash()));
}

}  // namespace zuvi::relay
