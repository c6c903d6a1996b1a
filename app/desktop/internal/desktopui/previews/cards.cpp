#include "app/desktop/internal/desktopui/previews/cards.h"

namespace zuvi::desktopui::previews {

void TypedPreviewCards(const CardContext& c, std::span<const std::string> terms, bool in_drawer,
                       const Entry& e) {
  c.ui.Column("typed-previews").Width(gui::Pct(100)).Gap(12).Children([&] {
    if (!e.verification_code.empty()) {
      RenderVerificationCode(c, terms, e);
    } else if (e.color_preview) {
      RenderColorPreview(c, e, *e.color_preview);
    } else if (e.json_preview) {
      RenderJSONPreview(c, e);
    }
    if (!e.qr_preview.empty()) RenderQRPreview(c, e.qr_preview);
    if (e.video_preview) RenderVideoPreview(c, in_drawer, e, *e.video_preview);
    if (e.archive_preview) RenderArchivePreview(c, e, *e.archive_preview);
    if (e.table_preview) RenderTablePreview(c, e, *e.table_preview);
  });
}

}  // namespace zuvi::desktopui::previews
