// The host side of a peer transport's LAN-direct bridge: keeps the current LAN-direct session of
// every peer as the plugin reports it (sync_host.lan_session), hands the control messages a peer
// sent to the engine's handler (sync_host.lan_control) and sends the engine's own
// (backend.lan_control). A session stops being current when the plugin names another one (or
// none) for the peer, and when the plugin process ends; its done context ends then.
//
// Thread safety: every method may be called from any thread. mu_ guards the table and the handler
// and is never held while calling the handler or the connection.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "plugin/rpc/conn.h"
#include "plugin/rpc/lan_bridge.h"
#include "plugin/rpc/router.h"

namespace zuvi::plugin::rpc {

class LanHost {
 public:
  LanHost() = default;
  ~LanHost();
  LanHost(const LanHost&) = delete;
  LanHost& operator=(const LanHost&) = delete;

  // Registers the sync_host.lan_* methods. This object must outlive the router's connection.
  void AddHandlers(Router& router);

  std::pair<std::string, bool> Session(std::string_view peer_id);
  base::Context SessionDone(std::string_view peer_id, std::string_view session_id);
  // conn is nullptr while no plugin process runs: unavailable.
  base::Status Send(const base::Context& ctx, Conn* conn, std::string_view peer_id,
                    std::string_view session_id, std::string_view control, int64_t timeout_ms);
  // Returns once no call of the handler it replaces is still running.
  void SetHandler(PeerLanBridge::Handler handler);

  // The plugin process ended: every session ends with it.
  void ProcessEnded();

 private:
  struct Current {
    std::string session_id;
    bool supported = false;
    uint64_t sequence = 0;
    base::Context done = base::Context::Background();
    base::CancelFunc end;
  };

  Reply HandleSession(const Call& call);
  Reply HandleControl(const Call& call);

  std::mutex mu_;
  std::map<std::string, Current, std::less<>> peers_;  // by peer ID; guarded by mu_
  PeerLanBridge::Handler handler_;                     // guarded by mu_
  int calling_ = 0;                                    // handler calls running; guarded by mu_
  std::condition_variable idle_;                       // calling_ fell to 0
};

}  // namespace zuvi::plugin::rpc
