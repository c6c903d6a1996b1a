// The messages of the LAN-direct bridge a peer transport may carry for the engine: which session
// of a peer currently carries LAN-direct control messages (sync_host.lan_session, from the
// plugin whenever that changes), control messages received from a peer (sync_host.lan_control)
// and control messages the engine sends to one (backend.lan_control). The control message itself
// travels as its JSON text; the transport does not read it, the engine validates it.
//
// Thread safety: values and pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "plugin/rpc/codec.h"

namespace zuvi::plugin::rpc {

inline constexpr std::string_view kMethodLanSession = "sync_host.lan_session";
inline constexpr std::string_view kMethodLanReceived = "sync_host.lan_control";
inline constexpr std::string_view kMethodLanSend = "backend.lan_control";
inline constexpr size_t kMaxLanControlBytes = 16384;

// The peer's current LAN-direct session; session_id "" when it has none. sequence grows with
// every notice of one plugin process, so a late notice never replaces a newer one.
struct LanSession {
  std::string peer_id;
  std::string session_id;
  bool supported = false;
  U64 sequence;
};

// One control message on the session session_id (a connection ID) with peer_id.
struct LanControlMsg {
  std::string peer_id;
  std::string session_id;
  std::string control;  // the control message's JSON object, 2 to kMaxLanControlBytes bytes
};

base::Status Validate(const LanSession& s);
base::Status Validate(const LanControlMsg& m);

}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {
template <>
struct Fields<plugin::rpc::LanSession> {
  using R = plugin::rpc::LanSession;
  static constexpr auto kList =
      FieldList{Field("peer_id", &R::peer_id), Field("session_id", &R::session_id),
                Field("supported", &R::supported), Field("sequence", &R::sequence)};
};
template <>
struct Fields<plugin::rpc::LanControlMsg> {
  using R = plugin::rpc::LanControlMsg;
  static constexpr auto kList =
      FieldList{Field("peer_id", &R::peer_id), Field("session_id", &R::session_id),
                Field("control", &R::control)};
};
}  // namespace zuvi::base::json
