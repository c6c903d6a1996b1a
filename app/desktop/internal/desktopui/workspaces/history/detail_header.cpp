#include "app/desktop/internal/desktopui/workspaces/history/detail_header.h"

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/workspaces/history/rows.h"

namespace zuvi::desktopui::history {
namespace {

using gui::Length;

void SourceIcon(gui::Ui& ui, const std::shared_ptr<const gui::Image>& icon) {
  if (!icon) return;
  ui.Image(icon, "source-icon")
      .Width(Length::Px(16))
      .Height(Length::Px(16))
      .ImageFit(gui::ImageFit::kContain)
      .Shrink(0)
      .AccessibilityHidden(true);
}

std::string SourceAndDate(const ViewState& v, const Entry& e, const std::string& source_name) {
  return source_name + " · " + DisplayDate(v, e.date);
}

}  // namespace

std::string SourceApplicationTooltip(const Entry& e) {
  if (e.source_app_id.empty() || e.source_app_id == e.source_app_name) return e.source_app_name;
  return e.source_app_name + "\n" + e.source_app_id;
}

std::string DrawerCounter(int64_t position, std::string_view total) {
  if (position < 0 || total.empty()) return "";
  return std::to_string(position + 1) + " / " + std::string(total);
}

void SourceApplication(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v,
                       const Entry& e) {
  if (e.source_app_name.empty()) return;
  gui::Color secondary = kit.Color("text-secondary");
  gui::El group = ui.Row("source-application");
  group.MaxWidth(Length::Px(180))
      .Shrink(1)
      .MinWidth(Length::Px(0))
      .Gap(5)
      .AlignItems(gui::Align::kCenter)
      .Role(gui::Role::kGroup)
      .AccessibleName(Tr(v, "来源应用"));
  group.Children([&] {
    if (e.source_app_icon) {
      ui.Image(e.source_app_icon, "icon")
          .Width(Length::Px(16))
          .Height(Length::Px(16))
          .Shrink(0)
          .Role(gui::Role::kImage)
          .AccessibleName(e.source_app_name);
    } else {
      ui.Box("icon")
          .Width(Length::Px(16))
          .Height(Length::Px(16))
          .Shrink(0)
          .Role(gui::Role::kImage)
          .AccessibleName(e.source_app_name)
          .AlignItems(gui::Align::kCenter)
          .Justify(gui::Justify::kCenter)
          .Children([&] { kit.Icon(ui, "package", 16).TextColor(secondary); });
    }
    ui.NextKey("name");
    kit.Text(ui, e.source_app_name,
             {.Kind = desktopkit::TextBody2, .Tone = desktopkit::TextSecondary, .SingleLine = true})
        .MinWidth(Length::Px(0))
        .Shrink(1);
  });
  ui.Tooltip(group, SourceApplicationTooltip(e));
}

void PaneDetailHeader(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v, const Entry& e,
                      const std::string& source_name,
                      const std::shared_ptr<const gui::Image>& source_icon) {
  desktopkit::DetailHeader(kit, ui, "", "", "", [&] {
    desktopkit::KindBadge(kit, ui, static_cast<desktopkit::ContentKind>(e.kind),
                          EntryKindLabel(v, e), 1);
    ui.Row("provenance")
        .Grow(1)
        .MinWidth(Length::Px(0))
        .Gap(8)
        .AlignItems(gui::Align::kCenter)
        .Children([&] {
          SourceIcon(ui, source_icon);
          bool app = !e.source_app_name.empty();
          ui.NextKey("device-time");
          gui::El when = kit.Text(ui, SourceAndDate(v, e, source_name),
                                  {.Kind = desktopkit::TextBody2,
                                   .Tone = desktopkit::TextSecondary,
                                   .SingleLine = true});
          when.MinWidth(Length::Px(0));
          if (app) {
            when.Shrink(0).MaxWidth(gui::Pct(65));
          } else {
            when.Grow(1);
          }
          SourceApplication(kit, ui, v, e);
        });
  });
}

void DrawerDetailHeader(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v, const Entry& e,
                        const std::string& source_name,
                        const std::shared_ptr<const gui::Image>& source_icon, int64_t position,
                        std::string_view total) {
  gui::Color tertiary = kit.Color("text-tertiary");
  ui.Row("sub-meta").AlignItems(gui::Align::kCenter).Gap(8).Shrink(0).Children([&] {
    SourceIcon(ui, source_icon);
    ui.Text(SourceAndDate(v, e, source_name), "sub")
        .FontSize(12)
        .TextColor(tertiary)
        .SingleLine()
        .Grow(1)
        .MinWidth(Length::Px(0));
    std::string counter = DrawerCounter(position, total);
    if (!counter.empty()) {
      ui.Text(counter, "counter").FontSize(11.5f).TextColor(tertiary).Shrink(0);
    }
  });
}

}  // namespace zuvi::desktopui::history
