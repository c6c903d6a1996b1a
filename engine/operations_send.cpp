#include "engine/operations_send.h"

#include <algorithm>
#include <utility>

#include "engine/core.h"
#include "engine/sync_state.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kQueuedTarget = "queued";
constexpr std::string_view kSentTarget = "sent";
constexpr std::string_view kSupersededTarget = "superseded";

}  // namespace

std::string OutcomeOf(const std::vector<TargetStatus>& targets) {
  auto all = [&](auto pred) { return std::all_of(targets.begin(), targets.end(), pred); };
  if (!all([](const TargetStatus& t) { return TargetFinished(t.state); })) return {};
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

base::Result<NewOp> RegisterSendLocked(Core& core, std::string_view request_id, const Digest& hash,
                                       const std::vector<TargetStatus>& targets) {
  ZUVI_ASSIGN_OR_RETURN(NewOp made, NewOpLocked(core, operation_kinds::kSend, request_id,
                                                operation_phases::kQueued, hash));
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

std::shared_ptr<ContentObj> RefreshOpLocked(Core& core, OpEntry& entry) {
  Operation& op = entry.op;
  const auto& targets = op.targets;
  const bool all_final = std::all_of(targets.begin(), targets.end(),
                                     [](const TargetStatus& t) { return TargetFinished(t.state); });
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
  op.updated_at_ms = core.clock->Now();
  std::shared_ptr<ContentObj> released;
  if (phase == operation_phases::kCompleted) released = std::move(entry.content);
  core.events->PublishLocked({event_kinds::kOperations}, {ObjectRef{"operation", op.id}});
  return released;
}

}  // namespace zuvi::engine
