// One panel session's timing record: how long the panel took from the shortcut to a usable panel,
// where that time went, how searches and previews performed and how the session ended. The
// panel's code reports moments (frames, history, searches, previews, outcomes); the record keeps
// the ordering and once-only rules and turns them into samples for its sink.
//
//   auto t = SessionTelemetry::New(sink, {.trigger = "hotkey", ...}, clock);  // null: no sink
//   t->RecordPlacement(ns, "center"); t->RecordWindowCreate(ns);
//   per frame: t->OnFrame(focused, searched, filtered);
//   t->CloseSession("dismissed_escape");
//
// Every session yields exactly one "open_attempt" sample: "succeeded" once input readiness and the
// first history result were both reached, "failed" when that history load failed, "cancelled"
// when the session closed first. A slow-open sample goes out at most once, 1 s after creation,
// while the open has not finished.
//
// Thread safety: every method may be called from any thread (the slow-open timer runs on the
// clock's timer thread). Samples are handed to the sink after the record's lock is released, in
// the order they were produced, so a sink may block or call back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/quickpanel/panel_role.h"
#include "base/clock.h"
#include "internal/observability/quick_panel.h"

namespace zuvi::desktopui::quickpanel {

using TelemetrySink = std::function<void(observability::QuickPanelSample)>;

inline constexpr int64_t kSlowOpenMs = 1'000;

using ::zuvi::quickpanel::OpenTiming;

class SessionTelemetry : public std::enable_shared_from_this<SessionTelemetry> {
 public:
  // Null when sink is empty: the session then measures nothing.
  static std::shared_ptr<SessionTelemetry> New(TelemetrySink sink, OpenTiming timing,
                                               base::Clock& clock);
  ~SessionTelemetry();
  SessionTelemetry(const SessionTelemetry&) = delete;
  SessionTelemetry& operator=(const SessionTelemetry&) = delete;

  void RecordPlacement(int64_t duration_ns, const std::string& mode);
  void RecordWindowCreate(int64_t duration_ns);
  void MarkHistoryLoadStart();
  // At every frame while the panel shows.
  void OnFrame(bool input_ready, bool search_used, bool filter_used);
  // The first history result arrived (failed false) or the first load failed (failed true).
  void OnHistoryReady(bool failed);
  // The opening cannot complete (no window could be opened): its attempt fails with code.
  void FailOpen(const std::string& code);
  void OnSearchStart(const std::string& mode);
  void OnSearchEnd(const std::string& result);
  // kind is the entry's kind label ("文本", "图片", ...).
  void OnPreviewStart(const std::string& history_id, const std::string& kind);
  void OnPreviewReady(const std::string& history_id);
  // The first outcome wins, except that "pasted", "copied" and "plugin_action" always replace it.
  void SetOutcome(const std::string& outcome);
  std::string Outcome() const;
  // Ends the session; default_outcome applies when none was set. Only the first call counts.
  void CloseSession(const std::string& default_outcome);
  // The open stage in progress, for the slow-open sample.
  std::string ActiveStage() const;

 private:
  using Samples = std::vector<observability::QuickPanelSample>;
  SessionTelemetry(TelemetrySink sink, OpenTiming timing, base::Clock& clock);
  void Start();
  void OnSlowTimeout();
  int64_t Now() const { return clock_.MonotonicNanos(); }
  double StitchedSeconds(int64_t now) const;
  observability::QuickPanelSample Stage(const std::string& stage, int64_t ns) const;
  observability::QuickPanelSample Milestone(const std::string& milestone, int64_t now) const;
  void FinishOpenLocked(Samples& out, const std::string& result, const std::string& code);
  void EndSearchLocked(Samples& out, const std::string& result, int64_t now);
  void Emit(Samples samples) const;

  mutable std::mutex mu_;
  TelemetrySink emit_;
  base::Clock& clock_;
  std::string trigger_, warmth_, action_;
  int64_t pre_ipc_ns_ = 0;
  int64_t target_capture_ns_ = 0;
  int64_t process_launch_ns_ = 0;
  bool had_receive_time_ = false;
  int64_t ipc_recv_at_ = 0;
  std::optional<int64_t> window_shown_at_;
  int64_t first_frame_at_ = 0;
  std::optional<int64_t> history_start_at_;
  int64_t session_start_at_ = 0;
  std::string active_stage_;
  bool first_frame_done_ = false, input_ready_done_ = false, history_ready_done_ = false;
  bool open_finished_ = false;
  bool slow_fired_ = false;
  std::shared_ptr<base::Timer> slow_timer_;
  std::string session_outcome_;
  bool used_search_ = false, used_filter_ = false;
  bool session_closed_ = false;
  bool search_active_ = false;
  std::string search_mode_;
  int64_t search_start_at_ = 0;
  std::string preview_id_;
  std::string preview_kind_;
  std::optional<int64_t> preview_start_at_;
};

// The sample's content kind of an entry's kind label.
std::string PreviewContentKind(const std::string& kind_label);

}  // namespace zuvi::desktopui::quickpanel
