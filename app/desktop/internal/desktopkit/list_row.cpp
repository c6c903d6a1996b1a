// The plain list row, its title and check box, and the list themes.
#include "app/desktop/internal/desktopkit/list_common.h"
#include "gui/hasher.h"
#include "gui/painter.h"

namespace zuvi::desktopkit {

ListLook ListLookOf(const Kit&) { return ListLook{}; }

gui::Color SelectionFill(const Kit& kit, bool) { return kit.Color("background-tertiary-default"); }
gui::Color ListHoverFill(const Kit& kit) { return kit.Color("background-secondary-hover"); }

ListTheme PlainListTheme(const Kit& kit) {
  return ListTheme{.selected = SelectionFill(kit, true),
                   .hover = ListHoverFill(kit),
                   .selectedText = kit.Color("text-primary"),
                   .focusRing = kit.Color("border-focus-ring"),
                   .radius = ListLookOf(kit).radius};
}

ListTheme CardListTheme(const Kit& kit) {
  ListTheme t = PlainListTheme(kit);
  t.selected = t.hover = gui::Color{};
  t.radius = 10;
  return t;
}

namespace {

ThemeRestore PutInForce(gui::Ui& ui, const ListTheme& t) {
  ThemeRestore restore(ui, ui.theme());
  gui::Theme& theme = ui.theme();
  theme.list = gui::ListTheme{.selected = t.selected,
                              .selected_text = t.selectedText,
                              .hover = t.hover,
                              .radius = t.radius};
  theme.focus_ring.color = t.focusRing;
  return restore;
}

}  // namespace

ThemeRestore WithListTheme(const Kit& kit, gui::Ui& ui) {
  return PutInForce(ui, PlainListTheme(kit));
}

ThemeRestore WithCardListTheme(const Kit& kit, gui::Ui& ui) {
  return PutInForce(ui, CardListTheme(kit));
}

std::pair<gui::Color, gui::Color> RowColors(const Kit& kit, bool, bool) {
  return {kit.Color("text-primary"), kit.Color("text-secondary")};
}

gui::El RowTitle(const Kit& kit, gui::Ui& ui, std::string_view title, bool mono,
                 std::span<const std::string> highlight, float size, gui::Color color) {
  return HighlightedText(kit, ui, title, highlight,
                         HighlightStyle{.Size = size, .Color = color, .Mono = mono,
                                        .SingleLine = true});
}

gui::El RowCheck(const Kit& kit, gui::Ui& ui, bool checked, bool selected, bool) {
  gui::El box = ui.Box("check");
  box.Size(20, 20).Shrink(0).Radius(4);
  if (checked || selected) {
    gui::Color mark = kit.Color("text-on-accent");
    box.Background(kit.Color("accent-500"))
        .Paint(
            [mark](gui::Painter& p, gui::Size) {
              p.MoveTo(5, 10.5f).LineTo(8.5f, 14).LineTo(15, 6.5f);
              p.Stroke(gui::StrokeStyle{
                  .width = 1.8f, .color = mark, .round_caps = true, .round_joins = true});
            },
            gui::PaintKey(mark));
  } else {
    box.Border(1, kit.Color("text-secondary")).Background(kit.WorkspaceCanvas());
  }
  return box;
}

gui::El ListRow(const Kit& kit, const RowHandle& row, const ListRowSpec& spec) {
  gui::Ui& ui = row.ui;
  ListLook look = ListLookOf(kit);
  auto [title_color, meta_color] = RowColors(kit, row.selected, true);
  // The selection and hover fills are the framework list's, from the list theme in force.
  gui::El el = ui.Row("list-row");
  el.AlignItems(gui::Align::kCenter).Gap(look.gap).Padding(0, look.padX).MinHeight(look.rowH)
      .Grow(1).Radius(look.radius);
  const bool pill = look.pill && row.selected && !spec.check;
  const bool hairline = look.separators && !spec.first;
  if (pill || hairline) {
    gui::Color accent = kit.Color("accent-500"), line = kit.DividerColor();
    el
        .Paint(
            [pill, hairline, accent, line](gui::Painter& p, gui::Size s) {
              if (pill) p.AddRoundedRect(gui::Rect{0, s.h / 2 - 8, 3, 16}, gui::Corners::All(1.5f)).Fill(accent);
              if (hairline) p.AddRect(gui::Rect{0, 0, s.w, 1}).Fill(line);
            },
            gui::PaintKey(pill, hairline, accent, line));
  }
  el.Children([&] {
    if (spec.check) RowCheck(kit, ui, *spec.check, row.selected, true);
    if (spec.leading) spec.leading();
    ui.Column("text").Gap(2).Grow(1).MinWidth(0).Shrink(1).Children([&] {
      RowTitle(kit, ui, spec.title, spec.mono, spec.highlight, look.titleSize, title_color);
      if (!spec.subtitle.empty()) {
        ui.Text(spec.subtitle).FontSize(look.metaSize).TextColor(meta_color).SingleLine();
      }
    });
    if (spec.trailing) {
      ui.Row("trailing").Gap(4).AlignItems(gui::Align::kCenter).Shrink(0).Children(spec.trailing);
    }
  });
  return el;
}

}  // namespace zuvi::desktopkit
