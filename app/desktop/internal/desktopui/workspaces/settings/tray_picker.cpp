#include "app/desktop/internal/desktopui/workspaces/settings/tray_picker.h"

#include <algorithm>
#include <mutex>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"
#include "app/desktop/vadorir/kit.h"
#include "gui/color.h"
#include "gui/tray_picture.h"
#include "internal/localconfig/model.h"

namespace zuvi::desktopui::settings {
namespace {

struct TrayStyleRow {
  std::string_view id, label;
};

// The cat styles in the grid's order, then the glyph (which has no tile).
constexpr TrayStyleRow kTrayStyles[] = {
    {"cat", "白猫"},
    {"amber-tabby", "橘猫"},
    {"tuxedo-one-bit", "奶牛猫"},
    {"pastel-calico", "三花猫"},
    {"voxel-siamese", "暹罗猫"},
    {"mint-lcd", "薄荷猫"},
    {"violet-arcade", "街机紫猫"},
    {"moon-dither", "蓝月睡猫"},
    {"tin-robot", "机甲猫"},
    {"golden-shaded", "金渐层"},
    {"glyph", "双卡片"},
};
constexpr size_t kTrayCatCount = std::size(kTrayStyles) - 1;

std::shared_ptr<const gui::Image> TrayGlyphPreview(gui::TrayRgba color) {
  base::Result<std::vector<uint8_t>> png = gui::RenderTrayGlyph({48, 48, 48, color});
  if (!png) return nullptr;
  base::Result<std::shared_ptr<const gui::Image>> img = gui::Image::FromPng(*png);
  return img ? *img : nullptr;
}

void TrayImageBox(gui::Ui& ui, const std::shared_ptr<const gui::Image>& img, float side) {
  if (!img) return;
  ui.Image(img, "picture").Size(side, side).Shrink(0);
}

void TrayActivePill(PageFrame& f, std::string_view style) {
  f.ui.Row("active-tray-pill")
      .AlignItems(gui::Align::kCenter)
      .Gap(6)
      .Padding(4, 10)
      .Radius(999)
      .Background(f.kit.SubtleCardSurface())
      .Border(1, f.kit.Color("border-button-default"))
      .Shrink(0)
      .AccessibilityHidden(true)
      .Children([&] {
        TrayImageBox(f.ui, TrayStyleImage(style, f.dark), style == "glyph" ? 13 : 15);
        gui::El label = f.ui.Text(Tr(f.v, TrayStyleLabel(style)), "label");
        vadorir::DressType(label, "caption-1-medium");
        label.TextColor(f.kit.Color("text-primary")).SingleLine();
      });
}

bool TrayTile(PageFrame& f, const TrayStyleRow& s, bool selected, bool disabled, bool busy) {
  const desktopkit::Kit& kit = f.kit;
  gui::El tile = f.ui.Button(gui::Key::Item(s.id));
  tile.Basis(gui::Length::Px(116)).Grow(1).MinWidth(gui::Length::Px(104));
  tile.Padding(gui::Insets{.top = 10, .right = 8, .bottom = 9, .left = 8}).Radius(10);
  tile.Role(gui::Role::kRadio)
      .AccessibleName(Tr(f.v, s.label))
      .Checked(selected)
      .Selected(selected);
  tile.Disabled(disabled).AutoDim(false);
  tile.FocusRing(gui::FocusRing{.color = kit.Color("border-focus-ring"), .offset = 2});
  gui::Color accent = kit.Color("accent-500");
  gui::Color fill = kit.SubtleCardSurface();
  gui::Color border = kit.Color("border-button-default");
  if (selected) {
    fill = SelectedChoiceFill(kit, f.dark);
    border = accent;
  } else if (!disabled && tile.Hovered()) {
    border = kit.Color("border-button-hover");
  }
  tile.Background(fill).Border(1, border);
  gui::Color stage =
      kit.Color(f.dark ? "background-secondary-default" : "background-primary-default");
  gui::Color stage_border =
      selected ? gui::MixOklab(stage, accent, 0.35f) : kit.Color("border-button-default");
  tile.Children([&] {
    f.ui.Column("content")
        .Width(gui::Pct(100))
        .AlignItems(gui::Align::kCenter)
        .Gap(7)
        .AccessibilityHidden(true)
        .Children([&] {
          f.ui.Box("stage")
              .Size(44, 44)
              .Radius(10)
              .Center()
              .Background(stage)
              .Border(1, stage_border)
              .Children([&] { TrayImageBox(f.ui, TrayStyleImage(s.id, f.dark), 30); });
          f.ui.Row("label-row")
              .MaxWidth(gui::Pct(100))
              .AlignItems(gui::Align::kCenter)
              .Gap(4)
              .Children([&] {
                if (selected) {
                  f.ui.Box("mark").Size(13, 13).Radius(7).Center().Background(accent).Children([&] {
                    f.ui.Text("✓", "check")
                        .FontSize(8.5f)
                        .FontWeight(gui::FontWeight::kBold)
                        .TextColor(kit.Color("text-white"));
                  });
                }
                gui::El label = f.ui.Text(Tr(f.v, s.label), "label");
                vadorir::DressType(label, selected ? "caption-1-medium" : "caption-1-regular");
                // Two lines at most: a translated name may be wider than the tile.
                label.TextColor(kit.Color(selected ? "text-primary" : "text-secondary"))
                    .MaxLines(2)
                    .MinWidth(gui::Length::Px(0))
                    .TextAlign(gui::TextAlign::kCenter);
              });
        });
  });
  return tile.Clicked() && !busy && !selected;
}

}  // namespace

const TrayPreviews& InitTrayPreviews() {
  static std::once_flag once;
  static TrayPreviews previews;
  std::call_once(once, [] {
    for (size_t i = 0; i < kTrayCatCount; ++i) {
      std::span<const uint8_t> png = gui::TrayPictureArtwork(kTrayStyles[i].id);
      if (png.empty()) continue;
      base::Result<std::shared_ptr<const gui::Image>> img = gui::Image::FromPng(png);
      if (img) previews.cats.emplace(std::string(kTrayStyles[i].id), *img);
    }
    previews.glyph_light = TrayGlyphPreview({24, 24, 27, 255});
    previews.glyph_dark = TrayGlyphPreview({244, 244, 245, 255});
  });
  return previews;
}

std::string_view CurrentTrayStyle(std::string_view stored) {
  bool allowed =
      std::ranges::find(config::kTrayIconStyles, stored) != std::end(config::kTrayIconStyles);
  return allowed ? stored : std::string_view("cat");
}

std::string_view TrayStyleLabel(std::string_view style) {
  for (const TrayStyleRow& s : kTrayStyles) {
    if (s.id == style) return s.label;
  }
  return "";
}

std::shared_ptr<const gui::Image> TrayStyleImage(std::string_view style, bool dark) {
  const TrayPreviews& p = InitTrayPreviews();
  if (style == "glyph") return dark ? p.glyph_dark : p.glyph_light;
  auto it = p.cats.find(style);
  return it == p.cats.end() ? nullptr : it->second;
}

bool TrayIconPicker(PageFrame& f, std::string* style, bool disabled, bool busy) {
  std::string current(CurrentTrayStyle(*style));
  bool changed = false;
  KeyedGroup(
      f.kit, f.ui, "tray-icon", Tr(f.v, "托盘图标"), [&] { TrayActivePill(f, current); },
      Tr(f.v, "更改后立即生效，无需重启。"),
      [&] {
        f.ui.Row("tray-grid")
            .Width(gui::Pct(100))
            .Padding(14, 16)
            .Wrap()
            .Gap(8)
            .MinWidth(gui::Length::Px(0))
            .Background(f.kit.LayTok().Card)
            .Children([&] {
              for (size_t i = 0; i < kTrayCatCount; ++i) {
                const TrayStyleRow& s = kTrayStyles[i];
                if (TrayTile(f, s, s.id == current, disabled, busy)) {
                  *style = std::string(s.id);
                  changed = true;
                }
              }
            });
      });
  return changed;
}

}  // namespace zuvi::desktopui::settings
