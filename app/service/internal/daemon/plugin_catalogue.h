// The plugin catalogue this service offers: catalogue.json in the directory named by
// ZUVI_PLUGIN_CATALOGUE, read at the first request and again when the caller asks for a refresh.
// Entries that are malformed or repeat an ID are left out and named in the catalogue's warning; a
// relative repository is given as an absolute path inside the directory, so that installing an
// entry installs from that local directory.
//
// Thread safety: PluginCatalogue may be used by many request threads at once.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/localapi/localapi.h"

namespace zuvi::daemon {

inline constexpr std::string_view kPluginCatalogueEnv = "ZUVI_PLUGIN_CATALOGUE";
inline constexpr size_t kMaxCatalogueBytes = size_t(8) << 20;
inline constexpr size_t kMaxCatalogueEntries = 1000;
inline constexpr size_t kMaxCatalogueIconBytes = size_t(1) << 20;

// Parses a catalogue document; dir resolves relative repositories. Fails only for a document
// that is not a JSON object with a plugins list.
base::Result<api::PluginMarketplace> ParsePluginCatalogue(std::string_view text,
                                                          std::string_view dir);

class PluginCatalogue {
 public:
  // dir: the catalogue's directory; empty: this service has none.
  explicit PluginCatalogue(std::string dir) : dir_(std::move(dir)) {}

  // The catalogue, read again with refresh. An error with reason "unavailable" names what is
  // missing.
  base::Result<api::PluginMarketplace> Get(bool refresh);

 private:
  const std::string dir_;
  std::mutex mu_;
  std::optional<api::PluginMarketplace> loaded_;  // guarded by mu_
};

}  // namespace zuvi::daemon
