#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"
#include "app/desktop/internal/desktopui/workspaces/devices/pages.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/surfaces.h"

namespace zuvi::desktopui::devices {
namespace {

// Saves the loaded configuration with the new name under its loaded revision.
void SaveLocalDeviceName(ViewState& v, const std::string& name) {
  if (name.empty() || !v.live) return;
  config::Config cfg = v.live->config.config;
  cfg.device_name = name;
  SaveLiveConfig(v, cfg);
}

void IDCard(const DetailContext& c, const Device& d) {
  ViewState& v = c.v;
  SectionCard(c.kit, c.ui, "id-card").Gap(12).Children([&] {
    SectionHeader(c.kit, c.ui, Tr(v, "本机设备 ID"),
                  Tr(v, "配对安全指纹由双方公钥共同派生，请在具体远端设备详情中核对。"), [&] {
                    if (c.kit
                            .DressButton(c.ui, c.ui.Button("copy-id"), Tr(v, "复制"),
                                         {.Size = desktopkit::SizeSmall, .Icon = "copy"})
                            .Clicked()) {
                      CopyDeviceText(c, d.device_id, "已复制本机设备 ID");
                    }
                  });
    c.ui.Row("id-box")
        .Padding(gui::Insets{10, 13, 10, 13})
        .Radius(10)
        .Gap(10)
        .AlignItems(gui::Align::kCenter)
        .Background(c.kit.SubtleCardSurface())
        .Border(1, DeviceCardBorder(c.kit))
        .Children([&] {
          TypeText(c.ui, d.device_id, "id", "body-2-regular", c.kit.Color("text-primary"))
              .FontFamily("monospace")
              .SingleLine()
              .Grow(1)
              .MinWidth(0);
          InlineBadge(c.kit, c.ui, "Ed25519", kToneNeutral, "alg");
        });
    if (!devices::State(v).note.empty())
      CaptionText(c.kit, c.ui, Tr(v, devices::State(v).note), "note");
  });
}

}  // namespace

void LocalDeviceDetail(const DetailContext& c, const Device& d, float width) {
  ViewState& v = c.v;
  c.ui.Column("local-detail").Gap(16).Children([&] {
    SectionCard(c.kit, c.ui, "hero").Children([&] {
      c.ui.Row("hero-row").Gap(14).AlignItems(gui::Align::kCenter).Children([&] {
        DeviceAvatar(c.v, c.kit, c.ui, 54, d, c.kit.CardSurface(), "avatar");
        c.ui.Column("meta").Gap(6).Grow(1).MinWidth(0).Children([&] {
          c.ui.Row("name-row").Wrap().Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
            TypeText(c.ui, d.DisplayName(), "name", "title-2-medium", c.kit.Color("text-primary"))
                .SingleLine()
                .MinWidth(0);
            if (RenameButton(c)) {
              devices::State(v).renaming = true;
              devices::State(v).rename_draft = d.DisplayName();
            }
            StatusPill(c.kit, c.ui, Tr(v, "本机"), kToneSuccess, "st");
          });
          HeroDeviceSpecs(c, d, {[&] {
                            SpecChip(c.kit, c.ui, "shield", Tr(v, "端到端加密"), Tr(v, "已启用"),
                                     false, "e2e");
                          }});
        });
      });
    });
    if (devices::State(v).renaming) {
      InlineRenameBox(c, Tr(v, "本机名称"), "", false,
                      Tr(v, "其他设备在配对与列表中将看到此自报名。"),
                      [vp = &v](std::string name) { SaveLocalDeviceName(*vp, name); });
    }
    if (!d.device_id.empty()) IDCard(c, d);
    SyncChannelOverview(c, true, width);
  });
}

}  // namespace zuvi::desktopui::devices
