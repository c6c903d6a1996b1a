// The plugin contract of the peer transport: the interfaces a "peer_sessions" sync backend
// implements besides Plugin and SyncBackend (binding and state, pairing, clip dispatch, link
// inspection), the objects the engine hands it to call back (peer authority, peer receiver, one
// send source per outgoing clip), and the bridges an in-process transport may offer into the
// engine's relay transport and device records. The interfaces pass the RPC records unchanged; an
// external transport reaches the same operations through the protocol's methods, the relay
// bridges through sync_host.relay_* and backend.relay_* when its description carries them
// (plugin/rpc/messages_relay.h), and the device-information bridge through
// sync_host.local_device_info and sync_host.peer_device_info (plugin/rpc/messages_device_info.h).
//
// Thread safety: the engine may call Send for several peers at once and ApplyState, Connect and
// PairingAddress from other tasks meanwhile; the transport calls the authority, the receiver and
// the send sources from its own tasks; bridge callbacks may be called from any task. Each
// implementation guards its own state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/sync.h"
#include "plugin/plugin.h"
#include "plugin/rpc/messages_peer.h"
#include "plugin/rpc/messages_transfer.h"

namespace zuvi::plugin::rpc {

// ---- records of the bridges ----

struct DeviceInfo {
  std::string kind;  // "phone", "tablet", "computer" or "unknown"
  std::string os;    // "ios", "android", "linux", "macos", "windows" or "unknown"
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

struct RelayProfile {
  std::string relay_origin;
  std::string mailbox_id;
  std::string delivery_token;
  int64_t max_bytes = 0;
  uint64_t epoch = 0;
  bool original_images = false;
  bool original_images_v2 = false;
  std::string signature;
  friend bool operator==(const RelayProfile&, const RelayProfile&) = default;
};

struct RelayHandoffOffer {
  std::string transfer_id;
  std::vector<uint8_t> envelope_json;  // the sealed relay envelope
  std::string relay_uploaded_bitmap;
};

struct RelayHandoffAck {
  std::string transfer_id;
  bool accept = false;
  std::string reason;
  std::string have_bitmap;
  std::string want_p2p_bitmap;
};

struct RelayChunkAck {
  std::string transfer_id;
  int64_t index = 0;
  std::string status;
  std::string have_bitmap;
  int64_t bytes_received = 0;
};

// ---- objects the engine implements ----

class PeerAuthority {
 public:
  virtual ~PeerAuthority() = default;
  virtual base::Result<IdentityHelloResult> IdentityHello(const base::Context& ctx,
                                                          const rpc::IdentityHello& hello) = 0;
  virtual base::Result<IdentityProveResult> IdentityProve(const base::Context& ctx,
                                                          const rpc::IdentityProve& prove) = 0;
  virtual base::Result<PeerDecision> CheckPeer(const base::Context& ctx,
                                               const rpc::CheckPeer& check) = 0;
  virtual base::Status Introduce(const base::Context& ctx, const rpc::Introduce& intro) = 0;
  virtual base::Status PeerEvent(const base::Context& ctx, const rpc::PeerEvent& event) = 0;
};

// Offered by a peer authority that ends the sessions it authenticated when the transport's process
// ends.
class ProcessEndAware {
 public:
  virtual ~ProcessEndAware() = default;
  virtual void ProcessEnded() = 0;
};

// The parts of one admitted clip, handed out in index order.
class ReceiveParts {
 public:
  virtual ~ReceiveParts() = default;
  // The next part's index and its bytes; base::kErrEOF once every part was handed out; the
  // context's error when ctx ends first. The reader belongs to the caller.
  virtual base::Result<std::pair<int64_t, plugin::PartReader>> Next(const base::Context& ctx) = 0;
};

class PeerReceiver {
 public:
  virtual ~PeerReceiver() = default;
  // Admits ("accept" with a receive ID) or discards an incoming clip.
  virtual base::Result<ReceiveGrant> OpenReceive(const base::Context& ctx,
                                                 const rpc::ReceiveOpen& open) = 0;
  // Takes the parts of an admitted clip; the outcome is "committed" or "discarded". parts lives
  // for the duration of the call.
  virtual base::Result<std::string> Receive(const base::Context& ctx, std::string_view receive_id,
                                            ReceiveParts& parts) = 0;
};

// The content of one outgoing clip; valid only during the Send call it was given to.
class SendSource {
 public:
  virtual ~SendSource() = default;
  virtual base::Result<SendGrant> Authorize(const base::Context& ctx,
                                            const rpc::Authorize& authorize) = 0;
  virtual base::Result<plugin::PartReader> OpenPart(const base::Context& ctx,
                                                    std::string_view grant_id, int64_t index) = 0;
  virtual base::Status ReportProgress(const base::Context& ctx,
                                      const rpc::SendProgress& progress) = 0;
};

// ---- interfaces the peer transport implements ----

class PeerBackend {
 public:
  virtual ~PeerBackend() = default;
  virtual base::Status Bind(const base::Context& ctx, const rpc::Bind& bind) = 0;
  virtual base::Status ApplyState(const base::Context& ctx, const SyncState& state) = 0;
};

class PeerPairing {
 public:
  virtual ~PeerPairing() = default;
  virtual base::Result<ConnectResult> Connect(const base::Context& ctx,
                                              const rpc::Connect& connect) = 0;
  // purpose: "export" or "pairing_code".
  virtual base::Result<std::string> PairingAddress(const base::Context& ctx,
                                                   std::string_view purpose) = 0;
};

class PeerDispatcher {
 public:
  virtual ~PeerDispatcher() = default;
  // source is valid only during the call.
  virtual base::Result<SendResult> Send(const base::Context& ctx, const rpc::Send& send,
                                        SendSource& source) = 0;
};

class PeerAuthorityAware {
 public:
  virtual ~PeerAuthorityAware() = default;
  // authority outlives the plugin.
  virtual void SetPeerAuthority(PeerAuthority* authority) = 0;
};

class PeerReceiverAware {
 public:
  virtual ~PeerReceiverAware() = default;
  // receiver outlives the plugin.
  virtual void SetPeerReceiver(PeerReceiver* receiver) = 0;
};

class PeerLinkInspector {
 public:
  virtual ~PeerLinkInspector() = default;
  // The last known state of every peer link, by peer ID.
  virtual std::map<std::string, PeerLinkStatus> LinkSnapshots() = 0;
  // Measures the given links now.
  virtual base::Result<std::vector<PeerLinkStatus>> ProbePeers(
      const base::Context& ctx, const std::vector<std::string>& peer_ids) = 0;
};

class PeerLinkCallbackAware {
 public:
  virtual ~PeerLinkCallbackAware() = default;
  // changed is called with a peer ID whenever that peer's link state changed.
  virtual void SetLinkStatusChanged(std::function<void(std::string_view peer_id)> changed) = 0;
};

// ---- optional single-operation capabilities of a peer transport ----

// Whether the peer's device takes file parts over 2 GiB.
class PeerLargeFiles {
 public:
  virtual ~PeerLargeFiles() = default;
  virtual bool SupportsLargeFiles(std::string_view peer_id) = 0;
};

// Whether the peer's device takes original images: the first set (TIFF, JPEG) and the second
// (GIF, HEIC, HEIF, WebP).
class PeerOriginalImages {
 public:
  virtual ~PeerOriginalImages() = default;
  virtual bool SupportsOriginalImages(std::string_view peer_id) = 0;
  virtual bool SupportsOriginalImagesV2(std::string_view peer_id) = 0;
};

// Asked once when the engine binds an in-process transport.
class PeerRuntimeGenerations {
 public:
  virtual ~PeerRuntimeGenerations() = default;
  virtual bool SupportsPeerRuntimeGeneration() = 0;
};

class PeerSendSequences {
 public:
  virtual ~PeerSendSequences() = default;
  virtual bool SupportsSendSequence() = 0;
};

// A liveness check of the session a send is about to use, and the handler the transport calls
// when a peer answers one (peer ID, connection ID).
class PeerSendSessionCheck {
 public:
  virtual ~PeerSendSessionCheck() = default;
  virtual base::Status CheckSendSession(const base::Context& ctx, std::string_view peer_id,
                                        std::string_view connection_id) = 0;
  virtual void SetPeerPongHandler(
      std::function<void(std::string_view peer_id, std::string_view connection_id)> handler) = 0;
};

// ---- bridges into the engine (an external transport's carried by its process host) ----

using RelayProvide = std::function<std::pair<RelayProfile, bool>(std::string_view peer_id)>;
using RelayRecord = std::function<void(std::string_view peer_id, const RelayProfile& profile)>;

class PeerRelayBridge {
 public:
  virtual ~PeerRelayBridge() = default;
  virtual void SetRelayCallbacks(RelayProvide provide, RelayRecord receive) = 0;
  virtual void PushRelayProfiles() = 0;
  virtual void WakePeer(std::string_view peer_id) = 0;
};

class PeerRelayFleetBridge {
 public:
  virtual ~PeerRelayFleetBridge() = default;
  // preferred selects the relay origin preferred for the peer in the multi-origin fleet.
  virtual void SetRelayFleetCallbacks(
      std::function<std::pair<RelayProfile, bool>(std::string_view peer_id, bool preferred)>
          provide,
      std::function<void(std::string_view peer_id, const RelayProfile& profile, bool preferred)>
          receive) = 0;
};

// A waiter registered for acknowledgements of one transfer: its queue, a signal that it ended,
// the function that cancels it, and whether it was registered at all.
template <typename T>
struct AckWaiter {
  std::shared_ptr<base::Chan<T>> acks;
  std::shared_ptr<base::Event> done;
  std::function<void()> cancel;
  bool registered = false;
};

struct HandoffCaps {
  bool a = false;
  bool b = false;
  bool c = false;
  bool d = false;
};

class PeerRelayHandoffBridge {
 public:
  virtual ~PeerRelayHandoffBridge() = default;
  virtual void SetRelayHandoffCallbacks(
      std::function<RelayHandoffAck(std::string_view peer_id, const RelayHandoffOffer& offer)>
          on_offer,
      std::function<RelayChunkAck(std::string_view peer_id, std::string_view transfer_id,
                                  int64_t index, std::span<const uint8_t> bytes)>
          on_chunk,
      std::function<void(std::string_view peer_id, bool first, bool second)> on_peer_connected,
      std::function<void(std::string_view peer_id)> fourth) = 0;
  virtual base::Result<RelayHandoffAck> SendRelayHandoffOffer(const base::Context& ctx,
                                                              std::string_view peer_id,
                                                              const RelayHandoffOffer& offer) = 0;
  virtual base::Status SendRelayChunk(const base::Context& ctx, std::string_view peer_id,
                                      std::string_view transfer_id, int64_t index,
                                      std::span<const uint8_t> bytes) = 0;
  virtual bool SendRelayClipAck(std::string_view peer_id, std::string_view transfer_id,
                                std::string_view status) = 0;
  virtual AckWaiter<RelayChunkAck> RegisterRelayChunkAckWaiter(std::string_view peer_id,
                                                               std::string_view transfer_id) = 0;
  virtual AckWaiter<std::string> RegisterRelayClipAckWaiter(std::string_view peer_id,
                                                            std::string_view transfer_id) = 0;
  virtual HandoffCaps PeerHandoffCaps(std::string_view peer_id) = 0;
};

// A built-in transport that times each handed-over relay chunk; duration_ns is the chunk's
// transfer time, negative when unknown.
class PeerTimedRelayChunkReceiver {
 public:
  virtual ~PeerTimedRelayChunkReceiver() = default;
  virtual void SetTimedRelayHandoffChunkReceiver(
      std::function<RelayChunkAck(std::string_view peer_id, std::string_view transfer_id,
                                  int64_t index, std::span<const uint8_t> bytes,
                                  int64_t duration_ns)>
          on_chunk) = 0;
};

class PeerDeviceInfoBridge {
 public:
  virtual ~PeerDeviceInfoBridge() = default;
  virtual void SetDeviceInfoCallbacks(
      std::function<DeviceInfo()> local,
      std::function<void(std::string_view connection_id, std::string_view session_token,
                         const DeviceInfo& info)>
          report) = 0;
};

}  // namespace zuvi::plugin::rpc
