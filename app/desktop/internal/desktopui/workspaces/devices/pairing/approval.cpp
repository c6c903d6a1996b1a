#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"
#include "app/desktop/internal/desktopui/workspaces/devices/fingerprintpanel/panel.h"
#include "app/desktop/internal/desktopui/workspaces/devices/live_devices.h"
#include "app/desktop/internal/desktopui/workspaces/devices/pairing/sheet.h"
#include "app/desktop/internal/desktopui/workspaces/devices/selection.h"
#include "app/desktop/internal/desktopui/workspaces/devices/surfaces.h"

namespace zuvi::desktopui::pairing {
namespace {

using devices::TypeText;

// A request from a trusted device only asks for new sync paths.
bool KnownDevice(const ViewState& v, const PendingDevice& p) {
  return !p.id.empty() && p.id != "local" && FindByID(LiveRoster(v).devices, p.id) != nullptr;
}

}  // namespace

void ApprovalTask(const devices::DetailContext& c, const PendingDevice& request) {
  gui::Ui& ui = c.ui;
  ViewState& v = c.v;
  const desktopkit::Kit& kit = c.kit;
  const bool known = KnownDevice(v, request);
  const bool show_busy = ShowBusy(*v.live);
  const devices::SurfaceColors accent = devices::DeviceAccentSurface(kit);
  ui.Column("approval").Gap(14).Children([&] {
    gui::El banner = ui.Row("banner");
    banner.Padding(12, 14).Radius(12).Gap(10).AlignItems(gui::Align::kCenter);
    banner.Background(accent.fill).Border(1, accent.border);
    banner.Children([&] {
      kit.Icon(ui, "shield", 16, "icon").TextColor(kit.Color("accent-500")).Shrink(0);
      ui.Column("text").Gap(2).Grow(1).Shrink(1).MinWidth(0).Children([&] {
        TypeText(ui, Tr(v, "核对并批准"), "title", "body-medium", kit.Color("text-primary"));
        std::string line = request.name + " · " +
                           Tr(v, known ? "请求新增同步路径，核对指纹一致后才接受。"
                                       : "批准前，请扫描猫码或核对完整指纹，确认两端完全一致。");
        TypeText(ui, line, "hint", "caption-1-regular", kit.Color("text-secondary"));
      });
    });
    std::string paths = devices::PendingPathNames(v, request);
    if (!paths.empty()) {
      ui.Row("paths").Gap(6).Wrap().AlignItems(gui::Align::kCenter).Children([&] {
        TypeText(ui, Tr(v, "同步渠道："), "label", "caption-1-regular",
                 kit.Color("text-secondary"));
        devices::InlineBadge(kit, ui, paths, 2, "names");
      });
    }
    fingerprintpanel::FingerprintVisualPanel(c, "task-" + request.id, request.fingerprint, 0);
    TypeText(ui, Tr(v, "名称由对方自报，未经验证。"), "self-reported", "caption-1-regular",
             kit.Color("text-secondary"));
    ui.Row("actions").Gap(8).Justify(gui::Justify::kEnd).Children([&] {
      gui::El reject = kit.DressButton(ui, ui.Button("reject"), Tr(v, "拒绝"),
                                       {.Variant = desktopkit::ButtonDanger,
                                        .Size = desktopkit::SizeSmall,
                                        .Disabled = show_busy});
      if (reject.Clicked() && !v.live->busy) {
        if (known) {
          c.actions.RejectPendingPaths(v, request.id);
        } else {
          c.actions.Approve(v, request.id, false);
        }
        SetDeviceTask(v, "");
      }
      gui::El accept = kit.DressButton(ui, ui.Button("accept"), Tr(v, "接受"),
                                       {.Variant = desktopkit::ButtonPrimary,
                                        .Size = desktopkit::SizeSmall,
                                        .Disabled = show_busy || request.awaiting_paths});
      // The device actions close the sheet once the service has confirmed.
      if (accept.Clicked() && !v.live->busy && !request.awaiting_paths) {
        c.actions.Approve(v, request.id, true);
      }
    });
  });
}

}  // namespace zuvi::desktopui::pairing
