#include "app/desktop/internal/quickpanel/panel_host.h"

namespace zuvi::quickpanel {

namespace {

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
      placement_mode_(std::move(o.placement_mode)) {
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
  if (was && on_visibility) on_visibility(false);
}

// On X11 the GUI framework's pixels are the screen's: each monitor is a display at scale 1.
void PanelHost::Place() {
  auto [width, height] = window_->Extent();
  if (width <= 0 || height <= 0) return;
  PlacementAnchor anchor = platform_->CaptureAnchor(controller_->CurrentTarget());
  std::vector<Display> displays;
  displays.reserve(anchor.Monitors.size());
  for (const PhysicalMonitor& m : anchor.Monitors) {
    displays.push_back({m.ID, m.Bounds, m.Bounds, 1.0, displays.empty()});
  }
  const std::string mode = placement_mode_ ? placement_mode_() : "center";
  if (std::optional<Point> at = ResolvePlacement(mode, width, height, displays, anchor)) {
    window_->MoveTo(*at);
  }
}

void PanelHost::OpenWithTelemetry(const Target& target, const std::string& error_code,
                                  bool favorites, OpenTiming timing) {
  if (closed_) return;
  open_ = OpenState{false, favorites, "", std::move(timing)};
  if (error_code.empty()) {
    controller_->OpenWithTarget(target);
  } else {
    controller_->OpenWithTarget(base::Err(ErrorOfFailureCode(error_code)));
  }
  Place();
  SetVisible(true);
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
  open_.reset();
  clipboard_->Close();
  platform_->Close();
}

}  // namespace zuvi::quickpanel
