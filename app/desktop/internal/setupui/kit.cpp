#include "app/desktop/internal/setupui/kit.h"

#include <algorithm>
#include <cmath>

#include "app/desktop/internal/desktopkit/indicator.h"

namespace zuvi::setupui {

using gui::Align;
using gui::Color;
using gui::Pct;

Look LookFor(bool dark, const vadorir::ColorTheme* theme) {
  return Look{desktopkit::Kit{dark, theme}, PaletteFor(dark, theme)};
}

gui::El Label(gui::Ui& ui, const Look& l, std::string_view text, const TextLook& t, gui::Key key) {
  if (!key.empty()) ui.NextKey(key);
  desktopkit::TextStyle style{
      .Kind = t.kind, .Strong = t.medium, .Mono = t.mono, .SingleLine = t.single};
  gui::El el = l.kit.Text(ui, text, style);
  if (t.size > 0) el.FontSize(t.size);
  if (t.color) el.TextColor(*t.color);
  return el;
}

gui::El Caption(gui::Ui& ui, const Look& l, std::string_view text, float size,
                std::optional<Color> color, gui::Key key) {
  return Label(ui, l, text, {.size = size, .color = color}, key);
}

gui::El CaptionMedium(gui::Ui& ui, const Look& l, std::string_view text, float size,
                      std::optional<Color> color, gui::Key key) {
  return Label(ui, l, text, {.medium = true, .size = size, .color = color}, key);
}

gui::El BrandLogo(gui::Ui& ui, const Look& l, float size, float radius, bool raised, gui::Key key) {
  const bool dark = l.kit.Dark;
  gui::El box = ui.Box(key);
  box.Size(size, size).Radius(radius).Clip().Shrink(0);
  box.Background(Color::Rgb(dark ? 0x18191F : 0x111215));
  box.Border(1, Color::Rgba(dark ? 0xFFFFFF29 : 0x0000001A));
  if (raised) {
    box.Shadow({.y = 6, .blur = 18, .color = Color::Rgba(dark ? 0x0000006B : 0x00000024)});
  }
  if (std::shared_ptr<const gui::Image> mark = BrandMark()) {
    box.Children([&] {
      ui.Image(mark).Size(size, size).ImageFit(gui::ImageFit::kContain).AccessibilityHidden();
    });
  }
  return box;
}

PillColors PillColorsFor(const Look& l, int tone) {
  const SetupColors& p = l.pal;
  switch (tone) {
    case 1:
      return {p.okBg, p.okFg, p.okDot};
    case 2:
      return {p.accentSoft, p.accentInk, l.Token("accent-500")};
    case 3:
      return {p.warnPillBg, p.warnFg, p.warnFg};
    case 4:
      return {p.errBg, p.errFg, p.errFg};
    default:
      return {l.kit.Dark ? Color::Rgba(0xFFFFFF17) : l.Token("background-tertiary-default"),
              p.textSub, p.textMuted};
  }
}

gui::El StatusPill(gui::Ui& ui, const Look& l, int tone, std::string_view text, bool dot,
                   gui::Key key) {
  const PillColors c = PillColorsFor(l, tone);
  gui::El pill = ui.Row(key);
  pill.Height(22).Padding(0, 8).Radius(11).Gap(5).AlignItems(Align::kCenter).Shrink(0);
  pill.Background(c.fill);
  pill.Children([&] {
    if (dot) ui.Box().Size(6, 6).Radius(3).Background(c.dot).Shrink(0).AccessibilityHidden();
    CaptionMedium(ui, l, text, 11, c.text).SingleLine();
  });
  return pill;
}

ChipColors TagChipColors(const Look& l, std::string_view colour) {
  if (l.kit.Dark && (colour.empty() || colour == "gray")) {
    return {Color::Rgba(0xFFFFFF1A), Color::Rgb(0xBEC0CA), Color::Rgb(0xA0A2AE)};
  }
  auto [fill, text] = desktopkit::TagTint(l.kit, colour);
  return {fill, text, desktopkit::SwatchColor(l.kit, colour)};
}

gui::El TagChip(gui::Ui& ui, const Look& l, std::string_view colour, std::string_view text,
                gui::Key key) {
  const ChipColors c = TagChipColors(l, colour);
  gui::El chip = ui.Row(key);
  chip.Height(21).Padding(0, 7).Radius(10.5f).Gap(4).AlignItems(Align::kCenter).Shrink(0);
  chip.Background(c.fill);
  chip.Children([&] {
    ui.Box().Size(5, 5).Radius(2.5f).Background(c.dot).Shrink(0).AccessibilityHidden();
    CaptionMedium(ui, l, text, 10.8f, c.text).SingleLine();
  });
  return chip;
}

gui::El NoteCard(gui::Ui& ui, const Look& l, int tone, std::string_view icon,
                 std::string_view title, std::string_view body, gui::Key key) {
  const SetupColors& p = l.pal;
  Color fill = p.cardSubtle, border = p.cardBorder, ink = l.Token("text-primary"), text = p.textSub;
  if (tone == 0) {
    fill = p.accentSoft, border = p.accentEdge, ink = p.accentInk, text = p.accentInk;
  } else if (tone == 1) {
    fill = p.warnBg, border = p.warnEdge, ink = p.warnFg, text = p.warnBody;
  }
  gui::El card = ui.Row(key);
  card.Width(Pct(100)).Padding(11, 13).Radius(10).Gap(9).AlignItems(Align::kStart);
  card.Background(fill).Border(1, border);
  card.Children([&] {
    l.kit.Icon(ui, icon, 15).TextColor(ink).Margin(gui::Insets{1, 0, 0, 0});
    gui::El col = ui.Column();
    col.Grow(1).MinWidth(0).Gap(2);
    col.Children([&] {
      if (!title.empty()) CaptionMedium(ui, l, title, 12.2f, ink);
      if (!body.empty()) Caption(ui, l, body, 11.8f, text);
    });
  });
  return card;
}

gui::El IconTile(gui::Ui& ui, const Look& l, std::string_view icon, float size, float radius,
                 float glyph, Color fill, Color glyph_color, gui::Key key) {
  gui::El tile = ui.Box(key);
  tile.Size(size, size).Radius(radius).Background(fill).Center().Shrink(0);
  tile.Children([&] { l.kit.Icon(ui, icon, glyph).TextColor(glyph_color); });
  return tile;
}

desktopkit::ButtonProps ActionButtonProps(const ActionButtonSpec& s, bool has_click) {
  desktopkit::ButtonProps props;
  switch (s.variant) {
    case 1:
      props.Variant = desktopkit::ButtonPrimary;
      break;
    case 2:
      props.Variant = desktopkit::ButtonQuiet;
      break;
    case 3:
      props.Variant = desktopkit::ButtonDanger;
      break;
    case 4:
      props.Variant = desktopkit::ButtonLink;
      break;
    default:
      props.Variant = desktopkit::ButtonSecondary;
  }
  const bool link = s.variant == 4;
  const int kit_size = (s.size == 0 && !link) ? 1 : s.size;
  props.Size = kit_size == 1 ? desktopkit::SizeSmall : desktopkit::SizeMedium;
  props.Icon = std::string(s.icon);
  props.Disabled = s.disabled || !has_click;
  props.Busy = s.busy;
  return props;
}

void ActionButton(gui::Ui& ui, const Look& l, gui::Key key, std::string_view label,
                  const ActionButtonSpec& s, const std::function<void()>& on_click) {
  const desktopkit::ButtonProps props = ActionButtonProps(s, static_cast<bool>(on_click));
  gui::El button = l.kit.DressButton(ui, ui.Button(key), label, props);
  if (s.variant != 4) {
    if (s.size == 0) button.MinWidth(92).Justify(gui::Justify::kCenter);
    if (s.size == 2) {
      button.MinWidth(148).Height(38).Radius(9).Justify(gui::Justify::kCenter);
    }
  }
  if (button.Clicked() && on_click && !props.Disabled && !props.Busy) on_click();
}

void CompactSecondaryButton(gui::Ui& ui, const Look& l, gui::Key key, std::string_view label,
                            bool disabled, const std::function<void()>& on_click) {
  const SetupColors& p = l.pal;
  const bool off = disabled || !on_click;
  gui::El b = ui.Button(key);
  b.AccessibleName(label).Disabled(off).AutoDim(false);
  b.Height(28).Padding(0, 11).Radius(7).Center().Shrink(0);
  Color fill = p.card, border = p.cardBorder, text = l.Token("text-primary");
  if (!off && b.Pressed()) {
    fill = p.inset;
  } else if (!off && b.Hovered()) {
    fill = p.cardSubtle, border = l.Token("border-button-hover");
  }
  if (off) {
    text = p.textMuted;
    b.Opacity(0.55f);
  }
  b.Background(fill).Border(1, border);
  gui::FocusRing ring;
  ring.color = l.Token("border-focus-ring");
  ring.offset = 2;
  b.FocusRing(ring);
  b.Children([&] { CaptionMedium(ui, l, label, 12, text, "t").SingleLine(); });
  if (b.Clicked() && !off) on_click();
}

void Line(gui::Ui& ui, const Look& l, bool horizontal) {
  gui::El line = ui.Box();
  line.Background(l.pal.sep).Shrink(0);
  if (horizontal) {
    line.Width(Pct(100)).Height(1);
  } else {
    line.Width(1).AlignSelf(Align::kStretch);
  }
}

void Spacer(gui::Ui& ui) { ui.Box().Grow(1); }

}  // namespace zuvi::setupui
