#include "app/desktop/internal/desktopui/widgets/previews/cards.h"

#include "app/desktop/internal/desktopui/live/images/link_preview.h"

namespace zuvi::desktopui::previews {

bool MainTypedPreview(const CardContext& c, std::span<const std::string> terms, bool in_drawer,
                      const Entry& e) {
  if (!e.verification_code.empty()) {
    RenderVerificationCode(c, terms, e);
  } else if (e.color_preview) {
    RenderColorPreview(c, e, *e.color_preview);
  } else if (e.json_preview) {
    RenderJSONPreview(c, terms, e);
  } else if (e.link_preview) {
    images::RenderLinkPreviewCard(
        c.ui, c.kit,
        {.terms = terms,
         .text = e.text,
         .info = e.link_preview.get(),
         .card_background = in_drawer ? c.kit.DrawerInnerSurface() : c.kit.SubtleCardSurface(),
         .strip_background =
             in_drawer ? c.kit.Color("background-primary-default") : c.kit.DrawerInnerSurface(),
         .border = c.p.border});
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
