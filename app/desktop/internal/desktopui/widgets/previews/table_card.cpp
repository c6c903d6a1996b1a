#include <algorithm>
#include <string>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/widgets/previews/card_common.h"
#include "app/desktop/internal/desktopui/widgets/previews/file_texts.h"

namespace zuvi::desktopui::previews {
namespace {

void Cells(const CardContext& c, const std::vector<std::string>& texts, size_t columns, char prefix,
           bool header) {
  for (size_t i = 0; i < columns; ++i) {
    std::string key = std::string(1, prefix) + std::to_string(i);
    c.ui.Text(i < texts.size() ? texts[i] : std::string(), gui::Key(key))
        .FontSize(header ? 11 : 11.5f)
        .FontWeight(header ? 600 : 400)
        .TextColor(c.kit.Color(header ? "text-secondary" : "text-primary"))
        .SingleLine()
        .Grow(1)
        .Basis(gui::Length::Px(0))
        .MinWidth(gui::Length::Px(0));
  }
}

}  // namespace

void RenderTablePreview(const CardContext& c, const Entry& e,
                        const builtinpreview::TablePreview& t) {
  gui::Ui& ui = c.ui;
  ViewState& v = c.v;
  size_t columns = std::min<size_t>(t.Headers.size(), kTableColumnsShown);
  CardFrame(c, "table-preview", [&] {
    FormatHero(c, "green", t.Format, t.Filename.empty() ? EntryTitle(v, e) : t.Filename,
               TablePreviewSubtitle(v, t));
    if (columns >= 1) {
      Hairline(c);
      ui.Column("grid").AlignItems(gui::Align::kStretch).Children([&] {
        ui.Row("hdr").Padding(7, 12).Gap(8).Background(c.p.strip).Children(
            [&] { Cells(c, t.Headers, columns, 'h', true); });
        size_t rows = std::min<size_t>(t.Rows.size(), kTableRowsShown);
        for (size_t r = 0; r < rows; ++r) {
          Hairline(c);
          std::string key = "r" + std::to_string(r);
          ui.Row(gui::Key(key)).Padding(6, 12).Gap(8).Children([&] {
            Cells(c, t.Rows[r], columns, 'c', false);
          });
        }
      });
    } else if (!t.Sheets.empty()) {
      Hairline(c);
      ui.Row("sheets")
          .Padding(10, 14)
          .Gap(6)
          .AlignItems(gui::Align::kCenter)
          .Background(c.p.inset)
          .Children([&] {
            size_t n = std::min<size_t>(t.Sheets.size(), kTableSheetsShown);
            for (size_t i = 0; i < n; ++i) {
              std::string key = "sh" + std::to_string(i);
              ui.Box(gui::Key(key))
                  .Padding(3, 8)
                  .Radius(6)
                  .Background(c.p.card)
                  .Border(1, c.p.border)
                  .Shrink(0)
                  .Children([&] {
                    ui.Text(t.Sheets[i], "nm")
                        .FontSize(11)
                        .TextColor(c.kit.Color("text-primary"))
                        .SingleLine();
                  });
            }
          });
    }
    Footer(c, TableFooterInfo(v, t, columns), TableFooterFormat(t));
  });
}

}  // namespace zuvi::desktopui::previews
