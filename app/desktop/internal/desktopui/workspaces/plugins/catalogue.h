// The marketplace catalogue: its load into the live model (one at a time, on a thread of its own),
// the localisation of its entries, the labels of its categories and the short name of a typed
// repository.
//
// Thread safety: UI thread only; the load's thread holds only the call interface and the live
// model's shared core.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/plugins/page_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_calls.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

inline constexpr int64_t kMarketplaceLoadTimeoutMs = 10'000;
// Automatic loads after a failed one wait this long; a user's request does not.
inline constexpr int64_t kMarketplaceRetryMs = 30'000;

// What the workspace's operations share: its state and the service calls.
struct PluginsEnv {
  std::shared_ptr<PluginsModel> model;
  std::shared_ptr<PluginCalls> calls;
};

enum class LoadReason {
  kFrame,    // a page drawn: loads once, and after a failure at most once per retry period
  kUser,     // entering the page or "重试": loads when nothing was received yet, at once
  kRefresh,  // "检查更新": always asks the service to read its catalogue again
};

// Starts a catalogue load when one is due. Nothing while one is in flight.
void EnsureMarketplaceLoaded(ViewState& v, const PluginsEnv& env, LoadReason reason);

// The entry with the texts of the most specific translation for language, field by field.
api::MarketplaceEntry LocalizedEntry(std::string_view language, api::MarketplaceEntry entry);
api::MarketplaceEntry LocalizedMarketplaceEntry(const ViewState& v, api::MarketplaceEntry entry);

// The untranslated label of a catalogue category ("全部" for any other value).
std::string_view CategoryKey(std::string_view category);
std::string CategoryLabel(const ViewState& v, std::string_view category);

// The short name of a repository typed by the user: its last path element without ".git".
std::string ManualInstallDisplayName(std::string_view repository);

}  // namespace zuvi::desktopui::plugins
