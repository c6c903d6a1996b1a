// Plugin secrets at rest: the values of a settings schema's write-only properties are kept in the
// configuration only sealed (platform/sealed_value.h) under the profile's secret key, which lives
// apart from config.toml in plugin-secrets.key of the state directory. A sealed value is bound to
// its plugin and its JSON Pointer. The plain values exist only in memory, on their way to the
// plugin that uses them; they are never logged and never returned by the API.
//
//   PluginSecrets secrets = PluginSecrets::Open(state_dir);
//   // to store:
//   ZUVI_ASSIGN_OR_RETURN(plugin::Config stored, secrets.Seal(def, id, edited));
//   // to the plugin:
//   plugin::Config given = secrets.Reveal(id, stored);
//
// Secrets written in the clear (a configuration from before sealing, or one edited by hand) are
// sealed by SealInstalledSecrets when the service starts, when a plugin is installed and when a
// whole configuration is saved through the API; until then they are handed on as they are, so
// nothing is lost.
//
// Thread safety: a PluginSecrets is immutable after Open; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/localconfig/model.h"
#include "platform/secret_key.h"
#include "plugin/plugin.h"
#include "plugin/settings/settings.h"

namespace zuvi::daemon {

inline constexpr std::string_view kPluginSecretsKeyFile = platform::kProfileSecretKeyFile;

class PluginSecrets {
 public:
  // The profile's key, created when missing. A key file that cannot be used leaves the secrets
  // unavailable (error() says why): nothing new can be sealed and sealed values stay sealed.
  static PluginSecrets Open(std::string_view state_dir);
  explicit PluginSecrets(platform::SecretKey key) : key_(std::move(key)) {}
  explicit PluginSecrets(base::Error error) : error_(std::move(error)) {}

  bool available() const { return key_.has_value(); }
  // Why the key is unavailable; nullptr when it is available.
  const base::Error* error() const { return error_ ? &*error_ : nullptr; }

  // values with every write-only property of def (below the root's properties) that holds a
  // clear, non-null value sealed for plugin id; sealed values are kept as they are. Fails
  // (unavailable) when a value is to be sealed and the key is unavailable.
  base::Result<plugin::Config> Seal(const plugin::settings::Definition& def, std::string_view id,
                                    const plugin::Config& values) const;

  // stored with every sealed value of plugin id opened. One that does not open is left sealed and
  // its JSON Pointer appended to *unreadable (when given).
  plugin::Config Reveal(std::string_view id, const plugin::Config& stored,
                        std::vector<std::string>* unreadable = nullptr) const;

  // cfg with every plugin instance's settings revealed, for loading plugins; *unreadable gets
  // "<id> <pointer>" for each value that stays sealed.
  config::Config Reveal(const config::Config& cfg,
                        std::vector<std::string>* unreadable = nullptr) const;

 private:
  std::optional<platform::SecretKey> key_;
  std::optional<base::Error> error_;
};

// Whether Seal would change values: a write-only property of def holds a clear value.
bool HoldsClearSecrets(const plugin::settings::Definition& def, const plugin::Config& values);

// cfg with the clear secrets of every plugin installed under state_dir that ships a settings
// schema sealed; nullopt when there is nothing to seal. Plugins whose schema cannot be read are
// left as they are. Fails as Seal.
base::Result<std::optional<config::Config>> SealInstalledSecrets(const config::Config& cfg,
                                                                 std::string_view state_dir,
                                                                 const PluginSecrets& secrets);

}  // namespace zuvi::daemon
