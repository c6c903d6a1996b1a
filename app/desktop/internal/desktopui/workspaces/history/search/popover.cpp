#include "app/desktop/internal/desktopui/workspaces/history/search/popover.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/search_field.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/rows.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/conditions.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/model.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "app/desktop/vadorir/color_theme.h"

namespace zuvi::desktopui::search {
namespace {

struct Choice {
  std::string_view value, label;
};
constexpr Choice kTypes[] = {{"文本", "文本"},
                             {"富文本", "富文本"},
                             {"图片", "图片"},
                             {"文件", "文件"},
                             {"文件夹", "文件夹"}};
constexpr Choice kTimes[] = {
    {"today", "今天"}, {"yesterday", "昨天"}, {"last_7d", "最近 7 天"}, {"last_30d", "最近 30 天"}};

// The user's tags, in list order; the built-in ones have sections of their own.
std::vector<const TagInfo*> UserTags(const ViewState& v) {
  std::vector<const TagInfo*> out;
  for (const TagInfo& t : LiveHistoryRows(v).tags) {
    if (!t.builtin) out.push_back(&t);
  }
  return out;
}

struct Chip {
  std::string value, label;
  bool selected = false;
  std::optional<uint64_t> count;
  std::string swatch;
  std::function<void()> action;
};

std::optional<uint64_t> CountOf(const ViewState& v, std::string_view dimension,
                                std::string_view value) {
  const auto& counts = v.live->counts;
  auto it = counts.find(SearchQueryKey(FilterPopoverTrialQuery(v, dimension, value)));
  if (it == counts.end()) return std::nullopt;
  return it->second;
}

// Clicking a chip of a single-valued condition picks it, or clears it when it was the value.
void Toggle(std::string& field, std::string_view value) {
  field = field == value ? std::string() : std::string(value);
}

void DrawChip(gui::Ui& ui, const desktopkit::Kit& kit, const Chip& chip, ViewState& v) {
  gui::El b = ui.Button(gui::Key(chip.value));
  b.Height(26).Padding(0, 9).Radius(7).Gap(5).AlignItems(gui::Align::kCenter).KeepsFocus();
  b.AccessibleName(chip.label).Selected(chip.selected);
  gui::Color accent = kit.Color("accent-500");
  gui::Color label = kit.Color("text-primary"), count = kit.Color("text-tertiary");
  if (chip.selected) {
    b.Background(vadorir::AlphaScaled(accent, kit.Dark ? 0.20f : 0.11f))
        .Border(1, vadorir::AlphaScaled(accent, kit.Dark ? 0.62f : 0.48f));
    label = accent;
    count = vadorir::AlphaScaled(accent, 0.78f);
  } else if (b.Hovered()) {
    b.Background(kit.Color("background-tertiary-default"))
        .Border(1, kit.Color("border-button-hover"));
  } else {
    b.Background(kit.SubtleCardSurface()).Border(1, kit.Color("separator-border"));
  }
  b.Children([&] {
    if (!chip.swatch.empty()) {
      ui.Box("dot")
          .Size(6, 6)
          .Radius(3)
          .Background(desktopkit::SwatchColor(kit, chip.swatch))
          .Shrink(0)
          .AccessibilityHidden();
    }
    ui.Text(chip.label, "l")
        .FontSize(12)
        .FontWeight(chip.selected ? 600 : 500)
        .TextColor(label)
        .SingleLine();
    if (chip.count) {
      ui.Text(std::to_string(*chip.count), "c")
          .FontSize(10.5f)
          .TextColor(count)
          .SingleLine()
          .AccessibilityHidden();
    }
  });
  if (b.Clicked() && chip.action) {
    chip.action();
    Refresh(v);
    ui.RequestFrame();
  }
}

void Section(gui::Ui& ui, const desktopkit::Kit& kit, ViewState& v, std::string_view key,
             std::string_view title, const std::vector<Chip>& chips) {
  ui.Column(gui::Key(key)).Gap(6).Children([&] {
    ui.Text(Tr(v, title), "h")
        .FontSize(11)
        .FontWeight(600)
        .TextColor(kit.Color("text-tertiary"))
        .SingleLine();
    ui.Row("chips").Wrap().Gap(6).Children([&] {
      for (const Chip& c : chips) DrawChip(ui, kit, c, v);
    });
  });
}

}  // namespace

std::vector<std::pair<std::string, std::string>> FilterPopoverSources(const ViewState& v) {
  std::vector<std::pair<std::string, std::string>> out;
  std::set<std::string> seen;
  for (const Device& d : LiveRoster(v).devices) {
    if (seen.insert(d.id).second) out.emplace_back(d.id, history::SourceName(v, d.id));
  }
  if (auto it = v.live->catalogue.find("source"); it != v.live->catalogue.end()) {
    for (const HistorySearchCandidate& c : it->second) {
      if (c.value.empty() || !seen.insert(c.value).second) continue;
      std::string label = HistoryOriginLabel(v, c.value, c.label);
      if (label.empty()) label = history::SourceName(v, c.value);
      out.emplace_back(c.value, std::move(label));
    }
  }
  return out;
}

HistorySearchQuery FilterPopoverTrialQuery(const ViewState& v, std::string_view dimension,
                                           std::string_view value) {
  SearchConditions c = ConditionsOf(v);
  if (dimension == "tag") {
    std::vector<std::string> ids = SplitTagIDs(c.tag);
    if (std::find(ids.begin(), ids.end(), value) == ids.end()) {
      c.tag = ids.empty() ? std::string(value)
                          : c.tag + std::string(kTagSeparator) + std::string(value);
    }
  } else if (dimension == "time") {
    c.time_range = value;
  } else if (dimension == "type") {
    c.kind = value;
  } else if (dimension == "source") {
    c.source = value;
  } else if (dimension == "favorite") {
    c.favorite = true;
  }
  return QueryFor(v, c);
}

std::vector<HistorySearchQuery> FilterPopoverProspectiveQueries(const ViewState& v) {
  std::vector<HistorySearchQuery> out{FilterPopoverTrialQuery(v, "favorite", "1")};
  for (const Choice& t : kTypes) out.push_back(FilterPopoverTrialQuery(v, "type", t.value));
  for (const auto& [value, label] : FilterPopoverSources(v)) {
    out.push_back(FilterPopoverTrialQuery(v, "source", value));
  }
  for (const TagInfo* t : UserTags(v)) out.push_back(FilterPopoverTrialQuery(v, "tag", t->id));
  for (const Choice& t : kTimes) out.push_back(FilterPopoverTrialQuery(v, "time", t.value));
  return out;
}

void FilterPopover(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                   const std::vector<desktopkit::SearchFieldToken>& tokens) {
  HistoryViewState& h = history::State(v);
  ViewState* vp = &v;
  ui.Column("filters").Padding(gui::Insets{12, 14, 12, 14}).Gap(12).Children([&] {
    ui.Row("head").AlignItems(gui::Align::kCenter).Gap(8).Children([&] {
      ui.Text(Tr(v, "筛选条件"), "t")
          .FontSize(12.5f)
          .FontWeight(600)
          .TextColor(kit.Color("text-primary"))
          .Grow(1);
      if (ActiveFilterCount(v) > 0) {
        gui::El clear = ui.Button("clear-all");
        std::string label = Tr(v, "清除全部");
        clear.Height(22).Padding(0, 7).Radius(5).AccessibleName(label).Center();
        if (clear.Hovered()) clear.Background(kit.Color("background-secondary-hover"));
        clear.Children([&] {
          ui.Text(label)
              .FontSize(11.5f)
              .FontWeight(500)
              .TextColor(kit.Color("accent-500"))
              .SingleLine();
        });
        if (clear.Clicked()) {
          Clear(v);
          h.search.filter_open = false;
          ui.RequestFrame();
        }
      }
    });
    if (!tokens.empty()) {
      ui.Row("active").Wrap().Gap(6).MaxWidth(300).Children([&] {
        for (const desktopkit::SearchFieldToken& t : tokens) {
          ui.Box(gui::Key("active:" + t.ID)).Children([&] {
            auto [el, removed] =
                desktopkit::SearchToken(kit, ui, t.Field, t.Value, t.Kind, t.RemoveLabel);
            if (removed) {
              RemoveBadge(v, t.ID);
              h.search.restore = false;  // the input keeps out of the focus
              ui.RequestFrame();
            }
          });
        }
      });
    }

    const bool pinned = history::State(v).nav.Value == "pinned";
    std::vector<Chip> scope{{.value = "favorite",
                             .label = "★ " + Tr(v, "仅看已收藏"),
                             .selected = h.search.favorite || pinned,
                             .count = CountOf(v, "favorite", "1"),
                             .action = [vp] {
                               if (history::State(*vp).nav.Value == "pinned") {
                                 history::State(*vp).nav.Value = "all";
                                 history::State(*vp).search.favorite = false;
                               } else {
                                 history::State(*vp).search.favorite =
                                     !history::State(*vp).search.favorite;
                               }
                             }}};
    Section(ui, kit, v, "scope", "快捷筛选", scope);

    std::vector<Chip> types;
    for (const Choice& t : kTypes) {
      types.push_back({.value = std::string(t.value),
                       .label = Tr(v, t.label),
                       .selected = h.kind == t.value,
                       .count = CountOf(v, "type", t.value),
                       .action = [vp, t] { Toggle(history::State(*vp).kind, t.value); }});
    }
    Section(ui, kit, v, "type", "内容类型", types);

    std::vector<Chip> sources;
    for (auto& [value, label] : FilterPopoverSources(v)) {
      sources.push_back({.value = value,
                         .label = label,
                         .selected = h.source == value,
                         .count = CountOf(v, "source", value),
                         .action = [vp, value] {
                           Toggle(history::State(*vp).source, value);
                           if (history::State(*vp).nav.Value.starts_with("device:"))
                             history::State(*vp).nav.Value = "all";
                         }});
    }
    if (!sources.empty()) Section(ui, kit, v, "source", "来源设备", sources);

    std::vector<Chip> tags;
    std::vector<std::string> selected = SplitTagIDs(h.tag);
    for (const TagInfo* t : UserTags(v)) {
      std::string id = t->id;
      tags.push_back({.value = id,
                      .label = TagLabel(v, id),
                      .selected = std::find(selected.begin(), selected.end(), id) != selected.end(),
                      .count = CountOf(v, "tag", id),
                      .swatch = t->color,
                      .action = [vp, id] { SetSearchCondition(*vp, "tag", id); }});
    }
    if (!tags.empty()) Section(ui, kit, v, "tag", "标签", tags);

    std::vector<Chip> times;
    for (const Choice& t : kTimes) {
      times.push_back({.value = std::string(t.value),
                       .label = Tr(v, t.label),
                       .selected = h.time_range == t.value,
                       .count = CountOf(v, "time", t.value),
                       .action = [vp, t] { Toggle(history::State(*vp).time_range, t.value); }});
    }
    Section(ui, kit, v, "time", "时间范围", times);
  });
}

}  // namespace zuvi::desktopui::search
