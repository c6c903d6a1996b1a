// The service's relay credentials for its engine: the access key presented at a relay origin.
//
// The configured origin (sync.relay.url, else ZUVI_RELAY_URL, else the built-in relay) gets the
// configured access key, else ZUVI_RELAY_ACCESS_KEY. Any origin without such a key gets the
// usable credential the cloud account's session (cloud-session.json in the profile directory)
// holds for it. The session is read again whenever the file changed, and at once when a relay
// refuses a key; WatchSession tells the engine when the session's credentials changed.
//
// It is also the provider of the official relay fleet, which the engine runs when no relay URL is
// configured: the directory is the signed-in account's (fetched again through the cloud when it is
// no longer current), else the built-in relay alone; a credential missing for an official origin
// is provisioned through the cloud account.
//
// Keys and session tokens never reach a log or an error message.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "engine/core/settings.h"
#include "engine/relay/auth_provider.h"
#include "internal/cloudauth/manager.h"
#include "internal/cloudauth/session.h"

namespace zuvi::daemon {

// The relay fallbacks the service reads from its environment.
struct RelayEnvironment {
  std::string url;         // ZUVI_RELAY_URL
  std::string access_key;  // ZUVI_RELAY_ACCESS_KEY

  static RelayEnvironment FromProcess();
};

// Fills a blank sync.relay.url with the environment's URL when that is a valid relay origin.
// False when the environment names a URL that was left out because it is not one.
bool ApplyRelayURLFallback(engine::Settings& s, const RelayEnvironment& env);

struct RelayAuthOptions {
  std::string profile_dir;  // where cloud-session.json lives
  RelayEnvironment env;
  base::Clock* clock = nullptr;    // credential expiry; absent: the real clock
  base::Logger* logger = nullptr;  // optional
  // Provisions fleet credentials and fetches the directory; absent: neither is done.
  std::shared_ptr<cloudauth::Manager> cloud;
  std::string official_origin;  // the built-in relay; empty: relayclient::kOfficialOrigin
};

class ServiceRelayAuth final : public engine::relay::OfficialRelayAuthProvider {
 public:
  explicit ServiceRelayAuth(RelayAuthOptions opts);

  // The relay URL and access key of the configuration in force; given before the engine sees
  // the same configuration, so that the key it asks for is the new one.
  void SetConfigured(std::string_view url, std::string_view access_key);

  std::pair<std::string, bool> AccessKey(std::string_view origin) override;
  // Reads the session again; a retry is worth it only when the key for origin changed.
  bool OnUnauthorized(const base::Context& ctx, std::string_view origin,
                      std::string_view presented) override;

  // ---- the official fleet ----
  void EnsureDrainingRelayOrigin(const base::Context& ctx, std::string_view origin) override;
  bool EnsureRelayOrigin(const base::Context& ctx, std::string_view origin) override;
  std::optional<engine::relay::RelayDirectory> Directory(const base::Context& ctx,
                                                         bool refresh) override;

  // Reads the session file again when it changed on disk; true when the credentials or the
  // relay directory it offers changed.
  bool CheckSession();
  // Follows the profile directory until ctx ends and calls changed after every change of the
  // session's credentials. Fails when the directory cannot be watched.
  base::Status WatchSession(const base::Context& ctx, const std::function<void()>& changed);

 private:
  // What identifies one version of the file on disk.
  struct Stamp {
    bool exists = false;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t ino = 0;
    bool operator==(const Stamp&) const = default;
  };
  // The part of a session that decides which keys are offered.
  struct Credentials {
    std::string state;
    std::optional<cloudauth::DeviceCredential> primary;
    std::map<std::string, cloudauth::DeviceCredential> by_origin;
    cloudauth::RelayDiscovery directory;
    bool operator==(const Credentials&) const = default;
  };

  // REQUIRES: mu_ held. Reads the file when force or its stamp changed; true when the offered
  // credentials changed.
  bool RefreshLocked(bool force);
  // REQUIRES: mu_ held.
  std::pair<std::string, bool> KeyLocked(std::string_view origin);
  std::string ConfiguredOriginLocked() const;
  // True when origin has a key that needs no rotation, provisioning one when it has not.
  bool Ensure(const base::Context& ctx, std::string_view origin, bool drain);

  const std::string profile_dir_;
  const RelayEnvironment env_;
  base::Clock* const clock_;
  base::Logger* const logger_;
  const std::shared_ptr<cloudauth::Manager> cloud_;
  const std::string official_;

  std::mutex mu_;
  std::string url_;             // guarded by mu_
  std::string access_key_;      // guarded by mu_
  bool loaded_ = false;         // guarded by mu_
  Stamp stamp_;                 // guarded by mu_
  cloudauth::Session session_;  // guarded by mu_; empty when no usable session
  Credentials offered_;         // guarded by mu_
  bool read_failed_ = false;    // guarded by mu_; the last read failed (logged once)
};

}  // namespace zuvi::daemon
