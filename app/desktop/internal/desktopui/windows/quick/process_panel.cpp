#include "app/desktop/internal/desktopui/windows/quick/process_panel.h"

#include <thread>
#include <utility>

#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/live_quick.h"

namespace zuvi::desktopui::quickpanel {

namespace {

using ::zuvi::quickpanel::Controller;
using ::zuvi::quickpanel::Display;
using ::zuvi::quickpanel::OpenTiming;
using ::zuvi::quickpanel::Point;
using ::zuvi::quickpanel::Target;

constexpr const char* kDefaultOutcome = "dismissed_escape";

}  // namespace

std::pair<int64_t, int64_t> PanelExtent(int window_zoom) {
  const float scale = 1.0f + static_cast<float>(window_zoom) / 10.0f;
  return {static_cast<int64_t>(static_cast<float>(kPanelBaseWidth) * scale),
          static_cast<int64_t>(static_cast<float>(kPanelBaseHeight) * scale)};
}

std::string OutcomeOfActionResult(const observability::QuickPanelSample& sample) {
  if (sample.event != "action_result") return "";
  if (sample.result == "dispatched") return "pasted";
  if (sample.result == "succeeded" && sample.kind == "copy") return "copied";
  if (sample.result == "succeeded" && sample.kind == "plugin_action") return "plugin_action";
  if (sample.result == "failed") return "failed";
  return "";
}

ProcessPanel::ProcessPanel(ProcessPanelOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &options_.context.clock()),
      native_(std::make_shared<CapturedPlatform>(options_.platform)) {}

ProcessPanel::~ProcessPanel() { Close(); }

void ProcessPanel::Spawn(std::function<void()> fn) {
  if (options_.spawn) {
    options_.spawn(std::move(fn));
  } else {
    std::thread(std::move(fn)).detach();
  }
}

bool ProcessPanel::Visible() const {
  return session_ && session_->state->visible && session_->window && session_->window->Visible();
}

bool ProcessPanel::Focused() const { return Visible() && session_->window->Focused(); }

void ProcessPanel::Focus() {
  if (!Visible()) return;
  session_->window->ShowAndFocus();
  session_->window->Invalidate();
}

void ProcessPanel::FilterFavorites() {
  if (!Visible()) return;
  PanelState& s = *session_->state;
  SetFavoriteFilter(s, true);
  ApplySearch(s);
  Update(s);
}

void ProcessPanel::HideWithOutcome(const std::string& outcome) {
  if (!session_) return;
  if (session_->state->telemetry) session_->state->telemetry->SetOutcome(outcome);
  session_->controller->Dismiss(true);
}

void ProcessPanel::OpenWithTelemetry(const Target& target, const std::string& error_code,
                                     bool favorites, OpenTiming timing) {
  if (closed_) return;
  // 1. An activation that finds the panel showing only brings it forward.
  if (Visible()) {
    if (favorites) FilterFavorites();
    Focus();
    if (telemetry && !timing.trigger.empty()) {
      observability::QuickPanelSample s;
      s.event = "open_attempt";
      s.trigger = timing.trigger;
      s.warmth = "already_visible";
      s.action = timing.action.empty() ? "open" : timing.action;
      s.result = "succeeded";
      s.code = "none";
      telemetry(std::move(s));
    }
    return;
  }
  // 2. A hidden session still waiting for its release (a paste may run) is superseded.
  if (session_) {
    if (session_->state->telemetry) session_->state->telemetry->SetOutcome("superseded");
    Release(session_->serial, true);
  }
  // 3. The controller captures the helper's target, or the helper's capture failure.
  native_->SetCaptured(target, CaptureFailureOfCode(error_code));

  // 4. The session.
  auto [ctx, cancel] = base::WithCancel(options_.context);
  auto session = std::make_unique<Session>();
  session->serial = ++next_serial_;
  session->cancel = cancel;
  session->state = NewOpenState(ctx, favorites);
  PanelState& s = *session->state;
  s.telemetry = SessionTelemetry::New(telemetry, std::move(timing), *clock_);
  const uint64_t serial = session->serial;
  session_ = std::move(session);

  // 5. The paste controller of this session.
  std::weak_ptr<int> life = life_;
  auto on_ui = [this, life](uint64_t serial_of, auto fn) {
    return [this, life, serial_of, fn](auto... args) {
      if (life.expired() || !Current(serial_of)) return;
      fn(args...);
    };
  };
  std::shared_ptr<SessionTelemetry> record = s.telemetry;
  TelemetrySink sink = telemetry;
  session_->controller = Controller::Create({
      .context = ctx,
      .client = options_.client,
      .clipboard = options_.clipboard,
      .platform = native_,
      .dispatch = options_.post,
      .visible = on_ui(serial, [this, serial](bool v) { OnVisible(serial, v); }),
      .changed = on_ui(serial, [this, serial] { OnChanged(serial); }),
      // May run on the controller's task: it touches only the locked record and the sink.
      .telemetry =
          [record, sink](observability::QuickPanelSample sample) {
            if (record) record->SetOutcome(OutcomeOfActionResult(sample));
            if (sink) sink(std::move(sample));
          },
      .spawn = options_.spawn,
      .clock = clock_,
  });
  s.live->system = session_->controller;
  session_->controller->Open();
  if (!Current(serial)) return;

  // 6. Where the window goes.
  int64_t started = clock_->MonotonicNanos();
  std::optional<Point> position = ResolvePosition(s);
  if (s.telemetry) {
    std::string mode = options_.settings ? options_.settings().desktop.quick_panel_position : "";
    s.telemetry->RecordPlacement(clock_->MonotonicNanos() - started,
                                 mode.empty() ? "center" : mode);
  }

  // 7. The first history load of the session.
  if (s.telemetry) s.telemetry->MarkHistoryLoadStart();
  ApplySearch(s);

  // 8. The window.
  started = clock_->MonotonicNanos();
  std::unique_ptr<QuickWindow> window =
      options_.open_window(s, position, on_ui(serial, [this, serial] { Release(serial, false); }));
  if (!Current(serial)) return;
  if (!window) {
    // Nothing can show the panel: the session ends at once, reported as a failed opening.
    if (s.telemetry) s.telemetry->FailOpen("window_failed");
    s.visible = false;
    Release(serial, false);
    return;
  }
  session_->window = std::move(window);
  session_->window->ShowAndFocus();
  session_->window->Invalidate();
  if (s.telemetry) s.telemetry->RecordWindowCreate(clock_->MonotonicNanos() - started);
  if (on_visibility) on_visibility(true);
}

std::unique_ptr<PanelState> ProcessPanel::NewOpenState(const base::Context& ctx, bool favorites) {
  std::shared_ptr<LiveClient> live = options_.live_client ? options_.live_client()
                                     : options_.client    ? NewApiLiveClient(*options_.client)
                                                          : nullptr;
  std::unique_ptr<PanelState> s = NewPanelState(ctx, std::move(live), "system", options_.root);
  ViewState& v = s->live->view();
  if (options_.settings) v.live->config.config = options_.settings();
  v.preferred_languages = preferred_languages;
  v.language = v.live->config.config.desktop.language;
  v.live->roster.devices = {Device{.id = "local"}};
  RestoreResume(*s, std::exchange(resume_, PanelResume{}));
  s->on_start_stack = on_start_stack;
  if (options_.merger) InstallMerger(*s, options_.merger());
  if (favorites) SetFavoriteFilter(*s, true);
  NormalizeFilters(*s);
  return s;
}

std::optional<Point> ProcessPanel::ResolvePosition(const PanelState& s) {
  ::zuvi::quickpanel::Platform& platform = native_->native();
  auto* resolver = dynamic_cast<::zuvi::quickpanel::PositionResolver*>(&platform);
  if (resolver == nullptr) return std::nullopt;
  std::string mode = options_.settings ? options_.settings().desktop.quick_panel_position : "";
  if (mode.empty()) mode = "center";
  auto [anchor, found] = resolver->CapturePlacement(mode, session_->controller->CurrentTarget());
  if (!found) return std::nullopt;
  std::vector<Display> displays;
  if (options_.displays) {
    displays = options_.displays();
  } else if (auto* lister = dynamic_cast<::zuvi::quickpanel::DisplayLister*>(&platform)) {
    displays = lister->Displays();
  } else {
    // Without a description of the displays, each monitor counts as one at scale 1.
    for (const ::zuvi::quickpanel::PhysicalMonitor& m : anchor.Monitors) {
      displays.push_back({m.ID, m.Bounds, m.Bounds, 1.0, displays.empty()});
    }
  }
  auto [width, height] = PanelExtent(s.window_zoom);
  return ::zuvi::quickpanel::ResolvePlacement(mode, width, height, displays, anchor);
}

void ProcessPanel::OnVisible(uint64_t serial, bool visible) {
  PanelState& s = *session_->state;
  s.visible = visible;
  if (on_visibility) on_visibility(visible);
  s.blur_due = 0;
  if (visible && session_->window) session_->window->ShowAndFocus();
  Update(s);
  (void)serial;
}

void ProcessPanel::OnChanged(uint64_t serial) {
  Session& session = *session_;
  Update(*session.state);
  if (session.state->visible || session.controller->Busy() || session.release_pending) return;
  // The release never runs inside the controller's own call: it hops through a task.
  session.release_pending = true;
  std::weak_ptr<int> life = life_;
  auto post = options_.post;
  Spawn([this, life, serial, post] {
    post([this, life, serial] {
      if (life.expired() || !Current(serial)) return;
      Session& now = *session_;
      now.release_pending = false;
      if (now.state->visible || now.controller->Busy()) return;
      Release(serial, true);
    });
  });
}

void ProcessPanel::Release(uint64_t serial, bool destroy) {
  if (!Current(serial)) return;
  std::unique_ptr<Session> session = std::move(session_);
  PanelState& s = *session->state;
  if (s.telemetry) s.telemetry->CloseSession(kDefaultOutcome);
  if (on_visibility) on_visibility(false);
  // The next session restores what this one leaves, once.
  resume_ = TakeResume(s, session->controller.get());
  session->controller->Dismiss(false);
  session->cancel();
  native_->ClearCaptured();
  if (session->window) {
    if (destroy) session->window->Destroy();
    session->window.reset();
  }
  session->state.reset();
}

void ProcessPanel::Close() {
  if (closed_) return;
  closed_ = true;
  if (session_) Release(session_->serial, true);
  options_.clipboard->Close();
  native_->Close();
}

}  // namespace zuvi::desktopui::quickpanel
