// The cards drawn on a surface of their own: the immersive link card (the link's image under a dark
// scrim), the text link card and the video card.
#include <algorithm>

#include "app/desktop/internal/desktopkit/grid_card.h"
#include "app/desktop/vadorir/color_theme.h"
#include "gui/painter.h"

namespace zuvi::desktopkit {
namespace {

using gui::Color;

constexpr Color Hex(uint32_t rgba) { return Color::Rgba(rgba); }

HighlightStyle OnDark(float size, int weight, Color color, int max_lines) {
  return HighlightStyle{.Size = size,
                        .Weight = weight,
                        .Color = color,
                        .SingleLine = max_lines == 1,
                        .MaxLines = max_lines == 1 ? 0 : max_lines,
                        .OnDark = true};
}

std::string_view MetaOf(const GridItem& item) {
  return item.Meta.empty() ? item.Subtitle : item.Meta;
}

bool TrailShown(bool reserved, const GridItem& item) {
  return !reserved && (item.Pinned || !item.Time.empty());
}

// A footer row of the link and video cards.
struct FooterLook {
  gui::Color text;
  gui::Color chip;  // tag chip background
  gui::Color label;
  gui::Insets padding;
};

void CardFooter(const Kit& kit, gui::Ui& ui, std::string_view text, const ImageSource& icon,
                gui::Key icon_key, float icon_radius, const FooterLook& look,
                const GridItem& item) {
  ui.Row("foot")
      .Padding(look.padding)
      .Gap(6)
      .AlignItems(gui::Align::kCenter)
      .Shrink(0)
      .Children([&] {
        if (!text.empty()) {
          if (icon) {
            ui.Image(icon, icon_key)
                .Size(13, 13)
                .Radius(icon_radius)
                .Shrink(0)
                .ImageFit(gui::ImageFit::kContain);
          }
          ui.Text(text, "meta").FontSize(10).TextColor(look.text).SingleLine().Grow(1).MinWidth(0);
        } else {
          ui.Box("spacer").Grow(1);
        }
        TagChips(kit, ui, item.Tags,
                 TagChipLook{.height = 17,
                             .padX = 6,
                             .radius = 9,
                             .gap = 4,
                             .dot = 5,
                             .dotRadius = 2.5f,
                             .labelSize = 9.5f,
                             .background = look.chip,
                             .label = look.label});
      });
}

// The round chip of a site: its favicon (or a link icon in `ink`) and the site name.
void HostChip(const Kit& kit, gui::Ui& ui, const GridItem& item, std::string_view site, Color bg,
              Color border, Color ink, Color text) {
  ui.Row("host")
      .Height(22)
      .Padding(gui::Insets{0, 8, 0, 5})
      .Radius(999)
      .Gap(5)
      .AlignItems(gui::Align::kCenter)
      .Shrink(1)
      .MinWidth(0)
      .Background(bg)
      .Border(1, border)
      .Children([&] {
        if (item.LinkFavicon) {
          gui::El fav = ui.Image(item.LinkFavicon, "fav");
          fav.Size(13, 13).Radius(3).Shrink(0);
          if (!site.empty()) fav.Role(gui::Role::kImage).AccessibleName(site);
        } else {
          kit.Icon(ui, "link", 10.5f, "fav-ico").TextColor(ink).Shrink(0);
        }
        if (!site.empty()) {
          ui.NextKey("h");
          HighlightedText(kit, ui, site, item.Highlight, OnDark(10.5f, 600, text, 1)).MinWidth(0);
        }
      });
}

// The pin and time on a translucent pill (the immersive link and video cards).
void TrailChip(const Kit& kit, gui::Ui& ui, const GridItem& item, Color bg, Color time) {
  ui.Row("trail")
      .Height(20)
      .Padding(0, 6.5f)
      .Radius(999)
      .Gap(4)
      .AlignItems(gui::Align::kCenter)
      .Shrink(0)
      .Background(bg)
      .Border(1, Hex(0xFFFFFF1F))
      .Children([&] {
        if (item.Pinned)
          kit.Icon(ui, "pin", 10.5f, "pin").TextColor(kit.Color("status-orange-text"));
        if (!item.Time.empty()) {
          ui.Text(item.Time, "time").FontSize(10).FontWeight(500).TextColor(time).SingleLine();
        }
      });
}

}  // namespace

std::string GridLinkTitle(const GridItem& item) {
  if (!item.LinkTitle.empty()) return item.LinkTitle;
  if (!item.Title.empty() && item.Title != item.Text) return item.Title;
  return {};
}

std::string GridLinkSite(const GridItem& item) {
  if (!item.LinkSite.empty()) return item.LinkSite;
  return SplitLinkPreview(item.Text).first;
}

void GridImmersiveLinkCard(const Kit& kit, gui::Ui& ui, bool hover_look, bool reserved,
                           const GridItem& item) {
  const std::string title = GridLinkTitle(item);
  const std::string site = GridLinkSite(item);
  gui::El layer = ui.Box("og-bg");
  layer.Absolute(0, 0).Size(gui::Pct(100), gui::Pct(100)).PassThrough().AccessibilityHidden();
  layer.Children([&] {
    gui::El img = ui.Image(item.LinkImage, "og-img");
    img.Size(gui::Pct(100), gui::Pct(100)).ImageFit(gui::ImageFit::kCover);
    img.Role(gui::Role::kImage).AccessibleName(title);
    if (item.LinkImageDrawOver) {
      img.Paint([draw = item.LinkImageDrawOver](gui::Painter& p, gui::Size s) {
        draw(p, gui::Rect{0, 0, s.w, s.h});
      });
    }
  });
  const gui::GradientStop stops[] = {{0, Hex(0x0A0C1085)},
                                     {0.26f, Hex(hover_look ? 0x0A0C100D : 0x0A0C101F)},
                                     {0.48f, Hex(0x0A0C106B)},
                                     {0.68f, Hex(0x0A0C10D6)},
                                     {1, Hex(0x0A0C10F2)}};
  ui.Box("og-scrim")
      .Absolute(0, 0)
      .Size(gui::Pct(100), gui::Pct(100))
      .PassThrough()
      .Gradient(stops, 180);
  ui.Column("og-fg").Grow(1).Basis(0).MinHeight(0).ZIndex(1).Children([&] {
    ui.Row("og-head")
        .Padding(gui::Insets{9, 10, 0, 10})
        .Gap(6)
        .AlignItems(gui::Align::kCenter)
        .Shrink(0)
        .Children([&] {
          if (!site.empty() || item.LinkFavicon) {
            HostChip(kit, ui, item, site, Hex(0x0C0E129E), Hex(0xFFFFFF29), Color::Rgb(0x93C5FD),
                     Hex(0xFFFFFFF0));
          }
          ui.Box("spacer").Grow(1);
          if (TrailShown(reserved, item))
            TrailChip(kit, ui, item, Hex(0x0C0E128A), Hex(0xFFFFFFDB));
        });
    ui.Box("push").Grow(1);
    ui.Column("og-content").Padding(gui::Insets{0, 11, 9, 11}).Gap(2.5f).Shrink(0).Children([&] {
      if (!title.empty()) {
        ui.NextKey("t");
        HighlightedText(kit, ui, title, item.Highlight,
                        OnDark(13, 600, Hex(0xFFFFFFFF), item.LinkDescription.empty() ? 2 : 1));
      }
      if (!item.LinkDescription.empty()) {
        ui.NextKey("description");
        HighlightedText(kit, ui, item.LinkDescription, item.Highlight,
                        OnDark(11, 0, Hex(0xFFFFFFC7), 1));
      }
      const std::string_view meta = MetaOf(item);
      if (!meta.empty() || !item.Tags.empty()) {
        CardFooter(
            kit, ui, meta, item.SourceIcon, "source-icon", 0,
            FooterLook{Hex(0xFFFFFF9E), Hex(0xFFFFFF26), Hex(0xFFFFFFE6), gui::Insets{4, 0, 0, 0}},
            item);
      }
    });
  });
}

void GridImmersiveTextLinkCard(const Kit& kit, gui::Ui& ui, float height, float action_reserve,
                               const GridItem& item) {
  const bool dark = kit.Dark;
  const Color tint = TagTint(kit, "blue").second;
  const std::string title = GridLinkTitle(item);
  const std::string site = GridLinkSite(item);
  ui.Column("link-fg").Grow(1).Basis(0).MinHeight(0).ZIndex(1).Children([&] {
    ui.Row("link-head")
        .Padding(gui::Insets{9, std::max(action_reserve, 11.0f), 0, 11})
        .Gap(6)
        .AlignItems(gui::Align::kCenter)
        .Shrink(0)
        .Children([&] {
          if (!site.empty() || item.LinkFavicon) {
            HostChip(kit, ui, item, site, Hex(dark ? 0xFFFFFF17 : 0xFFFFFFDB),
                     dark ? Hex(0xFFFFFF24) : vadorir::AlphaScaled(tint, 0.18f), tint, tint);
          }
          ui.Box("spacer").Grow(1);
          if (!TrailShown(action_reserve > 0, item)) return;
          ui.Row("trail").Gap(4).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
            if (item.Pinned)
              kit.Icon(ui, "pin", 11, "pin").TextColor(kit.Color("status-orange-text"));
            if (!item.Time.empty()) {
              ui.Text(item.Time, "time")
                  .FontSize(10.5f)
                  .TextColor(kit.Color("text-tertiary"))
                  .SingleLine();
            }
          });
        });
    ui.Column("link-body")
        .Grow(1)
        .MinHeight(0)
        .Padding(gui::Insets{height >= 175 ? 10.0f : 8.0f, 12, 4, 12})
        .Gap(4.5f)
        .Clip()
        .Children([&] {
          if (!title.empty()) {
            const int lines = !item.LinkDescription.empty() && height < 162 ? 1 : 2;
            ui.NextKey("t");
            HighlightedText(kit, ui, title, item.Highlight,
                            HighlightStyle{.Size = 14,
                                           .Weight = 700,
                                           .Color = kit.Color("text-primary"),
                                           .SingleLine = lines == 1,
                                           .MaxLines = lines == 1 ? 0 : lines})
                .Shrink(0);
          }
          const int lines = height >= 195 ? 3 : 2;
          if (!item.LinkDescription.empty()) {
            ui.NextKey("u");
            HighlightedText(
                kit, ui, item.LinkDescription, item.Highlight,
                HighlightStyle{
                    .Size = 11.5f, .Color = kit.Color("text-secondary"), .MaxLines = lines});
          } else {
            std::string path = SplitLinkPreview(item.Text).second;
            if (path.empty()) path = item.Text;
            if (!path.empty()) {
              ui.NextKey("u");
              HighlightedText(kit, ui, path, item.Highlight,
                              HighlightStyle{.Size = 11,
                                             .Color = kit.Color("text-tertiary"),
                                             .Mono = true,
                                             .MaxLines = lines});
            }
          }
        });
    const std::string_view meta = MetaOf(item);
    std::string text = item.SourceAppName;
    if (!text.empty() && !meta.empty()) text += " · ";
    text += meta;
    const bool app_icon = bool(item.SourceAppIcon);
    CardFooter(kit, ui, text, app_icon ? item.SourceAppIcon : item.SourceIcon,
               app_icon ? "app-icon" : "source-icon", app_icon ? 3 : 0,
               FooterLook{kit.Color("text-tertiary"), kit.Color("background-tertiary-default"),
                          kit.Color("text-secondary"), gui::Insets{4, 12, 9, 12}},
               item);
  });
}

void GridImmersiveVideoCard(const Kit& kit, gui::Ui& ui, bool hover_look, float height,
                            float action_reserve, const GridItem& item) {
  const GridVideoPreview video = item.VideoPreview.value_or(GridVideoPreview{});
  ui.Column("video-fg").Grow(1).Basis(0).MinHeight(0).ZIndex(1).Children([&] {
    ui.Row("video-head")
        .Padding(gui::Insets{9, std::max(action_reserve, 10.0f), 0, 10})
        .Gap(5)
        .AlignItems(gui::Align::kCenter)
        .Shrink(0)
        .Children([&] {
          if (!video.Container.empty()) {
            ui.Box("cont")
                .Height(20)
                .Padding(0, 7)
                .Radius(999)
                .Center()
                .Shrink(0)
                .Background(Hex(0xFFFFFF24))
                .Border(1, Hex(0xFFFFFF33))
                .Children([&] {
                  std::string up = video.Container;
                  for (char& c : up) {
                    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
                  }
                  ui.Text(up)
                      .FontSize(9.5f)
                      .FontWeight(700)
                      .FontFamily("monospace")
                      .TextColor(Hex(0xFFFFFFF0))
                      .SingleLine();
                });
          }
          const std::string& res = !video.Resolution.empty() ? video.Resolution
                                   : video.Portrait          ? video.RatioLabel
                                                             : video.Resolution;
          if (!res.empty()) {
            ui.Box("res")
                .Height(20)
                .Padding(0, 6.5f)
                .Radius(999)
                .Center()
                .Shrink(0)
                .Background(Hex(0xA880FF3D))
                .Border(1, Hex(0xC4A5FF4D))
                .Children([&] {
                  ui.Text(res)
                      .FontSize(9.5f)
                      .FontWeight(600)
                      .TextColor(Color::Rgb(0xE9D5FF))
                      .SingleLine();
                });
          }
          ui.Box("spacer").Grow(1);
          if (TrailShown(action_reserve > 0, item)) {
            TrailChip(kit, ui, item, Hex(0x0C0E1270), Hex(0xFFFFFFD6));
          }
        });
    const float s = height >= 180 ? 40 : 36;
    ui.Box("stage")
        .Grow(1)
        .MinHeight(40)
        .Width(gui::Pct(100))
        .Center()
        .AccessibilityHidden()
        .Children([&] {
          ui.Box("play-emblem")
              .Size(s, s)
              .Radius(s / 2)
              .Center()
              .Background(Hex(hover_look ? 0xFFFFFF3D : 0xFFFFFF29))
              .Border(1.2f, Hex(hover_look ? 0xFFFFFF7A : 0xFFFFFF57))
              .Children([&] { DrawPlayGlyph(ui, 0.4f * s, Hex(0xFFFFFFFF), "play"); });
        });
    ui.Column("video-content").Padding(gui::Insets{4, 11, 9, 11}).Gap(2.5f).Shrink(0).Children([&] {
      if (!item.Title.empty() || !video.Duration.empty()) {
        ui.Row("title-row").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
          if (!item.Title.empty()) {
            const int lines = video.SpecLine.empty() && video.Duration.empty() ? 2 : 1;
            ui.NextKey("t");
            HighlightedText(kit, ui, item.Title, item.Highlight,
                            OnDark(13, 600, Hex(0xFFFFFFFF), lines))
                .Grow(1)
                .MinWidth(0);
          }
          if (!video.Duration.empty()) {
            ui.Box("dur-badge")
                .Padding(1.5f, 6)
                .Radius(5)
                .Shrink(0)
                .Background(Hex(0xFFFFFF26))
                .Border(1, Hex(0xFFFFFF2E))
                .Children([&] {
                  ui.Text(video.Duration, "dur")
                      .FontSize(10.5f)
                      .FontWeight(700)
                      .FontFamily("monospace")
                      .TextColor(Hex(0xFFFFFFFF))
                      .SingleLine();
                });
          }
        });
      }
      if (!video.SpecLine.empty()) {
        ui.NextKey("spec");
        HighlightedText(kit, ui, video.SpecLine, item.Highlight,
                        OnDark(10.5f, 0, Hex(0xFFFFFFBD), 1));
      }
      const std::string_view meta = MetaOf(item);
      if (!meta.empty() || !item.Tags.empty()) {
        CardFooter(
            kit, ui, meta, item.SourceIcon, "source-icon", 0,
            FooterLook{Hex(0xFFFFFF94), Hex(0xFFFFFF26), Hex(0xFFFFFFE6), gui::Insets{3, 0, 0, 0}},
            item);
      }
    });
  });
}

}  // namespace zuvi::desktopkit
