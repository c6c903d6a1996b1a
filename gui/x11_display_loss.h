// The end of a process whose X server went away (the session ended, the server stopped). Xlib's
// own handler of a lost connection calls exit() on whichever thread met the loss; the SDL host's
// UI thread and a thread waking it (SDL flushes a wake-up request on a connection of its own)
// meet it at once, and two threads running the exit handlers together free the same memory
// twice. Here the first thread ends the process and any other waits for that.
//
// Thread safety: EndProcessOnDisplayLoss once, before the first display connection is opened.
#pragma once

namespace zuvi::gui {

// Makes the loss of any display connection of the process end it with exit code 1, once, after
// a line on standard error naming the display.
void EndProcessOnDisplayLoss();

}  // namespace zuvi::gui
