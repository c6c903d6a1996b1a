// The history retention group of the storage page: automatic cleanup, its limits, the tags that
// protect items from it, and clearing all history.
#include <algorithm>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/pages.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/vadorir/kit.h"

namespace zuvi::desktopui::settings {
namespace {

// Texts longer than a line, kept whole so that each stays one catalogue key.
// clang-format off
constexpr std::string_view kClearAllDescription = "将删除全部本机历史记录及应用管理的图片和文件。此操作无法撤销。源文件和接收目录中的文件会保留。";
// clang-format on

constexpr int64_t kRetentionDays[] = {7, 30, 90, 180, 365, 0};
constexpr int64_t kMaxItems[] = {100, 500, 1000, 5000, 0};

void TagPill(PageFrame& f, const TagInfo& tag, bool inert) {
  std::vector<std::string>& list = f.cfg.history.excluded_tags;
  bool selected = std::find(list.begin(), list.end(), tag.id) != list.end();
  // As the sidebar and the tag sheet show the tag: its colour with the user's choice applied
  // (the configuration keys colours by a digest of the ID), its name as a tag's.
  const std::string& color = tag.color;
  const std::string name = TagLabel(f.v, tag.id);
  gui::El pill = f.ui.Button(gui::Key::Item("tag-" + tag.id));
  pill.Direction(gui::Direction::kRow).Height(gui::Length::Px(26)).Padding(0, 9).Radius(13);
  pill.Gap(5).AlignItems(gui::Align::kCenter).Disabled(inert);
  pill.Role(gui::Role::kButton).AccessibleName(Tr(f.v, "保留 ") + "#" + name);
  pill.Selected(selected);
  gui::Color text;
  if (selected) {
    auto [bg, fg] = desktopkit::TagTint(f.kit, color);
    pill.Background(bg);
    text = fg;
  } else {
    pill.Background(f.kit.SubtleCardSurface()).Border(1, f.kit.Color("border-button-default"));
    text = f.kit.Color("text-secondary");
  }
  pill.Children([&] {
    f.ui.Box("dot")
        .Size(7, 7)
        .Radius(3.5f)
        .Shrink(0)
        .Background(desktopkit::SwatchColor(f.kit, color))
        .AccessibilityHidden(true);
    f.ui.Text("#" + name, "name")
        .FontSize(12)
        .FontWeight(selected ? gui::FontWeight::kSemibold : gui::FontWeight::kMedium)
        .SingleLine()
        .TextColor(text);
    if (selected) {
      f.ui.Text("✓", "chk")
          .FontSize(11)
          .FontWeight(gui::FontWeight::kBold)
          .SingleLine()
          .TextColor(text)
          .AccessibilityHidden(true);
    }
  });
  if (!pill.Clicked() || inert || !EditsAccepted(f.v)) return;
  if (selected) {
    std::erase(list, tag.id);
  } else {
    list.push_back(tag.id);
  }
  f.changed = true;
}

void ClearRow(PageFrame& f, const SettingsHooks& hooks) {
  ViewState& v = f.v;
  bool clearing = hooks.clearing_history && hooks.clearing_history(v);
  KeyedRow(f.kit, f.ui, "clear-history", Tr(v, "清空历史"),
           Tr(v, "删除本机全部历史记录及应用管理的图片和文件。"), false, nullptr, [&] {
             f.ui.NextKey("clear");
             gui::El b = f.kit.Button(f.ui, Tr(v, "清空历史"),
                                      {.Size = desktopkit::SizeSmall,
                                       .Disabled = LooksBusy(v) || clearing,
                                       .Busy = clearing});
             if (!b.Clicked() || !EditsAccepted(v) || clearing) return;
             mainprompts::Confirmation ask{.Title = Tr(v, "删除本机全部历史记录？"),
                                           .Description = Tr(v, kClearAllDescription),
                                           .Label = Tr(v, "确认清空"),
                                           .ID = "history:clear-all"};
             // The window's own confirmation dialog, unless the host asks itself.
             if (hooks.confirm) {
               hooks.confirm(v, std::move(ask));
             } else {
               v.confirm = std::move(ask);
             }
           });
}

}  // namespace

void RetentionGroup(PageFrame& f, const SettingsHooks& hooks) {
  ViewState& v = f.v;
  config::History& h = f.cfg.history;
  KeyedGroup(f.kit, f.ui, "history", Tr(v, "历史保留"), nullptr, "", [&] {
    SwitchRow(f, "cleanup", Tr(v, "自动清理历史"),
              Tr(v, "定期清理过期历史记录及应用管理的关联文件。"), &h.auto_cleanup, false, false);
    // Read after the switch, so the rows below follow a toggle in the same frame.
    bool off = !h.auto_cleanup;
    NumberChoiceRow(f, "days", Tr(v, "历史保留时间"), Tr(v, "按记录创建时间计算。"),
                    &h.retention_days, Tr(v, "天"), kRetentionDays, off, off);
    NumberChoiceRow(f, "count", Tr(v, "最大历史条目数"), Tr(v, "排除标签命中的记录不计入上限。"),
                    &h.max_items, Tr(v, "条"), kMaxItems, off, off);
    KeyedRow(f.kit, f.ui, "excluded-tags", Tr(v, "清理时保留标签"),
             Tr(v, "命中以下任一标签的历史将不会被自动清理。"), off, nullptr, [&] {
               f.ui.Row("tag-pills")
                   .Wrap()
                   .Gap(6)
                   .Justify(gui::Justify::kEnd)
                   .MaxWidth(gui::Length::Px(440))
                   .Children([&] {
                     bool inert = off || LooksBusy(v);
                     for (const TagInfo& tag : LiveHistoryRows(v).tags) TagPill(f, tag, inert);
                   });
             });
    ClearRow(f, hooks);
  });
}

}  // namespace zuvi::desktopui::settings
