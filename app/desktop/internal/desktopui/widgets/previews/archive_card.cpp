#include <algorithm>
#include <string>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/widgets/previews/card_common.h"
#include "app/desktop/internal/desktopui/widgets/previews/file_texts.h"

namespace zuvi::desktopui::previews {

void RenderArchivePreview(const CardContext& c, const Entry& e,
                          const builtinpreview::ArchivePreview& a) {
  gui::Ui& ui = c.ui;
  ViewState& v = c.v;
  std::string summary = ArchivePreviewSummary(v, a);
  size_t shown = std::min<size_t>(a.Entries.size(), kArchiveRowsShown);
  CardFrame(c, "archive-preview", [&] {
    FormatHero(c, "orange", a.Format, a.Filename.empty() ? EntryTitle(v, e) : a.Filename, summary);
    if (!a.Entries.empty()) {
      Hairline(c);
      ui.Column("entries").Padding(8, 12).Gap(3).Background(c.p.inset).Children([&] {
        for (size_t i = 0; i < shown; ++i) {
          const builtinpreview::ArchiveEntry& ent = a.Entries[i];
          std::string key = "ent" + std::to_string(i);
          std::string meta = ArchiveEntryMeta(v, ent);
          ui.Row(gui::Key(key)).Padding(4, 6).Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
            c.kit.Icon(ui, ent.IsDir ? "folder" : "file", 14, "ic")
                .TextColor(c.kit.Color("text-secondary"));
            ui.Text(ent.IsDir ? ent.Name + "/" : ent.Name, "nm")
                .FontSize(12)
                .FontFamily("monospace")
                .TextColor(c.kit.Color("text-primary"))
                .SingleLine()
                .Grow(1)
                .MinWidth(gui::Length::Px(0));
            if (!meta.empty()) {
              ui.Text(meta, "sz")
                  .FontSize(11)
                  .FontFamily("monospace")
                  .TextColor(c.kit.Color("text-tertiary"))
                  .SingleLine()
                  .Shrink(0);
            }
          });
        }
      });
    }
    Footer(c, ArchiveFooterText(v, a, kArchiveRowsShown), a.Format);
  });
}

}  // namespace zuvi::desktopui::previews
