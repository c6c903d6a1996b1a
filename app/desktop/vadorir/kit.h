// The base kit: resolves design tokens for one appearance (light or dark, with an optional custom
// theme), installs them as the framework theme, and draws the base controls (buttons, checkboxes,
// switches, segmented controls, toasts). A Kit is a small value made per frame; every control is a
// method that builds its elements for this frame and returns the element it made.
//
// Thread safety: the UI thread of the window being built; a Kit holds no state of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/vadorir/color_theme.h"
#include "app/desktop/vadorir/tokens.h"
#include "base/error.h"
#include "gui/image.h"
#include "gui/ui.h"

namespace zuvi::vadorir {

// The family every kit element names; registered by LoadFonts for Inter with the CJK fallback
// (emoji come from the system fallback: naming the emoji font would give it the digits).
inline constexpr std::string_view kUiFamily = "VadorIR Inter";

// Leading content drawn in place of an icon, given the icon size.
using LeadingFn = std::function<void(float size)>;

struct ButtonSpec {
  std::string Variant;  // primary (empty), secondary, ghost, danger
  std::string Size;     // medium (empty), small, xs
  std::string Icon;
  std::string TrailingIcon;
  std::string Label;
  bool IconOnly = false;
  bool Disabled = false;
  bool Busy = false;
  LeadingFn Leading;
};

struct CheckboxSpec {
  std::string Label;
  std::string Size;  // "", md, medium, sm, small
  bool LabelHidden = false;
  bool Disabled = false;
};

struct SwitchSpec {
  std::string Label;
  std::string Shape;  // "", pill, rectangle
  bool LabelHidden = false;
  bool Disabled = false;
};

struct SegmentedItem {
  std::string Value;
  std::string Label;
  std::string Icon;
  bool IconOnly = false;
  bool Disabled = false;
  LeadingFn Leading;
};

struct SegmentedSpec {
  std::string* Value = nullptr;  // required
  std::vector<SegmentedItem> Items;
  std::string Label;
  std::string Variant;  // "", solid, plain
  bool Disabled = false;
};

struct SelectItem {
  std::string Value;  // written to the bound text when chosen; the row's key (distinct)
  std::string Label;
  bool Disabled = false;
};

struct SelectSpec {
  std::string* Value = nullptr;  // required
  bool* Open = nullptr;          // absent: the select keeps the flag itself
  std::vector<SelectItem> Items;
  // The item in force while Value names none (a default not chosen yet): marked in the list as
  // the chosen one is, and choosing it still changes Value.
  std::string Current;
  std::string Label;
  std::string Description;
  std::string Error;
  std::string Placeholder;
  std::string Size;  // "", md, medium, sm, small
  bool Disabled = false;
  bool LabelHidden = false;
};

struct InputSpec {
  std::string Label;
  std::string Description;
  std::string Error;
  std::string Placeholder;
  std::string Size;  // "", medium, small
  bool Password = false;
  bool Disabled = false;
  bool ReadOnly = false;
  bool Required = false;
  bool LabelHidden = false;
  int MaxLength = 0;  // characters; 0 or less: none
  bool AutoFocus = false;
};

// A multi-line input: the input's options (Password ignored) and its visible lines.
struct TextAreaSpec {
  InputSpec Input;
  int MinLines = 3;
  int MaxLines = 8;
};

struct SliderSpec {
  std::string Label;
  std::string AccessibleLabel;
  double Min = 0, Max = 1;
  double Step = 1;  // 0 or less: 1
  bool Disabled = false;
  bool LabelHidden = false;
  bool ValueHidden = false;
  std::function<std::string(double)> Format;  // absent: the number printed as %g
};

struct AnnouncementSpec {
  bool* Open = nullptr;  // absent: shown until the user dismisses it
  std::string Title;
  std::string Description;
  std::string Icon;  // a base icon; empty: the default announcement icon
  LeadingFn Leading;
  std::string Action;
  bool Dismissible = false;
  std::string DismissLabel;  // empty: "Dismiss"
  int64_t Delay = 0;         // ms the entrance waits
};

struct AnnouncementResult {
  gui::El Card;  // empty when nothing is drawn
  bool Shown = false;
  bool ActionClicked = false;
  bool Dismissed = false;
  bool Closed = false;  // the exit ended this frame
};

// Element-local state of an announcement (under "vadorir.announcement").
struct AnnouncementState {
  bool initialized = false, present = false, entering = false, dismissed = false;
  // The presence value eases from `from` to `to`, starting at start_ms + delay_ms.
  float from = 0, to = 0;
  int64_t start_ms = 0, delay_ms = 0;
  bool ease_in_out = false;
};

// The value printed as C's %g does with the shortest digits that read back as the same number:
// exponent form (1e+06, 1.5e-05) below 1e-4 and from 1e6, else plain (0.35, 100000).
std::string FormatShortest(double v);

struct Kit {
  bool Dark = false;
  const ColorTheme* Colors = nullptr;

  // Tokens.
  gui::Color Color(std::string_view token) const { return ColorOf(Colors, Dark, token); }
  // The from and to stops of gradient `name`.
  std::pair<gui::Color, gui::Color> Gradient(std::string_view name) const;
  // A copy of the style's layers for this scheme, colours read from the "shadow-STYLE-i" tokens.
  std::vector<Shadow> Shadows(std::string_view style) const;
  // Adds the style's layers to the element (inset ones as inset shadows), in order.
  void AddShadows(gui::El& el, std::string_view style) const;
  const TypeStyle& Typography(std::string_view name) const { return vadorir::Typography(name); }
  const Metrics& Geometry(std::string_view control, std::string_view size) const {
    return vadorir::Geometry(control, size);
  }
  float Number(std::string_view name) const { return NumberOf(name); }

  // The framework theme made from the tokens, and installing it.
  gui::Theme Theme() const;
  void Apply(gui::Ui& ui) const;

  // A text element in text-primary with the named type style.
  gui::El Text(gui::Ui& ui, std::string_view text, std::string_view style) const;

  // Controls.
  gui::El Button(gui::Ui& ui, std::string_view text, const ButtonSpec& spec) const;
  gui::El DressButton(gui::Ui& ui, gui::El el, std::string_view text, const ButtonSpec& spec) const;
  gui::El DressLinkButton(gui::Ui& ui, gui::El el, std::string_view text,
                          const ButtonSpec& spec) const;
  gui::El CloseButton(gui::Ui& ui, std::string_view size, std::string_view label,
                      bool disabled) const;
  gui::El Checkbox(gui::Ui& ui, bool* value, const CheckboxSpec& spec) const;
  gui::El DressCheckbox(gui::Ui& ui, gui::El el, bool checked, const CheckboxSpec& spec) const;
  gui::El Switch(gui::Ui& ui, bool* value, const SwitchSpec& spec) const;
  gui::El SegmentedControl(gui::Ui& ui, const SegmentedSpec& spec) const;
  // Selects, inputs and sliders (the element returned: the trigger, the input, the slider).
  gui::El Select(gui::Ui& ui, const SelectSpec& spec) const;
  gui::El Input(gui::Ui& ui, std::string* value, const InputSpec& spec) const;
  gui::El TextArea(gui::Ui& ui, std::string* value, const TextAreaSpec& spec) const;
  gui::El Slider(gui::Ui& ui, double* value, const SliderSpec& spec) const;
  // A modal dialog panel while *open (nothing otherwise); Escape and a backdrop click clear *open.
  // width 0 means 480.
  gui::El Dialog(gui::Ui& ui, bool* open, std::string_view title, std::string_view description,
                 const std::function<void()>& body, float width) const;
  AnnouncementResult Announcement(gui::Ui& ui, const AnnouncementSpec& spec) const;
  // A busy indicator: a turning arc in the colour (still under reduced motion).
  gui::El Spinner(gui::Ui& ui, float size, gui::Color color, gui::Key key = {}) const;
  // The base icon of that name at size x size in the current text colour.
  gui::El IconEl(gui::Ui& ui, std::string_view name, float size, gui::Key key = {}) const;
};

// Sets the type style on the element: family, size, weight, line height, letter spacing. A leading
// "text-" is dropped from names longer than 4 bytes.
void DressType(gui::El& el, std::string_view style);

// Registers the UI font once; every call returns the first registration's result.
base::Status LoadFonts();
// The parsed base icon (check, close, eye, settings, user, chevron-down); unknown: fatal.
std::shared_ptr<const gui::Image> IconSVG(std::string_view name);
// The toast status icon (neutral, information, success, warning, error); others: the neutral one.
std::shared_ptr<const gui::Image> StatusIconSVG(std::string_view status);
// The default announcement icon (a shield holding a star), parsed once.
std::shared_ptr<const gui::Image> DefaultAnnouncementIcon();

// A colour kept under `key` on the element, eased toward target (at once when instant, or under
// reduced motion unless the motion is non-motion).
gui::Color AnimateColor(gui::Ui& ui, gui::El& el, std::string_view key, gui::Color target,
                        const gui::Motion& motion, bool instant = false);

}  // namespace zuvi::vadorir
