// The host side of an external peer transport: its binding and sync state (kept across restarts
// of the plugin process and replayed before plugin.start), pairing calls, the sync_host identity
// handlers, and clip transfer in both directions (backend.send with its nested grant, part and
// progress requests; sync_host.receive_open, sync_host.receive and sync_host.receive_part).
//
// Thread safety: every method may be called from any thread. Bind and the state bookkeeping share
// one lock; one ApplyState runs at a time (the apply gate); each handler runs on its own task and
// the lock is never held while calling the engine or the connection.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "plugin/rpc/conn.h"
#include "plugin/rpc/messages_peer.h"
#include "plugin/rpc/messages_transfer.h"
#include "plugin/rpc/peer_transport.h"
#include "plugin/rpc/router.h"

namespace zuvi::plugin::rpc {

struct PeerHostOptions {
  base::Clock* clock = nullptr;  // grant expiry; nullptr: the real clock
  // Whether next takes something away compared with previous (nullptr: no previous state). Empty:
  // every change is taken to take something away.
  std::function<bool(const SyncState* previous, const SyncState& next)> takes_away;
  // Ends the plugin process (the restart then replays the current state).
  std::function<void()> end_process;
};

class PeerHost {
 public:
  explicit PeerHost(PeerHostOptions options);
  ~PeerHost();
  PeerHost(const PeerHost&) = delete;
  PeerHost& operator=(const PeerHost&) = delete;

  // Registers the sync_host methods. This object must outlive the router's connection.
  void AddHandlers(Router& router);
  // Both outlive this object; nullptr when the engine gave none.
  void SetPeerAuthority(PeerAuthority* authority);
  void SetPeerReceiver(PeerReceiver* receiver);

  // conn is nullptr while no plugin process runs.
  base::Status Bind(const base::Context& ctx, Conn* conn, const rpc::Bind& bind,
                    int64_t timeout_ms);
  base::Status ApplyState(const base::Context& ctx, Conn* conn, const SyncState& state,
                          int64_t timeout_ms);
  // After plugin.init of a new process: the wanted bind, then the current state, again until
  // neither changed meanwhile. A failure means the new process must end.
  base::Status Replay(const base::Context& ctx, Conn& conn, int64_t start_limit_ms,
                      int64_t process_limit_ms);
  base::Result<ConnectResult> Connect(const base::Context& ctx, Conn* conn,
                                      const rpc::Connect& connect, int64_t timeout_ms);
  base::Result<std::string> PairingAddress(const base::Context& ctx, Conn* conn,
                                           std::string_view purpose, int64_t timeout_ms);
  // source is used only during the call.
  base::Result<SendResult> Send(const base::Context& ctx, Conn* conn, const rpc::Send& send,
                                SendSource& source, int64_t timeout_ms);

  // The plugin process ended: outstanding grants are forgotten and the authority is told.
  void ProcessEnded();

  // The state installed last, if any.
  std::optional<SyncState> Current() const;

  struct ActiveSend;
  struct Grant;
  struct ActiveReceive;

 private:
  class SourceUse;
  // Sends the state as backend.apply_state.
  base::Status SendState(const base::Context& ctx, Conn& conn, const SyncState& state,
                         int64_t timeout_ms);

  template <typename Req, typename Res>
  Reply Identity(const base::Context& ctx, const Call& call,
                 base::Result<Res> (PeerAuthority::*op)(const base::Context&, const Req&));
  template <typename Req>
  Reply Notice(const base::Context& ctx, const Call& call,
               base::Status (PeerAuthority::*op)(const base::Context&, const Req&));
  Reply HandleAuthorizeSend(const base::Context& ctx, const Call& call);
  Reply HandleOpenSendPart(const base::Context& ctx, const Call& call);
  Reply HandleSendProgress(const base::Context& ctx, const Call& call);
  Reply HandleReceiveOpen(const base::Context& ctx, const Call& call);
  Reply HandleReceive(const base::Context& ctx, const Call& call);
  Reply HandleReceivePart(const base::Context& ctx, const Call& call);
  // REQUIRES: mu_ held.
  void ForgetExpiredLocked(int64_t now);

  PeerHostOptions opts_;
  base::Clock* clock_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  PeerAuthority* authority_ = nullptr;                           // guarded by mu_
  PeerReceiver* receiver_ = nullptr;                             // guarded by mu_
  std::optional<rpc::Bind> bind_;                                // guarded by mu_
  std::optional<SyncState> current_;                             // guarded by mu_
  bool applying_ = false;                                        // the apply gate; guarded by mu_
  std::map<uint64_t, std::shared_ptr<ActiveSend>> sends_;        // by request ID; mu_
  std::map<std::string, std::shared_ptr<Grant>> grants_;         // by receive ID; mu_
  std::map<uint64_t, std::shared_ptr<ActiveReceive>> receives_;  // by request ID; mu_
};

}  // namespace zuvi::plugin::rpc
