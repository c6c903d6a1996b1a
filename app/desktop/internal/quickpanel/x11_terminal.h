// Pastes into terminal emulators on X11. A terminal passes Ctrl+V to the program inside it as the
// byte ^V; its paste key is Shift+Insert, which some terminals (xterm, rxvt) answer from the
// PRIMARY selection and others from CLIPBOARD. A window is a terminal when its WM_CLASS names one
// of the common emulators. Before the keystroke the clipboard's text is offered as PRIMARY as
// well, so that either kind pastes what the clipboard holds.
//
// Thread safety: IsTerminalClass is pure. A PrimaryMirror is used by one thread at a time; it owns
// a connection for reading the clipboard and the serving thread of its PRIMARY selection.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "platform/clipboard/x11_clipboard.h"
#include "platform/clipboard/x11_reader.h"
#include "platform/x11/windows.h"

namespace zuvi::quickpanel {

// Whether a window of this class is a terminal emulator (either name, any case).
bool IsTerminalClass(const platform::x11::WindowClass& c);

class PrimaryMirror {
 public:
  // display: "" for $DISPLAY. Errors as X11Clipboard::Open.
  static base::Result<std::unique_ptr<PrimaryMirror>> Open(std::string_view display);

  // Offers the clipboard's text as PRIMARY until another client takes it. Errors:
  // kErrNoPlainText when the clipboard holds no text (a terminal has nothing to paste then), a
  // failed read, a refused PRIMARY.
  base::Status Mirror(const base::Context& ctx);

 private:
  PrimaryMirror(std::unique_ptr<platform::clipboard::X11Reader> reader,
                std::unique_ptr<platform::clipboard::X11Clipboard> primary)
      : reader_(std::move(reader)), primary_(std::move(primary)) {}
  std::unique_ptr<platform::clipboard::X11Reader> reader_;
  std::unique_ptr<platform::clipboard::X11Clipboard> primary_;
};

}  // namespace zuvi::quickpanel
