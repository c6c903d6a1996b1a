#include "app/desktop/internal/desktopui/windows/quick/row_view.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <string>

#include "app/desktop/internal/desktopkit/loading.h"
#include "app/desktop/internal/desktopui/windows/quick/live_quick.h"
#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/row_input.h"
#include "app/desktop/internal/desktopui/windows/quick/satellite_size.h"
#include "app/desktop/internal/desktopui/windows/quick/view.h"
#include "base/text.h"

namespace zuvi::desktopui::quickpanel {

namespace {

struct RowColors {
  gui::Color bg, fg, subtle, muted, accent, white, accent_strong;
};

RowColors ColorsOf(const desktopkit::Kit& kit) {
  return {
      .bg = kit.Color("background-primary-default"),
      .fg = kit.Color("text-primary"),
      .subtle = kit.Color("background-tertiary-default"),
      .muted = kit.Color("text-secondary"),
      .accent = kit.Color("accent-500"),
      .white = kit.Color("text-white"),
      .accent_strong = kit.Color("accent-600"),
  };
}

std::u32string Decode(std::string_view text, bool lower) {
  std::u32string out;
  for (auto [rune, offset, size] : base::Runes(text)) {
    (void)offset;
    (void)size;
    out.push_back(lower ? static_cast<char32_t>(u_tolower(static_cast<UChar32>(rune))) : rune);
  }
  return out;
}

std::string_view KindIcon(std::string_view kind) {
  if (kind == "代码") return "package";
  if (kind == "文件") return "file";
  if (kind == "文件夹") return "folder";
  return "list";
}

struct RowLook {
  bool current = false;
  gui::Color primary, secondary, background;
};

void OrderBadge(gui::Ui& ui, const RowColors& c, const RowLook& look, int order, float z) {
  gui::El badge = ui.Box("order");
  badge.Size(18, 18).Radius(9).Shrink(0).Center();
  if (order > 0) {
    badge.Background(look.current ? c.white : c.accent);
    badge.Children([&] {
      ui.Text(std::to_string(order))
          .FontSize(10.5f * z)
          .FontWeight(700)
          .TextColor(look.current ? c.accent : c.white);
    });
  } else if (look.current) {
    badge.Border(1.5f, c.white.WithAlpha(0.72f));
  } else {
    badge.Background(c.bg).Border(1.5f, c.muted.WithAlpha(0.55f));
  }
}

void ImageLead(gui::Ui& ui, const desktopkit::Kit& kit, const PanelState& s, const PanelEntry& e,
               const RowLook& look) {
  if (std::shared_ptr<const gui::Image> bitmap = ImageBitmap(s, e)) {
    ui.Image(bitmap, "thumb").Size(24, 16).Radius(3).ImageFit(gui::ImageFit::kCover);
  } else if (!e.preview_error.empty()) {
    kit.Icon(ui, "image", 14).TextColor(look.secondary);
  } else {
    desktopkit::ShimmerBox(kit, ui, 3, "thumb-skel").Size(24, 16);
  }
  if (!e.source_app_icon && e.source_app_name.empty()) return;
  gui::El badge = ui.Box("img-app-badge");
  badge.Absolute({}, {}, 0, 0).Size(12, 12).Radius(3.5f).Center().AccessibilityHidden();
  badge.Background(look.background).Border(1, look.background);
  badge.Children([&] {
    if (e.source_app_icon) {
      ui.Image(e.source_app_icon, "ico")
          .Size(10, 10)
          .Radius(2.5f)
          .ImageFit(gui::ImageFit::kContain)
          .AccessibilityHidden();
    } else {
      kit.Icon(ui, "package", 8).TextColor(look.secondary);
    }
  });
}

void AppLead(gui::Ui& ui, const desktopkit::Kit& kit, const RowColors& c, const PanelEntry& e,
             const RowLook& look) {
  gui::El wrap = ui.Box("app-wrap");
  wrap.Size(18, 18).Radius(4.5f).Center().Clip().AccessibilityHidden();
  if (look.current) wrap.Border(1, c.white.WithAlpha(0.34f));
  wrap.Children([&] {
    if (e.source_app_icon) {
      ui.Image(e.source_app_icon, "app-ico")
          .Size(18, 18)
          .Radius(4.5f)
          .ImageFit(gui::ImageFit::kContain);
      return;
    }
    gui::El tile = ui.Box("app-fallback");
    tile.Size(18, 18).Radius(4.5f).Center();
    tile.Background(look.current ? c.white.WithAlpha(0.22f) : c.subtle);
    tile.Children([&] { kit.Icon(ui, "package", 11).TextColor(look.current ? c.white : c.muted); });
  });
  gui::El sub = ui.Box("type-subbadge");
  sub.Absolute({}, {}, 0, 0).Size(11, 11).Radius(3.5f).Center().AccessibilityHidden();
  sub.Background(look.current ? c.accent_strong : c.bg).Border(1, look.background);
  sub.Children(
      [&] { kit.Icon(ui, KindIcon(e.kind), 7).TextColor(look.current ? c.white : c.muted); });
}

void LeadSlot(gui::Ui& ui, const desktopkit::Kit& kit, const RowColors& c, const PanelState& s,
              const PanelEntry& e, const RowLook& look) {
  gui::El slot = ui.Box("lead-slot");
  slot.Size(24, 22).Shrink(0).Center();
  slot.Children([&] {
    if (HasImagePreview(s, e)) {
      ImageLead(ui, kit, s, e, look);
    } else if (e.source_app_icon || !e.source_app_name.empty()) {
      AppLead(ui, kit, c, e, look);
    } else {
      kit.Icon(ui, KindIcon(e.kind), 14).TextColor(look.secondary);
    }
  });
}

void Title(gui::Ui& ui, const PanelState& s, const PanelEntry& e, const RowLook& look, bool pending,
           float z) {
  const std::vector<MarkedRun> runs = MarkedRuns(s.query, pending, e);
  const gui::Color mark = look.primary.WithAlpha(look.current ? 0.30f : 0.22f);
  std::vector<gui::RichSpan> spans;
  spans.reserve(runs.size());
  bool kept = false;
  for (const MarkedRun& r : runs) {
    // The row too narrow for its title still shows the first match.
    const bool keep = r.marked && !kept;
    kept = kept || r.marked;
    spans.push_back({.text = r.text,
                     .style = {.color = look.primary,
                               .background = r.marked ? mark : gui::Color{},
                               .background_radius = 3,
                               .keep_shown = keep}});
  }
  gui::El title = ui.RichText(spans, "title");
  title.Grow(1).MinWidth(0).SingleLine().TextColor(look.primary);
  if (e.kind == "代码") {
    title.FontFamily("monospace").FontSize(12 * z);
  } else {
    title.FontSize(13 * z);
  }
  if (e.lost) title.Opacity(0.5f);
}

}  // namespace

std::vector<MarkedRun> MarkedRuns(std::string_view query, bool pending, const PanelEntry& e) {
  std::string title = e.title;
  std::ranges::replace(title, '\n', ' ');
  std::ranges::replace(title, '\r', ' ');
  const std::u32string chars = Decode(title, false);
  std::vector<bool> marked(chars.size(), false);
  if (!pending && !e.highlights.empty()) {
    for (const HighlightRange& h : e.highlights) {
      const int64_t size = static_cast<int64_t>(chars.size());
      for (int64_t k = std::max<int64_t>(0, h.start); k < h.end && k < size; ++k) {
        marked[static_cast<size_t>(k)] = true;
      }
    }
  } else {
    const std::u32string needle = Decode(base::TrimSpace(query), true);
    const std::u32string lower = Decode(title, true);
    if (!needle.empty()) {
      for (size_t k = 0; k + needle.size() <= lower.size(); ++k) {
        if (lower.compare(k, needle.size(), needle) != 0) continue;
        std::fill(marked.begin() + static_cast<std::ptrdiff_t>(k),
                  marked.begin() + static_cast<std::ptrdiff_t>(k + needle.size()), true);
      }
    }
  }
  std::vector<MarkedRun> out;
  for (size_t k = 0; k < chars.size(); ++k) {
    if (out.empty() || out.back().marked != marked[k]) out.push_back({"", marked[k]});
    base::AppendRune(out.back().text, chars[k]);
  }
  return out;
}

std::string SingleFileName(const PanelEntry& e) {
  std::string found;
  int lines = 0;
  std::string_view rest = e.text;
  while (true) {
    size_t end = rest.find('\n');
    std::string_view line = base::TrimSpace(rest.substr(0, end));
    if (!line.empty()) {
      if (++lines > 1) return "";
      found = std::string(line);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines == 1 ? found : std::string(base::TrimSpace(e.title));
}

std::string FileExtensionBadge(const PanelEntry& e) {
  std::string_view name;
  std::string_view rest = e.text;
  while (name.empty()) {
    size_t end = rest.find('\n');
    name = base::TrimSpace(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (name.empty()) name = base::TrimSpace(e.title);
  if (size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "";
  std::string_view ext = name.substr(dot + 1);
  if (ext.size() > 5) return "";
  std::string out;
  for (char ch : ext) {
    const bool alnum =
        (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!alnum) return "";
    out.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch);
  }
  return out;
}

void ResultRow(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s, int index, bool pending,
               RowClicks& clicks, gui::Rect* laid_out) {
  const PanelEntry& e = s.rows[static_cast<size_t>(index)];
  const RowColors c = ColorsOf(kit);
  const float z = TextScale(s);
  const int order = MultiOrder(s, e.id);
  RowLook look;
  look.current = index == s.selected && !s.suggest_focused;
  look.primary = look.current ? c.white : c.fg;
  look.secondary = look.current ? c.white.WithAlpha(0.78f) : c.muted;
  gui::El row = ui.Button(gui::Key::Item(e.id));
  if (laid_out) *laid_out = row.Bounds().value_or(gui::Rect{});
  const bool hover_fill = row.Hovered() && !s.keyboard;
  look.background = look.current ? c.accent : (hover_fill && order == 0 ? c.subtle : c.bg);
  row.Direction(gui::Direction::kRow).AlignItems(gui::Align::kCenter).Gap(8);
  row.Width(gui::Length::Percent(100)).Height(30).Shrink(0).Padding({0, 10, 0, 6}).Radius(7);
  row.Focusable(false).FocusRingOff().TextColor(look.primary);
  row.AccessibleName(Tr(s, "历史：") + e.title).Selected(index == s.selected);
  if (look.current) {
    row.Background(c.accent);
  } else if (order > 0) {
    row.Background(c.accent.WithAlpha(0.12f));
  } else if (hover_fill) {
    row.Background(c.subtle);
  }
  row.Children([&] {
    if (s.multi_mode || !s.multi_ids.empty()) OrderBadge(ui, c, look, order, z);
    LeadSlot(ui, kit, c, s, e, look);
    Title(ui, s, e, look, pending, z);
    if (e.kind == "富文本" || e.kind == "文件" || e.kind == "文件夹") {
      std::string badge = e.kind == "文件" ? FileExtensionBadge(e) : std::string();
      if (badge.empty()) badge = Tr(s, e.kind);
      gui::El kind = ui.Box("kind");
      kind.Radius(4).Padding(1, 5).Shrink(0).Background(c.subtle);
      kind.Children(
          [&] { ui.Text(badge).FontSize(10.5f * z).SingleLine().TextColor(look.secondary); });
    }
    if (e.favorite) {
      ui.Text("★", "star").FontSize(12 * z).Shrink(0).TextColor(kit.Color("status-yellow-text"));
    }
    if (e.source != "本机" && e.source != Tr(s, "本机")) {
      kit.Icon(ui, "download", 12, "arrival").TextColor(look.secondary);
    }
    ui.Text(e.age, "age").FontSize(11 * z).SingleLine().Shrink(0).TextColor(look.secondary);
    if (index <= 8) Keycap(ui, kit, CommandLabel(s) + std::to_string(index + 1));
  });
  if (s.reveal_selection && look.current && s.keyboard) {
    ui.ScrollIntoView(row.Id());
    s.reveal_selection = false;
  }
  RowInput(row, s, index, /*with_suggestion=*/false, clicks);
}

}  // namespace zuvi::desktopui::quickpanel
