// The two link cards: the hero card over the preview image with a scrim, and the compact card
// with a favicon row.
#include <string>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/list_common.h"
#include "app/desktop/internal/desktopui/live/images/image.h"
#include "app/desktop/internal/desktopui/live/images/link_preview.h"

namespace zuvi::desktopui::images {
namespace {

using desktopkit::HighlightedText;
using desktopkit::HighlightStyle;
using gui::Color;

constexpr float kCardRadius = 12;

HighlightStyle Style(float size, int weight, Color color, bool single_line, bool mono,
                     bool on_dark) {
  HighlightStyle s;
  s.Size = size;
  s.Weight = weight;
  s.Color = color;
  s.SingleLine = single_line;
  s.Mono = mono;
  s.OnDark = on_dark;
  return s;
}

// A 1 px line along the top of the next element (the address strip's top border).
void TopRule(gui::Ui& ui, std::string_view key, Color color) {
  ui.Box(key).Height(1).Shrink(0).Background(color);
}

void UrlStrip(gui::Ui& ui, const desktopkit::Kit& kit, const LinkPreviewCardProps& p,
              const std::string& address, Color background, Color icon, Color text, bool on_dark) {
  ui.Row("url-strip")
      .Padding(9, 14)
      .Gap(7)
      .AlignItems(gui::Align::kCenter)
      .Shrink(0)
      .Background(background)
      .Children([&] {
        kit.Icon(ui, "link", 11.5f, "url-ico").TextColor(icon).Shrink(0);
        ui.NextKey("url-text");
        HighlightedText(kit, ui, address, p.terms, Style(11, 0, text, true, true, on_dark))
            .Grow(1)
            .MinWidth(0);
      });
}

gui::El HeroCard(gui::Ui& ui, const desktopkit::Kit& kit, const LinkPreviewCardProps& p,
                 const LinkCardTexts& t, const std::shared_ptr<const gui::Image>& bitmap) {
  const LinkPreviewInfo& info = *p.info;
  const Color white_text = Color::Rgba(0xFFFFFFF0);
  gui::El card = ui.Column("link-preview");
  card.Radius(kCardRadius)
      .Clip()
      .Background(p.card_background)
      .Border(1, kit.Dark ? Color::Rgba(0xFFFFFF24) : Color::Rgba(0x0000001F))
      .Shrink(0)
      .MinHeight(240)
      .Children([&] {
        ui.Box("og-hero").Absolute(0, 0, 0, 0).PassThrough().AccessibilityHidden().Children([&] {
          ui.Image(bitmap, "og-img")
              .Width(gui::Pct(100))
              .Height(gui::Pct(100))
              .ImageFit(gui::ImageFit::kCover)
              .AccessibleName(info.title);
        });
        const gui::GradientStop scrim[] = {
            {0.f, Color{10, 12, 16, 97}},    {0.28f, Color{10, 12, 16, 26}},
            {0.52f, Color{10, 12, 16, 153}}, {0.74f, Color{10, 12, 16, 224}},
            {1.f, Color{10, 12, 16, 242}},
        };
        ui.Box("og-scrim")
            .Absolute(0, 0, 0, 0)
            .PassThrough()
            .AccessibilityHidden()
            .Gradient(scrim, 180);
        ui.Column("og-fg").Grow(1).ZIndex(1).Children([&] {
          if (!t.host.empty() || info.favicon) {
            ui.Row("og-top").Padding(gui::Insets{12, 14, 0, 14}).Children([&] {
              ui.Row("og-site-pill")
                  .Padding(gui::Insets{4, 9, 4, 6})
                  .Radius(999)
                  .Gap(6)
                  .AlignItems(gui::Align::kCenter)
                  .Background(Color{12, 14, 18, 158})
                  .Border(1, Color{255, 255, 255, 41})
                  .Children([&] {
                    if (info.favicon) {
                      ui.Image(info.favicon, "fav")
                          .Size(14, 14)
                          .Radius(3)
                          .ImageFit(gui::ImageFit::kContain)
                          .Shrink(0)
                          .AccessibleName(t.host);
                    } else {
                      kit.Icon(ui, "link", 11, "fav-ico").TextColor(Color{147, 197, 253, 255});
                    }
                    if (!t.host.empty()) {
                      ui.NextKey("site");
                      HighlightedText(kit, ui, t.host, p.terms,
                                      Style(11.5f, 600, white_text, true, false, true));
                    }
                  });
            });
          }
          ui.Box("og-gap").Grow(1).MinHeight(72);
          ui.Column("lp-body").Padding(gui::Insets{10, 14, 12, 14}).Gap(5).Shrink(0).Children([&] {
            if (!info.title.empty()) {
              // The title's shadow is a blurred copy one pixel lower, behind the title.
              ui.Box("t").Children([&] {
                ui.NextKey("shadow");
                HighlightedText(kit, ui, info.title, {},
                                Style(15, 600, Color{0, 0, 0, 115}, false, false, true))
                    .Absolute(0, 1, 0, {})
                    .Blur(1)
                    .AccessibilityHidden();
                ui.NextKey("text");
                HighlightedText(kit, ui, info.title, p.terms,
                                Style(15, 600, Color::Rgb(0xFFFFFF), false, false, true));
              });
            }
            if (!t.description.empty()) {
              ui.NextKey("desc");
              HighlightedText(kit, ui, t.description, p.terms,
                              Style(12, 0, Color{255, 255, 255, 209}, false, false, true));
            }
          });
          if (!t.address.empty()) {
            TopRule(ui, "url-rule", Color{255, 255, 255, 36});
            UrlStrip(ui, kit, p, t.address, Color{8, 10, 14, 143}, Color{147, 197, 253, 255},
                     Color{255, 255, 255, 219}, true);
          }
        });
      });
  return card;
}

gui::El CompactCard(gui::Ui& ui, const desktopkit::Kit& kit, const LinkPreviewCardProps& p,
                    const LinkCardTexts& t) {
  const LinkPreviewInfo& info = *p.info;
  const auto [tint_bg, tint_fg] = desktopkit::TagTint(kit, "blue");
  gui::El card = ui.Column("link-preview");
  card.Radius(kCardRadius)
      .Clip()
      .Background(p.card_background)
      .Border(1, p.border)
      .Shrink(0)
      .Children([&] {
        ui.Column("lp-body").Padding(12, 14).Gap(6).Children([&] {
          if (!t.host.empty() || info.favicon) {
            ui.Row("host").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
              if (info.favicon) {
                ui.Image(info.favicon, "fav")
                    .Size(16, 16)
                    .Radius(4)
                    .ImageFit(gui::ImageFit::kContain)
                    .Shrink(0)
                    .AccessibleName(t.host);
              } else {
                ui.Box("ico")
                    .Size(18, 18)
                    .Radius(5)
                    .Background(tint_bg)
                    .Shrink(0)
                    .Center()
                    .Children([&] { kit.Icon(ui, "link", 11).TextColor(tint_fg); });
              }
              if (!t.host.empty()) {
                ui.NextKey("h");
                HighlightedText(kit, ui, t.host, p.terms,
                                Style(12, 600, tint_fg, true, false, false));
              }
            });
          }
          if (!info.title.empty()) {
            ui.NextKey("t");
            HighlightedText(kit, ui, info.title, p.terms,
                            Style(14.5f, 600, kit.Color("text-primary"), false, false, false));
          }
          if (!t.description.empty()) {
            ui.NextKey("desc");
            HighlightedText(kit, ui, t.description, p.terms,
                            Style(12, 0, kit.Color("text-secondary"), false, false, false));
          }
        });
        if (!t.address.empty()) {
          TopRule(ui, "url-rule", p.border);
          const Color accent = kit.Color("accent-500");
          UrlStrip(ui, kit, p, t.address, p.strip_background, accent, accent, false);
        }
      });
  return card;
}

}  // namespace

gui::El RenderLinkPreviewCard(gui::Ui& ui, const desktopkit::Kit& kit,
                              const LinkPreviewCardProps& props) {
  const LinkCardTexts texts = LinkCardTextsOf(props.text, *props.info);
  if (auto bitmap = Bitmap(props.info->thumbnail)) return HeroCard(ui, kit, props, texts, bitmap);
  return CompactCard(ui, kit, props, texts);
}

}  // namespace zuvi::desktopui::images
