// The desktop component kit: the desktop kit value, text runs with kinds and tones, the window root
// and surfaces, popup and dialog looks, colour parsing, the icon set and shared motion helpers, and
// the controls every desktop window draws. Built over the base kit (app/desktop/vadorir).
//
// Thread safety: everything runs on the UI thread of the window being built; the icon and glyph
// tables are built once (run-once guard) and read-only after.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/desktop/vadorir/fatal.h"
#include "app/desktop/vadorir/kit.h"
#include "base/log.h"
#include "gui/ui.h"

namespace zuvi::desktopkit {

enum StatusTone : int { ToneNeutral = 0, ToneSuccess = 1, ToneInfo = 2, ToneWarning = 3, ToneDanger = 4 };
enum TextKind : int { TextBody = 0, TextTitle = 1, TextHeadline = 2, TextBody2 = 3, TextCaption = 4 };
enum TextTone : int {
  TextPrimary = 0,
  TextSecondary = 1,
  TextTertiary = 2,
  TextSuccess = 3,
  TextDanger = 4
};

using IconName = std::string_view;

struct TextStyle {
  TextKind Kind = TextBody;
  TextTone Tone = TextPrimary;
  bool Strong = false;
  bool Mono = false;
  bool Display = false;
  bool SingleLine = false;
};

struct MorphBox {
  float Width = 0, Height = 0, Radius = 0;
  friend bool operator==(const MorphBox&, const MorphBox&) = default;
};

// The layout colours of the navigation and panel components (filled by LayTok).
struct LayTokens {
  gui::Color Window, View, Card, CardStroke, Border, Shade, Hover, Fg, Fg2, Fg3, Accent, Code,
      Header, Detail;
};

enum ButtonVariant : int {
  ButtonSecondary = 0,
  ButtonPrimary = 1,
  ButtonDanger = 2,
  ButtonQuiet = 3,
  ButtonLink = 4
};
enum ControlSize : int { SizeMedium = 0, SizeSmall = 1 };

struct ButtonProps {
  ButtonVariant Variant = ButtonSecondary;
  ControlSize Size = SizeMedium;
  std::string Icon;
  std::string Label;
  std::string Tooltip;
  bool Disabled = false;
  bool Busy = false;
};

struct QuietButton {
  ControlSize Size = SizeMedium;
  std::string Icon;
  std::string Label;
  std::string Tooltip;
  std::string Hint;
  bool Tint = false;
  gui::Color TintColor;
  bool Disabled = false;
  bool Busy = false;
};

struct SegmentedItem {
  std::string Value;
  std::string Label;
  std::string Icon;
  bool IconOnly = false;
};

struct SegmentedControlProps {
  std::vector<SegmentedItem> Items;
  std::string* Value = nullptr;  // absent: the control keeps the value itself
  std::string Label;
  bool Toolbar = false;
};

struct Kit {
  bool Dark = false;
  const vadorir::ColorTheme* Colors = nullptr;

  vadorir::Kit Base() const { return vadorir::Kit{Dark, Colors}; }
  gui::Color Color(std::string_view token) const { return vadorir::ColorOf(Colors, Dark, token); }
  // Fonts (fatal when they cannot be registered), framework theme, drawn menus.
  void Apply(gui::Ui& ui) const;

  // Text.
  gui::El Text(gui::Ui& ui, std::string_view text, const TextStyle& style) const;
  gui::Color ToneColor(TextTone tone) const;
  gui::Color StatusColor(StatusTone tone) const;

  // Root and surfaces.
  gui::El ScaledUiRoot(gui::Ui& ui, const std::function<void()>& children, float scale) const;
  gui::Color WorkspaceCanvas() const;
  gui::Color CardSurface() const { return Color("background-primary-default"); }
  gui::Color SubtleCardSurface() const {
    return Color(Dark ? "background-primary-default" : "background-secondary-default");
  }
  gui::Color DrawerInnerSurface() const {
    return Dark ? WorkspaceCanvas() : Color("background-secondary-default");
  }
  gui::El Surface(gui::Ui& ui, int level) const;
  LayTokens LayTok() const;

  // Popups and dialogs.
  gui::El& Shadowed(gui::El& el, std::string_view style) const;
  gui::Color Scrim() const { return Color("dialog-backdrop"); }
  gui::Color DangerText() const { return Color("text-error-primary"); }
  gui::Color HoverFill() const { return Color("dropdown-item-hover-background"); }
  gui::Color DividerColor() const { return Color("separator-border"); }
  std::array<gui::Color, 3> FgTone() const {
    return {Color("text-primary"), Color("text-secondary"), Color("text-tertiary")};
  }
  // Dresses a popup panel; origin: where it attaches to its anchor (fractions of its box).
  gui::El& PopupSurface(gui::El& el, float origin_x = 0.5f, float origin_y = 0.f) const;
  gui::El& DialogSurface(gui::El& el) const;

  // Icons: the empty name gives an empty box; an unknown name is logged once and draws an empty box.
  gui::El Icon(gui::Ui& ui, IconName name, float size, gui::Key key = {}) const;
  gui::El Glyph(gui::Ui& ui, std::string_view glyph, float size, gui::Key key = {}) const;
  // A small busy indicator (a turning arc in the current text colour); still under reduced motion.
  gui::El Spinner(gui::Ui& ui, float size, gui::Color color, gui::Key key = {}) const;

  // Controls.
  gui::El Button(gui::Ui& ui, std::string_view text, const ButtonProps& props) const;
  gui::El DressButton(gui::Ui& ui, gui::El el, std::string_view text,
                      const ButtonProps& props) const;
  gui::El DressQuietButton(gui::Ui& ui, gui::El el, std::string_view text,
                           const QuietButton& q) const;
  gui::El RemoveButton(gui::Ui& ui, std::string_view label) const;
  gui::El Checkbox(gui::Ui& ui, bool* value, std::string_view label, bool label_hidden,
                   bool disabled) const;
  std::pair<gui::El, bool> SegmentedControl(gui::Ui& ui, const SegmentedControlProps& props) const;
  gui::El ToolbarSegmentedControl(gui::Ui& ui, std::string* value,
                                  const SegmentedControlProps& props) const;
};

inline Kit For(bool dark) { return Kit{dark, nullptr}; }

// Colour texts: "transparent", #rgb, #rgba, #rrggbb, #rrggbbaa, rgb(...) and rgba(...).
std::optional<gui::Color> ParseColor(std::string_view text);
// Only texts beginning with "#" are custom colours.
std::optional<gui::Color> ParseCustomColor(std::string_view text);
// The glyph an icon name draws ("" for an unknown name), and the parsed glyph (unknown: fatal).
std::string_view IconGlyph(IconName name);
std::shared_ptr<const gui::Image> GlyphSVG(std::string_view glyph);
// A check mark centred in the painted box.
gui::PaintFn DrawCheck(float stroke_width, gui::Color color);

// Motion helpers (element-local state under keys built from k).
MorphBox SnappyMorphBox(gui::Ui& ui, gui::El& el, std::string_view k, bool reset, MorphBox target);
void SeedSnappyMorphBox(gui::Ui& ui, gui::El& el, std::string_view k, MorphBox box);
float SnappyErrorShake(gui::Ui& ui, gui::El& el, std::string_view k, int seq, bool reset);
float DetailSwitchProgress(gui::Ui& ui, gui::El& el, std::string_view k, std::string_view detail,
                           bool immediate);
void ApplyDetailSwitchMotion(gui::El& el, float p);
void ApplyDetailFadeMotion(gui::El& el, float p);
void ApplyStaleDimming(gui::Ui& ui, gui::El& el, std::string_view k, bool stale);
gui::PresenceSpec SnappyMorphTransition();
void SnappyPressScale(gui::Ui& ui, gui::El& el, bool pressed);

// Diagnostics shared with the base kit (app/desktop/vadorir/fatal.h).
using vadorir::LogOnce;
using vadorir::SetLogger;

}  // namespace zuvi::desktopkit
