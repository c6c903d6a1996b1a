// Validators of the sync-backend messages.

#include "plugin/rpc/messages_backend.h"

#include "plugin/plugin.h"
#include "plugin/rpc/message_rules.h"
#include "plugin/rpc/messages_plugin.h"

namespace zuvi::plugin::rpc {
namespace {

bool ValidSyncState(std::string_view s) {
  return s == "sent" || s == "failed" || s == "queued" || s == "sending" || s == "superseded";
}

}  // namespace

base::Status Validate(const Submit& s) {
  ZUVI_RETURN_IF_ERROR(CheckApplication(s.source_application));
  if (!TextLen(s.transfer_id, 1, 128) || !ValidIDs(s.targets)) return InvalidRecord();
  if (s.parts.empty() || s.parts.size() > kMaxSyncParts) return InvalidRecord();
  uint64_t total = 0;
  for (const SubmitPart& p : s.parts) {
    if (!TextLen(p.mime, 1, 128) || p.stream.purpose != kPurposeSyncPart ||
        p.size.value != p.stream.size.value || p.size.value > kMaxSyncBytes) {
      return InvalidRecord();
    }
    total += p.size.value;
    if (total > kMaxSyncBytes) return InvalidRecord();
  }
  return {};
}

base::Status Validate(const Register& r) {
  if (!TextLen(r.transfer_id, 1, 128) || !ValidIDs(r.targets)) return InvalidRecord();
  return {};
}

base::Status Validate(const Report& r) {
  if (!ValidSyncState(r.state) || !TextLen(r.transfer_id, 1, 128) || !TextLen(r.target, 1, 128)) {
    return InvalidRecord();
  }
  return {};
}

base::Status Validate(const Receive& r) {
  ZUVI_RETURN_IF_ERROR(CheckApplication(r.source_application));
  if (!TextLen(r.channel_id, 1, 128) || !TextLen(r.transfer, 1, 128) || !TextLen(r.view, 1, 128)) {
    return InvalidRecord();
  }
  if (r.parts.empty() || r.parts.size() > kMaxSyncParts) return InvalidRecord();
  uint64_t total = 0;
  for (const ReceivePart& p : r.parts) {
    if (!TextLen(p.mime, 1, 128) || p.stream.purpose != kPurposeReceivePart ||
        p.stream.size.value > kMaxSyncBytes) {
      return InvalidRecord();
    }
    total += p.stream.size.value;
    if (total > kMaxSyncBytes) return InvalidRecord();
  }
  return {};
}

base::Status Validate(const ChannelPair& p) {
  if (p.code.empty()) return {};
  if (p.code.size() != 6) return InvalidRecord();
  for (char c : p.code) {
    if (c < '0' || c > '9') return InvalidRecord();
  }
  return {};
}

base::Status Validate(const ChannelContext& c) {
  if (c.remote_context.empty() || c.remote_context.size() > kMaxRemoteContext)
    return InvalidRecord();
  return {};
}

base::Status Validate(const ChannelPairResult& r) {
  if (r.remote_context.empty() || r.remote_context.size() > kMaxRemoteContext)
    return InvalidRecord();
  return {};
}

base::Status Validate(const LeaveChannel& l) {
  if (!TextLen(l.channel_id, 1, 128)) return InvalidRecord();
  return {};
}

base::Status Validate(const AuthorizeChannel& a) {
  if (!TextLen(a.channel_id, 1, 128) || !TextLen(a.mime, 0, 128)) return InvalidRecord();
  return {};
}

}  // namespace zuvi::plugin::rpc
