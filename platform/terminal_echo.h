// Typing a secret on the terminal without it appearing there.
//
//   std::function<void()> restore = platform::HideStandardInputEcho();
//   ... read the secret from standard input ...
//   if (restore) restore();
//
// Thread safety: one caller at a time per process.
#pragma once

#include <functional>

namespace zuvi::platform {

// Turns off the echo of standard input when it is a terminal, and gives what turns it back on;
// empty when standard input is no terminal (a pipe or file echoes nothing anyway). A signal that
// ends the process meanwhile (SIGINT from Ctrl+C, SIGQUIT, SIGHUP, SIGTERM) turns the echo back on
// first and then does what it did before.
std::function<void()> HideStandardInputEcho();

}  // namespace zuvi::platform
