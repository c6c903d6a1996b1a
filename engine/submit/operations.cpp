#include "engine/submit/operations.h"

#include <algorithm>
#include <utility>

#include "base/random.h"
#include "engine/submit/submissions.h"
#include "engine/submit/submit_gate.h"

namespace zuvi::engine {
namespace {

constexpr int64_t kProgressEventIntervalMs = 200;

}  // namespace

OperationTable::OperationTable(base::RankedMutex& mu, base::Clock& clock, std::string instance_id,
                               const ResourcePolicy& res, const Hooks& hooks, SubmitGate& gate,
                               SubmitNeighbours& nb)
    : mu_(mu),
      clock_(clock),
      instance_id_(std::move(instance_id)),
      res_(res),
      hooks_(hooks),
      gate_(gate),
      nb_(nb) {}

int64_t OperationTable::NowMs() const { return clock_.Now(); }

void OperationTable::PublishLocked(const std::string& id) { gate_.OperationChangedLocked(id); }

// Removes e from by_id, and from reqs when reqs maps its request ID to this very entry.
void OperationTable::RemoveEntry(const std::shared_ptr<OpEntry>& e) {
  by_id_.erase(e->op.id);
  if (auto it = reqs_.find(e->op.request_id); it != reqs_.end() && it->second == e) {
    reqs_.erase(it);
  }
}

std::string OperationTable::NewOpID() const { return instance_id_ + "-" + base::RandomHex(8); }

// The not_found / resource_expired answer for an ID not in the table.
base::Error OperationTable::MissingOpErr(std::string_view id) const {
  if (id.size() > instance_id_.size() && id.starts_with(instance_id_) &&
      id[instance_id_.size()] == '-') {
    return NewErr(codes::kNotFound, "no such operation (it may have expired)");
  }
  return NewErr(codes::kResourceExpired, "the operation belongs to an earlier instance");
}

void OperationTable::PruneLocked() {
  const int64_t now_ms = NowMs();
  for (auto it = by_id_.begin(); it != by_id_.end();) {
    const std::shared_ptr<OpEntry> e = it->second;
    ++it;
    if (e->op.Done() && now_ms - e->op.updated_at_ms > res_.operation_ttl_ms) RemoveEntry(e);
  }
}

std::vector<Operation> OperationTable::OldestFirstLocked() const {
  std::vector<Operation> out;
  out.reserve(by_id_.size());
  for (const auto& [id, e] : by_id_) out.push_back(e->op);
  std::sort(out.begin(), out.end(), [](const Operation& a, const Operation& b) {
    if (a.created_at_ms != b.created_at_ms) return a.created_at_ms < b.created_at_ms;
    return a.id < b.id;
  });
  return out;
}

// Makes room for one more entry below MaxOperations: evicts the finished entry with the oldest
// update. False when the table is full of unfinished entries.
bool OperationTable::MakeRoomLocked() {
  if (by_id_.size() < static_cast<size_t>(res_.max_operations)) return true;
  std::shared_ptr<OpEntry> oldest;
  for (const auto& [id, e] : by_id_) {
    if (!e->op.Done()) continue;
    if (!oldest || e->op.updated_at_ms < oldest->op.updated_at_ms) oldest = e;
  }
  if (!oldest) return false;
  RemoveEntry(oldest);
  return true;
}

std::shared_ptr<OpEntry> OperationTable::FindLocked(std::string_view id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

std::vector<TargetStatus> OperationTable::LinkHistoryLocked(
    std::string_view operation_id, std::string_view history_id,
    const std::vector<BackendSubmissionResult>& results) {
  const std::shared_ptr<OpEntry> found = FindLocked(operation_id);
  if (!found) return {};
  OpEntry& e = *found;
  Operation& op = e.op;
  const bool changed = op.history_id != history_id;
  e.history = std::string(history_id);
  e.results = results;
  op.history_id = std::string(history_id);
  e.sync_recorded = op.phase == operation_phases::kCompleted;
  if (changed && !history_id.empty()) PublishLocked(op.id);
  return op.targets;
}

std::shared_ptr<OpEntry> OperationTable::FindRequestLocked(std::string_view request_id) const {
  auto it = reqs_.find(request_id);
  return it == reqs_.end() ? nullptr : it->second;
}

void OperationTable::ForEachLocked(const std::function<void(OpEntry&)>& fn) {
  for (auto& [id, e] : by_id_) fn(*e);
}

base::Result<NewOp> OperationTable::NewOpLocked(std::string_view kind, std::string_view request_id,
                                                std::string_view phase, const Digest& hash) {
  const int64_t now = NowMs();
  PruneLocked();
  submissions_->PruneLocked(now);
  if (auto held = submissions_->FindLocked(request_id)) {
    if (kind != operation_kinds::kSend || held->hash != hash) {
      return Fail(codes::kConflict, kRequestIDConflict);
    }
  }
  if (auto it = reqs_.find(request_id); it != reqs_.end()) {
    if (it->second->op.kind == kind && it->second->hash == hash) {
      return NewOp{it->second, true};
    }
    return Fail(codes::kConflict, kRequestIDConflict);
  }
  if (!MakeRoomLocked()) {
    return base::Err(NewRetryableErr(codes::kResourceExhausted, "too many operations in progress"));
  }
  auto e = std::make_shared<OpEntry>();
  e->op.id = NewOpID();
  e->op.request_id = std::string(request_id);
  e->op.kind = std::string(kind);
  e->op.phase = std::string(phase);
  e->op.created_at_ms = e->op.updated_at_ms = now;
  e->hash = hash;
  by_id_.emplace(e->op.id, e);
  reqs_.insert_or_assign(e->op.request_id, e);
  PublishLocked(e->op.id);
  return NewOp{std::move(e), false};
}

void OperationTable::UpdateOp(std::string_view id, const std::function<void(Operation&)>& change) {
  std::lock_guard lock(mu_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return;
  change(it->second->op);
  it->second->op.updated_at_ms = NowMs();
  PublishLocked(it->second->op.id);
}

std::string OperationTable::StartReceiveOp(std::function<void()> discard, ReceiveOperation rec) {
  std::lock_guard lock(mu_);
  const int64_t now = NowMs();
  PruneLocked();
  if (!MakeRoomLocked()) return {};
  auto e = std::make_shared<OpEntry>();
  e->op.id = NewOpID();
  e->op.kind = std::string(operation_kinds::kReceive);
  e->op.phase = std::string(operation_phases::kReceiving);
  e->op.created_at_ms = e->op.updated_at_ms = now;
  e->op.receive = std::move(rec);
  e->discard_receive = std::move(discard);
  std::string id = e->op.id;
  by_id_.emplace(id, std::move(e));
  PublishLocked(id);
  return id;
}

void OperationTable::UpdateReceiveProgress(std::string_view id, int64_t bytes, int64_t part_index) {
  if (id.empty()) return;
  std::lock_guard lock(mu_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return;
  OpEntry& e = *it->second;
  if (!e.op.receive || e.op.receive->state != receive_states::kReceiving) return;
  ReceiveProgress& p = e.op.receive->progress;
  if (bytes < p.bytes_received) return;
  if (p.total_bytes > 0 && bytes > p.total_bytes) bytes = p.total_bytes;
  p.bytes_received = bytes;
  p.part_index = part_index;
  const int64_t now = NowMs();
  e.op.updated_at_ms = now;
  const bool reached = p.total_bytes > 0 && bytes == p.total_bytes;
  if (!e.last_progress_event_ms || now - *e.last_progress_event_ms >= kProgressEventIntervalMs ||
      reached) {
    e.last_progress_event_ms = now;
    PublishLocked(e.op.id);
  }
}

void OperationTable::FinishReceiveOp(std::string_view id, std::string_view state,
                                     const base::Error* err) {
  if (id.empty()) return;
  std::function<void()> dropped;  // destroyed after the lock is released
  std::lock_guard lock(mu_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return;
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
  e.op.updated_at_ms = NowMs();
  PublishLocked(e.op.id);
}

void OperationTable::ReceiveDiscardGuard(std::string_view id, std::function<bool()> guard) {
  if (!guard) return;
  std::lock_guard lock(mu_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return;
  OpEntry& e = *it->second;
  e.mark_receive_discard = std::move(guard);
  if (e.op.receive && e.op.receive->state == receive_states::kDiscarded) {
    (void)e.mark_receive_discard();
  }
}

base::Status OperationTable::DiscardReceive(const base::Context& ctx, std::string_view id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx));
  std::function<void()> discard;
  {
    std::lock_guard lock(mu_);
    PruneLocked();
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return base::Err(MissingOpErr(id));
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
    e.op.updated_at_ms = NowMs();
    discard = std::exchange(e.discard_receive, nullptr);
    PublishLocked(e.op.id);
  }
  if (discard) discard();
  return {};
}

base::Result<Operation> OperationTable::GetOperationLocked(std::string_view id) {
  PruneLocked();
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return base::Err(MissingOpErr(id));
  return it->second->op;
}

std::vector<Operation> OperationTable::ListOperationsLocked() {
  PruneLocked();
  std::vector<Operation> out = OldestFirstLocked();
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace zuvi::engine
