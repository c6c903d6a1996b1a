// One connection between this device and a peer: the identity exchange the engine runs over it
// (hello, proof, decision; the engine alone decides who the peer is), then, once both sides
// allowed it, the session's frames: keep-alive, clips sent and clips received, each device's kind
// and OS, and the LAN-direct control messages and relay traffic (app/p2p/relay_link.h) carried
// between the two engines.
// Content is streamed part by part in data frames and never held whole.
//
// Thread safety: Run is the connection's one reading thread; Send may be called from any thread
// (one clip goes out at a time); Close, Ping and the accessors from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/p2p/framing.h"
#include "app/p2p/relay_link.h"
#include "app/p2p/tls_channel.h"
#include "app/p2p/wire.h"
#include "base/context.h"
#include "base/error.h"
#include "plugin/rpc/conn.h"
#include "plugin/rpc/messages_peer.h"
#include "plugin/rpc/messages_transfer.h"

namespace zuvi::p2p {

// Every hello of this device announces that it carries relay frames.
inline constexpr bool kAnnouncesRelay = true;

// What a device announced in its hello that it takes over the session.
struct PeerFeatures {
  bool large_files = false;
  bool original_images = false;
  bool original_images_v2 = false;
  friend bool operator==(const PeerFeatures&, const PeerFeatures&) = default;
};
// This build takes files over 2 GiB (a part streams up to 4 GiB) and original images of every
// version: the engine behind it keeps them.
inline constexpr PeerFeatures kOwnFeatures{true, true, true};

// What this device announces in its hello frame.
struct SelfInfo {
  std::string name;
  std::string address;
};

// How the identity exchange ended.
struct AuthResult {
  std::string peer_id;
  std::string local;   // this device's engine decision
  std::string remote;  // the peer's
  bool Allowed() const { return local == "allow" && remote == "allow"; }
};

// What an outgoing connection was dialled for: the engine's pairing attempt, or a reconnect to
// a peer of the sync state, which the engine proves this device's identity to only when that
// peer answers. Both are empty for an incoming connection.
struct DialPurpose {
  std::optional<std::string> attempt_id;
  std::optional<std::string> peer_id;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // host is the engine's side of the plugin connection; it outlives the session. A part to send
  // whose bytes stop coming from the engine for stall_ms is given up.
  Session(std::shared_ptr<plugin::rpc::Conn> host, std::unique_ptr<TlsChannel> channel,
          std::string connection_id, bool outgoing, DialPurpose purpose, int64_t stall_ms);
  ~Session();

  // Runs the identity exchange; a failure or a timeout after timeout_ms ends the connection.
  // On success the result says whether both sides allowed the session.
  base::Result<AuthResult> Authenticate(const base::Context& ctx, const SelfInfo& self,
                                        int64_t timeout_ms);
  // Reports the session connected to the engine; an engine refusal ends the connection.
  base::Status Activate(const base::Context& ctx);
  // Reads frames until the connection ends, then reports it disconnected (when it was
  // connected). on_end runs last.
  void Run(const std::function<void()>& on_end);

  // Sends one clip for the engine's backend.send request call_id.
  base::Result<plugin::rpc::SendResult> Send(const base::Context& ctx, uint64_t call_id,
                                             const plugin::rpc::Send& send);

  // Sends one LAN-direct control message (a JSON object) to the peer: unsupported when the peer
  // does not carry them.
  base::Status SendLan(std::string_view control);

  // Sends a keep-alive probe unless a write is under way; false once the connection failed.
  bool Ping();
  // Ends the connection; Run returns soon after. report false: the engine is not told (the
  // whole transport is going away, which the engine learns from the process's end).
  void Close(bool report = true);

  const std::string& connection_id() const { return connection_id_; }
  const std::string& peer_id() const { return peer_id_; }
  const std::string& token() const { return token_; }
  bool outgoing() const { return outgoing_; }
  // Whether the peer announced that it carries LAN-direct control messages.
  bool lan_direct() const { return lan_direct_.load(); }
  // Whether the peer announced that it carries relay frames.
  bool relay() const { return relay_.load(); }
  // What the peer announced it takes; all false before the handshake.
  PeerFeatures features() const {
    std::lock_guard<std::mutex> lock(features_mu_);
    return features_;
  }
  // This session's relay traffic; send on it only when relay() is true.
  RelayLink& relay_link() { return *relay_link_; }
  bool active() const { return active_.load(); }
  bool closed() const { return closed_.load(); }
  // Real-clock milliseconds of the last frame received.
  int64_t last_received_ms() const { return last_rx_.load(); }
  // Whether the reading side is handing received bytes to the engine (and so not reading).
  bool delivering() const { return delivering_.load(); }

 private:
  struct Incoming;
  struct Outgoing;

  base::Status WriteFrame(FrameType type, std::string_view payload);
  template <typename T>
  base::Status WriteMsg(FrameType type, const T& msg);
  base::Result<Frame> ReadExpected(FrameType type);

  base::Status OnClip(const Frame& f);
  base::Status OnData(const Frame& f);
  base::Status OnAbort(const Frame& f);
  base::Status OnAnswerOrResult(const Frame& f);
  void OnLan(const Frame& f);
  // Tells a peer of a wire version that has it what this device is, as the engine describes it.
  void ShareDeviceInfo();
  void OnDeviceInfo(const Frame& f);
  base::Status OpenNextParts();
  void EndIncoming(bool cancel);

  const int64_t stall_ms_;
  std::shared_ptr<plugin::rpc::Conn> host_;
  std::unique_ptr<TlsChannel> channel_;
  const std::string connection_id_;
  const bool outgoing_;
  const DialPurpose purpose_;
  std::string peer_id_;
  std::string token_;
  int64_t peer_wire_version_ = 0;  // from the peer's hello
  uint64_t next_seq_ = 1;

  std::mutex write_mu_;  // held around one frame
  std::mutex send_mu_;   // held around one outgoing clip
  std::atomic<bool> active_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> report_end_{true};
  std::atomic<int64_t> last_rx_{0};
  std::atomic<bool> delivering_{false};
  std::atomic<bool> lan_direct_{false};
  std::atomic<bool> relay_{false};
  mutable std::mutex features_mu_;
  PeerFeatures features_;
  std::unique_ptr<RelayLink> relay_link_;

  // The clip being received; touched by the reading thread only.
  std::shared_ptr<Incoming> incoming_;

  // The answer and result of the clip being sent.
  std::mutex out_mu_;
  std::condition_variable out_cv_;
  std::shared_ptr<Outgoing> outgoing_clip_;  // guarded by out_mu_
};

}  // namespace zuvi::p2p
