// Validators of the LAN-direct bridge messages.

#include "plugin/rpc/messages_lan.h"

#include "plugin/rpc/message_rules.h"

namespace zuvi::plugin::rpc {

base::Status Validate(const LanSession& s) {
  if (!ValidConn(s.peer_id) || s.sequence.value == 0) return base::Err(InvalidArgument());
  if (s.session_id.empty() ? s.supported : !ValidConn(s.session_id)) {
    return base::Err(InvalidArgument());
  }
  return {};
}

base::Status Validate(const LanControlMsg& m) {
  if (!ValidConn(m.peer_id) || !ValidConn(m.session_id) ||
      !TextLen(m.control, 2, kMaxLanControlBytes) || m.control.front() != '{' ||
      m.control.back() != '}') {
    return base::Err(InvalidArgument());
  }
  return {};
}

}  // namespace zuvi::plugin::rpc
