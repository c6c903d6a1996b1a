#include "engine/relay/handoff.h"

#include <mutex>

#include "engine/core/error.h"
#include "engine/relay/assembly.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/store/store.h"

namespace zuvi::engine::relay {

namespace rpc = plugin::rpc;

namespace {

rpc::RelayHandoffAck Refused(std::string transfer_id, std::string reason) {
  rpc::RelayHandoffAck ack;
  ack.transfer_id = std::move(transfer_id);
  ack.reason = std::move(reason);
  return ack;
}

}  // namespace

HandoffReceiver::HandoffReceiver(const CoordinatorEnv& env, Mailboxes& mailboxes,
                                 Receiver& receiver, RelayPeers& peers)
    : env_(env), mailboxes_(mailboxes), receiver_(receiver), peers_(peers) {}

std::shared_ptr<Mailbox> HandoffReceiver::MailboxForEnvelope(const relaycrypto::Envelope& env) {
  std::vector<std::shared_ptr<Mailbox>> all = mailboxes_.All();
  // With one mailbox admission alone checks the sender and the envelope.
  if (all.size() == 1) return all.front();
  auto sender = env_.gate->store().GetDevice(env.sender_id);
  if (!sender || sender->Trust != "trusted") return nullptr;
  const int64_t now = env_.gate->clock().Now();
  for (const auto& mb : all) {
    if (relaycrypto::VerifyEnvelope(mb->origin, env_.signer->DeviceID(), sender->PublicKey, env,
                                    now)) {
      return mb;
    }
  }
  return nullptr;
}

rpc::RelayHandoffAck HandoffReceiver::OnHandoffOffer(std::string_view peer_id,
                                                     const rpc::RelayHandoffOffer& offer) {
  if (env_.gate == nullptr) return Refused(offer.transfer_id, "unavailable");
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
  AdmissionAnswer answer = receiver_.AdmitOrGetAssembly(
      mb->ctx, *mb, true, AdmissionRequest{*env, relay_has, {}, "live"});
  if (answer.complete) {
    relaycrypto::Bitmap all = relaycrypto::NewBitmap(n);
    for (int64_t i = 0; i < n; ++i) relaycrypto::SetBit(all, i);
    if (std::optional<std::string> backend = peers_.AuthorizedPeerBackend(peer_id)) {
      peers_.SendClipAck(*backend, peer_id, env->transfer_id, "received");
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

rpc::RelayChunkAck HandoffReceiver::OnHandoffChunk(std::string_view peer_id,
                                                   std::string_view transfer_id, int64_t index,
                                                   std::span<const uint8_t> bytes,
                                                   int64_t duration_ns) {
  rpc::RelayChunkAck ack;
  ack.transfer_id = std::string(transfer_id);
  ack.index = index;
  if (env_.gate == nullptr) {
    ack.status = "rejected";
    return ack;
  }
  std::shared_ptr<Assembly> a = receiver_.Find(peer_id, transfer_id);
  if (!a) {
    switch (receiver_.AssemblyOutcome(peer_id, transfer_id)) {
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

void HandoffReceiver::OnPeerConnected(std::string_view peer_id, bool connected) {
  if (!connected || peer_id.empty()) return;
  std::lock_guard lock(mailboxes_.mu());
  auto it = peer_up_.find(std::string(peer_id));
  if (it == peer_up_.end()) return;
  for (const auto& s : it->second) s->Notify();
}

std::shared_ptr<Signal> HandoffReceiver::AddPeerUpWatcher(const std::string& peer_id) {
  auto signal = std::make_shared<Signal>();
  std::lock_guard lock(mailboxes_.mu());
  peer_up_[peer_id].insert(signal);
  return signal;
}

void HandoffReceiver::RemovePeerUpWatcher(const std::string& peer_id,
                                          const std::shared_ptr<Signal>& signal) {
  std::lock_guard lock(mailboxes_.mu());
  auto it = peer_up_.find(peer_id);
  if (it == peer_up_.end()) return;
  it->second.erase(signal);
  if (it->second.empty()) peer_up_.erase(it);
}

}  // namespace zuvi::engine::relay
