// The state of one open plugin settings form: the service's answer as last loaded, the values
// being edited, and what is unsaved. Also the ID suggested for a further instance of a plugin.
//
// Thread safety: UI thread only; the functions keep no state.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/localapi/localapi.h"
#include "plugin/settings/settings.h"

namespace zuvi::desktopui::plugins {

// The most bytes of encoded values a save sends.
inline constexpr size_t kMaxSettingsBytes = 65536;

struct PluginSettingsForm {
  api::PluginSettings state;  // the answer as last loaded
  plugin::settings::Schema schema;
  // The values being edited; numbers keep their decimal text.
  std::map<std::string, base::json::Value> values;
  std::string saved_values;       // canonical encoding of values at load; empty when it failed
  std::set<std::string> touched;  // JSON Pointer paths of inline fields changed since the load
  std::string message;            // the last failure text (untranslated)
  bool ready = false;             // a load succeeded
  bool last_valid = true;         // every field was valid when the form was last drawn

  // Takes one answer of the service. A failure changes nothing.
  base::Status Load(const api::PluginSettings& answer);
  // Whether the values differ from the loaded ones; never for a form that is not ready.
  bool IsDirty() const;
};

// The bytes a save sends: the values, with the starting value shown for each required one-line
// field left absent; nothing when they cannot be encoded or exceed kMaxSettingsBytes.
std::optional<std::string> SaveBytes(const PluginSettingsForm& form);

// The first "<implementation>.<n>" for n from 2 to 99 that no plugin has as its ID, else
// "<implementation>.extra".
std::string NextSuggestedInstanceID(std::string_view implementation,
                                    const std::vector<api::PluginInfo>& plugins);

}  // namespace zuvi::desktopui::plugins
