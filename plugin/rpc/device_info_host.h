// The host side of a peer transport's device information: answers the plugin's question for this
// device's kind and OS and hands its reports of a peer's to the engine, with the connection ID and
// session token the plugin named; the engine decides whether that session may still speak for the
// peer. Until the engine installs its callbacks both methods answer unsupported.
//
// Thread safety: every method may be called from any thread; mu_ guards the callbacks and is never
// held while calling one.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>

#include "plugin/rpc/conn.h"
#include "plugin/rpc/messages_device_info.h"
#include "plugin/rpc/peer_transport.h"
#include "plugin/rpc/router.h"

namespace zuvi::plugin::rpc {

class DeviceInfoHost {
 public:
  using Local = std::function<DeviceInfo()>;
  using Report = std::function<void(std::string_view connection_id,
                                    std::string_view session_token, const DeviceInfo& info)>;

  // Registers sync_host.local_device_info and sync_host.peer_device_info. This object must
  // outlive the router's connection.
  void AddHandlers(Router& router);

  void SetCallbacks(Local local, Report report);

 private:
  Reply HandleLocal();
  Reply HandleReport(const Call& call);

  std::mutex mu_;
  Local local_;    // guarded by mu_
  Report report_;  // guarded by mu_
};

}  // namespace zuvi::plugin::rpc
