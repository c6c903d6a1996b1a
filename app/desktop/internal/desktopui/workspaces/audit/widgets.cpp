#include "app/desktop/internal/desktopui/workspaces/audit/widgets.h"

#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/workspaces/audit/vocab.h"

namespace zuvi::desktopui::audit {
namespace {

using gui::Length;

constexpr float kPill = 999;

}  // namespace

gui::El StatusPill(const Draw& d, std::string_view label, int tone, gui::Key key) {
  ToneColors c = AuditToneColors(d.kit, tone);
  gui::El pill = d.ui.Row(key);
  pill.Padding(2, 7).Gap(4).AlignItems(gui::Align::kCenter).Radius(kPill).Background(c.background);
  pill.Shrink(0).Children([&] {
    d.ui.Box("dot").Size(Length::Px(5), Length::Px(5)).Radius(kPill).Background(c.accent).Shrink(0);
    // A pill let shrink (a badge in a narrow row) cuts its label short; on its own it stays whole.
    d.ui.Text(label, "t")
        .FontSize(10.5f)
        .FontWeight(600)
        .TextColor(c.text)
        .SingleLine()
        .MinWidth(Length::Px(0))
        .Shrink(1);
  });
  return pill;
}

gui::El NeutralChip(const Draw& d, std::string_view text, gui::Key key) {
  gui::El chip = d.ui.Box(key);
  chip.Padding(1.5f, 6).Radius(5).Background(d.p.inset_bg).Border(1, d.p.sep).Shrink(0);
  chip.Children([&] {
    d.ui.Text(text, "t")
        .FontSize(10.5f)
        .TabularFigures()
        .TextColor(d.kit.Color("text-secondary"))
        .SingleLine();
  });
  return chip;
}

gui::El ImpactBadgeView(const Draw& d, const TraceSummary& t, gui::Key key) {
  return StatusPill(d, ImpactBadgeLabel(d.v, t), TraceBadgeSpec(t).tone, key);
}

gui::El OriginTileView(const Draw& d, const TraceSummary& t) {
  OriginTile spec = OriginTileSpec(t);
  std::string family(spec.family);
  gui::El tile = d.ui.Box("tile");
  tile.Size(Length::Px(28), Length::Px(28)).Radius(8).Center().Shrink(0);
  tile.Margin(gui::Insets{.top = 1}).Background(d.kit.Color("status-" + family + "-background"));
  tile.Children([&] {
    d.kit.Icon(d.ui, spec.icon, 15, "ic").TextColor(d.kit.Color("status-" + family + "-text"));
  });
  return tile;
}

gui::El MicroBar(const Draw& d, const TraceSummary& t) {
  gui::El bar = d.ui.Row("micro");
  bar.Gap(3).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
    std::vector<std::string> states = MicroBarStates(t);
    for (size_t i = 0; i < states.size(); ++i) {
      d.ui.Box(gui::Key("seg-" + std::to_string(i)))
          .Size(Length::Px(12), Length::Px(3.5f))
          .Radius(kPill)
          .Shrink(0)
          .Background(StageDotColor(d.kit, states[i], d.p));
    }
  });
  return bar;
}

}  // namespace zuvi::desktopui::audit
