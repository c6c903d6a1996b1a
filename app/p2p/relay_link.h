// The relay traffic of one session: what this device's engine sends to the peer's (profiles,
// handoff offers awaiting their answers, sealed chunks, final clip acknowledgements) and what the
// peer's engine sent, handed to this engine through the plugin protocol's sync_host.relay_*
// requests with this session's connection ID. The frames are carried, never read: the engines
// check profiles, envelopes and chunks themselves.
//
// Thread safety: OnFrame is called by the session's one reading thread; the sending methods and
// Close from any thread. One sealed chunk goes out at a time; other relay frames may pass
// between its frames.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/p2p/framing.h"
#include "app/p2p/relay_wire.h"
#include "base/context.h"
#include "base/error.h"
#include "plugin/rpc/conn.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::p2p {

inline bool IsRelayFrame(FrameType t) {
  return t >= FrameType::kRelayProfile && t <= FrameType::kRelayClipAck;
}

class RelayLink {
 public:
  // Writes one frame on the session; a failure closes the session.
  using Writer = std::function<base::Status(FrameType type, std::string_view payload)>;

  RelayLink(std::shared_ptr<plugin::rpc::Conn> host, std::string connection_id, Writer write);

  // The authenticated peer; set before any frame is read or sent.
  void SetPeer(std::string peer_id) { peer_id_ = std::move(peer_id); }

  // ---- this device's engine to the peer's ----
  base::Status SendProfile(const plugin::rpc::RelayProfile& profile, std::optional<bool> fleet);
  // Waits for the peer's answer until ctx ends or the session closes (unavailable).
  base::Result<plugin::rpc::RelayHandoffAck> Offer(const base::Context& ctx,
                                                   const plugin::rpc::RelayHandoffOffer& offer);
  base::Status SendChunk(std::string_view transfer_id, int64_t index,
                         std::span<const uint8_t> bytes);
  base::Status SendClipAck(std::string_view transfer_id, std::string_view status);

  // ---- the peer's frames ----
  // A malformed frame is a protocol error that ends the session.
  base::Status OnFrame(const Frame& f);

  // The session ended: offers still waiting fail.
  void Close();

 private:
  struct InChunk {
    RelayChunkFrame header;
    std::string bytes;
    std::chrono::steady_clock::time_point began;  // when its header arrived
  };

  base::Status OnProfile(const Frame& f);
  base::Status OnOffer(const Frame& f);
  base::Status OnOfferAnswer(const Frame& f);
  base::Status OnChunk(const Frame& f);
  base::Status OnData(const Frame& f);
  base::Status OnChunkAck(const Frame& f);
  base::Status OnClipAck(const Frame& f);
  // Hands the completed chunk to the engine and returns its acknowledgement to the peer.
  base::Status DeliverChunk();
  template <typename T>
  base::Status WriteMsg(FrameType type, const T& msg);

  const std::shared_ptr<plugin::rpc::Conn> host_;
  const std::string connection_id_;
  const Writer write_;
  std::string peer_id_;

  std::optional<InChunk> in_chunk_;  // the reading thread's only

  std::mutex chunk_mu_;  // held while one sealed chunk's frames go out

  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;                                               // guarded by mu_
  uint64_t next_offer_ = 1;                                           // guarded by mu_
  std::map<uint64_t, std::optional<RelayOfferAnswerFrame>> answers_;  // waiting; mu_
};

}  // namespace zuvi::p2p
