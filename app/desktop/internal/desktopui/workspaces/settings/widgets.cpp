#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"

#include "app/desktop/vadorir/kit.h"
#include "gui/color.h"

namespace zuvi::desktopui::settings {

PillTokens PillTokensOf(int tone) {
  switch (tone) {
    case desktopkit::ToneSuccess:
      return {"status-lime-background", "status-lime-text", "notification-success-foreground"};
    case desktopkit::ToneInfo:
      return {"status-blue-background", "status-blue-text", "accent-500"};
    case desktopkit::ToneWarning:
      return {"status-yellow-background", "status-yellow-text", "status-yellow-text"};
    case desktopkit::ToneDanger:
      return {"background-tertiary-error", "text-error-primary", "text-error-primary"};
    default:
      return {"background-tertiary-default", "text-secondary", "text-tertiary"};
  }
}

gui::El SettingsPill(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view label, int tone,
                     bool dot, bool monospace) {
  PillTokens t = PillTokensOf(tone);
  gui::El pill = ui.Row();
  pill.Height(gui::Length::Px(21)).Padding(0, 8).Radius(11).Gap(5);
  pill.AlignItems(gui::Align::kCenter).Shrink(0).Background(kit.Color(t.fill));
  pill.Children([&] {
    if (dot) {
      ui.Box("dot")
          .Size(6, 6)
          .Radius(3)
          .Shrink(0)
          .Background(kit.Color(t.dot))
          .AccessibilityHidden(true);
    }
    gui::El text = ui.Text(label, "label");
    text.FontSize(11).FontWeight(gui::FontWeight::kSemibold).TextColor(kit.Color(t.text));
    text.SingleLine().Shrink(0);
    if (monospace) text.FontFamily("monospace");
  });
  return pill;
}

gui::El SettingsNoteRow(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view note) {
  gui::El row = ui.Row();
  row.Padding(9, 16).Gap(8).AlignItems(gui::Align::kCenter).MinWidth(gui::Length::Px(0));
  row.Shrink(1).Background(kit.SubtleCardSurface());
  row.Children([&] {
    kit.Icon(ui, "info", 14, "icon").TextColor(kit.Color("text-secondary")).Shrink(0);
    ui.Text(note, "text")
        .FontSize(12)
        .TextColor(kit.Color("text-secondary"))
        .Grow(1)
        .Shrink(1)
        .MinWidth(gui::Length::Px(0));
  });
  return row;
}

gui::El SubtleInfoCard(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view title,
                       std::string_view body) {
  gui::El card = ui.Row();
  card.Padding(10, 14).Radius(12).Gap(10).AlignItems(gui::Align::kStart);
  card.Background(kit.SubtleCardSurface()).Border(1, kit.Color("separator-border"));
  card.MinWidth(gui::Length::Px(0)).Shrink(1);
  card.Children([&] {
    kit.Icon(ui, "info", 15, "icon")
        .TextColor(kit.Color("text-secondary"))
        .Margin(gui::Insets{.top = 2})
        .Shrink(0);
    ui.Column("texts").Grow(1).Shrink(1).MinWidth(gui::Length::Px(0)).Gap(2).Children([&] {
      if (!title.empty()) {
        gui::El t = ui.Text(title, "title");
        vadorir::DressType(t, "body-2-medium");
        t.TextColor(kit.Color("text-primary"));
      }
      if (!body.empty()) {
        gui::El b = ui.Text(body, "body");
        vadorir::DressType(b, "caption-1-regular");
        b.TextColor(kit.Color("text-secondary"));
      }
    });
  });
  return card;
}

gui::El SettingsFooterBar(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view message,
                          bool warning, const std::function<void()>& actions) {
  gui::El bar = ui.Row();
  bar.Wrap().Padding(10, 16).Gap(8, 12).AlignItems(gui::Align::kCenter);
  bar.Justify(gui::Justify::kSpaceBetween).Background(kit.SubtleCardSurface());
  bar.MinWidth(gui::Length::Px(0)).Shrink(1);
  bar.Children([&] {
    if (!message.empty()) {
      ui.Text(message, "message")
          .FontSize(12)
          .TextColor(kit.Color(warning ? "status-yellow-text" : "text-secondary"))
          .Basis(gui::Length::Px(180))
          .Grow(1)
          .Shrink(1)
          .MinWidth(gui::Length::Px(0));
    }
    if (actions) {
      ui.Row("actions")
          .Wrap()
          .Gap(8)
          .AlignItems(gui::Align::kCenter)
          .Justify(gui::Justify::kEnd)
          .Shrink(0)
          .Children(actions);
    }
  });
  return bar;
}

bool DelayedActionBusy(gui::Ui& ui, int64_t now_ms, int64_t start_ms, bool active) {
  if (!active || start_ms == 0) return false;
  int64_t elapsed = now_ms - start_ms;
  if (elapsed >= kActionBusyDelayMs) return true;
  ui.RequestFrameAfter(kActionBusyDelayMs - elapsed);
  return false;
}

gui::Color SelectedChoiceFill(const desktopkit::Kit& kit, bool dark) {
  return dark ? gui::MixOklab(kit.SubtleCardSurface(), kit.Color("accent-500"), 0.16f)
              : kit.Color("accent-50");
}

}  // namespace zuvi::desktopui::settings
