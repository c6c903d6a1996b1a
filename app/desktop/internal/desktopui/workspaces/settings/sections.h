// The settings sidebar: the fixed table of sections and items, the attention marks of the items
// and the title of the selected page.
//
// Thread safety: UI thread only.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/sidebar_nav.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"

namespace zuvi::desktopui::settings {

struct ItemSpec {
  std::string_view id;
  std::string_view label;  // untranslated
  std::string_view icon;
  bool hooked;  // drawn by another part of the window: listed only when its hook is given
};

struct SectionSpec {
  std::string_view id;
  std::string_view title;  // untranslated
  std::span<const ItemSpec> items;
};

std::span<const SectionSpec> SectionTable();

// The selection the workspace shows: an empty one and "plugins" read as "general".
std::string_view EffectiveSelection(std::string_view value);
void NormalizeSelection(ViewState& v);

// The cloud item's mark: re-authentication warns; else, on the official relay of a signed-in
// account with a known quota, the usage decides (exhausted: error, from 90 %: warning).
std::optional<desktopkit::StatusTone> CloudIndicator(const CloudSnapshot& cloud,
                                                     const config::Config& cfg);

struct Sidebar {
  std::vector<desktopkit::SidebarNavSection> sections;
  std::string title;  // the selected item's label, else "通用" translated
  // The tones the items carry, kept so that the sections' pointers stay valid.
  std::vector<desktopkit::StatusTone> tones;
  bool HasWarning() const { return !tones.empty(); }
};

// Builds the sections with translated labels and the marks of this frame.
Sidebar SettingsSidebarSections(const ViewState& v, const SettingsHooks& hooks);

// Whether the item is drawn in this window (its page is ours or its hook was given).
bool ItemListed(const ItemSpec& item, const SettingsHooks& hooks);

}  // namespace zuvi::desktopui::settings
