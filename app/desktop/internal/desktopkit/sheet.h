// Sheets, panes, detail headers and settings rows: the modal sheet with its animated entrance and
// exit, the list, detail and full panes of a workspace (which take turns on narrow windows), the
// header row of a detail pane, and the page, group and row vocabulary of settings pages.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <functional>
#include <string>
#include <tuple>

#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {

using Builder = std::function<void()>;

struct SheetProps {
  int Size = 0;          // 0: 760, 1: 576, 2: 440
  bool* Open = nullptr;  // written false when the user dismisses the sheet
  std::string Title;
  Builder HeaderTrailing;
  Builder FooterLeading;
  std::string DoneLabel;
  std::function<void()> OnClosed;  // once, when the exit has finished
};

// Call every frame from the same place. True in the frame the done button was clicked.
bool Sheet(const Kit& kit, gui::Ui& ui, const Builder& body, const SheetProps& props);

enum PaneKind : int { PaneList = 0, PaneDetail = 1, PaneFull = 2 };
// content_scale: the zoom the page is drawn at (the split view's ContentScale); the panes take
// turns below a page width of 760.
gui::El Pane(const Kit& kit, gui::Ui& ui, int kind, std::string_view label, const bool* detail_open,
             const Builder& content, float content_scale = 1);
// Whether a pane of the kind hides in a window of that logical width.
bool PaneHidden(int kind, float window_width, const bool* detail_open);

struct DetailHeaderResult {
  gui::El Row;
  bool PinClicked = false;
  bool DeleteClicked = false;
};
DetailHeaderResult DetailHeader(const Kit& kit, gui::Ui& ui, std::string_view pin_label,
                                std::string_view pin_tooltip, std::string_view delete_label,
                                const Builder& leading);

gui::El SettingsContent(const Kit& kit, gui::Ui& ui, std::string_view label,
                        const Builder& content);
gui::El SettingsGroup(const Kit& kit, gui::Ui& ui, std::string_view title, const Builder& trailing,
                      std::string_view footer_note, const Builder& body);
gui::El SettingsRow(const Kit& kit, gui::Ui& ui, std::string_view title,
                    std::string_view description, bool disabled, const Builder& accessory,
                    const Builder& control);

}  // namespace zuvi::desktopkit
