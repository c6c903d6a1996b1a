// The window's word that the service's history database is damaged: a small card below the
// toolbar over whatever page is up, for as long as the service says so. The service's own account
// (the file and what showed the damage) is the card's description, for assistive tools.
#include <string>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/shell/shell.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::shell {
namespace {

using gui::Length;

constexpr float kDamageBannerTop = 52 + 8;  // below the toolbar

}  // namespace

void HistoryDamageStatus(gui::Ui& ui, const ViewState& v, const desktopkit::Kit& kit) {
  if (v.live->history_damage.empty() || ServiceAway(*v.live)) return;
  const std::string title = Tr(v, kHistoryDamagedText);
  const std::string recover = Tr(v, kHistoryRecoverText);
  // Pointer input passes through to the page below: the banner only tells.
  ui.Column("history-damage")
      .Absolute(0, kDamageBannerTop, 0)
      .ZIndex(100)
      .AlignItems(gui::Align::kCenter)
      .PassThrough()
      .Children([&] {
        ui.Column("history-damage-banner")
            .MaxWidth(Length::Px(560))
            .Padding(8, 12)
            .Radius(8)
            .Gap(3)
            .Background(kit.Color("background-popover"))
            .Border(1, kit.Color("separator-border"))
            .Shadow(gui::Shadow{.y = 2, .blur = 8, .color = kit.Color("drawer-shadow-edge")})
            .PassThrough()
            .Role(gui::Role::kStatus)
            .AccessibleName(title + ". " + recover)
            .AccessibleDescription(v.live->history_damage)
            .Children([&] {
              ui.Row("title").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
                HaloDot(ui, kit.Color("foreground-icon-error"));
                ui.Text(title, "lbl")
                    .FontSize(12.5f)
                    .FontWeight(600)
                    .TextColor(kit.Color("text-primary"))
                    .AccessibilityHidden(true);
              });
              ui.Text(recover, "recover")
                  .FontSize(11.5f)
                  .TextColor(kit.Color("text-secondary"))
                  .AccessibilityHidden(true);
            });
      });
}

}  // namespace zuvi::desktopui::shell
