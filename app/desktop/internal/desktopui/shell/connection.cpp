// The window's word that the service it was connected to cannot be reached: the pill a fresh
// page shows while it connects, floated below the toolbar over whatever page is up.
#include <string>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/shell/shell.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::shell {
namespace {

using gui::Length;

constexpr float kToolbarHeight = 52;

}  // namespace

void ServiceAwayStatus(gui::Ui& ui, const ViewState& v, const desktopkit::Kit& kit) {
  if (!ServiceAway(*v.live) || v.page_shows_connection) return;
  const std::string text = Tr(v, kConnectingText);
  // Pointer input passes through to the page below: the pill only tells.
  ui.Column("service-away")
      .Absolute(0, kToolbarHeight + 8, 0)
      .ZIndex(100)
      .AlignItems(gui::Align::kCenter)
      .PassThrough()
      .Children([&] {
        ui.Row("service-away-pill")
            .Height(Length::Px(24))
            .Padding(0, 10)
            .Radius(12)
            .Gap(6)
            .AlignItems(gui::Align::kCenter)
            .Background(kit.Color("background-popover"))
            .Border(1, kit.Color("separator-border"))
            .Shadow(gui::Shadow{.y = 2, .blur = 8, .color = kit.Color("drawer-shadow-edge")})
            .PassThrough()
            .Role(gui::Role::kStatus)
            .AccessibleName(text)
            .Children([&] {
              HaloDot(ui, kit.Color("text-tertiary"));
              ui.Text(text, "lbl")
                  .FontSize(11.5f)
                  .FontWeight(500)
                  .TextColor(kit.Color("text-secondary"))
                  .SingleLine()
                  .AccessibilityHidden(true);
            });
      });
}

}  // namespace zuvi::desktopui::shell
