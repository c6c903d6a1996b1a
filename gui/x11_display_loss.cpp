#include "gui/x11_display_loss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zuvi::gui {
namespace {

std::atomic<bool> ending{false};

[[noreturn]] int EndOnce(Display* dpy) {
  if (!ending.exchange(true)) {
    std::fprintf(stderr, "the X server of display \"%s\" went away\n", DisplayString(dpy));
    std::exit(1);
  }
  // The first thread's exit ends this one too.
  for (;;) ::pause();
}

}  // namespace

void EndProcessOnDisplayLoss() { XSetIOErrorHandler(EndOnce); }

}  // namespace zuvi::gui
