#include "plugin/rpc/messages_peer_features.h"

#include "plugin/rpc/message_rules.h"

namespace zuvi::plugin::rpc {

base::Status Validate(const PeerFeaturesMsg& m) {
  if (!ValidConn(m.peer_id) || m.sequence.value == 0 ||
      (m.original_images_v2 && !m.original_images)) {
    return base::Err(InvalidArgument());
  }
  return {};
}

}  // namespace zuvi::plugin::rpc
