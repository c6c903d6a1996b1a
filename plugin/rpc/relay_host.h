// The host side of a peer transport's relay bridges: the engine's profile, fleet and handoff
// callbacks served to the plugin (sync_host.relay_*), and the engine's own calls carried to it
// (backend.relay_*). It keeps the session that currently carries relay traffic with each peer, as
// the plugin reports it, with that session's four handoff flags; acknowledgement waiters belong to
// the session current when they were registered, receive only what arrives on it, and see their
// session end when the plugin names another one (or none) for the peer or the process ends.
//
// Thread safety: every method may be called from any thread. mu_ guards the tables and the
// callbacks and is never held while calling a callback or the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "plugin/rpc/conn.h"
#include "plugin/rpc/messages_relay.h"
#include "plugin/rpc/peer_transport.h"
#include "plugin/rpc/router.h"

namespace zuvi::plugin::rpc {

class RelayHost {
 public:
  using FleetProvide =
      std::function<std::pair<RelayProfile, bool>(std::string_view peer_id, bool preferred)>;
  using FleetRecord =
      std::function<void(std::string_view peer_id, const RelayProfile& profile, bool preferred)>;
  using OnOffer =
      std::function<RelayHandoffAck(std::string_view peer_id, const RelayHandoffOffer& offer)>;
  using OnChunk =
      std::function<RelayChunkAck(std::string_view peer_id, std::string_view transfer_id,
                                  int64_t index, std::span<const uint8_t> bytes)>;
  using OnConnected = std::function<void(std::string_view peer_id, bool connected, bool second)>;
  using OnTimedChunk = std::function<RelayChunkAck(
      std::string_view peer_id, std::string_view transfer_id, int64_t index,
      std::span<const uint8_t> bytes, int64_t duration_ns)>;

  // Acknowledgements a waiter's queue holds before newer ones are dropped; the senders drain it
  // without blocking and each chunk acknowledgement repeats the whole bitmap held.
  static constexpr size_t kWaiterQueue = 256;

  RelayHost() = default;
  ~RelayHost();
  RelayHost(const RelayHost&) = delete;
  RelayHost& operator=(const RelayHost&) = delete;

  // Registers the sync_host.relay_* methods. This object must outlive the router's connection.
  void AddHandlers(Router& router);

  void SetCallbacks(RelayProvide provide, RelayRecord record);
  void SetFleetCallbacks(FleetProvide provide, FleetRecord record);
  void SetHandoffCallbacks(OnOffer on_offer, OnChunk on_chunk, OnConnected on_connected);
  // Once set, chunks go to on_chunk with the duration the plugin measured (-1 when it gave none)
  // instead of the handoff callbacks' chunk function.
  void SetTimedChunkReceiver(OnTimedChunk on_chunk);

  // conn is nullptr while no plugin process runs: the call does nothing, or fails unavailable.
  void Push(Conn* conn, int64_t timeout_ms);
  void Wake(Conn* conn, std::string_view peer_id, int64_t timeout_ms);
  // Over the peer's current session; unavailable when it has none. ctx bounds the call.
  base::Result<RelayHandoffAck> SendOffer(const base::Context& ctx, Conn* conn,
                                          std::string_view peer_id, const RelayHandoffOffer& offer);
  base::Status SendChunk(const base::Context& ctx, Conn* conn, std::string_view peer_id,
                         std::string_view transfer_id, int64_t index,
                         std::span<const uint8_t> bytes);
  bool SendClipAck(Conn* conn, std::string_view peer_id, std::string_view transfer_id,
                   std::string_view status, int64_t timeout_ms);

  // Not registered when the peer has no relay session now. A chunk waiter registered right
  // after a clip waiter of the same session shares its session-end signal.
  AckWaiter<RelayChunkAck> RegisterChunkWaiter(std::string_view peer_id,
                                               std::string_view transfer_id);
  AckWaiter<std::string> RegisterClipWaiter(std::string_view peer_id, std::string_view transfer_id);
  // The current session's flags; all false without one.
  HandoffCaps Caps(std::string_view peer_id);
  // The peer's current relay session ID, "" without one.
  std::string Session(std::string_view peer_id);

  // The plugin process ended: every session ends with it.
  void ProcessEnded();

 private:
  struct Current {
    std::string session_id;
    RelayFlags flags;
    uint64_t sequence = 0;
    std::shared_ptr<base::Event> done;
  };
  template <typename T>
  struct Waiter {
    std::string session_id;
    std::shared_ptr<base::Chan<T>> acks;
  };
  template <typename T>
  using Waiters = std::map<std::pair<std::string, std::string>, Waiter<T>, std::less<>>;

  template <typename T>
  AckWaiter<T> Register(Waiters<T>& waiters, std::string_view peer_id,
                        std::string_view transfer_id);
  template <typename T>
  void Deliver(Waiters<T>& waiters, const std::string& peer_id, const std::string& session_id,
               const std::string& transfer_id, T value);
  // REQUIRES: mu_ held. The peer's current session ID, "" without one.
  std::string SessionLocked(std::string_view peer_id) const;

  Reply HandleSession(const Call& call);
  Reply HandleProvide(const Call& call);
  Reply HandleProfile(const Call& call);
  Reply HandleOffered(const Call& call);
  Reply HandleChunk(const base::Context& ctx, const Call& call);
  Reply HandleChunkAck(const Call& call);
  Reply HandleClipAck(const Call& call);

  std::mutex mu_;
  std::map<std::string, Current, std::less<>> peers_;  // by peer ID; guarded by mu_
  Waiters<RelayChunkAck> chunk_waiters_;               // by (peer, transfer); guarded by mu_
  Waiters<std::string> clip_waiters_;                  // by (peer, transfer); guarded by mu_
  RelayProvide provide_;                               // the callbacks; guarded by mu_
  RelayRecord record_;
  FleetProvide fleet_provide_;
  FleetRecord fleet_record_;
  OnOffer on_offer_;
  OnChunk on_chunk_;
  OnConnected on_connected_;
  OnTimedChunk on_timed_chunk_;
};

}  // namespace zuvi::plugin::rpc
