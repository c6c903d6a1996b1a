// The marketplace page of the plugins workspace: the entries the search and the category chip
// leave visible, the selection, the cards with their status tags, the inspector with its actions,
// and the card shown while the catalogue cannot be loaded.
//
// Thread safety: UI thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/catalogue.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/page_state.h"
#include "gui/ui.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

// Below this logical width the list and the inspector do not stand side by side.
inline constexpr float kMarketNarrowWidth = 760;
inline constexpr float kInspectorWidth = 380;

bool MarketNarrow(float logical_width);
// Per-character simple lower case of UTF-8 text.
std::string SimpleLower(std::string_view s);

// The localised catalogue entries the query and the category keep, in catalogue order.
std::vector<api::MarketplaceEntry> VisibleMarketplaceEntries(const ViewState& v,
                                                             const PageState& page);
// Their indexes in the catalogue, as the model last found them: found again only when the
// catalogue's searched texts, the language, the query or the category changed.
const PluginsModel::MarketVisible& CachedVisibleMarketplaceIndexes(const ViewState& v,
                                                                   PluginsModel& m);
// Moves a selection that is no longer visible to the first visible entry and closes the detail.
void RepairMarketSelection(PageState& page, const std::vector<api::MarketplaceEntry>& visible);
void RepairMarketSelection(PageState& page, const std::vector<api::MarketplaceEntry>& catalogue,
                           const std::vector<size_t>& visible);
// No catalogue was ever received and the last load failed.
bool MarketplaceUnavailable(const ViewState& v);

struct CardTag {
  std::string text;  // untranslated; empty: no tag
  std::string color;
  friend bool operator==(const CardTag&, const CardTag&) = default;
};
CardTag MarketplaceCardTag(const api::MarketplaceEntry& entry, const api::PluginInfo* installed,
                           const InstallTask* task);

// One button of the inspector.
struct InspectorButton {
  std::string key;
  std::string text;  // translated
  int variant = 0;   // desktopkit::ButtonVariant
  std::string icon;
  bool disabled = false;
  bool busy = false;
  friend bool operator==(const InspectorButton&, const InspectorButton&) = default;
};
std::vector<InspectorButton> InspectorButtons(const ViewState& v, const PluginsModel& m,
                                              const api::MarketplaceEntry& entry);
// Runs what the inspector's button of this key does for the entry.
void InspectorClick(ViewState& v, const PluginsEnv& env, const api::MarketplaceEntry& entry,
                    std::string_view key);

// The whole marketplace page (the hub draws the plugin dialogs after it).
void MarketplaceWorkspace(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                          const PluginsEnv& env, float width);
// The update banner of the list (nothing without updates).
void MarketplaceUpdateBanner(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                             const PluginsEnv& env);

}  // namespace zuvi::desktopui::plugins
