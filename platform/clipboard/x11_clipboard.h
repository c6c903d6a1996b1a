// The CLIPBOARD selection of an X display: a watcher that reports every change of owner with the
// content read from the new owner, and Apply, which takes the selection and serves an item.
//
// Open connects to the display (Options::display, else $DISPLAY) and starts one thread of its own
// that watches the selection through XFixes, reads the new owner's targets (UTF-8 text, HTML, an
// image, the file list; large ones through INCR), and serves the targets of what Apply put on the
// clipboard (large ones through INCR, one transfer per requestor and property at a time). Without a
// display, or in a Wayland session without XWayland, Open fails with base::kErrUnsupported; a
// server without XFixes is unsupported too.
//
// The first snapshot (initial) is the clipboard as found when watching began. Every later owner
// change gives one snapshot: an owner that vanished gives an empty one, and this watcher's own
// write gives the applied item's parts with own set and the copy ID that Apply returned.
//
// Callbacks run on the watcher thread, one at a time and in sequence order; they should return
// quickly (serving waits meanwhile). Apply may be called from any thread, the callback included.
// Stop (also run by the destructor) ends the thread: a pending Apply fails, and the clipboard
// loses what this process put on it. Stop and the destructor are never called from a callback.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "platform/clipboard/types.h"

namespace zuvi::platform::clipboard {

inline const base::ErrorKind kErrClosed{"clipboard: closed"};

struct Options {
  std::string display;  // "" for $DISPLAY
  // The selection watched and owned; "PRIMARY" serves what Apply puts there.
  std::string selection = "CLIPBOARD";
  // None: nothing is watched (no owner's content is read), Apply only serves.
  std::function<void(Snapshot)> on_change;
  // Told, on the watcher thread, of each copy of another client's that was never read, with the
  // reason: the clipboard changed again first, the owner did not say what it offers, or a stop
  // ended the wait for its answer. The snapshot has the copy ID and source, and no content; such a
  // copy never reaches on_change.
  std::function<void(const Snapshot&, MissReason)> on_missed;
  // Told, on the watcher thread, as the reads of another client's copy begin; on_change or
  // on_missed follows once they end.
  std::function<void()> on_reading;
  size_t max_part_bytes = size_t{256} << 20;  // larger parts are left out and named in oversized
  // The limit of a part of this format when set, in place of max_part_bytes: a transfer is
  // abandoned as soon as it passes the limit of its format.
  std::function<size_t(std::string_view format)> part_limit;
  int read_timeout_ms = 2000;       // for one conversion, and between INCR chunks
  int transfer_timeout_ms = 10000;  // an outgoing INCR transfer without progress ends
};

class X11Clipboard {
 public:
  static base::Result<std::unique_ptr<X11Clipboard>> Open(Options options);
  ~X11Clipboard();
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  // Takes the CLIPBOARD selection and serves item until another client takes it. Errors:
  // "nothing to put on the clipboard" for an item without parts or files; kErrClosed after Stop;
  // "could not take the clipboard" when the server refused ownership; the context's end.
  base::Result<Applied> Apply(const base::Context& ctx, const Item& item);

  void Stop();

  struct Impl;

 private:
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuvi::platform::clipboard
