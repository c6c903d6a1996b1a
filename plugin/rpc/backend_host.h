// The host side of a sync backend run as an external plugin: backend.submit with its transfer
// table (the targets a transfer may register, the pending ones, at most 256 transfers), the
// handlers of backend.register, backend.report, backend.receive, backend.resolve_channel and
// backend.authorize_channel, and the calls backend.pair_channel and backend.leave_channel.
//
// Thread safety: every method may be called from any thread. The transfer table is guarded by an
// internal lock that is never held while calling the engine's SyncHost or Receiver or the
// connection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "plugin/plugin.h"
#include "plugin/rpc/conn.h"
#include "plugin/rpc/messages_backend.h"
#include "plugin/rpc/router.h"

namespace zuvi::plugin::rpc {

class BackendHost {
 public:
  BackendHost() = default;
  ~BackendHost();
  BackendHost(const BackendHost&) = delete;
  BackendHost& operator=(const BackendHost&) = delete;

  // Registers the plugin-to-host methods. This object must outlive the router's connection.
  void AddHandlers(Router& router);

  // The engine's receiver (it may also be a ChannelResolver and a ChannelAuthorizer); nullptr
  // when none was given. receiver outlives this object.
  void SetReceiver(plugin::Receiver* receiver);

  // Hands one transfer to the plugin; true when it queued the transfer. Targets it registered
  // but left pending when it answered not queued are reported "failed" (unavailable). host must
  // stay valid until every registered target reached a final state or FailAll ran.
  base::Result<bool> Submit(const base::Context& ctx, Conn& conn, const plugin::SyncView& view,
                            plugin::SyncHost& host, int64_t timeout_ms);
  base::Result<plugin::ChannelPairing> PairChannel(const base::Context& ctx, Conn& conn,
                                                   std::string_view code);
  base::Status LeaveChannel(const base::Context& ctx, Conn& conn, std::string_view channel_id,
                            int64_t timeout_ms);

  // Reports every pending target of every remaining transfer "failed" (unavailable) and forgets
  // them; the engine closes the plugin.
  void FailAll();

  size_t Transfers() const;

  struct Transfer;

 private:
  Reply HandleRegister(const Call& call);
  Reply HandleReport(const Call& call);
  Reply HandleReceive(const base::Context& ctx, const Call& call);
  Reply HandleResolve(const base::Context& ctx, const Call& call);
  Reply HandleAuthorize(const base::Context& ctx, const Call& call);

  void Forget(const std::string& id, const std::shared_ptr<Transfer>& t);

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Transfer>> transfers_;  // guarded by mu_
  plugin::Receiver* receiver_ = nullptr;                        // guarded by mu_
};

}  // namespace zuvi::plugin::rpc
