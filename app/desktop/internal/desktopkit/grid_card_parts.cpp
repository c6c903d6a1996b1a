// The parts of the standard and image cards: header, kind pill, content bodies, file rows and the
// footer.
#include <array>

#include "app/desktop/internal/desktopkit/grid_card.h"
#include "app/desktop/internal/desktopkit/loading.h"
#include "app/desktop/vadorir/color_theme.h"
#include "base/text.h"

namespace zuvi::desktopkit {
namespace {

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

HighlightStyle Style(float size, int weight, gui::Color color, int max_lines, bool mono = false) {
  return HighlightStyle{.Size = size,
                        .Weight = weight,
                        .Color = color,
                        .Mono = mono,
                        .SingleLine = max_lines == 1,
                        .MaxLines = max_lines == 1 ? 0 : max_lines};
}

}  // namespace

gui::Color CodeInk(const Kit& kit) { return kit.Color("text-white"); }

bool ShortCardText(std::string_view title, std::string_view text) {
  return text.empty() || text == title ||
         (text.find('\n') == std::string_view::npos && CodePoints(text) <= 56 &&
          text.starts_with(title));
}

std::pair<std::string, std::pair<gui::Color, gui::Color>> FileExtBadge(const Kit& kit,
                                                                       std::string_view name,
                                                                       bool folder) {
  if (folder) return {"DIR", TagTint(kit, "purple")};
  const std::string_view t = base::TrimSpace(name);
  std::string label = "FILE";
  const size_t at = t.find_last_of("./\\");
  if (at != std::string_view::npos && t[at] == '.') {
    std::string ext = BadgeText(t.substr(at + 1));
    if (!ext.empty()) label = std::move(ext);
  }
  struct Group {
    const char* color;
    std::array<std::string_view, 10> labels;
  };
  static constexpr Group kGroups[] = {
      {"purple", {"GZ", "ZIP", "TAR", "AVI", "MOV", "MP4", "M4V", "MKV", "WEBM", "JSON"}},
      {"orange", {"PDF", "PPT", "PPTX"}},
      {"blue", {"PNG", "JPG", "JPEG", "SVG", "WEBP"}},
      {"green", {"CSV", "XLS", "XLSX"}},
  };
  for (const Group& g : kGroups) {
    for (std::string_view l : g.labels) {
      if (!l.empty() && l == label) return {std::move(label), TagTint(kit, g.color)};
    }
  }
  return {std::move(label),
          {kit.Color("background-tertiary-default"), kit.Color("text-secondary")}};
}

void GridA1KindPill(const Kit& kit, gui::Ui& ui, const GridItem& item) {
  const auto [bg, fg] = GridHeaderKindTint(kit, item);
  const std::string_view label =
      item.KindLabel.empty() ? KindLabel(item.Kind) : std::string_view(item.KindLabel);
  ui.Row("kind-pill")
      .Height(20)
      .Padding(0, 6.5f)
      .Radius(6)
      .Gap(4)
      .AlignItems(gui::Align::kCenter)
      .Background(bg)
      .Shrink(0)
      .TextColor(fg)
      .Children([&] {
        if (item.VideoPreview) {
          DrawPlayGlyph(ui, 9, fg, "ico");
        } else if (LinkLike(item)) {
          kit.Icon(ui, "link", 10.5f, "ico").TextColor(fg);
        } else {
          kit.Icon(ui, GridKindIcon(item.Kind), 11, "ico").TextColor(fg);
        }
        ui.Text(label, "kl").FontSize(10.5f).FontWeight(600).TextColor(fg).SingleLine();
      });
}

void GridA1Header(const Kit& kit, gui::Ui& ui, float action_reserve, const GridItem& item) {
  ui.Row("head")
      .Height(34)
      .Padding(gui::Insets{6, std::max(action_reserve, 11.0f), 4, 11})
      .Gap(6)
      .AlignItems(gui::Align::kCenter)
      .Shrink(0)
      .Children([&] {
        if (!item.SourceAppName.empty()) {
          ui.Row("src-app")
              .Grow(1)
              .MinWidth(0)
              .Gap(6)
              .AlignItems(gui::Align::kCenter)
              .Children([&] {
                if (item.SourceAppIcon) {
                  ui.Image(item.SourceAppIcon, "app-icon")
                      .Size(18, 18)
                      .Radius(4.5f)
                      .Shrink(0)
                      .AccessibilityHidden();
                } else {
                  ui.Box("app-fallback")
                      .Size(18, 18)
                      .Radius(4.5f)
                      .Shrink(0)
                      .AccessibilityHidden()
                      .Center()
                      .Background(kit.Color("background-tertiary-default"))
                      .Children([&] {
                        kit.Icon(ui, "package", 11).TextColor(kit.Color("text-secondary"));
                      });
                }
                ui.Text(item.SourceAppName, "app-name")
                    .FontSize(11.5f)
                    .FontWeight(600)
                    .TextColor(kit.Color("text-primary"))
                    .SingleLine()
                    .MinWidth(0)
                    .Shrink(1);
                if (!item.KindLabel.empty()) {
                  ui.Text("· " + item.KindLabel, "kind-dot")
                      .FontSize(10.5f)
                      .TextColor(kit.Color("text-tertiary"))
                      .SingleLine()
                      .Shrink(0);
                }
              });
        } else {
          GridA1KindPill(kit, ui, item);
          ui.Box("spacer").Grow(1);
        }
        if (action_reserve > 0) return;
        ui.Row("trail").Gap(5).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
          if (item.Pinned)
            kit.Icon(ui, "pin", 11.5f, "pin").TextColor(kit.Color("status-orange-text"));
          if (!item.Time.empty()) {
            ui.Text(item.Time, "time")
                .FontSize(10.5f)
                .TextColor(kit.Color("text-tertiary"))
                .SingleLine();
          }
        });
      });
}

void GridA1Footer(const Kit& kit, gui::Ui& ui, const GridItem& item) {
  const std::string& meta = item.Meta.empty() ? item.Subtitle : item.Meta;
  ui.Row("foot")
      .Padding(gui::Insets{4, 11, 9, 11})
      .Gap(6)
      .AlignItems(gui::Align::kCenter)
      .Shrink(0)
      .Children([&] {
        SourceMeta(kit, ui, item.SourceIcon, meta, 10.5f);
        TagChips(kit, ui, item.Tags,
                 TagChipLook{.height = 18,
                             .padX = 6,
                             .radius = 9,
                             .gap = 4,
                             .dot = 5.5f,
                             .dotRadius = 3,
                             .labelSize = 10,
                             .background = kit.Color("background-tertiary-default"),
                             .label = kit.Color("text-secondary")});
      });
}

void GridFileBody(const Kit& kit, gui::Ui& ui, const GridItem& item) {
  if (!item.Title.empty()) {
    ui.NextKey("t");
    HighlightedText(kit, ui, item.Title, item.Highlight,
                    Style(12.5f, 600, kit.Color("text-primary"), 1));
  }
  const std::vector<std::string> lines = NonEmptyLines(item.Text);
  if (lines.empty()) return;
  ui.Column("files").Gap(4).Children([&] {
    for (size_t i = 0; i < lines.size() && i < 3; ++i) {
      ui.Row(gui::Key::Index(int64_t(i)))
          .Padding(3, 7)
          .Radius(6)
          .Gap(6)
          .AlignItems(gui::Align::kCenter)
          .Background(kit.Color("background-secondary-default"))
          .Children([&] {
            const bool folder =
                item.Kind == KindFolder && !(i < item.FileLines.size() && item.FileLines[i]);
            auto [label, tint] = FileExtBadge(kit, lines[i], folder);
            ui.Box("ext").Padding(1, 4).Radius(4).Background(tint.first).Shrink(0).Children([&] {
              ui.Text(label).FontSize(9).FontWeight(700).TextColor(tint.second).SingleLine();
            });
            ui.NextKey("fn");
            HighlightedText(kit, ui, lines[i], item.Highlight,
                            Style(11, 0, kit.Color("text-primary"), 1))
                .MinWidth(0)
                .Grow(1);
          });
    }
  });
}

void GridSemanticBody(const Kit& kit, gui::Ui& ui, const GridItem& item) {
  ui.Column("body")
      .Grow(1)
      .Basis(0)
      .MinHeight(0)
      .Padding(gui::Insets{3, 11, 4, 11})
      .Gap(4)
      .Clip()
      .Children([&] {
        if (item.ColorSwatch) {
          ui.Box("color-swatch")
              .Grow(1)
              .MinHeight(0)
              .Width(gui::Pct(100))
              .Radius(6)
              .Border(1, kit.DividerColor())
              .Background(*item.ColorSwatch)
              .AccessibilityHidden();
          ui.NextKey("color-value");
          kit.Text(
              ui, item.Text,
              TextStyle{.Kind = TextBody2, .Tone = TextPrimary, .Mono = true, .SingleLine = true});
          return;
        }
        if (!item.VerificationCode.empty()) {
          ui.NextKey("verification-code");
          HighlightedText(kit, ui, item.VerificationCode, item.Highlight,
                          Style(20, 600, gui::Color{}, 1, true));
          return;
        }
        if (item.Kind == KindCode) {
          ui.Box("code")
              .Grow(1)
              .MinHeight(0)
              .Radius(8)
              .Clip()
              .Background(kit.Color("accent-950"))
              .Padding(8, 10)
              .Children([&] {
                HighlightStyle s = Style(11, 0, CodeInk(kit), 4, true);
                s.OnDark = true;
                HighlightedText(kit, ui, item.Text, item.Highlight, s);
              });
          return;
        }
        if (item.Kind == KindFile || item.Kind == KindFolder) {
          GridFileBody(kit, ui, item);
          return;
        }
        const std::string_view title = base::TrimSpace(item.Title);
        const std::string_view text = base::TrimSpace(item.Text);
        if (ShortCardText(title, text)) {
          ui.NextKey("short");
          HighlightedText(kit, ui, text.empty() ? title : text, item.Highlight,
                          Style(13, 500, kit.Color("text-primary"), 4));
          return;
        }
        const std::string rest = StripLeadingTitle(text, title);
        if (!title.empty()) {
          ui.NextKey("t");
          HighlightedText(kit, ui, title, item.Highlight,
                          Style(13, 600, kit.Color("text-primary"), 1));
        }
        if (!rest.empty()) {
          ui.NextKey("body-text");
          HighlightedText(kit, ui, rest, item.Highlight,
                          Style(12, 0, kit.Color("text-secondary"), 3));
        }
      });
}

void GridImageBody(const Kit& kit, gui::Ui& ui, const GridItem& item) {
  gui::El wrap = ui.Box("img-wrap");
  wrap.Grow(1).Basis(0).MinHeight(0).Clip().Background(kit.Color("background-tertiary-default"));
  const float fade = ThumbFade(ui, wrap, "grid-img-fade", "gimg-a", item.ID, bool(item.Media));
  const gui::Color chip = vadorir::AlphaScaled(kit.Color("background-primary-default"), 0.9f);
  wrap.Children([&] {
    if (item.Media) {
      gui::El box = ui.Box("media-box");
      box.Size(gui::Pct(100), gui::Pct(100));
      ApplyThumbFade(box, fade);
      box.Children(item.Media);
    } else if (item.ImageLoading) {
      ShimmerBox(kit, ui, 0, "img-skel").Size(gui::Pct(100), gui::Pct(100));
    } else {
      ui.Row("img-none").Grow(1).Size(gui::Pct(100), gui::Pct(100)).Center().Children([&] {
        kit.Icon(ui, "image", 24).TextColor(kit.Color("text-secondary"));
      });
    }
    if (!item.SourceAppName.empty()) {
      gui::El app = ui.Row("img-app");
      app.Absolute(8, 8)
          .Padding(gui::Insets{3, 8, 3, 4})
          .Radius(8)
          .Gap(5)
          .AlignItems(gui::Align::kCenter)
          .Background(chip);
      kit.Shadowed(app, "xs");
      app.Children([&] {
        if (item.SourceAppIcon) {
          ui.Image(item.SourceAppIcon, "ico").Size(15, 15).Radius(3.5f).Shrink(0);
        } else {
          kit.Icon(ui, "package", 12, "ico").TextColor(kit.Color("text-secondary"));
        }
        ui.Text(item.SourceAppName, "nm")
            .FontSize(10.5f)
            .FontWeight(600)
            .TextColor(kit.Color("text-primary"))
            .SingleLine();
      });
    }
    if (item.Pinned) {
      ui.Box("img-pin")
          .Absolute({}, {}, 7, 7)
          .Size(22, 22)
          .Radius(6)
          .Center()
          .Background(chip)
          .Children([&] { kit.Icon(ui, "pin", 11).TextColor(kit.Color("status-orange-text")); });
    }
  });
  ui.Row("img-cap")
      .Padding(gui::Insets{6, 11, 0, 11})
      .Gap(6)
      .AlignItems(gui::Align::kBaseline)
      .Shrink(0)
      .Children([&] {
        ui.NextKey("title");
        HighlightedText(kit, ui, item.Title, item.Highlight,
                        Style(12.5f, 600, kit.Color("text-primary"), 1))
            .Grow(1)
            .MinWidth(0);
        if (!item.Time.empty()) {
          ui.Text(item.Time, "time")
              .FontSize(10.5f)
              .TextColor(kit.Color("text-tertiary"))
              .SingleLine()
              .Shrink(0);
        }
      });
}

}  // namespace zuvi::desktopkit
