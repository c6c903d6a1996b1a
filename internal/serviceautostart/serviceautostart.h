// The service's own start at login, as the command-line tool registers it for a profile. This
// program never creates, changes or deletes that registration: it only asks whether one is
// enabled (Inspect) and whether the service that the login start left running is a given one
// (Reused), so that the desktop knows whether its service must outlive it.
//
// On this platform the command-line tool's login registration cannot be read, so Inspect says so
// (kErrUnsupported) instead of guessing; its callers treat a failed inspection as a registration
// that is not enabled and fall back on the login instance record.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::serviceautostart {

inline constexpr std::string_view kInstanceRecordName = "vazez-login-instance";

struct Registration {
  bool registered = false;  // a login start exists for this profile
  bool enabled = false;     // and it is switched on
  std::string target;       // the service executable it starts
};

// The login registration of state_dir.
base::Result<Registration> Inspect(const base::Context& ctx, std::string_view state_dir);

// Whether the login instance record of state_dir holds exactly instance_id (nothing trimmed; a
// link or anything but a regular file never matches).
bool Reused(std::string_view state_dir, std::string_view instance_id);

// "app.riraderidide.vazez." and 24 lower-case hexadecimal digits: the first 12 bytes of the
// SHA-256 of the lower-cased state directory path.
std::string Label(std::string_view state_dir);

}  // namespace zuvi::serviceautostart
