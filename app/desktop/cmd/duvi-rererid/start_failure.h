// What the launcher shows when it cannot start the desktop, for a user who started it from a menu
// and reads no terminal: the main window's start-failure text with its cause, as a system
// notification when a notification server answers, else in an error window.
//
// Thread safety: the launcher's main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/desktop_notify.h"

namespace zuvi::desktopcli {

// The notification's ID, the one the main window's start-failure toast has.
inline constexpr std::string_view kStartFailureID = "startup-error";

using ErrorWindowFn =
    std::function<base::Status(const std::string& title, const std::string& text)>;

// Shows err in language through notifier, else through window; false when neither could.
bool ShowStartFailure(const base::Error& err, std::string_view language,
                      platform::Notifier& notifier, const ErrorWindowFn& window);

// ShowStartFailure through the session's notification server and zenity, in the configured
// language (empty: the session's).
void ShowLauncherFailure(const base::Error& err, std::string_view configured_language);

}  // namespace zuvi::desktopcli
