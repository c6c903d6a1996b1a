#include "app/desktop/internal/setupui/render.h"

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "app/desktop/internal/setupui/accessibility.h"
#include "app/desktop/internal/setupui/journey.h"
#include "app/desktop/internal/setupui/welcome.h"
#include "app/desktop/vadorir/toast.h"

namespace zuvi::setupui {

void Render(gui::Ui& ui, Fields* fields, const Model& m, const StageActions& a) {
  const bool dark = ui.theme().dark;
  StageFrame f;
  f.dark = dark;
  f.colors = m.Colors;
  f.compact = CompactWidth(ui.WindowSize().w);
  f.top_inset = TopInsetFor(m);
  const std::string language = m.Language;
  f.tr = [language](std::string_view key) { return std::string(i18n::Translate(language, key)); };
  const desktopkit::Kit kit{dark, m.Colors};
  gui::El root = kit.ScaledUiRoot(
      ui,
      [&] {
        if (m.Stage == kStageWelcome) {
          RenderWelcome(ui, f, m, a);
        } else if (m.Stage == kStageAccessibility) {
          RenderAccessibility(ui, f, m, a);
        } else {
          RenderMigration(ui, f, fields, m, a);
        }
        if (m.LeadingWindowControls || m.WindowControls) {
          gui::El strip = ui.Row("setup-caption");
          strip.Absolute(0, 0, 0).Height(f.top_inset).AlignItems(gui::Align::kCenter);
          strip.DragRegion();
          if (m.LeadingWindowControls) {
            strip.Padding(gui::Insets{0, 0, 0, 8});
          } else {
            strip.Justify(gui::Justify::kEnd);
          }
          strip.Children([&] {
            if (m.LeadingWindowControls) {
              m.LeadingWindowControls(ui);
              ui.Box().Grow(1);
            }
            if (m.WindowControls) m.WindowControls(ui);
          });
        }
        if (m.Toasts) {
          vadorir::Toaster(
              kit.Base(), ui, m.Toasts,
              vadorir::ToasterProps{
                  .Position = "top-center", .Label = f.tr("通知"), .CloseLabel = f.tr("关闭提示")});
        }
      },
      1);
  if (m.DecorateRoot) m.DecorateRoot(ui, root);
}

}  // namespace zuvi::setupui
