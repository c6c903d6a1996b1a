// Test support: a store that passes every call to the one it wraps, with the points a test holds
// the relay at: just before a chunk's bytes are stored (a put's, or a streamed upload's last step),
// an upload's first call in the store (a put, or the opening of a streamed upload's writer), and
// the relay's first ask for a secret, which it makes as it opens (its listeners answer then); and
// the lanes it says it serves, which a test may make fewer.
//
//   auto hooked = std::make_unique<HookedStore>(OpenSqliteStore(path).value());
//   hooked->before_chunk_put = [&] { ... };
//   Service::Start(options, std::move(hooked));
//
// Thread safety: as the wrapped store's; the hooks are set before the store is used.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/relayserver/store.h"

namespace zuvi::relay::testing {

class HookedStore final : public Store {
 public:
  explicit HookedStore(std::unique_ptr<Store> inner) : inner_(std::move(inner)) {}

  std::function<void()> before_chunk_put;
  std::function<void()> before_first_secret;
  // At the start of PutChunk and StreamChunk: an error fails the call with it.
  std::function<base::Status(const base::Context&)> before_upload;
  // What Lanes says, when set; the wrapped store's otherwise.
  std::optional<StoreLanes> lanes;
  // Before every call that takes a context: an error fails the call with it (a store that stopped
  // answering waits here until ctx ends).
  std::function<base::Status(const base::Context&)> before_call;

  base::Status AddKey(const base::Context& ctx, std::string_view hash,
                      int64_t expires_ms) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->AddKey(ctx, hash, expires_ms);
  }
  base::Result<bool> RevokeKey(const base::Context& ctx, std::string_view hash) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->RevokeKey(ctx, hash);
  }
  base::Result<bool> KeyValid(const base::Context& ctx, std::string_view hash,
                              int64_t now_ms) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->KeyValid(ctx, hash, now_ms);
  }
  base::Status RecordOwner(const base::Context& ctx, std::string_view mailbox,
                           std::string_view owner_device_id, std::string_view access_key_hash,
                           int64_t max_mailboxes) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->RecordOwner(ctx, mailbox, owner_device_id, access_key_hash, max_mailboxes);
  }
  base::Result<bool> MailboxRoom(const base::Context& ctx, std::string_view mailbox,
                                 std::string_view access_key_hash, int64_t max_mailboxes) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->MailboxRoom(ctx, mailbox, access_key_hash, max_mailboxes);
  }
  base::Result<std::string> OwnerDevice(const base::Context& ctx,
                                        std::string_view mailbox) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->OwnerDevice(ctx, mailbox);
  }
  base::Result<bool> UseNonce(const base::Context& ctx, std::string_view signer,
                              std::string_view nonce, int64_t signed_ms, int64_t now_ms,
                              int64_t since_ms) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->UseNonce(ctx, signer, nonce, signed_ms, now_ms, since_ms);
  }
  base::Status PutSender(const base::Context& ctx, std::string_view mailbox,
                         std::string_view token_hash, int64_t max_bytes) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->PutSender(ctx, mailbox, token_hash, max_bytes);
  }
  base::Result<bool> DeleteSender(const base::Context& ctx, std::string_view mailbox,
                                  std::string_view token_hash) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->DeleteSender(ctx, mailbox, token_hash);
  }
  base::Result<int64_t> SenderMaxBytes(const base::Context& ctx, std::string_view mailbox,
                                       std::string_view token_hash) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->SenderMaxBytes(ctx, mailbox, token_hash);
  }
  using Store::CreateTransfer;
  base::Result<int64_t> CreateTransfer(const base::Context& ctx, const TransferRecord& t,
                                       int64_t max_held_bytes) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->CreateTransfer(ctx, t, max_held_bytes);
  }
  base::Result<TransferRecord> GetTransfer(const base::Context& ctx, std::string_view mailbox,
                                           std::string_view transfer_id, Marks marks) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->GetTransfer(ctx, mailbox, transfer_id, marks);
  }
  base::Result<TransferRecord> GetTransferByRow(const base::Context& ctx, int64_t row,
                                                Marks marks) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->GetTransferByRow(ctx, row, marks);
  }
  base::Result<bool> ChunkCommitted(const base::Context& ctx, int64_t row, int64_t index) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->ChunkCommitted(ctx, row, index);
  }
  base::Result<std::vector<TransferRecord>> ListTransfers(const base::Context& ctx,
                                                          std::string_view mailbox,
                                                          int64_t now_ms) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->ListTransfers(ctx, mailbox, now_ms);
  }
  base::Result<std::vector<TransferRecord>> ListTransfersAfter(const base::Context& ctx,
                                                               std::string_view mailbox,
                                                               int64_t now_ms, int64_t after_row,
                                                               int64_t limit) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->ListTransfersAfter(ctx, mailbox, now_ms, after_row, limit);
  }
  base::Status ExtendTransfer(const base::Context& ctx, int64_t row, int64_t until_ms) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->ExtendTransfer(ctx, row, until_ms);
  }
  base::Status MarkCommitted(const base::Context& ctx, int64_t row, int64_t index) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->MarkCommitted(ctx, row, index);
  }
  base::Status PutChunk(const base::Context& ctx, int64_t row, int64_t index,
                        std::string_view bytes) override {
    if (before_upload) ZUVI_RETURN_IF_ERROR(before_upload(ctx));
    if (before_chunk_put) before_chunk_put();
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->PutChunk(ctx, row, index, bytes);
  }
  base::Result<std::unique_ptr<ChunkWriter>> StreamChunk(const base::Context& ctx, int64_t row,
                                                         int64_t index) override {
    if (before_upload) ZUVI_RETURN_IF_ERROR(before_upload(ctx));
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<ChunkWriter> writer,
                          inner_->StreamChunk(ctx, row, index));
    if (writer == nullptr) return writer;
    return std::unique_ptr<ChunkWriter>(new HookedWriter(std::move(writer), before_chunk_put));
  }
  base::Result<bool> CommitChunk(const base::Context& ctx, int64_t row, int64_t index,
                                 const AcceptHash& accept, const NewEvent& event) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->CommitChunk(ctx, row, index, accept, event);
  }
  base::Status PutCommittedChunk(const base::Context& ctx, int64_t row, int64_t index,
                                 std::string_view bytes, const NewEvent& event) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->PutCommittedChunk(ctx, row, index, bytes, event);
  }
  base::Result<std::string> GetChunk(const base::Context& ctx, int64_t row,
                                     int64_t index) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->GetChunk(ctx, row, index);
  }
  base::Result<ChunkStream> OpenChunk(const base::Context& ctx, int64_t row,
                                      int64_t index) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->OpenChunk(ctx, row, index);
  }
  base::Result<int64_t> ChunkSize(const base::Context& ctx, int64_t row, int64_t index) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->ChunkSize(ctx, row, index);
  }
  base::Status Ack(const base::Context& ctx, int64_t row) override { return inner_->Ack(ctx, row); }
  base::Status DeleteTransfer(const base::Context& ctx, int64_t row) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->DeleteTransfer(ctx, row);
  }
  base::Result<int64_t> HeldBytes(const base::Context& ctx, std::string_view mailbox) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->HeldBytes(ctx, mailbox);
  }
  base::Result<std::vector<int64_t>> SweepExpired(const base::Context& ctx,
                                                  int64_t now_ms) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->SweepExpired(ctx, now_ms);
  }
  base::Result<int64_t> AppendEvent(const base::Context& ctx, std::string_view mailbox,
                                    std::string_view transfer_id, std::string_view kind,
                                    std::string_view data) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->AppendEvent(ctx, mailbox, transfer_id, kind, data);
  }
  base::Result<std::vector<EventRecord>> EventsAfter(const base::Context& ctx,
                                                     std::string_view mailbox, int64_t after_seq,
                                                     int64_t limit) override {
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->EventsAfter(ctx, mailbox, after_seq, limit);
  }
  void OnChange(ChangeFn fn) override { inner_->OnChange(std::move(fn)); }
  base::Result<std::vector<uint8_t>> Secret(const base::Context& ctx,
                                            std::string_view name) override {
    if (std::function<void()> first = std::exchange(before_first_secret, nullptr)) first();
    ZUVI_RETURN_IF_ERROR(Before(ctx));
    return inner_->Secret(ctx, name);
  }
  StoreLanes Lanes() const override { return lanes.value_or(inner_->Lanes()); }

 private:
  base::Status Before(const base::Context& ctx) const {
    return before_call ? before_call(ctx) : base::Status();
  }

  // A streamed upload whose last step waits for the hook.
  class HookedWriter final : public ChunkWriter {
   public:
    HookedWriter(std::unique_ptr<ChunkWriter> inner, std::function<void()> before_finish)
        : inner_(std::move(inner)), before_finish_(std::move(before_finish)) {}
    base::Status Write(std::span<const uint8_t> piece) override { return inner_->Write(piece); }
    base::Status Finish(const base::Context& ctx) override {
      if (before_finish_) before_finish_();
      return inner_->Finish(ctx);
    }

   private:
    std::unique_ptr<ChunkWriter> inner_;
    std::function<void()> before_finish_;
  };

  std::unique_ptr<Store> inner_;
};

}  // namespace zuvi::relay::testing
