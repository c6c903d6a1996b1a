// Opening the desktop at login: applies the configured request and remembers the last one applied
// in `desktop-login.json`, so that a change the user makes in the session's own autostart settings
// is not undone at every start. The request is applied again only when it changes, or when forced.
//
// Thread safety: Apply serialises on the registration's mutex; Enabled and SetEnabled are called
// under it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"

namespace zuvi::lifecycle {

inline constexpr std::string_view kLoginRequestFile = "desktop-login.json";

struct LoginRegistration {
  std::string path;                           // the request file
  std::function<bool()> enabled;              // whether the desktop opens at login now
  std::function<base::Status(bool)> set_enabled;

  // Returns whether the desktop opens at login after the attempt, and the attempt's error.
  std::pair<bool, base::Status> Apply(bool enabled, bool force);

 private:
  std::mutex mu_;
};

// The registration of this executable as an XDG autostart entry, for the profile in state_dir;
// switching it on requires the default profile (ZUVI_DESKTOP_PROFILE_KIND "default").
std::unique_ptr<LoginRegistration> AutostartRegistration(const std::string& state_dir);

}  // namespace zuvi::lifecycle
