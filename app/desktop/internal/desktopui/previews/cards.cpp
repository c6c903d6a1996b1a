#include "app/desktop/internal/desktopui/previews/cards.h"

namespace zuvi::desktopui::previews {

bool MainTypedPreview(const CardContext& c, std::span<const std::string> terms, bool in_drawer,
                      const Entry& e) {
  if (!e.verification_code.empty()) {
    RenderVerificationCode(c, terms, e);
  } else if (e.color_preview) {
    RenderColorPreview(c, e, *e.color_preview);
  } else if (e.json_preview) {
    RenderJSONPreview(c, e);
  } else if (e.video_preview) {
    RenderVideoPreview(c, in_drawer, e, *e.video_preview);
  } else if (e.archive_preview) {
    RenderArchivePreview(c, e, *e.archive_preview);
  } else if (e.table_preview) {
    RenderTablePreview(c, e, *e.table_preview);
  } else {
    return false;
  }
  return true;
}

}  // namespace zuvi::desktopui::previews
