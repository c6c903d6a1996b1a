#include "app/desktop/internal/desktopui/live/operation_records.h"

namespace zuvi::desktopui {
namespace {

// Milliseconds from creation to the end (the last update once finished, else now).
bool LongEnough(int64_t now_ms, const Operation& op) {
  if (op.created_at_ms <= 0) return false;
  int64_t end = op.Done() && op.updated_at_ms > 0 ? op.updated_at_ms : now_ms;
  return end - op.created_at_ms >= kTrackedDurationMs;
}

}  // namespace

base::Result<Operation> DecodeOperation(const base::json::Value& v) {
  Operation op;
  if (base::Status st = base::json::Decode(v, op); !st) return base::Err(std::move(st).error());
  return op;
}

std::vector<Operation> DecodeOperations(const std::vector<base::json::Value>& list) {
  std::vector<Operation> out;
  out.reserve(list.size());
  for (const base::json::Value& v : list) {
    if (base::Result<Operation> op = DecodeOperation(v)) out.push_back(std::move(*op));
  }
  return out;
}

bool TransferOpHasFailure(const Operation& op) {
  if (op.kind == "receive") return op.receive && op.receive->state == "failed";
  for (const TargetStatus& t : op.targets) {
    if (t.state == "failed" || t.state == "discarded" || t.state == "interrupted") return true;
  }
  return false;
}

LanProgress LanSendProgress(const Operation& op) {
  LanProgress p;
  for (const TargetStatus& t : op.targets) {
    if (t.transport_route != "lan_direct") continue;
    p.any = true;
    if (t.progress) p.bytes += t.progress->bytes_sent;
  }
  return p;
}

std::vector<TargetStatus> MergeRetryTargets(const std::vector<TargetStatus>& base,
                                            const std::vector<TargetStatus>& updates) {
  std::vector<TargetStatus> out = base;
  for (const TargetStatus& u : updates) {
    bool replaced = false;
    for (TargetStatus& t : out) {
      if (t.backend_id == u.backend_id && t.target_id == u.target_id) {
        t = u;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(u);
  }
  return out;
}

bool ShouldTrackSendOp(std::string_view own_request, int64_t now_ms, const Operation& op) {
  if (op.targets.empty()) return false;
  if (!own_request.empty() && own_request == op.request_id) return true;
  if (TransferOpHasFailure(op)) return true;
  for (const TargetStatus& t : op.targets) {
    if (t.progress && t.progress->total_bytes >= kTrackedSendBytes) return true;
  }
  return LongEnough(now_ms, op);
}

bool ShouldTrackReceiveOp(int64_t now_ms, const Operation& op) {
  if (!op.receive || op.receive->state == "discarded") return false;
  const ReceiveOperation& r = *op.receive;
  if (r.state == "failed") return true;
  if (r.file_count >= 1 || r.content_kind == "file" || r.content_kind == "directory" ||
      r.content_kind == "mixed" || r.content_kind == "image") {
    return true;
  }
  if (r.progress.total_bytes >= kTrackedReceiveBytes) return true;
  return LongEnough(now_ms, op);
}

}  // namespace zuvi::desktopui
