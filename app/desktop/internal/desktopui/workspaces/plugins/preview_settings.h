// The settings of the built-in smart preview plugin on its detail page: one switch per kind of
// preview in three groups, and the domains link previews never fetch, a field saved on Enter.
// Every change saves the whole configuration at once.
//
// Thread safety: UI thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/page_state.h"
#include "gui/ui.h"
#include "internal/localconfig/model.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

inline constexpr std::string_view kPreviewPluginID = "builtin.preview";

// The page's draft of the domain field, taken from the configuration of `revision`.
struct PreviewDraft {
  std::string revision;
  std::string excluded;
  std::string error;  // the message under the field, translated; empty: none
};

// The domains of the field: full-width commas count as commas, pieces trimmed, empty ones dropped,
// in their order and letter case.
std::vector<std::string> ParseExcludedDomainsDraft(std::string_view text);

// The message of a domain list the preview settings refuse, translated: the stored time limit
// when that is what fails, else the domain message. Empty when the settings are valid.
std::string ExcludedDomainsError(const ViewState& v, const config::PreviewSettings& settings);

void SmartPreviewSettings(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, PageState& page,
                          config::Config& cfg);

}  // namespace zuvi::desktopui::plugins
