#include "app/desktop/internal/desktopui/windows/quick/telemetry.h"

#include <algorithm>
#include <utility>

namespace zuvi::desktopui::quickpanel {

namespace {

using observability::QuickPanelSample;

double Seconds(int64_t ns) {
  ns = std::max<int64_t>(ns, 0);
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

bool AlwaysReplaces(const std::string& outcome) {
  return outcome == "pasted" || outcome == "copied" || outcome == "plugin_action";
}

}  // namespace

std::string PreviewContentKind(const std::string& kind_label) {
  if (kind_label == "文本" || kind_label == "富文本" || kind_label == "代码") return "text";
  if (kind_label == "图片") return "image";
  if (kind_label == "文件" || kind_label == "文件夹") return "files";
  return "unknown";
}

std::shared_ptr<SessionTelemetry> SessionTelemetry::New(TelemetrySink sink, OpenTiming timing,
                                                        base::Clock& clock) {
  if (!sink) return nullptr;
  std::shared_ptr<SessionTelemetry> t(
      new SessionTelemetry(std::move(sink), std::move(timing), clock));
  t->Start();
  return t;
}

SessionTelemetry::SessionTelemetry(TelemetrySink sink, OpenTiming timing, base::Clock& clock)
    : emit_(std::move(sink)),
      clock_(clock),
      trigger_(timing.trigger.empty() ? "hotkey" : std::move(timing.trigger)),
      warmth_(timing.warmth.empty() ? "warm" : std::move(timing.warmth)),
      action_(timing.action.empty() ? "open" : std::move(timing.action)),
      pre_ipc_ns_(std::max<int64_t>(timing.pre_ipc_ns, 0)),
      target_capture_ns_(timing.target_capture_ns),
      process_launch_ns_(timing.process_launch_ns),
      had_receive_time_(timing.received_ns.has_value()) {
  const int64_t now = Now();
  ipc_recv_at_ = timing.received_ns.value_or(now);
  session_start_at_ = now;
  active_stage_ = "main_dispatch";
}

SessionTelemetry::~SessionTelemetry() {
  if (slow_timer_) slow_timer_->Stop();
}

void SessionTelemetry::Start() {
  Samples out;
  {
    std::lock_guard lock(mu_);
    if (target_capture_ns_ > 0) out.push_back(Stage("target_capture", target_capture_ns_));
    if (warmth_ == "cold" && process_launch_ns_ > 0) {
      out.push_back(Stage("process_launch", process_launch_ns_));
    }
    if (had_receive_time_) out.push_back(Stage("main_dispatch", session_start_at_ - ipc_recv_at_));
    std::weak_ptr<SessionTelemetry> weak = weak_from_this();
    slow_timer_ = clock_.AfterFunc(kSlowOpenMs, [weak] {
      if (auto t = weak.lock()) t->OnSlowTimeout();
    });
  }
  Emit(std::move(out));
}

double SessionTelemetry::StitchedSeconds(int64_t now) const {
  return Seconds(now - ipc_recv_at_ + pre_ipc_ns_);
}

QuickPanelSample SessionTelemetry::Stage(const std::string& stage, int64_t ns) const {
  QuickPanelSample s;
  s.event = "open_stage";
  s.stage = stage;
  s.warmth = warmth_;
  s.duration_seconds = Seconds(ns);
  return s;
}

QuickPanelSample SessionTelemetry::Milestone(const std::string& milestone, int64_t now) const {
  QuickPanelSample s;
  s.event = "open_duration";
  s.milestone = milestone;
  s.trigger = trigger_;
  s.warmth = warmth_;
  s.duration_seconds = StitchedSeconds(now);
  return s;
}

void SessionTelemetry::RecordPlacement(int64_t duration_ns, const std::string& mode) {
  Samples out;
  {
    std::lock_guard lock(mu_);
    if (session_closed_) return;
    active_stage_ = "window_create";
    QuickPanelSample s = Stage("placement", duration_ns);
    s.placement_mode = mode;
    out.push_back(std::move(s));
  }
  Emit(std::move(out));
}

void SessionTelemetry::RecordWindowCreate(int64_t duration_ns) {
  Samples out;
  {
    std::lock_guard lock(mu_);
    if (session_closed_) return;
    window_shown_at_ = Now();
    active_stage_ = "first_frame";
    out.push_back(Stage("window_create", duration_ns));
  }
  Emit(std::move(out));
}

void SessionTelemetry::MarkHistoryLoadStart() {
  std::lock_guard lock(mu_);
  history_start_at_ = Now();
}

void SessionTelemetry::OnFrame(bool input_ready, bool search_used, bool filter_used) {
  Samples out;
  {
    std::lock_guard lock(mu_);
    if (session_closed_) return;
    if (search_used) used_search_ = true;
    if (filter_used) used_filter_ = true;
    const int64_t now = Now();
    if (!first_frame_done_) {
      first_frame_done_ = true;
      first_frame_at_ = now;
      if (window_shown_at_) out.push_back(Stage("first_frame", now - *window_shown_at_));
      out.push_back(Milestone("first_frame", now));
      if (!input_ready) active_stage_ = "focus_wait";
    }
    if (input_ready && !input_ready_done_) {
      input_ready_done_ = true;
      out.push_back(Stage("focus_wait", now - first_frame_at_));
      out.push_back(Milestone("input_ready", now));
      if (history_ready_done_) {
        FinishOpenLocked(out, "succeeded", "none");
      } else {
        active_stage_ = "history_load";
      }
    }
  }
  Emit(std::move(out));
}

void SessionTelemetry::OnHistoryReady(bool failed) {
  Samples out;
  {
    std::lock_guard lock(mu_);
    if (session_closed_) return;
    if (history_ready_done_) return;
    history_ready_done_ = true;
    const int64_t now = Now();
    if (history_start_at_) out.push_back(Stage("history_load", now - *history_start_at_));
    if (failed) {
      FinishOpenLocked(out, "failed", "history_failed");
    } else {
      out.push_back(Milestone("history_ready", now));
      if (input_ready_done_) FinishOpenLocked(out, "succeeded", "none");
    }
  }
  Emit(std::move(out));
}

void SessionTelemetry::FailOpen(const std::string& code) {
  Samples out;
  {
    std::lock_guard lock(mu_);
    if (session_closed_) return;
    FinishOpenLocked(out, "failed", code);
  }
  Emit(std::move(out));
}

void SessionTelemetry::FinishOpenLocked(Samples& out, const std::string& result,
                                        const std::string& code) {
  if (open_finished_) return;
  open_finished_ = true;
  if (slow_timer_) slow_timer_->Stop();
  slow_timer_.reset();
  QuickPanelSample s;
  s.event = "open_attempt";
  s.trigger = trigger_;
  s.warmth = warmth_;
  s.action = action_;
  s.result = result;
  s.code = code;
  out.push_back(std::move(s));
}

void SessionTelemetry::OnSlowTimeout() {
  Samples out;
  {
    std::lock_guard lock(mu_);
    if (open_finished_ || slow_fired_) return;
    slow_fired_ = true;
    QuickPanelSample s;
    s.event = "open_slow";
    s.stage = active_stage_.empty() ? "first_frame" : active_stage_;
    s.warmth = warmth_;
    out.push_back(std::move(s));
  }
  Emit(std::move(out));
}

void SessionTelemetry::EndSearchLocked(Samples& out, const std::string& result, int64_t now) {
  if (!search_active_) return;
  search_active_ = false;
  QuickPanelSample s;
  s.event = "search";
  s.mode = search_mode_;
  s.result = result;
  s.duration_seconds = Seconds(now - search_start_at_);
  out.push_back(std::move(s));
}

void SessionTelemetry::OnSearchStart(const std::string& mode) {
  Samples out;
  {
    std::lock_guard lock(mu_);
    if (session_closed_) return;
    const int64_t now = Now();
    EndSearchLocked(out, "cancelled", now);
    search_active_ = true;
    search_mode_ = mode;
    search_start_at_ = now;
  }
  Emit(std::move(out));
}

void SessionTelemetry::OnSearchEnd(const std::string& result) {
  Samples out;
  {
    std::lock_guard lock(mu_);
    if (session_closed_) return;
    EndSearchLocked(out, result, Now());
  }
  Emit(std::move(out));
}

void SessionTelemetry::OnPreviewStart(const std::string& history_id, const std::string& kind) {
  if (history_id.empty()) return;
  std::lock_guard lock(mu_);
  preview_id_ = history_id;
  preview_kind_ = PreviewContentKind(kind);
  preview_start_at_ = Now();
}

void SessionTelemetry::OnPreviewReady(const std::string& history_id) {
  Samples out;
  {
    std::lock_guard lock(mu_);
    if (session_closed_) return;
    if (history_id.empty() || history_id != preview_id_ || !preview_start_at_) return;
    QuickPanelSample s;
    s.event = "preview";
    s.content_kind = preview_kind_;
    s.result = "succeeded";
    s.duration_seconds = Seconds(Now() - *preview_start_at_);
    out.push_back(std::move(s));
    preview_id_.clear();
    preview_start_at_.reset();
  }
  Emit(std::move(out));
}

void SessionTelemetry::SetOutcome(const std::string& outcome) {
  if (outcome.empty()) return;
  std::lock_guard lock(mu_);
  if (session_outcome_.empty() || AlwaysReplaces(outcome)) session_outcome_ = outcome;
}

std::string SessionTelemetry::Outcome() const {
  std::lock_guard lock(mu_);
  return session_outcome_;
}

std::string SessionTelemetry::ActiveStage() const {
  std::lock_guard lock(mu_);
  return active_stage_;
}

void SessionTelemetry::CloseSession(const std::string& default_outcome) {
  Samples out;
  {
    std::lock_guard lock(mu_);
    if (session_closed_) return;
    session_closed_ = true;
    const int64_t now = Now();
    FinishOpenLocked(out, "cancelled", "none");
    EndSearchLocked(out, "cancelled", now);
    QuickPanelSample s;
    s.event = "session";
    s.outcome = !session_outcome_.empty()  ? session_outcome_
                : !default_outcome.empty() ? default_outcome
                                           : "dismissed_escape";
    s.used_search = used_search_;
    s.used_filter = used_filter_;
    s.duration_seconds = Seconds(now - session_start_at_);
    out.push_back(std::move(s));
  }
  Emit(std::move(out));
}

void SessionTelemetry::Emit(Samples samples) const {
  for (QuickPanelSample& s : samples) emit_(std::move(s));
}

}  // namespace zuvi::desktopui::quickpanel
