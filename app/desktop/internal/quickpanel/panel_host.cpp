#include "app/desktop/internal/quickpanel/panel_host.h"

namespace zuvi::quickpanel {

namespace {

constexpr const char* kDefaultOutcome = "dismissed_escape";

double ClampedSeconds(int64_t ns) { return static_cast<double>(ns < 0 ? 0 : ns) / 1e9; }

class UnavailableWindow : public PanelWindow {
 public:
  bool Show() override { return false; }
  void Hide() override {}
  bool Visible() override { return false; }
  bool Focused() override { return false; }
};

}  // namespace

std::unique_ptr<PanelWindow> NewUnavailableWindow() {
  return std::make_unique<UnavailableWindow>();
}

PanelHost::PanelHost(PanelHostOptions o)
    : clipboard_(o.clipboard),
      platform_(o.platform),
      window_(std::move(o.window)),
      placement_mode_(std::move(o.placement_mode)),
      clock_(o.clock ? o.clock : &o.context.clock()) {
  controller_ = Controller::Create({
      .context = o.context,
      .client = o.client,
      .clipboard = o.clipboard,
      .platform = o.platform,
      .dispatch = o.dispatch,
      .visible = [this](bool v) { SetVisible(v); },
      .changed = nullptr,
      .telemetry =
          [this](observability::QuickPanelSample s) {
            if (timing_sink) timing_sink(std::move(s));
          },
      .spawn = o.spawn,
      .clock = o.clock,
  });
}

PanelHost::~PanelHost() { Close(); }

void PanelHost::SetVisible(bool visible) {
  const bool was = open_ && open_->visible && window_->Visible();
  if (visible) {
    const bool shown = window_->Show();
    if (open_) open_->visible = shown;
    if (shown && !was && on_visibility) on_visibility(true);
    return;
  }
  window_->Hide();
  if (open_) open_->visible = false;
  if (was) CloseSession();
  if (was && on_visibility) on_visibility(false);
}

void PanelHost::Emit(observability::QuickPanelSample sample) const {
  if (timing_sink) timing_sink(std::move(sample));
}

void PanelHost::FinishOpen(const std::string& result, const std::string& code) {
  if (!open_ || open_->open_finished) return;
  open_->open_finished = true;
  observability::QuickPanelSample s;
  s.event = "open_attempt";
  s.trigger = open_->timing.trigger;
  s.warmth = open_->timing.warmth;
  s.action = open_->timing.action.empty() ? "open" : open_->timing.action;
  s.result = result;
  s.code = code;
  Emit(std::move(s));
}

void PanelHost::CloseSession() {
  if (!open_ || open_->session_closed) return;
  FinishOpen("cancelled", "none");
  open_->session_closed = true;
  std::string outcome = open_->outcome;
  if (outcome.empty() && controller_->Sent()) outcome = "pasted";
  if (outcome.empty()) outcome = kDefaultOutcome;
  observability::QuickPanelSample s;
  s.event = "session";
  s.outcome = std::move(outcome);
  s.used_search = false;
  s.used_filter = open_->favorites;
  s.duration_seconds = ClampedSeconds(clock_->MonotonicNanos() - open_->started_ns);
  Emit(std::move(s));
}

void PanelHost::HistoryLoaded(bool ok) {
  if (!open_ || open_->open_finished || !open_->visible) return;
  if (!ok) {
    FinishOpen("failed", "history_failed");
    return;
  }
  // From the press: the time before the role got the activation, then the role's own.
  observability::QuickPanelSample s;
  s.event = "open_duration";
  s.trigger = open_->timing.trigger;
  s.warmth = open_->timing.warmth;
  s.milestone = "history_ready";
  s.duration_seconds =
      ClampedSeconds(open_->timing.pre_ipc_ns + clock_->MonotonicNanos() - open_->started_ns);
  Emit(std::move(s));
  FinishOpen("succeeded", "none");
}

void PanelHost::ReportAlreadyVisible(const OpenTiming& timing) {
  if (timing.trigger.empty()) return;
  observability::QuickPanelSample s;
  s.event = "open_attempt";
  s.trigger = timing.trigger;
  s.warmth = "already_visible";
  s.action = timing.action.empty() ? "open" : timing.action;
  s.result = "succeeded";
  s.code = "none";
  Emit(std::move(s));
}

// The mode is read at every opening, so a changed setting applies to the next one.
void PanelHost::Place() {
  auto [width, height] = window_->Extent();
  if (width <= 0 || height <= 0) return;
  auto* resolver = dynamic_cast<PositionResolver*>(platform_.get());
  if (resolver == nullptr) return;
  std::string mode = placement_mode_ ? placement_mode_() : "";
  if (mode.empty()) mode = "center";
  auto [anchor, found] = resolver->CapturePlacement(mode, controller_->CurrentTarget());
  if (!found) return;
  std::vector<Display> displays;
  if (auto* lister = dynamic_cast<DisplayLister*>(platform_.get())) {
    displays = lister->Displays();
  } else {
    // Without a description of the displays, each monitor is one at scale 1.
    for (const PhysicalMonitor& m : anchor.Monitors) {
      displays.push_back({m.ID, m.Bounds, m.Bounds, 1.0, displays.empty()});
    }
  }
  if (std::optional<Point> at = ResolvePlacement(mode, width, height, displays, anchor)) {
    window_->MoveTo(*at);
  }
}

void PanelHost::OpenWithTelemetry(const Target& target, const std::string& error_code,
                                  bool favorites, OpenTiming timing) {
  if (closed_) return;
  CloseSession();
  open_.emplace(OpenState{});
  open_->favorites = favorites;
  open_->timing = std::move(timing);
  open_->started_ns = clock_->MonotonicNanos();
  if (error_code.empty()) {
    controller_->OpenWithTarget(target);
  } else {
    controller_->OpenWithTarget(base::Err(ErrorOfFailureCode(error_code)));
  }
  Place();
  SetVisible(true);
  if (!open_->visible) {
    // Never on screen: no session to report.
    FinishOpen("failed", "window_failed");
    open_->session_closed = true;
  }
}

bool PanelHost::OpenAndVisible() const { return open_ && open_->visible && window_->Visible(); }

bool PanelHost::Focused() const { return OpenAndVisible() && window_->Focused(); }

void PanelHost::Focus() {
  if (OpenAndVisible()) window_->Show();
}

void PanelHost::FilterFavorites() {
  if (OpenAndVisible()) open_->favorites = true;
}

void PanelHost::HideWithOutcome(const std::string& outcome) {
  if (!open_) return;
  open_->outcome = outcome;
  controller_->Dismiss(true);
}

const std::string& PanelHost::Outcome() const {
  static const std::string kNone;
  return open_ ? open_->outcome : kNone;
}

void PanelHost::Close() {
  if (closed_) return;
  closed_ = true;
  controller_->Cancel();
  CloseSession();
  open_.reset();
  clipboard_->Close();
  platform_->Close();
}

}  // namespace zuvi::quickpanel
