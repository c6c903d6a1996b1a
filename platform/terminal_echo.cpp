#include "platform/terminal_echo.h"

#include <termios.h>
#include <unistd.h>

namespace zuvi::platform {

std::function<void()> HideStandardInputEcho() {
  termios before{};
  if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &before) != 0) return {};
  termios quiet = before;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;  // the line end still shows, so the next output starts a new line
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return {};
  return [before] { (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before); };
}

}  // namespace zuvi::platform
