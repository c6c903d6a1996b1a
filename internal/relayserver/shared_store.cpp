#include "internal/relayserver/shared_store.h"

#include <utility>

#include "internal/relayserver/store_turns.h"

namespace zuvi::relay {
namespace {

constexpr base::ContextKey<std::string> kStoreClaimant{"relay store claimant"};

// The lane a call waits in (StoreLanes).
enum class Lane { kControl, kBulk };

// A put of at most this many bytes (the one chunk an inline create carries) is a control call.
constexpr size_t kControlPutBytes = 65536;

// A call of the shared store: its turn in its lane, and the context with its deadline.
class Gate {
 public:
  Gate(StoreLanes lanes, int64_t deadline_ms)
      : control_(lanes.control), bulk_(lanes.bulk), deadline_ms_(deadline_ms) {}

  // fn(ctx) in its claimant's turn of lane. A request's call (one with a claim) has the deadline:
  // one whose time ran out, waiting or in the store, fails with kErrUnavailable. The relay's own
  // work (the sweep, the admin socket) waits its turn without one.
  template <typename Fn>
  auto Run(const base::Context& ctx, Lane lane, Fn&& fn) -> decltype(fn(ctx)) {
    StoreTurns& turns = lane == Lane::kBulk ? bulk_ : control_;
    const std::string* claimant = ctx.Value(kStoreClaimant);
    if (claimant == nullptr) {
      auto turn = turns.Take(ctx, "");
      if (!turn) return base::Err(std::move(turn).error());
      return fn(ctx);
    }
    return Timed(ctx, [&](const base::Context& timed) -> decltype(fn(ctx)) {
      auto turn = turns.Take(timed, *claimant);
      if (!turn) return base::Err(std::move(turn).error());
      return fn(timed);
    });
  }
  template <typename Fn>
  auto Run(const base::Context& ctx, Fn&& fn) -> decltype(fn(ctx)) {
    return Run(ctx, Lane::kControl, std::forward<Fn>(fn));
  }

  // ctx telling a store what each piece of a stream may take: a request's deadline.
  base::Context PieceDeadline(const base::Context& ctx) const {
    if (ctx.Value(kStoreClaimant) == nullptr) return ctx;
    return base::WithValue(ctx, kPieceDeadlineMs, deadline_ms_);
  }

  // fn(ctx) within a request's deadline, without a turn.
  template <typename Fn>
  auto Timed(const base::Context& ctx, Fn&& fn) -> decltype(fn(ctx)) {
    if (ctx.Value(kStoreClaimant) == nullptr) return fn(ctx);
    auto [timed, cancel] = base::WithTimeout(ctx, deadline_ms_);
    auto r = fn(timed);
    if (!r) return base::Err(Unavailable(timed, std::move(r).error()));
    return r;
  }

 private:
  // err, as kErrUnavailable when it came of the call's own deadline (not of ctx's end).
  static base::Error Unavailable(const base::Context& timed, base::Error err) {
    if (!timed.Err().error().Is(base::kDeadlineExceeded) && !err.Is(base::kDeadlineExceeded)) {
      return err;
    }
    return base::WrapAs(kErrUnavailable, std::move(err), "no answer in time");
  }

  StoreTurns control_;
  StoreTurns bulk_;
  const int64_t deadline_ms_;
};

// A chunk's bytes read a piece per turn.
class SharedReader final : public base::Reader {
 public:
  SharedReader(Gate& gate, base::Context ctx, std::unique_ptr<base::Reader> inner)
      : gate_(gate), ctx_(std::move(ctx)), inner_(std::move(inner)) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    return gate_.Run(ctx_, Lane::kBulk, [&](const base::Context&) { return inner_->Read(buf); });
  }

 private:
  Gate& gate_;
  const base::Context ctx_;
  std::unique_ptr<base::Reader> inner_;
};

// A chunk's bytes as they come, written outside the database. The last step is mostly the file's
// flush and rename, which the store's own turns to write order: it takes no turn here, so that
// flushes never hold the turns the other calls wait for.
class SharedWriter final : public ChunkWriter {
 public:
  SharedWriter(Gate& gate, std::unique_ptr<ChunkWriter> inner)
      : gate_(gate), inner_(std::move(inner)) {}
  base::Status Write(std::span<const uint8_t> piece) override { return inner_->Write(piece); }
  base::Status Finish(const base::Context& ctx) override {
    return gate_.Timed(ctx, [&](const base::Context& timed) { return inner_->Finish(timed); });
  }

 private:
  Gate& gate_;
  std::unique_ptr<ChunkWriter> inner_;
};

class SharedStore final : public Store {
 public:
  SharedStore(std::unique_ptr<Store> inner, StoreShare share)
      : inner_(std::move(inner)), gate_(inner_->Lanes(), share.call_deadline_ms) {}

  base::Status AddKey(const base::Context& ctx, std::string_view hash,
                      int64_t expires_ms) override {
    return gate_.Run(ctx,
                     [&](const base::Context& c) { return inner_->AddKey(c, hash, expires_ms); });
  }
  base::Result<bool> RevokeKey(const base::Context& ctx, std::string_view hash) override {
    return gate_.Run(ctx, [&](const base::Context& c) { return inner_->RevokeKey(c, hash); });
  }
  base::Result<bool> KeyValid(const base::Context& ctx, std::string_view hash,
                              int64_t now_ms) override {
    return gate_.Run(ctx,
                     [&](const base::Context& c) { return inner_->KeyValid(c, hash, now_ms); });
  }
  base::Status RecordOwner(const base::Context& ctx, std::string_view mailbox,
                           std::string_view owner_device_id, std::string_view access_key_hash,
                           int64_t max_mailboxes) override {
    return gate_.Run(ctx, [&](const base::Context& c) {
      return inner_->RecordOwner(c, mailbox, owner_device_id, access_key_hash, max_mailboxes);
    });
  }
  base::Result<bool> MailboxRoom(const base::Context& ctx, std::string_view mailbox,
                                 std::string_view access_key_hash, int64_t max_mailboxes) override {
    return gate_.Run(ctx, [&](const base::Context& c) {
      return inner_->MailboxRoom(c, mailbox, access_key_hash, max_mailboxes);
    });
  }
  base::Result<std::string> OwnerDevice(const base::Context& ctx,
                                        std::string_view mailbox) override {
    return gate_.Run(ctx, [&](const base::Context& c) { return inner_->OwnerDevice(c, mailbox); });
  }
  base::Result<bool> UseNonce(const base::Context& ctx, std::string_view signer,
                              std::string_view nonce, int64_t signed_ms, int64_t now_ms,
                              int64_t since_ms) override {
    return gate_.Run(ctx, [&](const base::Context& c) {
      return inner_->UseNonce(c, signer, nonce, signed_ms, now_ms, since_ms);
    });
  }
  base::Status PutSender(const base::Context& ctx, std::string_view mailbox,
                         std::string_view token_hash, int64_t max_bytes) override {
    return gate_.Run(ctx, [&](const base::Context& c) {
      return inner_->PutSender(c, mailbox, token_hash, max_bytes);
    });
  }
  base::Result<bool> DeleteSender(const base::Context& ctx, std::string_view mailbox,
                                  std::string_view token_hash) override {
    return gate_.Run(
        ctx, [&](const base::Context& c) { return inner_->DeleteSender(c, mailbox, token_hash); });
  }
  base::Result<int64_t> SenderMaxBytes(const base::Context& ctx, std::string_view mailbox,
                                       std::string_view token_hash) override {
    return gate_.Run(ctx, [&](const base::Context& c) {
      return inner_->SenderMaxBytes(c, mailbox, token_hash);
    });
  }
  using Store::CreateTransfer;
  base::Result<int64_t> CreateTransfer(const base::Context& ctx, const TransferRecord& t,
                                       int64_t max_held_bytes) override {
    return gate_.Run(
        ctx, [&](const base::Context& c) { return inner_->CreateTransfer(c, t, max_held_bytes); });
  }
  base::Result<TransferRecord> GetTransfer(const base::Context& ctx, std::string_view mailbox,
                                           std::string_view transfer_id, Marks marks) override {
    return gate_.Run(ctx, [&](const base::Context& c) {
      return inner_->GetTransfer(c, mailbox, transfer_id, marks);
    });
  }
  base::Result<TransferRecord> GetTransferByRow(const base::Context& ctx, int64_t row,
                                                Marks marks) override {
    return gate_.Run(
        ctx, [&](const base::Context& c) { return inner_->GetTransferByRow(c, row, marks); });
  }
  base::Result<bool> ChunkCommitted(const base::Context& ctx, int64_t row, int64_t index) override {
    return gate_.Run(ctx,
                     [&](const base::Context& c) { return inner_->ChunkCommitted(c, row, index); });
  }
  base::Result<std::vector<TransferRecord>> ListTransfers(const base::Context& ctx,
                                                          std::string_view mailbox,
                                                          int64_t now_ms) override {
    return gate_.Run(
        ctx, [&](const base::Context& c) { return inner_->ListTransfers(c, mailbox, now_ms); });
  }
  base::Result<std::vector<TransferRecord>> ListTransfersAfter(const base::Context& ctx,
                                                               std::string_view mailbox,
                                                               int64_t now_ms, int64_t after_row,
                                                               int64_t limit) override {
    return gate_.Run(ctx, [&](const base::Context& c) {
      return inner_->ListTransfersAfter(c, mailbox, now_ms, after_row, limit);
    });
  }
  base::Status ExtendTransfer(const base::Context& ctx, int64_t row, int64_t until_ms) override {
    return gate_.Run(
        ctx, [&](const base::Context& c) { return inner_->ExtendTransfer(c, row, until_ms); });
  }
  base::Status MarkCommitted(const base::Context& ctx, int64_t row, int64_t index) override {
    return gate_.Run(ctx,
                     [&](const base::Context& c) { return inner_->MarkCommitted(c, row, index); });
  }
  base::Status PutChunk(const base::Context& ctx, int64_t row, int64_t index,
                        std::string_view bytes) override {
    return gate_.Run(ctx, BytesLane(bytes), [&](const base::Context& c) {
      return inner_->PutChunk(c, row, index, bytes);
    });
  }
  base::Result<std::unique_ptr<ChunkWriter>> StreamChunk(const base::Context& ctx, int64_t row,
                                                         int64_t index) override {
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<ChunkWriter> writer,
                          gate_.Run(ctx, Lane::kBulk, [&](const base::Context& c) {
                            return inner_->StreamChunk(c, row, index);
                          }));
    if (writer == nullptr) return writer;
    return std::unique_ptr<ChunkWriter>(new SharedWriter(gate_, std::move(writer)));
  }
  base::Result<bool> CommitChunk(const base::Context& ctx, int64_t row, int64_t index,
                                 const AcceptHash& accept, const NewEvent& event) override {
    return gate_.Run(ctx, Lane::kBulk, [&](const base::Context& c) {
      return inner_->CommitChunk(c, row, index, accept, event);
    });
  }
  base::Status PutCommittedChunk(const base::Context& ctx, int64_t row, int64_t index,
                                 std::string_view bytes, const NewEvent& event) override {
    return gate_.Run(ctx, BytesLane(bytes), [&](const base::Context& c) {
      return inner_->PutCommittedChunk(c, row, index, bytes, event);
    });
  }
  base::Result<std::string> GetChunk(const base::Context& ctx, int64_t row,
                                     int64_t index) override {
    return gate_.Run(ctx, Lane::kBulk,
                     [&](const base::Context& c) { return inner_->GetChunk(c, row, index); });
  }
  // Opened with ctx itself, not the open's deadline, which the stream's reads go on past: each
  // piece waits for a turn of its own, and a store that reads a piece per statement bounds each
  // by the deadline it is told.
  base::Result<ChunkStream> OpenChunk(const base::Context& ctx, int64_t row,
                                      int64_t index) override {
    const base::Context pieces = gate_.PieceDeadline(ctx);
    ZUVI_ASSIGN_OR_RETURN(ChunkStream stream,
                          gate_.Run(ctx, Lane::kBulk, [&](const base::Context&) {
                            return inner_->OpenChunk(pieces, row, index);
                          }));
    stream.bytes = std::make_unique<SharedReader>(gate_, ctx, std::move(stream.bytes));
    return stream;
  }
  base::Result<int64_t> ChunkSize(const base::Context& ctx, int64_t row, int64_t index) override {
    return gate_.Run(ctx, [&](const base::Context& c) { return inner_->ChunkSize(c, row, index); });
  }
  base::Status Ack(const base::Context& ctx, int64_t row) override {
    return gate_.Run(ctx, [&](const base::Context& c) { return inner_->Ack(c, row); });
  }
  base::Status DeleteTransfer(const base::Context& ctx, int64_t row) override {
    return gate_.Run(ctx, [&](const base::Context& c) { return inner_->DeleteTransfer(c, row); });
  }
  base::Result<int64_t> HeldBytes(const base::Context& ctx, std::string_view mailbox) override {
    return gate_.Run(ctx, [&](const base::Context& c) { return inner_->HeldBytes(c, mailbox); });
  }
  base::Result<std::vector<int64_t>> SweepExpired(const base::Context& ctx,
                                                  int64_t now_ms) override {
    return gate_.Run(ctx, [&](const base::Context& c) { return inner_->SweepExpired(c, now_ms); });
  }
  base::Result<int64_t> AppendEvent(const base::Context& ctx, std::string_view mailbox,
                                    std::string_view transfer_id, std::string_view kind,
                                    std::string_view data) override {
    return gate_.Run(ctx, [&](const base::Context& c) {
      return inner_->AppendEvent(c, mailbox, transfer_id, kind, data);
    });
  }
  base::Result<std::vector<EventRecord>> EventsAfter(const base::Context& ctx,
                                                     std::string_view mailbox, int64_t after_seq,
                                                     int64_t limit) override {
    return gate_.Run(ctx, [&](const base::Context& c) {
      return inner_->EventsAfter(c, mailbox, after_seq, limit);
    });
  }
  void OnChange(ChangeFn fn) override { inner_->OnChange(std::move(fn)); }
  base::Result<std::vector<uint8_t>> Secret(const base::Context& ctx,
                                            std::string_view name) override {
    return gate_.Run(ctx, [&](const base::Context& c) { return inner_->Secret(c, name); });
  }
  StoreLanes Lanes() const override { return inner_->Lanes(); }

 private:
  static Lane BytesLane(std::string_view bytes) {
    return bytes.size() > kControlPutBytes ? Lane::kBulk : Lane::kControl;
  }

  std::unique_ptr<Store> inner_;
  Gate gate_;
};

}  // namespace

base::Context ClaimStore(const base::Context& ctx, std::string claimant) {
  return base::WithValue(ctx, kStoreClaimant, std::move(claimant));
}

std::unique_ptr<Store> ShareStore(std::unique_ptr<Store> inner, StoreShare share) {
  return std::make_unique<SharedStore>(std::move(inner), share);
}

}  // namespace zuvi::relay
