#include "app/desktop/internal/quickpanel/panel_commands.h"

#include <memory>

namespace zuvi::quickpanel {

namespace {

constexpr const char* kToggleOutcome = "dismissed_toggle";

}  // namespace

PanelCommands::PanelCommands(PanelCommandOptions options) : options_(std::move(options)) {
  if (!options_.now_ns) {
    options_.now_ns = [] { return base::RealClock().MonotonicNanos(); };
  }
}

void PanelCommands::SetPanel(PanelHost* panel) {
  panel_ = panel;
  ready_.Set();
}

base::Result<CommandResult> PanelCommands::Handle(const base::Context& ctx,
                                                  const std::string& command,
                                                  const std::string& payload) {
  const int64_t arrived = options_.now_ns();
  ZUVI_RETURN_IF_ERROR(ready_.Wait(ctx));
  if (command == "quit") return CommandResult{.status = std::nullopt, .quit_after_reply = true};
  if (command == "close") {
    options_.post([this] {
      if (panel_ && panel_->HasOpenState()) panel_->HideWithOutcome(kToggleOutcome);
    });
    return CommandResult{};
  }
  if (command == "focus") {
    options_.post([this] {
      if (panel_) panel_->Focus();
    });
    return CommandResult{};
  }
  if (command == "favorites") {
    options_.post([this] {
      if (panel_) panel_->FilterFavorites();
    });
    return CommandResult{};
  }
  if (command == "status") {
    auto slot = std::make_shared<base::Chan<PanelStatus>>(1);
    options_.post([this, slot] {
      PanelStatus s;
      s.ready = panel_ != nullptr;
      s.visible = panel_ && panel_->OpenAndVisible();
      s.focused = panel_ && panel_->Focused();
      (void)slot->TrySend(s);
    });
    ZUVI_ASSIGN_OR_RETURN(PanelStatus status, slot->Receive(ctx));
    return CommandResult{.status = status, .quit_after_reply = false};
  }
  if (command == "activate") {
    ZUVI_ASSIGN_OR_RETURN(PanelActivation a, base::json::Unmarshal<PanelActivation>(payload));
    options_.post([this, a = std::move(a), arrived] { Activate(a, arrived); });
    return CommandResult{};
  }
  return base::Err(kErrUnknownPanelCommand);
}

void PanelCommands::Activate(const PanelActivation& a, int64_t arrived_ns) {
  if (!panel_) return;
  if (panel_->OpenAndVisible()) {
    if (a.action == "toggle") {
      panel_->HideWithOutcome(kToggleOutcome);
      return;
    }
    if (a.action == "favorites") panel_->FilterFavorites();
    panel_->Focus();
    OpenTiming timing;
    timing.trigger = a.trigger;
    timing.action = a.action;
    panel_->ReportAlreadyVisible(timing);
    return;
  }
  panel_->OpenWithTelemetry(a.target, a.error, a.favorites,
                            {.trigger = a.trigger,
                             .warmth = a.warmth,
                             .action = a.action,
                             .pre_ipc_ns = a.pre_ipc_ns,
                             .target_capture_ns = a.target_capture_ns,
                             .process_launch_ns = a.process_launch_ns,
                             .arrived_ns = arrived_ns});
  if (options_.opened) options_.opened(panel_->OpenAndVisible());
}

}  // namespace zuvi::quickpanel
