// Validators of the peer clip transfer messages.

#include "plugin/rpc/messages_transfer.h"

#include "plugin/rpc/message_rules.h"
#include "plugin/rpc/messages_plugin.h"

namespace zuvi::plugin::rpc {
namespace {

bool LowerHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
bool AllZero(std::string_view s) { return s.find_first_not_of('0') == std::string_view::npos; }

bool IsOriginalImage(std::string_view mime) {
  return mime == "image/tiff" || mime == "image/jpeg" || mime == "image/gif" ||
         mime == "image/heic" || mime == "image/heif" || mime == "image/webp";
}

bool ValidMode(std::string_view m) { return m == "automatic" || m == "explicit"; }

base::Status ValidateReceiveOpen(const ReceiveOpen& r, bool original_images) {
  if (!TextLen(r.connection_id, 1, 128) || !HexToken(r.session_token)) return InvalidRecord();
  ZUVI_RETURN_IF_ERROR(Validate(r.clip));
  uint64_t total = 0;
  for (const ClipPart& p : r.clip.parts) {
    uint64_t limit = kMaxClipPartBytes;
    if (p.kind == "file") {
      limit = kMaxClipFileBytes;
    } else if (original_images && IsOriginalImage(p.mime)) {
      limit = kMaxOriginalImageBytes;
    }
    if (p.size.value > limit) return InvalidRecord();
    total += p.size.value;  // each part is at most 4 GiB, so 4096 of them cannot overflow
    if (total > kMaxClipFileBytes) return InvalidRecord();
  }
  return {};
}

}  // namespace

bool ValidTraceParent(std::string_view s) {
  if (s.size() != 55 || s.substr(0, 3) != "00-" || s[35] != '-' || s[52] != '-') return false;
  const std::string_view trace = s.substr(3, 32);
  const std::string_view parent = s.substr(36, 16);
  const std::string_view flags = s.substr(53, 2);
  return LowerHex(trace) && !AllZero(trace) && LowerHex(parent) && !AllZero(parent) &&
         LowerHex(flags);
}

uint64_t ClipTotal(const Clip& clip) {
  uint64_t total = 0;
  for (const ClipPart& p : clip.parts) {
    total = p.size.value > UINT64_MAX - total ? UINT64_MAX : total + p.size.value;
  }
  return total;
}

base::Status Validate(const Clip& c) {
  if (!c.send_intent.empty() && !ValidMode(c.send_intent)) return InvalidRecord();
  ZUVI_RETURN_IF_ERROR(CheckApplication(c.source_application));
  if (!c.traceparent.empty() && !ValidTraceParent(c.traceparent)) return InvalidRecord();
  if (!TextLen(c.wire_id, 1, 128) || !TextLen(c.origin, 1, 128) || !HexToken(c.hash)) {
    return InvalidRecord();
  }
  if (c.parts.empty() || c.parts.size() > kMaxClipParts) return InvalidRecord();
  for (size_t i = 0; i < c.parts.size(); ++i) {
    const ClipPart& p = c.parts[i];
    if (p.index != static_cast<int64_t>(i)) return InvalidRecord();
    if (p.kind == "representation") {
      if (!TextLen(p.mime, 1, 128)) return InvalidRecord();
    } else if (p.kind == "file") {
      if (!TextLen(p.mime, 0, 128)) return InvalidRecord();
    } else {
      return InvalidRecord();
    }
    if (!TextLen(p.name, 0, 1024)) return InvalidRecord();
  }
  return {};
}

base::Status Validate(const Send& s) {
  if (!TextLen(s.dispatch_id, 1, 128) || !TextLen(s.operation_id, 1, 128) ||
      !TextLen(s.peer_id, 1, 128) || !TextLen(s.connection_id, 1, 128) ||
      !TextLen(s.backend_id, 1, 128) || !HexToken(s.session_token) || !HexToken(s.content_handle) ||
      !ValidMode(s.mode)) {
    return InvalidRecord();
  }
  return Validate(s.clip);
}

base::Status Validate(const SendResult& r) {
  if (r.state != "sent") return InvalidRecord();
  if (!r.reason.empty() &&
      !(r.reason == "limit_exceeded" && r.receipt_stage == "remote_discarded")) {
    return InvalidRecord();
  }
  if (!r.receipt_stage.empty() && r.receipt_stage != "local_written" &&
      r.receipt_stage != "remote_received" && r.receipt_stage != "remote_discarded") {
    return InvalidRecord();
  }
  return {};
}

base::Status Validate(const Authorize& a) {
  if (!TextLen(a.dispatch_id, 1, 128) || !TextLen(a.connection_id, 1, 128) ||
      !HexToken(a.content_handle) || !HexToken(a.session_token)) {
    return InvalidRecord();
  }
  return {};
}

base::Status Validate(const SendGrant& g) {
  if (!HexToken(g.grant_id)) return InvalidRecord();
  return {};
}

base::Status Validate(const OpenSendPart& p) {
  if (!HexToken(p.grant_id) || p.index < 0 || p.index >= static_cast<int64_t>(kMaxClipParts)) {
    return InvalidRecord();
  }
  return {};
}

base::Status Validate(const SendProgress& p) {
  if (!HexToken(p.grant_id) || (p.stage != "sending" && p.stage != "awaiting_receipt") ||
      p.bytes_sent.value > p.total_bytes.value ||
      (p.stage == "awaiting_receipt" && p.bytes_sent.value != p.total_bytes.value) ||
      (p.part_index &&
       (*p.part_index < 0 || *p.part_index >= static_cast<int64_t>(kMaxClipParts)))) {
    return InvalidRecord();
  }
  return {};
}

base::Status Validate(const ReceiveOpen& r) { return ValidateReceiveOpen(r, false); }
base::Status ValidateOriginalImages(const ReceiveOpen& r) { return ValidateReceiveOpen(r, true); }

base::Status Validate(const ReceiveGrant& g) {
  if (g.decision == "accept") {
    if (!g.receive_id || !HexToken(*g.receive_id) || !g.reason.empty()) return InvalidRecord();
  } else if (g.decision == "discard") {
    if (g.receive_id || (!g.reason.empty() && g.reason != "limit_exceeded")) return InvalidRecord();
  } else {
    return InvalidRecord();
  }
  return {};
}

base::Status Validate(const PeerReceive& r) {
  if (!HexToken(r.receive_id)) return InvalidRecord();
  return {};
}

base::Status Validate(const PeerReceivePart& p) {
  if (!HexToken(p.receive_id) || p.index < 0 || p.index >= static_cast<int64_t>(kMaxClipParts) ||
      p.stream.purpose != kPurposeReceivePart) {
    return InvalidRecord();
  }
  return {};
}

base::Status Validate(const PeerReceiveResult& r) {
  if (r.outcome != "committed" && r.outcome != "discarded") return InvalidRecord();
  return {};
}

}  // namespace zuvi::plugin::rpc
