#include "app/desktop/internal/desktopui/windows/main/prompts.h"

#include <string>
#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::mainwindow {
namespace {

std::optional<uint64_t> Known(int64_t revision) {
  if (revision < 0) return std::nullopt;
  return static_cast<uint64_t>(revision);
}

mainprompts::Translate Translator(const ViewState& v) {
  return [&v](std::string_view key) { return Tr(v, key); };
}

}  // namespace

std::optional<uint64_t> ViewRevisions::Device(std::string_view device_id) const {
  if (v_.live) {
    if (auto it = v_.live->peers.find(std::string(device_id)); it != v_.live->peers.end()) {
      return Known(it->second.revision);
    }
  }
  for (const desktopui::Device& d : LiveRoster(v_).devices) {
    if (d.id == device_id) return Known(d.revision);
  }
  return std::nullopt;
}

std::optional<uint64_t> ViewRevisions::Binding(std::string_view device_id,
                                               std::string_view binding_id) const {
  for (const desktopui::Device& d : LiveRoster(v_).devices) {
    if (d.id != device_id) continue;
    for (const DeviceBinding& b : d.bindings) {
      if (b.id == binding_id) return Known(b.revision);
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> ViewRevisions::Channel(std::string_view channel_id) const {
  for (const ExternalChannel& c : LiveRoster(v_).channels) {
    if (c.id == channel_id) return Known(c.revision);
  }
  return std::nullopt;
}

void ApplyRemoval(ViewState& v, const mainprompts::Removal& removal, const RemovalSender& send) {
  switch (removal.kind) {
    case mainprompts::Removal::Kind::kClearHistory:
      // Only the storage page asks for it, and it lends the clearing.
      v.commands.Run<cmd::ClearAllHistory>(v);
      return;
    case mainprompts::Removal::Kind::kDeleteEntries:
      DeleteLiveEntries(v, removal.entries);
      return;
    case mainprompts::Removal::Kind::kRequest:
      MutateWithinOnSuccess(
          v,
          [send, method = removal.method, path = removal.path](const base::Context& ctx) {
            return send(ctx, method, path);
          },
          kMutationTimeoutMs,
          [notice = removal.notice](ViewState& view) {
            if (!notice.empty()) ToastSuccess(view, Tr(view, notice));
          });
      return;
  }
}

Overlay ConfirmOverlay(RemovalSender send) {
  return Overlay{
      .key = "confirm",
      .draw =
          [send = std::move(send)](gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit) {
            ViewRevisions revisions(v);
            mainprompts::ConfirmDialog(ui, kit.Dark, v.confirm, revisions, Translator(v),
                                       [&v, &send](const mainprompts::Removal& removal) {
                                         ApplyRemoval(v, removal, send);
                                       });
          },
      .modal = [](const ViewState& v) { return v.confirm.Pending(); },
  };
}

Overlay LightweightCloseOverlay() {
  return Overlay{
      .key = "lightweight-close",
      .draw =
          [](gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit) {
            mainprompts::LightweightCloseDialog(ui, kit.Dark, v.lightweight_close, Translator(v),
                                                [&v] {
                                                  config::Config cfg = v.live->config.config;
                                                  cfg.desktop.mode = "normal";
                                                  SaveLiveConfig(v, cfg);
                                                });
          },
      .modal = [](const ViewState& v) { return v.lightweight_close.open; },
  };
}

}  // namespace zuvi::desktopui::mainwindow
