// The send side of the operations table as sync dispatch drives it: registering a send with its
// targets, deriving its phase and outcome from the targets.
#include <algorithm>
#include <utility>

#include "engine/submit/operations.h"
#include "engine/submit/submit_gate.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kQueuedTarget = "queued";
constexpr std::string_view kSentTarget = "sent";
constexpr std::string_view kSupersededTarget = "superseded";

}  // namespace

std::string OperationTable::OutcomeOf(const std::vector<TargetStatus>& targets) {
  auto all = [&](auto pred) { return std::all_of(targets.begin(), targets.end(), pred); };
  if (!all([this](const TargetStatus& t) { return nb_.TargetFinished(t.state); })) return {};
  if (all([](const TargetStatus& t) { return t.state == kSentTarget; })) {
    return std::string(send_outcomes::kSuccess);
  }
  if (all([](const TargetStatus& t) { return t.state == kSupersededTarget; })) {
    return std::string(send_outcomes::kSuperseded);
  }
  if (all([](const TargetStatus& t) { return t.state != kSentTarget; })) {
    return std::string(send_outcomes::kFailed);
  }
  return std::string(send_outcomes::kPartial);
}

base::Result<NewOp> OperationTable::RegisterSendLocked(std::string_view request_id,
                                                       const Digest& hash,
                                                       const std::vector<TargetStatus>& targets) {
  ZUVI_ASSIGN_OR_RETURN(
      NewOp made, NewOpLocked(operation_kinds::kSend, request_id, operation_phases::kQueued, hash));
  if (made.existing) return made;
  std::vector<TargetStatus>& list = made.entry->op.targets;
  list.reserve(targets.size());
  for (const TargetStatus& t : targets) {
    TargetStatus& added = list.emplace_back(t);
    added.state = std::string(kQueuedTarget);
    if (added.target_kind == "device") added.peer_id = added.target_id;
  }
  return made;
}

std::shared_ptr<ContentObj> OperationTable::RefreshOpLocked(OpEntry& entry) {
  Operation& op = entry.op;
  const auto& targets = op.targets;
  const bool all_final = std::all_of(targets.begin(), targets.end(), [this](const TargetStatus& t) {
    return nb_.TargetFinished(t.state);
  });
  const bool all_queued = std::all_of(targets.begin(), targets.end(), [](const TargetStatus& t) {
    return t.state == kQueuedTarget;
  });
  std::string_view phase = operation_phases::kSending;
  if (all_final) {
    phase = entry.open ? operation_phases::kSending : operation_phases::kCompleted;
  } else if (all_queued) {
    phase = operation_phases::kQueued;
  }
  op.phase = std::string(phase);
  op.outcome = entry.open ? std::string() : OutcomeOf(targets);
  op.updated_at_ms = NowMs();
  std::shared_ptr<ContentObj> released;
  if (phase == operation_phases::kCompleted) released = std::move(entry.content);
  PublishLocked(op.id);
  return released;
}

}  // namespace zuvi::engine
