#include "app/desktop/internal/quickpanel/controller.h"

#include <thread>
#include <tuple>

namespace zuvi::quickpanel {

namespace {

constexpr int64_t kPasteActionMs = 65'000;
constexpr int64_t kActionMs = 10'000;
constexpr int64_t kApplyMs = 10'000;
constexpr int64_t kFocusWaitMs = 1'000;
constexpr int64_t kPollMs = 20;
constexpr int64_t kKeepOpenMs = 150;

std::string SuccessResult(const std::string& kind) {
  return kind == "copy" || kind == "plugin_action" ? "succeeded" : "dispatched";
}

double Seconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }

observability::QuickPanelSample Result(const std::string& kind, std::string result,
                                       std::string reason) {
  observability::QuickPanelSample s;
  s.event = "action_result";
  s.kind = kind;
  s.result = std::move(result);
  s.reason = std::move(reason);
  return s;
}

observability::QuickPanelSample Duration(const std::string& kind, std::string stage,
                                         std::string result, int64_t ns) {
  observability::QuickPanelSample s;
  s.event = "action_duration";
  s.kind = kind;
  s.stage = std::move(stage);
  s.result = std::move(result);
  s.duration_seconds = Seconds(ns);
  return s;
}

}  // namespace

std::string ActionKind(bool plain, bool paste, bool keep_open) {
  if (!paste) return "copy";
  if (plain) return "plain_paste";
  if (keep_open) return "paste_keep_open";
  return "paste";
}

std::pair<std::string, std::string> ActionErrorTelemetry(const base::Error& err) {
  if (err.Is(base::kCanceled)) return {"cancelled", "none"};
  if (err.Is(base::kDeadlineExceeded)) return {"failed", "timeout"};
  if (err.Is(kErrOperationInProgress)) return {"failed", "busy"};
  return {"failed", FailureCode(err)};
}

std::shared_ptr<Controller> Controller::Create(ControllerOptions options) {
  return std::shared_ptr<Controller>(new Controller(std::move(options)));
}

Controller::Controller(ControllerOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &options_.context.clock()) {
  if (!options_.spawn) {
    options_.spawn = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
  }
}

Controller::~Controller() {
  if (has_cancel_) cancel_();
}

void Controller::Changed() {
  if (options_.changed) options_.changed();
}

void Controller::ReportPluginAction(const std::string& result, const std::string& reason) {
  Emit(Result("plugin_action", result, reason));
}

void Controller::Emit(observability::QuickPanelSample sample) const {
  if (options_.telemetry) options_.telemetry(std::move(sample));
}

void Controller::After(int64_t delay_ms, std::function<void(Controller&)> fn) {
  std::weak_ptr<Controller> weak = weak_from_this();
  auto dispatch = options_.dispatch;
  clock_->AfterFunc(delay_ms, [weak, dispatch, fn = std::move(fn)] {
    dispatch([weak, fn] {
      if (std::shared_ptr<Controller> self = weak.lock()) fn(*self);
    });
  });
}

std::string Controller::FailureMessage() const {
  if (sent_ || message_ == kTextCopied) return "";
  return message_;
}

void Controller::Invalidate() {
  ++generation_;
  if (has_cancel_) {
    cancel_();
    has_cancel_ = false;
    cancel_ = {};
  }
  if (active_action_ && !active_action_->done) {
    FinishActionTelemetry(base::Err(base::kCanceled));
  }
  on_complete_ = nullptr;
  busy_ = false;
  sent_ = false;
}

void Controller::Open() { OpenWithTarget(options_.platform->Capture()); }

void Controller::OpenWithTarget(base::Result<Target> captured) {
  const std::string previous = FailureMessage();
  Invalidate();
  target_ = {};
  target_name_.clear();
  message_ = previous;
  can_paste_ = false;
  if (!captured) {
    capture_err_ = base::Err(captured.error());
  } else if (captured->ID == 0) {
    capture_err_ = base::Err(kErrTargetUnavailable);
  } else {
    capture_err_ = {};
  }
  if (!capture_err_) {
    message_ = MessageText(capture_err_);
  } else {
    target_ = *captured;
    target_name_ = target_.Name;
    can_paste_ = true;
  }
  Changed();
}

base::Status Controller::Start(std::string_view history_id, bool plain, bool paste,
                               bool keep_open) {
  return StartAction(history_id, plain, paste, keep_open, false, nullptr);
}

base::Status Controller::StartLocalOnly(std::string_view history_id, bool paste, bool keep_open,
                                        std::function<void(bool)> on_complete) {
  return StartAction(history_id, false, paste, keep_open, true, std::move(on_complete));
}

base::Status Controller::CheckPasteTarget(const std::string& kind) {
  base::Status err;
  if (can_paste_) {
    err = options_.platform->Check(target_);
    if (err) return {};
  } else {
    err = capture_err_ ? base::Status(base::Err(kErrTargetUnavailable)) : capture_err_;
  }
  message_ = MessageText(err);
  auto [result, reason] = ActionErrorTelemetry(err.error());
  Emit(Result(kind, result, reason));
  Changed();
  return err;
}

base::Status Controller::StartAction(std::string_view history_id, bool plain, bool paste,
                                     bool keep_open, bool local_only,
                                     std::function<void(bool)> on_complete) {
  const std::string kind = ActionKind(plain, paste, keep_open);
  if (busy_) {
    Emit(Result(kind, "failed", "busy"));
    return base::Err(kErrOperationInProgress);
  }
  if (history_id.empty()) {
    Emit(Result(kind, "failed", "target"));
    return base::Err(kErrTargetUnavailable);
  }
  sent_ = false;
  message_.clear();
  if (paste) ZUVI_RETURN_IF_ERROR(CheckPasteTarget(kind));

  const uint64_t generation = ++generation_;
  std::shared_ptr<Platform> platform = options_.platform;
  const bool prepare = paste && dynamic_cast<PastePreparer*>(platform.get()) != nullptr;
  auto [action_ctx, cancel] =
      base::WithTimeout(options_.context, prepare ? kPasteActionMs : kActionMs);
  cancel_ = cancel;
  has_cancel_ = true;
  active_action_ = std::make_unique<ActionTelemetry>(ActionTelemetry{kind, NowNs(), {}, false});
  on_complete_ = std::move(on_complete);
  busy_ = true;
  Changed();

  std::weak_ptr<Controller> weak = weak_from_this();
  std::shared_ptr<ClipboardApplier> clipboard = options_.clipboard;
  const api::Client* client = options_.client;
  auto telemetry = options_.telemetry;
  auto dispatch = options_.dispatch;
  base::Clock* clock = clock_;
  std::string id(history_id);
  options_.spawn([=, ctx = action_ctx] {
    auto emit_stage = [&](const char* stage, int64_t start, const base::Status& err) {
      if (!telemetry) return;
      telemetry(Duration(kind, stage,
                         err ? SuccessResult(kind) : ActionErrorTelemetry(err.error()).first,
                         clock->MonotonicNanos() - start));
    };
    base::Status err;
    std::string mark;
    if (prepare) {
      const int64_t start = clock->MonotonicNanos();
      err = dynamic_cast<PastePreparer&>(*platform).PreparePaste(ctx);
      emit_stage("prepare", start, err);
    }
    if (err) {
      const int64_t start = clock->MonotonicNanos();
      auto [apply_ctx, apply_cancel] = base::WithTimeout(ctx, kApplyMs);
      if (!local_only) {
        std::tie(mark, err) = clipboard->Apply(apply_ctx, client, id, plain);
      } else if (plain) {
        err = base::Err(kErrNoPlainText);
      } else if (auto* local = dynamic_cast<LocalOnlyApplier*>(clipboard.get())) {
        std::tie(mark, err) = local->ApplyLocalOnly(apply_ctx, client, id, false);
      } else {
        err = base::Err(kErrClipboardChanged);
      }
      apply_cancel();
      emit_stage("apply", start, err);
    }
    dispatch([weak, ctx, generation, mark, err, paste, keep_open] {
      if (std::shared_ptr<Controller> self = weak.lock()) {
        self->HandleApplied(ctx, generation, mark, err, paste, keep_open);
      }
    });
  });
  return {};
}

void Controller::HandleApplied(const base::Context& action_ctx, uint64_t generation,
                               const std::string& mark, const base::Status& err, bool paste,
                               bool keep_open) {
  if (generation != generation_) return;
  if (action_ctx.Done()) return Finish(action_ctx.Err(), false);
  if (!err) return Finish(err, false);
  if (!paste) {
    Finish({}, false);
    if (!keep_open) Dismiss(true);
    return;
  }
  Platform& platform = *options_.platform;
  if (!platform.OwnsForeground()) return Finish(base::Err(kErrTargetFocusChanged), false);
  auto* handoff = dynamic_cast<ForegroundHandoff*>(&platform);
  const bool activate_first = handoff && handoff->ActivateBeforeHide();
  if (!activate_first && options_.visible) options_.visible(false);
  if (base::Status activated = platform.Activate(target_); !activated) {
    return Finish(activated, false);
  }
  if (activate_first && options_.visible) options_.visible(false);
  if (active_action_) active_action_->focus_return_ns = NowNs();
  Await(generation, mark, clock_->Now() + kFocusWaitMs, keep_open);
}

void Controller::Await(uint64_t generation, const std::string& mark, int64_t deadline_ms,
                       bool keep_open) {
  if (generation != generation_) return;
  if (options_.context.Done()) return Finish(options_.context.Err(), false);
  Platform& platform = *options_.platform;
  base::Result<bool> ready = platform.Ready(target_);
  if (!ready) return Finish(base::Err(ready.error()), false);
  if (*ready) {
    if (!options_.clipboard->Matches(mark)) return Finish(base::Err(kErrClipboardChanged), false);
    if (base::Status pasted = platform.Paste(target_); !pasted) return Finish(pasted, false);
    if (!keep_open) return Finish({}, true);
    After(kKeepOpenMs, [generation](Controller& c) { c.AfterKeepOpenPaste(generation); });
    return;
  }
  if (clock_->Now() >= deadline_ms) return Finish(base::Err(kErrTargetFocusChanged), false);
  After(kPollMs, [generation, mark, deadline_ms, keep_open](Controller& c) {
    c.Await(generation, mark, deadline_ms, keep_open);
  });
}

void Controller::AfterKeepOpenPaste(uint64_t generation) {
  if (generation != generation_) return;
  // The keystroke went out; a role that is quitting still records the action as sent.
  if (options_.context.Done()) return Finish({}, true);
  base::Result<bool> ready = options_.platform->Ready(target_);
  Finish({}, true);
  if (ready && *ready && options_.visible) options_.visible(true);
}

void Controller::Finish(const base::Status& err, bool sent) {
  if (has_cancel_) {
    cancel_();
    has_cancel_ = false;
    cancel_ = {};
  }
  FinishActionTelemetry(err);
  std::function<void(bool)> complete = std::move(on_complete_);
  on_complete_ = nullptr;
  busy_ = false;
  sent_ = sent;
  if (!err) {
    message_ = MessageText(err);
  } else {
    message_ = std::string(sent ? kTextPasteSent : kTextCopied);
  }
  if (complete) complete(err.has_value());
  Changed();
}

void Controller::FinishActionTelemetry(const base::Status& err) {
  if (!active_action_ || active_action_->done) return;
  std::unique_ptr<ActionTelemetry> action = std::move(active_action_);
  action->done = true;
  std::string result = SuccessResult(action->kind), reason = "none";
  if (!err) std::tie(result, reason) = ActionErrorTelemetry(err.error());
  const int64_t now = NowNs();
  if (action->focus_return_ns) {
    Emit(Duration(action->kind, "focus_return", result, now - *action->focus_return_ns));
  }
  Emit(Duration(action->kind, "total", result, now - action->started_ns));
  Emit(Result(action->kind, result, reason));
}

void Controller::Cancel() {
  if (!busy_ && !has_cancel_ && !on_complete_) return;
  Invalidate();
  Changed();
}

void Controller::Dismiss(bool return_focus) {
  Invalidate();
  if (return_focus && can_paste_ && options_.platform->OwnsForeground()) {
    (void)options_.platform->Activate(target_);
  }
  if (options_.visible) options_.visible(false);
  Changed();
}

}  // namespace zuvi::quickpanel
