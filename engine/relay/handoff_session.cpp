#include "engine/relay/handoff_session.h"

#include "engine/content/content_types.h"
#include "engine/peer/send_source.h"
#include "internal/relaycrypto/chunks.h"

namespace zuvi::engine::relay {

namespace rpc = plugin::rpc;

HandoffSession::HandoffSession(RelayTransfer& transfer, std::shared_ptr<rpc::PeerBackend> plugin,
                               std::vector<uint8_t> envelope_json, std::shared_ptr<Signal> peer_up)
    : transfer_(transfer),
      plugin_(std::move(plugin)),
      bridge_(dynamic_cast<rpc::PeerRelayHandoffBridge*>(plugin_.get())),
      envelope_json_(std::move(envelope_json)),
      peer_up_(peer_up ? std::move(peer_up) : std::make_shared<Signal>()) {
  const sync::SendSet& set = transfer_.plan().view.set;
  if (set.total > kLargeFileBytes) {
    for (const PartRec* p : peer::SetParts(set)) {
      if (p->desc.kind == part_kinds::kFile && p->desc.size > kLargeFileBytes) large_file_ = true;
    }
  }
}

bool HandoffSession::LargeFileSupported() {
  if (!large_file_) return true;
  auto* lf = dynamic_cast<rpc::PeerLargeFiles*>(plugin_.get());
  return lf != nullptr && lf->SupportsLargeFiles(transfer_.peer_id());
}

bool HandoffSession::Ready(bool strict) {
  if (bridge_ == nullptr) return false;
  const rpc::HandoffCaps caps = bridge_->PeerHandoffCaps(transfer_.peer_id());
  if (!caps.a || !caps.b || (strict && !caps.d)) return false;
  return LargeFileSupported();
}

bool HandoffSession::WaitReady(const base::Context& ctx, bool strict) {
  if (Ready(strict)) return true;
  const int64_t deadline = ctx.clock().Now() + kReadyWaitMs;
  for (;;) {
    const int64_t left = deadline - ctx.clock().Now();
    if (left <= 0) return Ready(strict);
    switch (peer_up_->Wait(ctx, left)) {
      case Woke::kDone:
        return false;
      case Woke::kTimeout:
        return Ready(strict);
      case Woke::kSignal:
        if (Ready(strict)) return true;
    }
  }
}

std::unique_ptr<ClipFeed> HandoffSession::RegisterClip() {
  return std::make_unique<ClipFeed>(
      bridge_->RegisterRelayClipAckWaiter(transfer_.peer_id(), transfer_.transfer_id()), wake_);
}

std::unique_ptr<ChunkFeed> HandoffSession::RegisterChunks() {
  return std::make_unique<ChunkFeed>(
      bridge_->RegisterRelayChunkAckWaiter(transfer_.peer_id(), transfer_.transfer_id()), wake_);
}

base::Result<rpc::RelayHandoffAck> HandoffSession::Offer(const base::Context& ctx) {
  rpc::RelayHandoffOffer offer;
  offer.transfer_id = transfer_.transfer_id();
  offer.envelope_json = envelope_json_;
  offer.relay_uploaded_bitmap = relaycrypto::EncodeBitmap(transfer_.Committed());
  return bridge_->SendRelayHandoffOffer(ctx, transfer_.peer_id(), offer);
}

void HandoffSession::DrainChunkAcks(ChunkFeed* feed) {
  if (feed == nullptr) return;
  while (auto ack = feed->TryTake()) transfer_.MergeHave(ack->have_bitmap);
}

ClipVerdict HandoffSession::VerdictOf(std::string_view status) {
  if (status == "received") return ClipVerdict::kReceived;
  if (status == "discarded") return ClipVerdict::kDiscarded;
  return ClipVerdict::kOther;
}

ClipVerdict HandoffSession::CheckClip(ClipFeed* feed) {
  if (feed == nullptr || !feed->registered()) return ClipVerdict::kNone;
  auto status = feed->TryTake();
  return status ? VerdictOf(*status) : ClipVerdict::kNone;
}

bool DiscardingReason(std::string_view reason) {
  return reason == "policy" || reason == "discarded" || reason == "limit_exceeded" ||
         reason == "permission_denied";
}

peer::RelaySendOutcome Outcome(std::string_view state, std::string_view stage,
                               std::string_view route, bool upload_complete) {
  peer::RelaySendOutcome o;
  o.state = std::string(state);
  o.receipt_stage = std::string(stage);
  o.route = std::string(route);
  o.upload_complete = upload_complete;
  return o;
}

}  // namespace zuvi::engine::relay
