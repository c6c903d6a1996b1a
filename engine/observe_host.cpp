#include "engine/observe_host.h"

#include <utility>

#include "engine/content/content_store.h"
#include "engine/core.h"
#include "engine/core/error.h"
#include "engine/events.h"
#include "engine/history/history_content.h"
#include "engine/history/history_items.h"
#include "engine/lifecycle.h"
#include "engine/received/received_reader.h"
#include "engine/submit/submissions.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

// A capture as the submission that carries it.
class SubmissionCapture final : public Capture {
 public:
  SubmissionCapture(std::shared_ptr<SubmissionEntry> entry, base::Clock& clock)
      : entry_(std::move(entry)), clock_(clock) {}

  std::function<void()> Canceller() const override { return entry_->cancel; }
  CaptureOutcome Wait() override {
    (void)entry_->done->Wait(base::Context::Background(clock_));
    return {entry_->id, entry_->history, entry_->err.has_value(), LegacyErr(*entry_)};
  }

 private:
  std::shared_ptr<SubmissionEntry> entry_;
  base::Clock& clock_;
};

}  // namespace

base::Result<CallGuard> EngineObserveGate::Enter(const base::Context& ctx) {
  return life_.Enter(ctx);
}

ObserveEngineState EngineObserveGate::StateLocked() {
  return {core_.life == Lifecycle::kRunning, core_.runtime == RuntimeState::kSuspended,
          &core_.settings->ValueLocked(), core_.known_backends};
}

void EngineObserveGate::PublishApplyLocked(bool received) {
  if (received) {
    core_.events->PublishLocked({event_kinds::kApply, event_kinds::kReceived});
  } else {
    core_.events->PublishLocked({event_kinds::kApply});
  }
}

void EngineObserveGate::PublishCapabilitiesLocked() {
  core_.events->PublishLocked({event_kinds::kCapabilities});
}

void EngineObserveGate::AddOperation() { life_.AddOperation(); }

void EngineObserveGate::OperationDone() { life_.OperationDone(); }

base::Result<std::shared_ptr<Capture>> EngineObserveNeighbours::StartCaptureLocked(
    const base::Context& run_ctx, CaptureRequest req) {
  SubmitRequest submit;
  submit.request_id = std::move(req.request_id);
  submit.lease_id = std::move(req.lease_id);
  submit.origin = origins::kClipboard;
  submit.local_only = req.local_only;
  submit.trace_ctx = std::move(req.trace_ctx);
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<SubmissionEntry> entry,
                        core_.submissions->StartSubmissionLocked(run_ctx, std::move(submit)));
  return std::make_shared<SubmissionCapture>(std::move(entry), *core_.clock);
}

std::optional<HeldForApply> EngineObserveNeighbours::FindHeldLocked(std::string_view receipt_id,
                                                                    int64_t now_ms) {
  std::shared_ptr<HeldReceipt> rc = core_.received_reader->FindLocked(receipt_id, now_ms);
  if (!rc) return std::nullopt;
  const ReceivedContent& r = rc->received;
  return HeldForApply{rc,         rc->c,        rc->backend,        r.peer_id,     r.channel_id,
                      r.send_seq, r.history_id, rc->audit_trace_id, rc->audit_gen, rc->trace_ctx};
}

bool EngineObserveNeighbours::AutoApplySupersededLocked(const HeldReceipt& item, int64_t now_ms) {
  return core_.received_reader->AutoApplySupersededLocked(item, now_ms);
}

void EngineObserveNeighbours::MarkHeldLocked(HeldReceipt& item, bool locked,
                                             std::string_view apply_state) {
  item.locked = locked;
  item.received.apply_state = std::string(apply_state);
}

void EngineObserveNeighbours::RescheduleReceivedLocked() { core_.nb.received->RescheduleLocked(); }

base::Result<HistoryForApply> EngineObserveNeighbours::LoadHistory(const base::Context& ctx,
                                                                  std::string_view id) {
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<ContentObj> c,
                        core_.history_content->Load(ctx, id, false));
  auto item = core_.storage->Db().GetHistory(ctx, id, core_.clock->Now(), false);
  if (!item) {
    core_.content->Unref(*c);
    return base::Err(ctx.Done() ? CtxErr(ctx.Err().error()) : HistoryStoreErr(item.error()));
  }
  return HistoryForApply{std::move(c), item->OriginKind};
}

void EngineObserveNeighbours::NotifyObservers(std::string_view notice,
                                              const std::vector<std::string>& ids) {
  core_.nb.plugins->NotifyObservers(notice, ids);
}

uint64_t EngineObserveNeighbours::AuditGeneration() { return core_.nb.audit->Generation(); }

std::string EngineObserveNeighbours::HistoryTrace(uint64_t generation, std::string_view history_id,
                                                  const ContentObj* c) {
  return core_.nb.audit->HistoryTrace(generation, history_id, c);
}

AuditIds EngineObserveNeighbours::BeginApply(const ApplyAuditStart& a) {
  return core_.nb.audit->BeginApply(a);
}

void EngineObserveNeighbours::FinishApply(const ApplyAuditFinish& a) {
  core_.nb.audit->FinishApply(a);
}

}  // namespace zuvi::engine
