// The engine's stand-in for one external plugin process: lifecycle, supervision and the host side
// of every capability, over the RPC hosts of plugin/rpc.
//
// States: created (no process yet, also after a failed Init), running (a current process answered
// plugin.init), restarting (the process ended; a restart is pending or under way), unavailable
// (the crash budget is spent, or a manual restart failed), closed. Only running has a current
// process, so every capability call made in another state fails at once with `unavailable`.
//
// Every exit of the current process counts as a crash. Crashes within RestartWindow are counted;
// while at most MaxRestarts remain, the process is restarted after Backoff[crashes - 1] (capped at
// the last entry) with plugin.init, the peer transport's binding and state replayed, and
// plugin.start. One more crash makes the proxy unavailable until Restart. With
// Options::restart_failed_start, a first plugin.start that fails counts as such a crash.
//
// Targets of a sync-backend transfer still pending when the process ends get a final "failed"
// report carrying `unavailable`, so the operations they belong to complete.
//
// Locks: mu_ guards the lifecycle fields and is held only briefly, except that a launch holds it
// across plugin.start and the installation of the new process. No handler of a plugin request
// takes mu_ (the RPC hosts keep their own locks), so a plugin that calls back while it starts
// cannot deadlock its own start.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "internal/pluginproc/options.h"
#include "internal/pluginproc/session.h"
#include "plugin/plugin.h"
#include "plugin/rpc/backend_host.h"
#include "plugin/rpc/capability_host.h"
#include "plugin/rpc/device_info_host.h"
#include "plugin/rpc/lan_host.h"
#include "plugin/rpc/peer_features_host.h"
#include "plugin/rpc/peer_host.h"
#include "plugin/rpc/relay_host.h"
#include "plugin/rpc/router.h"

namespace zuvi::pluginproc {

enum class State { kCreated, kRunning, kRestarting, kUnavailable, kClosed };

// What the engine needs to build an identical proxy again.
struct Replacement {
  Spec spec;
  Options options;
  plugin::Config config;
};

// Whether next takes away something that previous allowed (a peer, an address, a trust
// revision, a switch, a limit, the network generation), so that a refusal of next must not leave
// the plugin with previous.
bool Revokes(const plugin::rpc::SyncState& previous, const plugin::rpc::SyncState& next);

// The time limit of backend.apply_state for an encoded state of the given size: the short-call
// limit (never below 200 ms), plus time to move and read the snapshot at no less than 2 MB/s.
int64_t ApplyStateLimitMs(int64_t process_timeout_ms, uint64_t encoded_bytes);

class Proxy {
 public:
  Proxy(Spec spec, Options options);
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  // ---- base set ----
  base::Status Init(const base::Context& ctx, plugin::Host& host, const plugin::Config& config);
  base::Status Start(const base::Context& ctx);
  base::Status Close(const base::Context& ctx);  // always succeeds
  const plugin::Spec& ExpectedSpec() const { return spec_.expected; }
  int ProcessPID() const;
  Replacement ReplacementSource() const;
  base::Status Restart(const base::Context& ctx);
  std::string RuntimeStatus() const;
  bool Unavailable() const;
  State state() const;

  // ---- processor, action, observer, enricher ----
  base::Status Process(const base::Context& ctx, plugin::ProcessContext& pc);
  base::Status Run(const base::Context& ctx, plugin::ActionContext& ac);
  base::Status OnEvent(const base::Context& ctx, const plugin::Event& event);
  base::Status Enrich(const base::Context& ctx, plugin::EnrichContext& ec);

  // ---- sync backend ----
  base::Result<bool> Submit(const base::Context& ctx, const plugin::SyncView& view,
                            plugin::SyncHost& host);
  void SetReceiver(plugin::Receiver* receiver);
  base::Result<plugin::ChannelPairing> PairChannel(const base::Context& ctx, std::string_view code);
  base::Status LeaveChannel(const base::Context& ctx, std::string_view channel_id);

  // ---- peer transport ----
  base::Status Bind(const base::Context& ctx, const plugin::rpc::Bind& bind);
  base::Status ApplyState(const base::Context& ctx, const plugin::rpc::SyncState& state);
  base::Result<plugin::rpc::ConnectResult> Connect(const base::Context& ctx,
                                                   const plugin::rpc::Connect& connect);
  base::Result<std::string> PairingAddress(const base::Context& ctx, std::string_view purpose);
  base::Result<plugin::rpc::SendResult> Send(const base::Context& ctx,
                                             const plugin::rpc::Send& send,
                                             plugin::rpc::SendSource& source);
  void SetPeerAuthority(plugin::rpc::PeerAuthority* authority);
  void SetPeerReceiver(plugin::rpc::PeerReceiver* receiver);

  // ---- LAN-direct bridge of the peer transport ----
  std::pair<std::string, bool> LanSession(std::string_view peer_id);
  base::Context LanSessionDone(std::string_view peer_id, std::string_view session_id);
  base::Status SendLanControl(const base::Context& ctx, std::string_view peer_id,
                              std::string_view session_id, std::string_view control);
  void SetLanHandler(plugin::rpc::PeerLanBridge::Handler handler);

  // What each paired device's current session announced it takes (files over 2 GiB, original
  // images), as the peer transport reports it.
  plugin::rpc::PeerFeaturesHost& peer_features() { return features_; }
  // This device's kind and OS for the plugin to tell its peers, and the engine's recorder of what
  // the peer of one of its sessions told about itself.
  plugin::rpc::DeviceInfoHost& device_info() { return device_info_; }

  // ---- relay bridges of the peer transport (when its description sets relay_bridges) ----
  void SetRelayCallbacks(plugin::rpc::RelayProvide provide, plugin::rpc::RelayRecord record);
  void SetRelayFleetCallbacks(plugin::rpc::RelayHost::FleetProvide provide,
                              plugin::rpc::RelayHost::FleetRecord record);
  void PushRelayProfiles();
  void WakePeer(std::string_view peer_id);
  void SetRelayHandoffCallbacks(plugin::rpc::RelayHost::OnOffer on_offer,
                                plugin::rpc::RelayHost::OnChunk on_chunk,
                                plugin::rpc::RelayHost::OnConnected on_connected);
  base::Result<plugin::rpc::RelayHandoffAck> SendRelayHandoffOffer(
      const base::Context& ctx, std::string_view peer_id,
      const plugin::rpc::RelayHandoffOffer& offer);
  base::Status SendRelayChunk(const base::Context& ctx, std::string_view peer_id,
                              std::string_view transfer_id, int64_t index,
                              std::span<const uint8_t> bytes);
  bool SendRelayClipAck(std::string_view peer_id, std::string_view transfer_id,
                        std::string_view status);
  plugin::rpc::AckWaiter<plugin::rpc::RelayChunkAck> RegisterRelayChunkAckWaiter(
      std::string_view peer_id, std::string_view transfer_id);
  plugin::rpc::AckWaiter<std::string> RegisterRelayClipAckWaiter(std::string_view peer_id,
                                                                 std::string_view transfer_id);
  plugin::rpc::HandoffCaps PeerHandoffCaps(std::string_view peer_id);
  void SetTimedRelayHandoffChunkReceiver(plugin::rpc::RelayHost::OnTimedChunk on_chunk);

 private:
  std::shared_ptr<plugin::rpc::Conn> Current() const;
  std::shared_ptr<Session> CurrentSession() const;
  // Spawns a process and sends plugin.init.
  base::Result<std::shared_ptr<Session>> SpawnInit(const base::Context& ctx);
  // Spawn, init, replay, plugin.start; returns with lock holding mu_ either way.
  base::Result<std::shared_ptr<Session>> LaunchLocked(const base::Context& ctx,
                                                      std::unique_lock<std::mutex>& lock);
  // REQUIRES: mu_ held. Makes s current, or counts its exit when it already ended.
  void InstallLocked(std::shared_ptr<Session> s);
  // REQUIRES: mu_ held. Counts one crash; schedules a restart or becomes unavailable.
  void FailLocked();
  void RestartTask(const std::shared_ptr<base::Event>& due,
                   const std::shared_ptr<base::Timer>& timer);
  void OnExit(const std::shared_ptr<Session>& s);
  void Track(std::shared_ptr<Session> s);
  void Spawned(std::thread t);

  const Spec spec_;
  const Options opts_;
  base::Clock* clock_;
  plugin::rpc::CapabilityHost caps_;
  plugin::rpc::BackendHost backend_;
  plugin::rpc::PeerHost peer_;
  plugin::rpc::LanHost lan_;
  plugin::rpc::PeerFeaturesHost features_;
  plugin::rpc::DeviceInfoHost device_info_;
  plugin::rpc::RelayHost relay_;
  plugin::rpc::Router router_;
  base::Context stop_ctx_ =
      base::Context::Background();  // cancelled by Close: ends a back-off and a restart launch
  base::CancelFunc stop_;
  base::WaitGroup wg_;  // restart tasks and manual restarts in progress

  mutable std::mutex mu_;
  State state_ = State::kCreated;  // guarded by mu_
  std::shared_ptr<Session> sess_;  // guarded by mu_
  std::deque<int64_t> crashes_;    // guarded by mu_
  plugin::Config cfg_;             // guarded by mu_
  uint64_t want_changes_ = 0;      // binding or state stored without a process; mu_

  std::mutex threads_mu_;
  std::vector<std::thread> threads_;                // restart tasks; threads_mu_
  std::vector<std::shared_ptr<Session>> sessions_;  // every session launched; threads_mu_
};

}  // namespace zuvi::pluginproc
