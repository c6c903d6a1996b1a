#include "engine/operations.h"

#include <algorithm>
#include <utility>

#include "base/random.h"
#include "engine/core.h"
#include "engine/lifecycle.h"

namespace zuvi::engine {
namespace {

constexpr int64_t kProgressEventIntervalMs = 200;
constexpr std::string_view kConflictMessage = "this RequestID was used for a different request";

int64_t NowMs(Core& core) { return core.clock->Now(); }

void PublishOpLocked(Core& core, const std::string& id) {
  core.events->PublishLocked({event_kinds::kOperations}, {ObjectRef{"operation", id}});
}

// Removes e from by_id, and from reqs when reqs maps its request ID to this very entry.
void RemoveEntry(OpTable& t, const std::shared_ptr<OpEntry>& e) {
  t.by_id.erase(e->op.id);
  if (auto it = t.reqs.find(e->op.request_id); it != t.reqs.end() && it->second == e) {
    t.reqs.erase(it);
  }
}

std::string NewOpID(Core& core) { return core.instance_id + "-" + base::RandomHex(8); }

// The not_found / resource_expired answer for an ID not in the table.
base::Error MissingOpErr(const Core& core, std::string_view id) {
  if (id.size() > core.instance_id.size() && id.starts_with(core.instance_id) &&
      id[core.instance_id.size()] == '-') {
    return NewErr(codes::kNotFound, "no such operation (it may have expired)");
  }
  return NewErr(codes::kResourceExpired, "the operation belongs to an earlier instance");
}

}  // namespace

bool Operation::Done() const {
  return phase == operation_phases::kSucceeded || phase == operation_phases::kFailed ||
         phase == operation_phases::kCompleted;
}

void OpTable::Prune(int64_t now_ms, int64_t ttl_ms) {
  for (auto it = by_id.begin(); it != by_id.end();) {
    const std::shared_ptr<OpEntry> e = it->second;
    ++it;
    if (e->op.Done() && now_ms - e->op.updated_at_ms > ttl_ms) RemoveEntry(*this, e);
  }
}

std::vector<Operation> OpTable::List() const {
  std::vector<Operation> out;
  out.reserve(by_id.size());
  for (const auto& [id, e] : by_id) out.push_back(e->op);
  std::sort(out.begin(), out.end(), [](const Operation& a, const Operation& b) {
    if (a.created_at_ms != b.created_at_ms) return a.created_at_ms < b.created_at_ms;
    return a.id < b.id;
  });
  return out;
}

bool OpTable::MakeRoom(size_t max) {
  if (by_id.size() < max) return true;
  std::shared_ptr<OpEntry> oldest;
  for (const auto& [id, e] : by_id) {
    if (!e->op.Done()) continue;
    if (!oldest || e->op.updated_at_ms < oldest->op.updated_at_ms) oldest = e;
  }
  if (!oldest) return false;
  RemoveEntry(*this, oldest);
  return true;
}

base::Result<NewOp> NewOpLocked(Core& core, std::string_view kind, std::string_view request_id,
                                std::string_view phase, const Digest& hash) {
  const int64_t now = NowMs(core);
  core.ops.Prune(now, core.res.operation_ttl_ms);
  PruneSubmissionsLocked(core, now);
  if (auto it = core.submissions.entries.find(request_id); it != core.submissions.entries.end()) {
    if (kind != operation_kinds::kSend || it->second->hash != hash) {
      return Fail(codes::kConflict, kConflictMessage);
    }
  }
  if (auto it = core.ops.reqs.find(request_id); it != core.ops.reqs.end()) {
    if (it->second->op.kind == kind && it->second->hash == hash) {
      return NewOp{it->second, true};
    }
    return Fail(codes::kConflict, kConflictMessage);
  }
  if (!core.ops.MakeRoom(static_cast<size_t>(core.res.max_operations))) {
    return base::Err(NewRetryableErr(codes::kResourceExhausted, "too many operations in progress"));
  }
  auto e = std::make_shared<OpEntry>();
  e->op.id = NewOpID(core);
  e->op.request_id = std::string(request_id);
  e->op.kind = std::string(kind);
  e->op.phase = std::string(phase);
  e->op.created_at_ms = e->op.updated_at_ms = now;
  e->hash = hash;
  core.ops.by_id.emplace(e->op.id, e);
  core.ops.reqs.insert_or_assign(e->op.request_id, e);
  PublishOpLocked(core, e->op.id);
  return NewOp{std::move(e), false};
}

void UpdateOp(Core& core, std::string_view id, const std::function<void(Operation&)>& change) {
  std::lock_guard lock(core.mu());
  auto it = core.ops.by_id.find(id);
  if (it == core.ops.by_id.end()) return;
  change(it->second->op);
  it->second->op.updated_at_ms = NowMs(core);
  PublishOpLocked(core, it->second->op.id);
}

std::string StartReceiveOp(Core& core, std::function<void()> discard, ReceiveOperation rec) {
  std::lock_guard lock(core.mu());
  const int64_t now = NowMs(core);
  core.ops.Prune(now, core.res.operation_ttl_ms);
  if (!core.ops.MakeRoom(static_cast<size_t>(core.res.max_operations))) return {};
  auto e = std::make_shared<OpEntry>();
  e->op.id = NewOpID(core);
  e->op.kind = std::string(operation_kinds::kReceive);
  e->op.phase = std::string(operation_phases::kReceiving);
  e->op.created_at_ms = e->op.updated_at_ms = now;
  e->op.receive = std::move(rec);
  e->discard_receive = std::move(discard);
  std::string id = e->op.id;
  core.ops.by_id.emplace(id, std::move(e));
  PublishOpLocked(core, id);
  return id;
}

void UpdateReceiveProgress(Core& core, std::string_view id, int64_t bytes, int64_t part_index) {
  if (id.empty()) return;
  std::lock_guard lock(core.mu());
  auto it = core.ops.by_id.find(id);
  if (it == core.ops.by_id.end()) return;
  OpEntry& e = *it->second;
  if (!e.op.receive || e.op.receive->state != receive_states::kReceiving) return;
  ReceiveProgress& p = e.op.receive->progress;
  if (bytes < p.bytes_received) return;
  if (p.total_bytes > 0 && bytes > p.total_bytes) bytes = p.total_bytes;
  p.bytes_received = bytes;
  p.part_index = part_index;
  const int64_t now = NowMs(core);
  e.op.updated_at_ms = now;
  const bool reached = p.total_bytes > 0 && bytes == p.total_bytes;
  if (!e.last_progress_event_ms || now - *e.last_progress_event_ms >= kProgressEventIntervalMs ||
      reached) {
    e.last_progress_event_ms = now;
    PublishOpLocked(core, e.op.id);
  }
}

void FinishReceiveOp(Core& core, std::string_view id, std::string_view state,
                     const base::Error* err) {
  if (id.empty()) return;
  std::function<void()> dropped;  // destroyed after the lock is released
  std::lock_guard lock(core.mu());
  auto it = core.ops.by_id.find(id);
  if (it == core.ops.by_id.end()) return;
  OpEntry& e = *it->second;
  if (!e.op.receive) return;
  dropped = std::exchange(e.discard_receive, nullptr);
  ReceiveOperation& r = *e.op.receive;
  if (r.state == receive_states::kDiscarded) return;
  r.state = std::string(state);
  e.op.phase = std::string(operation_phases::kCompleted);
  if (state == receive_states::kCommitted && r.progress.total_bytes > 0) {
    r.progress.bytes_received = r.progress.total_bytes;
  }
  if (state == receive_states::kFailed && err != nullptr) {
    const Error* found = FindError(*err);
    e.op.error =
        found != nullptr ? *found : Error{std::string(codes::kUnavailable), "receive failed"};
  }
  e.op.updated_at_ms = NowMs(core);
  PublishOpLocked(core, e.op.id);
}

void ReceiveDiscardGuard(Core& core, std::string_view id, std::function<bool()> guard) {
  if (!guard) return;
  std::lock_guard lock(core.mu());
  auto it = core.ops.by_id.find(id);
  if (it == core.ops.by_id.end()) return;
  OpEntry& e = *it->second;
  e.mark_receive_discard = std::move(guard);
  if (e.op.receive && e.op.receive->state == receive_states::kDiscarded) {
    (void)e.mark_receive_discard();
  }
}

base::Status DiscardReceive(Core& core, LifecycleController& life, const base::Context& ctx,
                            std::string_view id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, life.Enter(ctx));
  std::function<void()> discard;
  {
    std::lock_guard lock(core.mu());
    core.ops.Prune(NowMs(core), core.res.operation_ttl_ms);
    auto it = core.ops.by_id.find(id);
    if (it == core.ops.by_id.end()) return base::Err(MissingOpErr(core, id));
    OpEntry& e = *it->second;
    if (e.op.kind != operation_kinds::kReceive || !e.op.receive) {
      return Fail(codes::kInvalidArgument, "operation is not a receive transfer");
    }
    ReceiveOperation& r = *e.op.receive;
    if (r.state == receive_states::kFailed || r.state == receive_states::kCommitted) {
      return Fail(codes::kConflict, "receive operation already finished");
    }
    if (r.state == receive_states::kDiscarded) return {};
    if (e.mark_receive_discard && !e.mark_receive_discard()) {
      return Fail(codes::kConflict, "delivery already committed");
    }
    r.state = std::string(receive_states::kDiscarded);
    e.op.phase = std::string(operation_phases::kCompleted);
    e.op.updated_at_ms = NowMs(core);
    discard = std::exchange(e.discard_receive, nullptr);
    PublishOpLocked(core, e.op.id);
  }
  if (discard) discard();
  return {};
}

base::Result<Operation> GetOperationLocked(Core& core, std::string_view id) {
  core.ops.Prune(NowMs(core), core.res.operation_ttl_ms);
  auto it = core.ops.by_id.find(id);
  if (it == core.ops.by_id.end()) return base::Err(MissingOpErr(core, id));
  return it->second->op;
}

std::vector<Operation> ListOperationsLocked(Core& core) {
  core.ops.Prune(NowMs(core), core.res.operation_ttl_ms);
  std::vector<Operation> out = core.ops.List();
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace zuvi::engine
