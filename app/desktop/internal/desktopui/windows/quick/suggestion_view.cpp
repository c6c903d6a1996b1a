#include "app/desktop/internal/desktopui/windows/quick/suggestion_view.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/satellite_size.h"
#include "app/desktop/internal/desktopui/windows/quick/view.h"

namespace zuvi::desktopui::quickpanel {

namespace {

std::string_view DimensionWord(std::string_view dimension) {
  if (dimension == "favorite") return "收藏";
  if (dimension == "type") return "类型";
  if (dimension == "tag") return "标签";
  if (dimension == "source") return "设备";
  if (dimension == "time") return "时间";
  if (dimension == "extension") return "扩展名";
  return "";
}

// Whether the pointer was over the offer at the last frame: resting on an offer highlights it
// once, so that the keyboard can move the highlight away from a resting pointer.
struct OfferHover {
  bool over = false;
};

// Returns true when the offer was taken (the list is then gone).
bool Offer(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s, const Filter& f, int i,
           bool current, float t, float tp) {
  const gui::Color on_accent = kit.Color("text-on-accent");
  const gui::Color subtle = kit.Color("background-tertiary-default");
  const gui::Color muted = kit.Color("text-secondary");
  gui::El row = ui.Button(gui::Key::Item("suggest-" + f.dimension + f.value));
  row.Direction(gui::Direction::kRow).Gap(6).AlignItems(gui::Align::kCenter).Shrink(0);
  row.Height(30 * tp).Width(gui::Length::Percent(100)).Padding(0, 8).Radius(7);
  row.Focusable(false).FocusRingOff().AccessibleName(Tr(s, "建议：") + f.label);
  OfferHover& hover = row.State<OfferHover>("hover");
  const bool over = row.Hovered();
  if (over && !hover.over) {
    s.suggest_focused = true;
    s.suggest_cursor = i;
    Update(s);
  }
  hover.over = over;
  if (current) {
    row.Background(kit.Color("accent-600")).TextColor(on_accent);
  } else if (over) {
    row.Background(subtle);
  }
  row.Children([&] {
    gui::El chip = ui.Box("chip");
    chip.Padding(1, 7).Radius(5).Shrink(0);
    if (!current) chip.Background(subtle);
    chip.Children([&] {
      ui.Text(f.label).FontSize(12.5f * t).FontWeight(700).SingleLine().TextColor(
          current ? on_accent : kit.Color("accent-500"));
    });
    ui.Text(Tr(s, DimensionWord(f.dimension)), "dimension")
        .FontSize(11.5f * t)
        .SingleLine()
        .Grow(1)
        .MinWidth(0)
        .TextColor(current ? on_accent : muted);
    if (current) {
      gui::El cap = ui.Row("key");
      cap.MinWidth(18).Height(18).Padding(0, 5).Radius(4).Center().Shrink(0);
      cap.Children([&] {
        ui.Text("⏎").FontFamily("monospace").FontSize(10.5f).SingleLine().TextColor(on_accent);
      });
    } else {
      Keycap(ui, kit, "⇥");
    }
  });
  if (!row.Clicked()) return false;
  Accept(s, f);
  if (s.focus_input) s.focus_input();
  return true;
}

void More(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s, int more, float t, float tp) {
  if (more < 1) return;
  gui::El row = ui.Row("suggest-more");
  row.Height(22 * tp).Padding(0, 8).AlignItems(gui::Align::kCenter).Shrink(0);
  row.Children([&] {
    constexpr std::string_view kMore = "还有 %d 条";
    const std::string count = std::to_string(more);
    // Without a live model (a panel drawn on its own) the text stays in Chinese.
    const std::string text = s.live ? TrFormat(s.live->view(), kMore, count)
                                    : std::string(kMore).replace(kMore.find("%d"), 2, count);
    ui.Text(text).FontSize(11 * t).SingleLine().TextColor(kit.Color("text-secondary"));
  });
}

}  // namespace

SuggestionWindow SuggestionWindowOf(int n, int d) {
  const int first = std::max(0, std::min(std::max(n - kSuggestionsShown, 0), d - 4));
  const int end = std::min(first + kSuggestionsShown, n);
  return {first, end, n - end};
}

void SuggestionListView(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s) {
  if (!s.menu.empty()) return;
  const std::vector<Filter> offered = Suggestions(s);
  const int n = static_cast<int>(offered.size());
  if (n == 0) return;
  const int d =
      s.suggest_focused && s.suggest_cursor >= 0 && s.suggest_cursor < n ? s.suggest_cursor : 0;
  const SuggestionWindow w = SuggestionWindowOf(n, d);
  const float t = TextScale(s), tp = std::max(t, 1.0f);
  const gui::Color muted = kit.Color("text-secondary");
  gui::El body = ui.Column("suggest-flyout-body");
  body.Width(gui::Length::Percent(100)).Padding(6).Gap(1).Shrink(0);
  body.Children([&] {
    gui::El heading = ui.Row("suggest-heading");
    heading.Height(22 * tp).Padding(0, 8).AlignItems(gui::Align::kCenter).Shrink(0);
    heading.Children([&] {
      ui.Text(Tr(s, "建议")).FontSize(11 * t).FontWeight(700).SingleLine().TextColor(muted);
      ui.Box().Grow(1);
      ui.Text("↑↓ · ⏎/⇥").FontSize(11 * t).SingleLine().TextColor(muted);
    });
    if (!s.suggest_below) More(ui, kit, s, w.more, t, tp);
    for (int k = 0; k < w.end - w.first; ++k) {
      // The best offer shown stands nearest the field: first below it, last above it.
      const int i = s.suggest_below ? w.first + k : w.end - 1 - k;
      if (Offer(ui, kit, s, offered[static_cast<size_t>(i)], i, i == d, t, tp)) return;
    }
    if (s.suggest_below) More(ui, kit, s, w.more, t, tp);
  });
}

}  // namespace zuvi::desktopui::quickpanel
