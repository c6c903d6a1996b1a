#include "internal/syncdiag/syncdiag.h"

#include <algorithm>
#include <initializer_list>

namespace zuvi::syncdiag {

namespace {

using List = std::initializer_list<std::string_view>;

bool In(std::string_view v, List list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

bool Way(std::string_view v) { return In(v, {"incoming", "outgoing"}); }
bool TransferResult(std::string_view v) { return In(v, {"succeeded", "failed", "cancelled"}); }
bool KnownPath(std::string_view v) { return In(v, {"direct", "derp", "peer_relay"}); }

bool ValidConnection(const Record& r) {
  bool pair = (r.phase == "network_start" && r.direction == "none") ||
              (r.phase == "dial" && r.direction == "outgoing") ||
              (r.phase == "identity_handshake" && Way(r.direction));
  if (!pair) return false;
  bool result = TransferResult(r.result) ||
                (r.phase == "identity_handshake" && In(r.result, {"pending", "rejected"}));
  return result && Reason(r.reason);
}

}  // namespace

bool Reason(std::string_view v) {
  return In(v, {"timeout", "unknown", "revocation", "suspension", "io_failure", "local_stop",
                "unavailable", "cancellation", "remote_close", "invalid_address",
                "identity_mismatch", "protocol_mismatch", "state_replacement",
                "permission_rejection", "unusable_credentials"});
}

bool ExpectedReason(std::string_view v) {
  return In(v, {"local_stop", "suspension", "revocation", "state_replacement"});
}

bool LinkPath(std::string_view v) { return KnownPath(v) || v == "unknown"; }

bool ContentKind(std::string_view v) {
  return In(v, {"text", "image", "files", "mixed", "unknown"});
}

bool Valid(const Record& r) {
  if (r.epoch == 0 || r.duration_nanos < 0 || r.bytes < 0 || r.declared < 0) return false;
  if (r.kind == "path") return Way(r.direction) && LinkPath(r.path);
  if (In(r.kind, {"pending", "upgrade", "exposure"})) return true;
  if (r.kind == "session") return Reason(r.reason) && r.expected == ExpectedReason(r.reason);
  if (r.kind == "recovery") return In(r.result, {"recovered", "abandoned", "interrupted"});
  if (r.kind == "transfer") {
    return Way(r.direction) && TransferResult(r.result) && LinkPath(r.path);
  }
  if (r.kind == "connection") return ValidConnection(r);
  if (r.kind == "transition") return KnownPath(r.from) && KnownPath(r.to) && r.from != r.to;
  if (r.kind == "transfer_size") return Way(r.direction) && ContentKind(r.content_kind);
  return false;
}

bool Record::ValidTransferLog() const {
  if (duration_nanos < 0 || write_slot_wait_nanos < 0 || body_duration_nanos < 0 ||
      ack_wait_nanos < 0 || declared < 0 || bytes < 0) {
    return false;
  }
  if (!Way(direction) || !ContentKind(content_kind) || !LinkPath(path) ||
      !TransferResult(result)) {
    return false;
  }
  if (!reason.empty() && !Reason(reason)) return false;
  if (receipt_stage.empty()) return true;
  return direction == "outgoing" &&
         In(receipt_stage, {"local_written", "remote_received", "remote_discarded"});
}

bool Record::ValidConnectionLog() const {
  if (duration_nanos < 0 || !Reason(reason)) return false;
  if (!In(direction, {"incoming", "outgoing", "none"})) return false;
  if (!path.empty() && (phase != "manual_check" || result != "succeeded" || !LinkPath(path))) {
    return false;
  }
  if (In(phase, {"probe_ping_send", "probe_pong_send"})) {
    if (direction != "outgoing") return false;
  } else if (In(phase, {"probe_pong_wait", "probe_ping_receive", "probe_pong_receive"})) {
    if (direction != "incoming") return false;
  } else if (!In(phase, {"dial", "session_end", "listener_end", "manual_check", "network_start",
                         "listener_start", "network_changed", "session_publish",
                         "identity_handshake"})) {
    return false;
  }
  return In(result, {"closed", "failed", "pending", "started", "rejected", "cancelled",
                     "succeeded", "superseded"});
}

std::string_view SizeClass(int64_t declared) {
  if (declared <= 0) return "empty";
  if (declared <= 65536) return "le_64k";
  if (declared <= 1048576) return "le_1m";
  if (declared <= 16777216) return "le_16m";
  return "gt_16m";
}

}  // namespace zuvi::syncdiag
