// Widths taken from laid-out texts, for boxes that must show a translation whole: the docked
// width of a workspace's sidebar (the kit's usual width unless a text needs more to show whole in
// the lines it may take), the width of a select that shows each of its labels whole, and the
// one-line width of a text in one of the kit's types.
//
// Thread safety: UI thread (measures through the window's text engine).
#pragma once

#include <span>
#include <string_view>

#include "app/desktop/internal/desktopkit/forms.h"
#include "gui/ui.h"

namespace zuvi::desktopui {

// The kit's docked sidebar width beside the activity rail, and the most a text may widen it to.
inline constexpr float kSidebarUsualWidth = 214, kSidebarMostWidth = 300;

// The width of text on one line in the kit's typography type_name, rounded up.
float LaidOutWidth(gui::Ui& ui, std::string_view text, std::string_view type_name);

// What a select takes around its chosen label (its padding and chevron).
inline constexpr float kSelectChrome = 42;

// The width of a select of the items: usual, or more where a label needs it to show whole.
float SelectWidthFitting(gui::Ui& ui, std::span<const desktopkit::SelectItem> items, float usual);

struct SidebarText {
  std::string_view text;
  std::string_view type;  // the kit's typography name the text is drawn in
  float chrome = 0;       // what the sidebar takes around the text (paddings, icons, gaps)
  int lines = 1;          // the lines the text may wrap to
};

// The width to give the split view's SidebarWidth: 0 (the kit's own) when every text fits the
// usual width, else the least width that fits them all, at most kSidebarMostWidth.
float SidebarWidthFitting(gui::Ui& ui, std::span<const SidebarText> texts);

}  // namespace zuvi::desktopui
