// The examples the guard page shows for its rules and lists, and the hint that shows them. The
// examples of secrets are put together when they are asked for, so that no text in the sources
// looks like a live credential to a scanner.
//
// Thread safety: UI thread for the hint; the example functions keep no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

// The examples of a built-in rule row by its element key; empty for an unknown key.
std::vector<std::string> SecurityRuleExamples(std::string_view rule);

// A small warning circle whose tooltip lists the examples (nothing when there are none); title is
// the translated name of the rule or list.
void SecurityRuleExampleHint(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                             std::string_view title, const std::vector<std::string>& examples);

}  // namespace zuvi::desktopui::plugins
