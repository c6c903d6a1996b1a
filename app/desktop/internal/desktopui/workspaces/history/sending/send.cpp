#include "app/desktop/internal/desktopui/workspaces/history/sending/send.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::sending {
namespace {

struct SendJob {
  std::shared_ptr<LiveCore> core;
  base::Context send_ctx;
  base::CancelFunc release;
  std::string request_id;
  std::string history_id;
  std::vector<std::string> targets;
};

// Hands a stage reading to the UI thread; it shows unless the send is being cancelled.
void PostStage(const SendJob& job, std::string stage) {
  job.core->Post(job.core->ctx, [id = job.request_id, stage = std::move(stage)](ViewState& v) {
    WindowSend& s = v.live->send;
    if (s.running() && s.request == id && !s.cancelling) s.stage = stage;
  });
}

void RaiseOperationsChanged(LiveCore& core) {
  core.ops_changed.Raise();
  core.Wake();
}

// Reads the delivery operation until it finishes, fails to read or the send's context ends.
base::Status FollowOperation(const SendJob& job, const std::string& operation_id) {
  while (true) {
    api::Reply<base::json::Value> r = job.core->client->Operation(job.send_ctx, operation_id);
    if (!r.status) return r.status;
    base::Result<Operation> op = DecodeOperation(r.value);
    if (!op) return base::Err(std::move(op).error());
    if (op->Done()) return {};
    if (base::Status slept = job.send_ctx.SleepFor(kOperationPollMs); !slept) return slept;
  }
}

void RunSend(SendJob job) {
  LiveCore& core = *job.core;
  api::SubmitInput input{
      .history_id = job.history_id,
      .async = true,
      .request_id = job.request_id,
      .device_ids = job.targets,
  };
  // The user's cancel does not interrupt the submit itself, only what follows it.
  auto [submit_ctx, submit_cancel] = base::WithTimeout(core.ctx, kSubmitTimeoutMs);
  api::Reply<api::SubmissionResult> submitted = core.client->Submit(submit_ctx, input);
  bool submit_timed_out = !submitted.status && submit_ctx.Done() && !core.ctx.Done();
  submit_cancel();
  base::Status status = submitted.status;
  api::SubmissionResult result = std::move(submitted.value);

  if (status && result.phase == "processing") {
    api::Reply<api::SubmissionResult> waited = core.client->WaitSubmission(
        job.send_ctx, job.request_id,
        [&job](std::string_view stage) { PostStage(job, std::string(stage)); });
    status = waited.status;
    result = std::move(waited.value);
  }
  if (status && !result.operation_id.empty()) {
    PostStage(job, "sending");
    RaiseOperationsChanged(core);
    status = FollowOperation(job, result.operation_id);
  }
  bool ended = job.send_ctx.Done();
  if (ended || submit_timed_out) {
    auto [cancel_ctx, cancel_done] =
        base::WithTimeout(base::Context::Background(core.clock), kCancelTimeoutMs);
    (void)core.client->CancelSubmission(cancel_ctx, job.request_id);
    cancel_done();
  }
  SendOutcome outcome{.request_id = job.request_id,
                      .result = std::move(result),
                      .ended = ended,
                      .status = std::move(status)};
  core.Post(core.ctx,
            [outcome = std::move(outcome)](ViewState& v) { ApplySendOutcome(v, outcome); });
  job.release();
}

}  // namespace

void StartHistorySend(ViewState& v, const std::string& history_id, const std::string& target,
                      const std::string& retry_item, const Operation& retried) {
  if (!v.live) return;
  LiveState& live = *v.live;
  if (live.send.running() || !live.core->client) return;
  std::vector<std::string> targets;
  if (target == "all") {
    for (const Device& d : LiveRoster(v).devices) {
      if (d.id != "local") targets.push_back(d.id);
    }
    if (targets.empty()) return;
  } else {
    targets.push_back(target);
  }
  std::string request_id = NewRequestID();
  auto [send_ctx, cancel] = base::WithCancel(live.core->ctx);
  live.send = WindowSend{.cancel = cancel, .request = request_id, .retry_item = retry_item};
  if (!retry_item.empty()) {
    HistoryRetry record{.targets = retried.targets};
    if (auto prior = live.tracking.retry_targets.find(retried.request_id);
        !retried.request_id.empty() && prior != live.tracking.retry_targets.end()) {
      record.sources = prior->second.sources;
    }
    if (!retried.id.empty()) record.sources.push_back(retried.id);
    live.tracking.retry_targets[request_id] = std::move(record);
  }
  SendJob job{.core = live.core,
              .send_ctx = send_ctx,
              .release = cancel,
              .request_id = request_id,
              .history_id = history_id,
              .targets = std::move(targets)};
  live.core->tasks.Spawn([job = std::move(job)]() mutable { RunSend(std::move(job)); });
}

void SendTo(ViewState& v, const std::string& target) {
  const Entry* e = Current(v);
  if (!e) return;
  StartHistorySend(v, e->id, target, "", Operation{});
}

void CancelWindowSend(ViewState& v) {
  if (!v.live) return;
  WindowSend& s = v.live->send;
  if (!s.running() || s.cancelling) return;
  s.cancelling = true;
  (*s.cancel)();
}

void ApplySendOutcome(ViewState& v, const SendOutcome& outcome) {
  LiveState& live = *v.live;
  live.send = WindowSend{};
  live.next_refresh = 0;
  live.ops_dirty = true;
  if (auto r = live.tracking.retry_targets.find(outcome.request_id);
      r != live.tracking.retry_targets.end()) {
    if (!outcome.result.operation_id.empty()) {
      r->second.expires_at = live.Now() + kRetryRecordMs;
    } else {
      live.tracking.retry_targets.erase(r);
    }
  }
  if (outcome.ended) return;
  const std::string& disposition = outcome.result.sync_disposition;
  vadorir::ToastOptions o{.ID = "live-message"};
  if (!outcome.status || disposition == "failed") {
    ToastError(v, Tr(v, "发送失败"), o);
  } else if (disposition == "disabled") {
    ToastWarning(v, Tr(v, "同步已暂停"), o);
  } else if (disposition != "queued") {
    ToastWarning(v, Tr(v, "发送失败"), o);
  }
}

}  // namespace zuvi::desktopui::sending
