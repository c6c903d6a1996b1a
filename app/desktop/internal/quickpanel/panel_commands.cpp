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

void PanelCommands::SetPanel(PanelRole* panel) {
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
      if (panel_) panel_->HideWithOutcome(kToggleOutcome);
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
      s.visible = panel_ && panel_->Visible();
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
  if (panel_->Visible()) {
    if (a.action == "toggle") {
      panel_->HideWithOutcome(kToggleOutcome);
      return;
    }
    if (a.action == "favorites") panel_->FilterFavorites();
  }
  // On a visible panel this only focuses it (and reports the activation as already visible).
  panel_->OpenWithTelemetry(a.target, a.error, a.favorites,
                            {.trigger = a.trigger,
                             .warmth = a.warmth,
                             .action = a.action,
                             .pre_ipc_ns = a.pre_ipc_ns,
                             .target_capture_ns = a.target_capture_ns,
                             .process_launch_ns = a.process_launch_ns,
                             .received_ns = arrived_ns});
  if (options_.opened) options_.opened(panel_->Visible());
}

}  // namespace zuvi::quickpanel
