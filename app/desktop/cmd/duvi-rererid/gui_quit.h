// How the gui role's process ends, and what the helper role is told: a quit from the window
// (Ctrl+Q, the service's stop) ends the whole application, so the helper gets "quit"; closing the
// window, confirming the lightweight close or the "close" command end only this process, and the
// helper learns of it by "gui-closed" at exit; the helper's own "quit" and a termination signal
// tell it nothing.
//
// Thread safety: none; the gui role keeps one on its UI thread.
#pragma once

namespace zuvi::desktopcli {

class GuiQuit {
 public:
  // The window process ends on its own while the rest of the application stays (helper_quit: the
  // helper asked for it, so it is not told).
  void WindowEnds(bool helper_quit) {
    window_closed_ = true;
    helper_quit_ = helper_quit;
  }
  // A quit went ahead; the window's close is let through from now on.
  void QuitGoesAhead() { quitting_ = true; }

  bool quitting() const { return quitting_; }
  // Whether the quit that goes ahead now must ask the helper to quit the application too.
  bool TellsHelperQuit(bool session_alive) const { return !window_closed_ && session_alive; }
  // Whether "gui-closed" goes to the helper at exit.
  bool TellsHelperClosed() const { return window_closed_ && !helper_quit_; }

 private:
  bool window_closed_ = false;
  bool helper_quit_ = false;
  bool quitting_ = false;
};

}  // namespace zuvi::desktopcli
