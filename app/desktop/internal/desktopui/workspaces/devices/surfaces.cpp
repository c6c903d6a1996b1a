#include "app/desktop/internal/desktopui/workspaces/devices/surfaces.h"

#include <array>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/widgets/fingerprintcat/avatar.h"
#include "app/desktop/internal/desktopui/widgets/fingerprintcat/cat_labels.h"
#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"
#include "app/desktop/vadorir/kit.h"
#include "gui/painter.h"

namespace zuvi::desktopui::devices {
namespace {

using gui::Length;

gui::FocusRing Ring(const desktopkit::Kit& kit, float offset) {
  gui::FocusRing r;
  r.color = kit.Color("border-focus-ring");
  r.offset = offset;
  return r;
}

constexpr std::array<float, 2> kDash{3, 2};

}  // namespace

gui::El PlainText(gui::Ui& ui, std::string_view text, gui::Key key, float size, int weight,
                  gui::Color color) {
  gui::El t = ui.Text(text, key);
  t.FontSize(size).FontWeight(weight).TextColor(color).SingleLine();
  return t;
}

gui::El TypeText(gui::Ui& ui, std::string_view text, gui::Key key, std::string_view style,
                 gui::Color color) {
  gui::El t = ui.Text(text, key);
  t.TextColor(color);
  vadorir::DressType(t, style);
  return t;
}

void CaptionText(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view text, gui::Key key) {
  TypeText(ui, text, key, "caption-1-regular", kit.Color("text-secondary"));
}

gui::El SectionCard(const desktopkit::Kit& kit, gui::Ui& ui, gui::Key key) {
  gui::El c = ui.Column(key);
  c.Padding(18, 20)
      .Radius(14)
      .Gap(14)
      .Background(kit.CardSurface())
      .Border(1, DeviceCardBorder(kit));
  if (!kit.Dark) c.Shadow(gui::Shadow{0, 1, 2, 0, gui::Color{15, 23, 42, 10}});
  return c;
}

gui::El SubCard(const desktopkit::Kit& kit, gui::Ui& ui, gui::Key key) {
  gui::El c = ui.Column(key);
  c.Padding(14, 16)
      .Radius(12)
      .Gap(12)
      .Background(kit.SubtleCardSurface())
      .Border(1, DeviceCardBorder(kit));
  return c;
}

void SectionHeader(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view title,
                   std::string_view hint, const std::function<void()>& trailing) {
  ui.Row("section-head").Wrap().Gap(10).AlignItems(gui::Align::kCenter).Children([&] {
    ui.Column("head-meta").Grow(1).MinWidth(160).Gap(2).Children([&] {
      PlainText(ui, title, "title", 14, 650, kit.Color("text-primary"))
          .SingleLine(false)
          .Role(gui::Role::kHeading)
          .HeadingLevel(3);
      if (!hint.empty()) {
        CaptionText(kit, ui, hint, "hint");
      }
    });
    if (trailing) trailing();
  });
}

void SpecChip(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view icon,
              std::string_view label, std::string_view value, bool muted, gui::Key key) {
  gui::El chip = ui.Row(key);
  chip.Height(22).Padding(0, 8).Radius(7).Gap(4).AlignItems(gui::Align::kCenter).Shrink(0);
  chip.Background(kit.SubtleCardSurface());
  gui::Color soft = kit.Color(muted ? "text-tertiary" : "text-secondary");
  gui::Color strong = kit.Color(muted ? "text-tertiary" : "text-primary");
  if (muted) {
    gui::Color dash = kit.Color("border-button-hover");
    chip.Paint([dash](gui::Painter& p, gui::Size s) {
      p.AddRoundedRect({0.5f, 0.5f, s.w - 1, s.h - 1}, gui::Corners{7, 7, 7, 7});
      p.Stroke({.width = 1, .color = dash, .dashes = kDash});
    });
  } else {
    chip.Border(1, DeviceCardBorder(kit));
  }
  chip.Children([&] {
    if (!icon.empty()) kit.Icon(ui, icon, 11, "ic").TextColor(soft).AccessibilityHidden(true);
    if (!label.empty()) PlainText(ui, label, "k", 11.5f, 500, soft);
    PlainText(ui, value, "v", 11.5f, muted ? 400 : 600, strong);
  });
}

gui::El OutlineDangerButton(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view label,
                            std::string_view icon, bool disabled, gui::Key key) {
  PillColors c = StatusPillColors(kit, kToneError);
  gui::El b = ui.Button(key);
  b.AccessibleName(label).Disabled(disabled).Height(32).Padding(0, 12).Radius(8).Gap(6);
  b.AlignItems(gui::Align::kCenter).Justify(gui::Justify::kCenter).Shrink(0);
  b.Border(1, c.text.WithAlpha(0.32f)).FocusRing(Ring(kit, 1));
  if (b.Hovered() && !disabled) b.Background(c.background);
  b.Children([&] {
    if (!icon.empty()) kit.Icon(ui, icon, 13, "ic").TextColor(c.text).AccessibilityHidden(true);
    TypeText(ui, label, "lbl", "body-2-medium", c.text).SingleLine();
  });
  return b;
}

gui::El ApproveButton(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view label,
                      bool disabled, gui::Key key) {
  gui::El b = ui.Button(key);
  b.AccessibleName(label).Disabled(disabled).Height(32).Padding(0, 14).Radius(8).Gap(6);
  b.AlignItems(gui::Align::kCenter).Justify(gui::Justify::kCenter).Shrink(0);
  b.Background(ApproveGreen(kit.Dark, b.Hovered() && !disabled)).FocusRing(Ring(kit, 1));
  b.Children(
      [&] { TypeText(ui, label, "lbl", "body-2-medium", gui::Color::Rgb(0xFFFFFF)).SingleLine(); });
  return b;
}

gui::El StatusPill(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view text, int tone,
                   gui::Key key) {
  PillColors c = StatusPillColors(kit, tone);
  gui::El pill = ui.Row(key);
  pill.Height(22).Padding(0, 8).Radius(11).Gap(5).AlignItems(gui::Align::kCenter).Shrink(0);
  pill.Background(c.background).Children([&] {
    ui.Box("dot").Width(6).Height(6).Radius(3).Background(c.dot).Shrink(0);
    TypeText(ui, text, "lbl", "caption-1-regular", c.text).SingleLine();
  });
  return pill;
}

gui::El InlineBadge(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view text, int tone,
                    gui::Key key) {
  PillColors c = StatusPillColors(kit, tone);
  gui::El badge = ui.Row(key);
  badge.Height(19).Padding(0, 6).Radius(5).AlignItems(gui::Align::kCenter).Shrink(0);
  badge.Background(c.background).Children([&] {
    TypeText(ui, text, "lbl", "caption-1-medium", c.text).SingleLine();
  });
  return badge;
}

void IconTile(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view icon, bool accent,
              bool raised, float size, gui::Key key) {
  gui::El tile = ui.Box(key);
  tile.Width(size).Height(size).Radius(0.26f * size).Center().Shrink(0);
  gui::Color ink;
  if (accent) {
    tile.Background(DeviceAccentSurface(kit).fill).Border(1, kit.Color("accent-400"));
    ink = kit.Color("accent-500");
  } else {
    tile.Background(DeviceInsetBg(kit, raised)).Border(1, DeviceCardBorder(kit));
    ink = kit.Color("text-primary");
  }
  tile.Children([&] { kit.Icon(ui, icon, size / 2, "icon").TextColor(ink); });
}

std::string DeviceTileIcon(const Device& d) {
  if (d.device_info) {
    if (d.device_info->kind == "phone") return "phone";
    if (d.device_info->kind == "tablet") return "tablet";
    if (d.device_info->kind == "computer") return "desktop";
  }
  return d.icon.empty() ? "desktop" : d.icon;
}

void DeviceAvatar(const ViewState& v, const desktopkit::Kit& kit, gui::Ui& ui, float size,
                  const Device& d, gui::Color backdrop, gui::Key key) {
  const fingerprintcat::CatAvatarOptions options{.badge = true, .backdrop = backdrop};
  if (d.id == "local") {
    std::optional<identity::CatFeatures> f =
        fingerprintcat::LocalAvatarCatFeatures(d.device_id, d.fingerprint);
    if (!f) f = fingerprintcat::LocalAvatarCatFeatures("local", "");
    if (f) {
      const DeviceInfo info = d.device_info.value_or(DeviceInfo{"computer", "windows"});
      fingerprintcat::DeviceCatAvatar(kit, ui, *f, size, Tr(v, "本机头像"), &info, options, key);
      return;
    }
  } else if (auto f = identity::CatFeaturesFromFingerprint(d.fingerprint); f.has_value()) {
    fingerprintcat::DeviceCatAvatar(kit, ui, *f, size, fingerprintcat::CatAccessibilityLabel(v, *f),
                                    d.device_info ? &*d.device_info : nullptr, options, key);
    return;
  }
  IconTile(kit, ui, DeviceTileIcon(d), false, size >= 48, size, key);
}

void PendingAvatar(const ViewState& v, const desktopkit::Kit& kit, gui::Ui& ui, float size,
                   const PendingDevice& p, gui::Key key) {
  if (auto f = identity::CatFeaturesFromFingerprint(p.fingerprint); f.has_value()) {
    fingerprintcat::DeviceCatAvatar(kit, ui, *f, size, fingerprintcat::CatAccessibilityLabel(v, *f),
                                    nullptr, {.accent_ring = true}, key);
    return;
  }
  IconTile(kit, ui, p.icon.empty() ? "desktop" : p.icon, true, size >= 48, size, key);
}

}  // namespace zuvi::desktopui::devices
