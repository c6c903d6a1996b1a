// The card row of the grouped list.
#include "app/desktop/internal/desktopkit/list_common.h"
#include "app/desktop/internal/desktopkit/loading.h"
#include "app/desktop/vadorir/color_theme.h"
#include "gui/hasher.h"
#include "gui/painter.h"

namespace zuvi::desktopkit {
namespace {

void LeadingTile(const Kit& kit, gui::Ui& ui, const ItemListItem& item, gui::Color surface) {
  if (item.ColorSwatch) {
    ui.Box("color-swatch")
        .Size(28, 28)
        .Margin(gui::Insets{2, 0, 0, 0})
        .Radius(7)
        .Border(1, kit.DividerColor())
        .Background(*item.ColorSwatch)
        .Shrink(0)
        .AccessibilityHidden();
    return;
  }
  if (!item.VideoBadge.empty()) {
    auto [bg, fg] = TagTint(kit, "purple");
    ui.Column("video-tile")
        .Size(34, 34)
        .Radius(7)
        .Background(bg)
        .Border(1, kit.DividerColor())
        .Center()
        .Gap(1)
        .Shrink(0)
        .AccessibilityHidden()
        .Children([&] {
          ui.Box("play").Size(10, 10).Shrink(0).Paint(
              [fg](gui::Painter& p, gui::Size) {
                p.MoveTo(2.5f, 1.5f).LineTo(8.5f, 5).LineTo(2.5f, 8.5f).Close();
                p.Fill(fg);
              },
              gui::PaintKey(fg));
          ui.Text(BadgeText(item.VideoBadge), "ext")
              .FontSize(7.5f)
              .FontWeight(700)
              .FontFamily("monospace")
              .TextColor(fg)
              .SingleLine();
        });
    return;
  }
  if ((item.Kind == KindImage || item.Kind == KindFile) && (item.Image || item.ImageLoading)) {
    gui::El slot = ui.Box("thumb-slot");
    slot.Size(34, 34)
        .Radius(7)
        .Clip()
        .Border(1, kit.DividerColor())
        .Shrink(0)
        .AccessibilityHidden();
    const float fade = ThumbFade(ui, slot, "thumb-fade", "thumb-a", item.ID, item.Image != nullptr);
    slot.Children([&] {
      if (item.Image) {
        gui::El img = ui.Image(item.Image, "thumb");
        img.Size(gui::Pct(100), gui::Pct(100)).ImageFit(gui::ImageFit::kCover);
        if (item.ImageDrawOver) {
          img.Paint([draw = item.ImageDrawOver](gui::Painter& p, gui::Size s) {
            draw(p, gui::Rect{0, 0, s.w, s.h});
          });
        }
        ApplyThumbFade(img, fade);
      } else {
        ShimmerBox(kit, ui, 0, "thumb-skel").Size(gui::Pct(100), gui::Pct(100));
      }
    });
    return;
  }
  const auto [bg, fg] = GridKindTint(kit, item.Kind);
  const IconName icon = GridKindIcon(item.Kind);
  if (!item.SourceAppName.empty()) {
    ui.Box("app-tile")
        .Size(28, 28)
        .Margin(gui::Insets{2, 0, 0, 0})
        .Shrink(0)
        .AccessibilityHidden()
        .Children([&] {
          if (item.SourceAppIcon) {
            ui.Image(item.SourceAppIcon, "app-icon")
                .Size(28, 28)
                .Radius(7)
                .ImageFit(gui::ImageFit::kContain);
          } else {
            ui.Box("app-fallback")
                .Size(28, 28)
                .Radius(7)
                .Background(kit.Color("background-secondary-default"))
                .Border(1, kit.DividerColor())
                .Center()
                .Children(
                    [&] { kit.Icon(ui, "package", 14).TextColor(kit.Color("text-secondary")); });
          }
          ui.Box("kind-corner")
              .Absolute({}, {}, -2, -2)
              .Size(14, 14)
              .Radius(4.5f)
              .Background(bg)
              .Border(1.5f, surface)
              .Center()
              .Children([&] { kit.Icon(ui, icon, 8.5f).TextColor(fg); });
        });
    return;
  }
  ui.Box("kind-tile")
      .Size(28, 28)
      .Margin(gui::Insets{2, 0, 0, 0})
      .Radius(7)
      .Background(bg)
      .Center()
      .Shrink(0)
      .AccessibilityHidden()
      .Children([&] { kit.Icon(ui, icon, 14).TextColor(fg); });
}

}  // namespace

gui::El L1ListRow(const Kit& kit, gui::Ui& ui, bool menu_open, const RowHandle& row,
                  const ItemListItem& item) {
  const bool selected = row.selected;
  gui::El el = ui.Row("card-row");
  const bool hover = el.Hovered() && !menu_open;
  el.AlignItems(gui::Align::kStart)
      .Gap(10)
      .Padding(9, 11)
      .Margin(gui::Insets{0, 6, 3, 8})
      .Radius(10)
      .Grow(1);
  const gui::Color rest =
      kit.Color(kit.Dark ? "background-primary-default" : "background-secondary-default");
  const gui::Color accent = kit.Color("accent-500");
  gui::Color surface = kit.WorkspaceCanvas();
  if (selected) {
    gui::Color fill = vadorir::AlphaScaled(accent, kit.Dark ? 0.15f : 0.09f);
    el.Background(fill).Border(1.25f, vadorir::AlphaScaled(accent, kit.Dark ? 0.62f : 0.48f));
    surface = CompositeOver(fill, surface);
  } else if (hover) {
    el.Background(rest).Border(1.25f, gui::Color{});
    surface = rest;
  } else {
    el.Border(1.25f, gui::Color{});
  }
  const bool quick = hover && item.OnCopy;
  el.Children([&] {
    LeadingTile(kit, ui, item, surface);
    ui.Column("col").Gap(2.5f).Grow(1).Basis(0).MinWidth(0).Shrink(1).Children([&] {
      ui.Row("top").Height(20).AlignItems(gui::Align::kCenter).Gap(6).MinWidth(0).Children([&] {
        ui.Box("title-wrap").Grow(1).Basis(0).MinWidth(0).Shrink(1).Children([&] {
          HighlightedText(kit, ui, item.Title, item.Highlight,
                          HighlightStyle{.Size = 13,
                                         .Weight = 600,
                                         .Color = kit.Color("text-primary"),
                                         .Mono = item.Monospace,
                                         .SingleLine = true});
        });
        gui::El trail = ui.Row("trail");
        trail.Gap(4).AlignItems(gui::Align::kCenter).Shrink(0);
        if (quick) trail.Opacity(0);
        trail.Children([&] {
          if (item.Pinned)
            kit.Icon(ui, "pin", 11, "pin").TextColor(kit.Color("status-orange-text"));
          if (!item.Time.empty()) {
            ui.Text(item.Time, "time")
                .FontSize(11)
                .TextColor(kit.Color("text-tertiary"))
                .SingleLine();
          }
        });
      });
      if (!item.Excerpt.empty()) {
        ui.NextKey("excerpt");
        HighlightedText(kit, ui, item.Excerpt, item.Highlight,
                        HighlightStyle{.Size = 11.8f,
                                       .Color = kit.Color("text-secondary"),
                                       .Mono = item.ExcerptKind == KindCode,
                                       .SingleLine = true});
      }
      const std::string& text = item.Meta.empty() ? item.Subtitle : item.Meta;
      if (text.empty() && item.Tags.empty()) return;
      ui.Row("bot")
          .AlignItems(gui::Align::kCenter)
          .Gap(6)
          .MinWidth(0)
          .Margin(gui::Insets{1, 0, 0, 0})
          .Children([&] {
            SourceMeta(kit, ui, item.SourceIcon, text, 10.8f);
            TagChips(kit, ui, item.Tags,
                     TagChipLook{.height = 17,
                                 .padX = 5.5f,
                                 .radius = 8.5f,
                                 .gap = 3.5f,
                                 .dot = 5,
                                 .dotRadius = 2.5f,
                                 .labelSize = 10,
                                 .background = kit.Dark ? vadorir::AlphaScaled(
                                                              kit.Color("text-primary"), 0.08f)
                                                        : kit.Color("background-tertiary-default"),
                                 .label = kit.Color("text-secondary")});
          });
    });
    if (quick) {
      gui::El b = ui.Button("quick-copy");
      const bool over = b.Hovered();
      const gui::Color content = kit.Color(over ? "text-on-accent" : "text-secondary");
      b.Absolute({}, 9, 11, {})
          .ZIndex(2)
          .Height(20)
          .Padding(0, 6.5f)
          .Radius(5.5f)
          .Gap(3.5f)
          .AlignItems(gui::Align::kCenter)
          .Shrink(0)
          .Focusable(false)
          .FocusRingOff()
          .AccessibleName(item.CopyLabel.empty() ? std::string_view("Copy")
                                                 : std::string_view(item.CopyLabel))
          .Background(over ? accent : kit.CardSurface())
          .Border(1, over ? accent : kit.Color("border-button-default"));
      const std::string_view label =
          item.CopyLabel.empty() ? std::string_view("Copy") : std::string_view(item.CopyLabel);
      b.Children([&] {
        kit.Icon(ui, "copy", 10.5f).TextColor(content);
        ui.Text(label).FontSize(10.5f).FontWeight(500).TextColor(content).SingleLine();
      });
      if (b.Clicked()) item.OnCopy();
    }
  });
  return el;
}

}  // namespace zuvi::desktopkit
