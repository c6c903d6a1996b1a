#include "app/desktop/internal/desktopui/workspaces/history/tagging/tag_manager.h"

#include <algorithm>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/list_native_menu.h"
#include "app/desktop/internal/desktopkit/scroll_indicator.h"
#include "app/desktop/internal/desktopkit/search_field.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_search.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "app/desktop/internal/desktopui/workspaces/history/tagging/view_util.h"
#include "base/text.h"

namespace zuvi::desktopui::tagging {
namespace {

using desktopkit::TextStyle;

bool Selected(const TagManagerState& m, std::string_view id) {
  return std::find(m.selected.begin(), m.selected.end(), id) != m.selected.end();
}

// The text with each "%d" replaced by the next value.
std::string Fill(std::string text, const std::vector<int64_t>& values) {
  size_t from = 0;
  for (int64_t n : values) {
    size_t at = text.find("%d", from);
    if (at == std::string::npos) break;
    std::string s = std::to_string(n);
    text.replace(at, 2, s);
    from = at + s.size();
  }
  return text;
}

}  // namespace

VisibleTags VisibleTagList(const ViewState& v) {
  const std::string q = base::CaseFold(base::TrimSpace(history::State(v).tag_manager.filter));
  struct Row {
    TagInfo tag;
    size_t pos;
    std::string name;
    int64_t count;
  };
  std::vector<Row> user;
  VisibleTags out;
  for (size_t i = 0; i < LiveHistoryRows(v).tags.size(); ++i) {
    const TagInfo& t = LiveHistoryRows(v).tags[i];
    if (!q.empty() && base::CaseFold(TagLabel(v, t.id)).find(q) == std::string::npos) continue;
    if (t.builtin) {
      out.builtin.push_back(t);
    } else {
      user.push_back(Row{t, i, base::CaseFold(t.name), TagCount(v, t.id)});
    }
  }
  const std::string& sort = history::State(v).tag_manager.sort;
  std::stable_sort(user.begin(), user.end(), [&sort](const Row& a, const Row& b) {
    if (sort == "newest") return a.pos > b.pos;
    if (sort == "mostUsed" && a.count != b.count) return a.count > b.count;
    return a.name < b.name;
  });
  for (Row& r : user) out.user.push_back(std::move(r.tag));
  return out;
}

namespace {

// A tag of the user's that the service counted on no item.
bool Unused(const ViewState& v, const TagInfo& t) {
  return !t.builtin && ServiceTagCount(v, t.id) == 0;
}

// The service's count, or an ellipsis until it answers (the loaded page tells nothing of it).
std::string TagCountText(const ViewState& v, std::string_view id) {
  std::optional<int64_t> n = ServiceTagCount(v, id);
  return n ? TrCount(v, "%d 项", *n) : TrFormat(v, "%d 项", "…");
}

}  // namespace

std::string TagSummary(const ViewState& v) {
  int64_t sidebar = 0, unused = 0;
  for (const TagInfo& t : LiveHistoryRows(v).tags) {
    if (t.sidebar) ++sidebar;
    if (Unused(v, t)) ++unused;
  }
  return Fill(Tr(v, "%d 个标签 · %d 个在侧边栏 · %d 个未使用"),
              {int64_t(LiveHistoryRows(v).tags.size()), sidebar, unused});
}

void ClickTagRow(TagManagerState& m, const std::string& id, bool ctrl) {
  m.color_pop.clear();
  if (!ctrl) {
    m.selected = {id};
    return;
  }
  if (Selected(m, id)) {
    std::erase(m.selected, id);
  } else {
    m.selected.push_back(id);
  }
}

std::vector<std::string> MenuTargets(const TagManagerState& m, const std::string& id) {
  if (Selected(m, id) && m.selected.size() >= 2) return m.selected;
  return {id};
}

std::vector<desktopkit::MenuEntry> TagMenu(const ViewState& v,
                                           const std::vector<std::string>& targets) {
  if (targets.size() != 1) return {};
  const TagInfo* t = FindTag(v, targets[0]);
  if (t == nullptr) return {};
  std::vector<desktopkit::MenuEntry> out;
  out.push_back(desktopkit::MenuEntry{.ID = "show", .Label = Tr(v, "显示条目"), .Icon = "search"});
  out.push_back(desktopkit::MenuEntry{.ID = "colors", .Separator = true});
  const bool disabled = ShowsBusy(v);
  for (const TagColorName& c : kMenuColors) {
    out.push_back(desktopkit::MenuEntry{.ID = "color:" + std::string(c.color),
                                        .Label = Tr(v, c.label),
                                        .Disabled = disabled,
                                        .Swatch = std::string(c.color),
                                        .Checked = c.color == t->color});
  }
  return out;
}

void TagAction(ViewState& v, const std::string& entry, const std::vector<std::string>& targets) {
  if (targets.size() != 1) return;
  const std::string& id = targets[0];
  if (entry == "show") {
    history::State(v).tag = id;
    history::State(v).nav.Value = "all";
    history::State(v).tags_open = false;
    return;
  }
  constexpr std::string_view kColor = "color:";
  if (entry.starts_with(kColor) && !Busy(v)) SetTagColor(v, id, entry.substr(kColor.size()));
}

namespace {

void Dot(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view color) {
  ui.Box("dot").Size(9, 9).Radius(4.5f).Background(desktopkit::SwatchColor(kit, color));
}

void SwatchButton(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, const TagInfo& t,
                  const std::string& label) {
  TagManagerState& m = history::State(v).tag_manager;
  const bool open = m.color_pop == t.id;
  gui::El b = ui.Button("swatch");
  b.Size(22, 22).Radius(11).Center().Shrink(0);
  b.AccessibleName(Tr(v, "修改颜色") + " #" + label).Disabled(ShowsBusy(v));
  if (b.Hovered() || open) b.Border(1.5f, kit.Color("border-button-hover"));
  b.Children([&] { Dot(kit, ui, t.color); });
  if (b.Clicked() && !Busy(v)) m.color_pop = open ? std::string() : t.id;
}

void ColorPopover(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, const TagInfo& t) {
  gui::El pop = ui.Row("color-pop");
  pop.Radius(999).Gap(2).Padding(2, 4).AlignItems(gui::Align::kCenter).Shrink(0);
  pop.Background(kit.Color("background-primary-default")).Border(1, kit.DividerColor());
  pop.Children([&] {
    for (const TagColorName& c : kPopoverColors) {
      const std::string key = "cp-" + std::string(c.color);
      gui::El b = ui.Button(std::string_view(key));
      b.Size(20, 20).Radius(10).Center().Shrink(0);
      b.AccessibleName(Tr(v, c.label)).Disabled(ShowsBusy(v));
      if (c.color == t.color) b.Border(1.5f, kit.Color("text-primary"));
      b.Children([&] { Dot(kit, ui, c.color); });
      if (b.Clicked() && !Busy(v)) {
        SetTagColor(v, t.id, std::string(c.color));
        history::State(v).tag_manager.color_pop.clear();
      }
    }
  });
}

void NameColumn(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, const TagInfo& t,
                const std::string& label) {
  gui::El col = ui.Row("name-col");
  col.Gap(6).AlignItems(gui::Align::kCenter).Grow(1).Shrink(1).MinWidth(0);
  col.Children([&] {
    ui.Box("name").Shrink(1).MinWidth(0).Children([&] {
      kit.Text(ui, "#" + label,
               TextStyle{.Kind = desktopkit::TextBody, .Strong = !t.builtin, .SingleLine = true});
    });
    const bool unused = Unused(v, t);
    if (!t.builtin && !unused) return;
    gui::El badge = ui.Box("badge");
    badge.Height(18).Padding(0, 6).Radius(5).Center().Shrink(0);
    badge.Background(kit.Color("background-tertiary-default"));
    badge.Children([&] {
      kit.Text(ui, Tr(v, t.builtin ? "内置" : "未使用"),
               TextStyle{.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
    });
  });
}

void InlineActions(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, const TagInfo& t) {
  bool show = false;
  ui.Row("inline-acts").Gap(2).Shrink(0).Children([&] {
    gui::El b = ui.Button("act-show");
    b.Size(24, 24).Radius(6).Center().Shrink(0).AccessibleName(Tr(v, "显示条目"));
    const bool hovered = b.Hovered();
    if (hovered) b.Background(kit.Color("background-secondary-hover"));
    b.Children([&] {
      kit.Icon(ui, "search", 14)
          .TextColor(kit.Color(hovered ? "foreground-icon-primary" : "foreground-icon-secondary"))
          .AccessibilityHidden();
    });
    desktopkit::WithTooltip(kit, ui, b, Tr(v, "显示条目"));
    show = b.Clicked();
  });
  if (show) TagAction(v, "show", {t.id});
}

void SidebarSwitch(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, const TagInfo& t,
                   const std::string& label) {
  // A fresh copy every frame: the switch shows the record's flag until the save is confirmed.
  bool on = t.sidebar;
  ui.Box("sb").Shrink(0).Children([&] {
    kit.Base().Switch(ui, &on,
                      vadorir::SwitchSpec{.Label = Tr(v, "在侧边栏显示 #") + label,
                                          .LabelHidden = true,
                                          .Disabled = ShowsBusy(v)});
  });
  if (on != t.sidebar && !Busy(v)) SetTagSidebar(v, t.id, on);
}

void TagRow(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, const TagInfo& t) {
  TagManagerState& m = history::State(v).tag_manager;
  const std::string label = TagLabel(v, t.id);
  const bool selected = Selected(m, t.id);
  const std::string key = "row-" + t.id;
  gui::El row = ui.Row(std::string_view(key));
  row.Height(40).Padding(0, 10).Radius(9).Gap(8).AlignItems(gui::Align::kCenter).Shrink(0);
  row.Role(gui::Role::kListItem).AccessibleName("#" + label).Selected(selected);
  const bool hovered = row.Hovered();
  if (selected) {
    row.Background(kit.Color("accent-500").WithAlpha(kit.Dark ? 0.18f : 0.10f));
  } else if (hovered) {
    row.Background(kit.Dark ? kit.Color("text-primary").WithAlpha(0.05f)
                            : kit.Color("background-secondary-hover"));
  }
  row.Children([&] {
    SwatchButton(kit, ui, v, t, label);
    const bool open = m.color_pop == t.id;
    if (open) ColorPopover(kit, ui, v, t);
    NameColumn(kit, ui, v, t, label);
    if (!open && (hovered || selected)) InlineActions(kit, ui, v, t);
    ui.Box("count").Shrink(0).Children([&] {
      kit.Text(ui, TagCountText(v, t.id),
               TextStyle{.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
    });
    SidebarSwitch(kit, ui, v, t, label);
  });
  const uint8_t mods = row.ClickMods();
  if (row.Clicked()) ClickTagRow(m, t.id, (mods & gui::kModCtrl) != 0);
  const std::vector<std::string> targets = MenuTargets(m, t.id);
  desktopkit::AttachContextMenu(
      kit, ui, row, [&v, targets] { return TagMenu(v, targets); },
      [&v, targets](const std::string& picked) { TagAction(v, picked, targets); });
}

void Section(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, std::string_view which,
             const std::vector<TagInfo>& tags) {
  const bool user = which == "custom";
  const std::string key = "sec-" + std::string(which);
  const std::string head = "head-" + std::string(which);
  ui.Column(std::string_view(key)).Gap(2).Shrink(0).Children([&] {
    gui::El h = ui.Row(std::string_view(head));
    h.Padding(gui::Insets{0, 10, 4, 10}).AlignItems(gui::Align::kCenter);
    h.Children([&] {
      const std::string name = Tr(v, user ? "我的标签" : "系统类型");
      kit.Text(ui, name + " · " + std::to_string(tags.size()),
               TextStyle{.Kind = desktopkit::TextCaption,
                         .Tone = desktopkit::TextSecondary,
                         .Strong = true})
          .Grow(1);
      kit.Text(ui, Tr(v, user ? "点击色点改色 · 悬停或右键编辑" : "自动分类 · 可按需固定到侧边栏"),
               TextStyle{.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextTertiary});
    });
    for (const TagInfo& t : tags) TagRow(kit, ui, v, t);
  });
}

void Controls(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v) {
  TagManagerState& m = history::State(v).tag_manager;
  ui.Row("controls").Gap(8).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
    gui::El filter = ui.Box("filter");
    // The sheet opens ready for typing: the filter takes the keyboard once as it first shows.
    bool& focused = filter.State<bool>("focused-on-open");
    filter.Grow(1).MinWidth(120).Children([&] {
      desktopkit::FieldResult r = desktopkit::SearchField(
          kit, ui, Tr(v, "筛选标签"), &m.filter,
          TrFormat(v, "在 %d 个标签中筛选", std::to_string(LiveHistoryRows(v).tags.size())), "",
          false);
      if (!focused) {
        r.Input.RequestFocus();
        focused = true;
      }
    });
    ui.Box("sort").Shrink(0).Children([&] {
      kit.Base().Select(ui, vadorir::SelectSpec{.Value = &m.sort,
                                                .Items = {{"mostUsed", Tr(v, "最常用")},
                                                          {"name", Tr(v, "名称")},
                                                          {"newest", Tr(v, "最新")}},
                                                .Label = Tr(v, "标签排序"),
                                                // The empty start value orders by name.
                                                .Placeholder = Tr(v, "名称"),
                                                .Size = "small",
                                                .LabelHidden = true});
    });
  });
}

void Body(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v) {
  const VisibleTags shown = VisibleTagList(v);
  ui.Column("tag-manager-body").Gap(12).Children([&] {
    Controls(kit, ui, v);
    gui::El list = desktopkit::Scroll(kit, ui, "tag-list");
    list.Height(360).MinHeight(120).Gap(14).Padding(gui::Insets{0, 12, 0, 0});
    list.Role(gui::Role::kList).AccessibleName(Tr(v, "标签"));
    list.Children([&] {
      if (shown.user.empty() && shown.builtin.empty()) {
        ui.Box("empty").Height(120).Center().Shrink(0).Children([&] {
          kit.Text(ui, Tr(v, "没有匹配的标签"),
                   TextStyle{.Kind = desktopkit::TextBody, .Tone = desktopkit::TextSecondary});
        });
      }
      if (!shown.user.empty()) Section(kit, ui, v, "custom", shown.user);
      if (!shown.builtin.empty()) Section(kit, ui, v, "builtin", shown.builtin);
    });
  });
}

}  // namespace

void TagSheet(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v) {
  // The counts shown are the service's, of every tag, asked while the sheet is open.
  if (history::State(v).tags_open) RequestTagCounts(v);
  desktopkit::SheetProps props;
  props.Size = 1;
  props.Open = &history::State(v).tags_open;
  props.Title = Tr(v, "管理标签");
  props.DoneLabel = Tr(v, "完成");
  props.FooterLeading = [&] {
    ui.Box("summary").Shrink(1).MinWidth(0).Children([&] {
      kit.Text(ui, TagSummary(v),
               TextStyle{.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
    });
  };
  props.OnClosed = [&v] {
    history::State(v).tag_manager.color_pop.clear();
    history::State(v).tag_manager.selected.clear();
  };
  if (desktopkit::Sheet(
          kit, ui, [&] { Body(kit, ui, v); }, props))
    history::State(v).tags_open = false;
}

Overlay TagManagerOverlay() {
  return Overlay{
      .key = "tags",
      .draw = [](gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit) { TagSheet(kit, ui, v); },
      .modal = [](const ViewState& v) { return history::State(v).tags_open; },
  };
}

}  // namespace zuvi::desktopui::tagging
