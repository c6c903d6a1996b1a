// The receiving side of relay transfers handed over a live peer session: offers that admit or
// join the transfer's assembly, handed-over chunks, the final clip acknowledgement and the
// watchers that wait for a peer's session to come up.
#include <mutex>

#include "engine/core/error.h"
#include "engine/relay/assembly.h"
#include "engine/relay/coordinator.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/store/store.h"

namespace zuvi::engine::relay {

namespace {

rpc::RelayHandoffAck Refused(std::string transfer_id, std::string reason) {
  rpc::RelayHandoffAck ack;
  ack.transfer_id = std::move(transfer_id);
  ack.reason = std::move(reason);
  return ack;
}

}  // namespace

std::shared_ptr<Mailbox> Coordinator::MailboxForEnvelope(const relaycrypto::Envelope& env) {
  std::vector<std::shared_ptr<Mailbox>> all;
  {
    std::lock_guard lock(mu_);
    for (const auto& [origin, mb] : mailboxes_) all.push_back(mb);
  }
  // With one mailbox admission alone checks the sender and the envelope.
  if (all.size() == 1) return all.front();
  auto sender = gate_->store().GetDevice(env.sender_id);
  if (!sender || sender->Trust != "trusted") return nullptr;
  const int64_t now = gate_->clock().Now();
  for (const auto& mb : all) {
    if (relaycrypto::VerifyEnvelope(mb->origin, signer_->DeviceID(), sender->PublicKey, env, now)) {
      return mb;
    }
  }
  return nullptr;
}

rpc::RelayHandoffAck Coordinator::OnHandoffOffer(std::string_view peer_id,
                                                 const rpc::RelayHandoffOffer& offer) {
  if (gate_ == nullptr) return Refused(offer.transfer_id, "unavailable");
  const std::string_view json(reinterpret_cast<const char*>(offer.envelope_json.data()),
                              offer.envelope_json.size());
  auto env = relaycrypto::DecodeEnvelope(json);
  if (!env || env->transfer_id != offer.transfer_id || env->sender_id != peer_id) {
    return Refused(offer.transfer_id, "invalid_argument");
  }
  std::shared_ptr<Mailbox> mb = MailboxForEnvelope(*env);
  if (!mb) return Refused(env->transfer_id, "unavailable");
  const int64_t n = env->total_chunks;
  auto uploaded = relaycrypto::DecodeBitmap(offer.relay_uploaded_bitmap, n);
  relaycrypto::Bitmap relay_has = uploaded ? std::move(*uploaded) : relaycrypto::NewBitmap(n);
  AdmissionAnswer answer =
      AdmitOrGetAssembly(mb->ctx, *mb, true, AdmissionRequest{*env, relay_has, {}, "live"});
  if (answer.complete) {
    relaycrypto::Bitmap all = relaycrypto::NewBitmap(n);
    for (int64_t i = 0; i < n; ++i) relaycrypto::SetBit(all, i);
    if (std::optional<std::string> backend = AuthorizedPeerBackend(peer_id)) {
      SendClipAck(*backend, peer_id, env->transfer_id, "received");
    }
    rpc::RelayHandoffAck ack;
    ack.transfer_id = env->transfer_id;
    ack.accept = true;
    ack.have_bitmap = relaycrypto::EncodeBitmap(all);
    ack.want_p2p_bitmap = relaycrypto::EncodeBitmap(relaycrypto::NewBitmap(n));
    return ack;
  }
  if (!answer.assembly) {
    return Refused(env->transfer_id, answer.reason.empty() ? "policy" : answer.reason);
  }
  Assembly& a = *answer.assembly;
  rpc::RelayHandoffAck ack;
  ack.transfer_id = env->transfer_id;
  {
    std::lock_guard lock(a.mu);
    if (a.Discarded()) return Refused(env->transfer_id, "discarded");
    a.p2p_used = true;
    relaycrypto::Bitmap want = relaycrypto::NewBitmap(n);
    for (int64_t i = 0; i < n; ++i) {
      if (!relaycrypto::HasBit(a.have, i) && !relaycrypto::HasBit(relay_has, i)) {
        relaycrypto::SetBit(want, i);
      }
    }
    ack.have_bitmap = relaycrypto::EncodeBitmap(a.have);
    ack.want_p2p_bitmap = relaycrypto::EncodeBitmap(want);
  }
  a.chunk_wake.Notify();
  ack.accept = true;
  return ack;
}

rpc::RelayChunkAck Coordinator::OnHandoffChunk(std::string_view peer_id,
                                               std::string_view transfer_id, int64_t index,
                                               std::span<const uint8_t> bytes,
                                               int64_t duration_ns) {
  rpc::RelayChunkAck ack;
  ack.transfer_id = std::string(transfer_id);
  ack.index = index;
  if (gate_ == nullptr) {
    ack.status = "rejected";
    return ack;
  }
  std::shared_ptr<Assembly> a;
  {
    std::lock_guard lock(mu_);
    auto it = assemblies_.find(std::string(peer_id) + ":" + std::string(transfer_id));
    if (it != assemblies_.end()) a = it->second;
  }
  if (!a) {
    switch (AssemblyOutcome(peer_id, transfer_id)) {
      case AssemblyResult::kReceived:
      case AssemblyResult::kCommitted:
        ack.status = "completed";
        break;
      case AssemblyResult::kDiscarded:
        ack.status = "discarded";
        break;
      default:
        ack.status = "rejected";
    }
    return ack;
  }
  if (a->Discarded()) {
    ack.status = "discarded";
    return ack;
  }
  auto written = a->WriteChunkCopy(index, bytes, true, duration_ns);
  if (!written) {
    ack.status = IsShared(written.error(), ErrReceiveDiscarded()) ? "discarded" : "rejected";
    return ack;
  }
  ack.status = written->stored ? "recorded" : (written->all ? "completed" : "duplicate");
  ack.have_bitmap = relaycrypto::EncodeBitmap(written->have);
  return ack;
}

void Coordinator::OnPeerConnected(std::string_view peer_id, bool connected) {
  if (!connected || peer_id.empty()) return;
  std::lock_guard lock(mu_);
  auto it = peer_up_.find(std::string(peer_id));
  if (it == peer_up_.end()) return;
  for (const auto& s : it->second) s->Notify();
}

std::pair<std::shared_ptr<Signal>, std::function<void()>> Coordinator::WatchPeerUp(
    std::string_view peer_id) {
  auto signal = std::make_shared<Signal>();
  const std::string peer(peer_id);
  {
    std::lock_guard lock(mu_);
    peer_up_[peer].insert(signal);
  }
  std::weak_ptr<Coordinator> weak = weak_from_this();
  return {signal, [weak, peer, signal] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->mu_);
            auto it = self->peer_up_.find(peer);
            if (it == self->peer_up_.end()) return;
            it->second.erase(signal);
            if (it->second.empty()) self->peer_up_.erase(it);
          }};
}

void Coordinator::SendClipAck(std::string_view backend_id, std::string_view peer_id,
                              std::string_view transfer_id, std::string_view status) {
  for (const auto& [id, plugin] : PeerPlugins()) {
    if (!backend_id.empty() && id != backend_id) continue;
    if (auto* bridge = dynamic_cast<rpc::PeerRelayHandoffBridge*>(plugin.get())) {
      (void)bridge->SendRelayClipAck(peer_id, transfer_id, status);
      return;
    }
  }
}

}  // namespace zuvi::engine::relay
