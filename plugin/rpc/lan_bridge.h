// The LAN-direct bridge a peer transport may offer: the peer's current session for LAN-direct
// control messages, a context that ends with that session, sending one control message (its JSON
// text) over it, and the handler of the control messages a peer sends. The engine validates every
// message; the transport only carries them. The process host offers it for an external transport
// and carries it over the protocol (plugin/rpc/messages_lan.h).
//
// Thread safety: every method may be called from any thread; the handler may be called from any
// task of the transport.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::plugin::rpc {

class PeerLanBridge {
 public:
  using Handler = std::function<void(const std::string& peer_id, const std::string& session_id,
                                     const std::string& control)>;
  virtual ~PeerLanBridge() = default;
  // (session ID, supported); ("", false) when the peer has no session.
  virtual std::pair<std::string, bool> LanSession(std::string_view peer_id) = 0;
  // Ends when that session ends or stops being the peer's current one; already ended when it
  // is not the current one now.
  virtual base::Context LanSessionDone(std::string_view peer_id, std::string_view session_id) = 0;
  virtual base::Status SendLanControl(const base::Context& ctx, std::string_view peer_id,
                                      std::string_view session_id, std::string_view control) = 0;
  virtual void SetLanHandler(Handler handler) = 0;
};

}  // namespace zuvi::plugin::rpc
