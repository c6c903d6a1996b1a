#include "plugin/rpc/messages_device_info.h"

#include "plugin/rpc/message_rules.h"

namespace zuvi::plugin::rpc {

base::Status Validate(const DeviceInfo& m) {
  if (!TextLen(m.kind, 0, kMaxDeviceWordBytes) || !TextLen(m.os, 0, kMaxDeviceWordBytes)) {
    return InvalidRecord();
  }
  return {};
}

base::Status Validate(const PeerDeviceInfoMsg& m) {
  if (!ValidConn(m.connection_id) || !HexToken(m.session_token)) return InvalidRecord();
  return Validate(DeviceInfo{m.kind, m.os});
}

}  // namespace zuvi::plugin::rpc
