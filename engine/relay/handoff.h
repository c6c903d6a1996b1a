// The receiving side of relay transfers handed over a live peer session: an offer admits the
// transfer into an assembly or joins the running one and answers which chunks this device holds
// and wants over the session; a handed-over chunk is stored in its assembly; and the watchers
// that the sending side waits on are raised when a peer's session comes up.
//
// Thread safety: every method may be called from any thread (the peer-session backends' bridges
// call them) without the coordinator's lock; the watchers are guarded by that lock
// (Mailboxes::mu()), which is never held across a store or bridge call. The coordinator owns the
// handoff receiver, which keeps references to the coordinator's record, its mailboxes, its
// receiver and its peer backends for as long as it lives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "engine/relay/coordinator_env.h"
#include "engine/relay/mailboxes.h"
#include "engine/relay/receive.h"
#include "engine/relay/relay_peers.h"
#include "engine/relay/signal.h"
#include "internal/relaycrypto/envelope.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::engine::relay {

class HandoffReceiver {
 public:
  HandoffReceiver(const CoordinatorEnv& env, Mailboxes& mailboxes, Receiver& receiver,
                  RelayPeers& peers);

  plugin::rpc::RelayHandoffAck OnHandoffOffer(std::string_view peer_id,
                                              const plugin::rpc::RelayHandoffOffer& offer);
  // duration_ns: the chunk's transfer time, negative when unknown.
  plugin::rpc::RelayChunkAck OnHandoffChunk(std::string_view peer_id, std::string_view transfer_id,
                                            int64_t index, std::span<const uint8_t> bytes,
                                            int64_t duration_ns);
  // Raises the peer's watchers when its session came up.
  void OnPeerConnected(std::string_view peer_id, bool connected);
  // A new watcher of the peer's session, raised when it comes up.
  std::shared_ptr<Signal> AddPeerUpWatcher(const std::string& peer_id);
  void RemovePeerUpWatcher(const std::string& peer_id, const std::shared_ptr<Signal>& signal);

 private:
  // The running mailbox an offered envelope was addressed to (mailboxForEnvelope), or nullptr.
  std::shared_ptr<Mailbox> MailboxForEnvelope(const relaycrypto::Envelope& env);

  const CoordinatorEnv& env_;
  Mailboxes& mailboxes_;
  Receiver& receiver_;
  RelayPeers& peers_;
  // by peer device ID; guarded by mailboxes_.mu()
  std::map<std::string, std::set<std::shared_ptr<Signal>>> peer_up_;
};

}  // namespace zuvi::engine::relay
