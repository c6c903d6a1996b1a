// Reading the CLIPBOARD selection on one connection: waiting for the events of a conversion,
// converting one target into a property of our window (INCR included) under a byte limit, the
// TARGETS list, and the process behind an owner window. Shared by the watcher and the one-shot
// reader; not part of the package's interface.
//
// Include it last: Xlib's macros (None, Status, Bool) must not reach the headers included after.
//
// Thread safety: the thread that owns the connection, only.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/clipboard/types.h"
#include "platform/x11/display.h"

#include <X11/Xlib.h>

namespace zuvi::platform::clipboard {

enum class ReadOutcome {
  kOk,
  kRefused,     // the owner answered without the data (or the server did for it)
  kTooLarge,    // past the caller's limit; nothing of it kept
  kUnanswered,  // no answer within the timeout, or the wait ended with a stop or the connection
};

class SelectionTransfer {
 public:
  // win must select PropertyChangeMask. wake_fd (or -1) is a pipe whose readability, with
  // stopping set, ends every wait early.
  SelectionTransfer(x11::Connection* conn, ::Window win, int wake_fd,
                    const std::atomic<bool>* stopping, const std::string& selection = "CLIPBOARD");

  Display* dpy() const { return dpy_; }
  ::Window win() const { return win_; }
  ::Atom clipboard() const { return clipboard_; }
  ::Atom AtomOf(const std::string& name) { return XInternAtom(dpy_, name.c_str(), False); }

  // Waits for a queued or arriving event that pred accepts, leaving every other event queued.
  // False at the timeout, when the connection is lost or when stopping is set.
  template <typename Pred>
  bool WaitEvent(XEvent& out, int timeout_ms, Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    struct Arg {
      Pred* pred;
    } arg{&pred};
    auto check = [](Display*, XEvent* ev, XPointer p) -> int {
      return (*reinterpret_cast<Arg*>(p)->pred)(*ev) ? True : False;
    };
    for (;;) {
      if (XCheckIfEvent(dpy_, &out, check, reinterpret_cast<XPointer>(&arg))) return true;
      if (Stopping() || conn_->lost()) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      ::poll(fds, wake_fd_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
      // Only a stop ends the wait early; whoever queued work drains the wake pipe later.
      if (wake_fd_ >= 0 && (fds[1].revents & POLLIN)) DrainWake();
      if (XEventsQueued(dpy_, QueuedAfterReading) == 0 && (fds[0].revents & (POLLERR | POLLHUP))) {
        return false;
      }
    }
  }

  // Converts target of the selection at time into our window's property and reads it, at most
  // max_bytes; larger data gives kTooLarge without keeping it. An incremental transfer is given up
  // as soon as it passes max_bytes (or announces more), having read at most one chunk past it.
  ReadOutcome Convert(::Atom target, ::Time time, size_t max_bytes, int timeout_ms,
                      std::vector<uint8_t>& out, ::Atom& out_type);
  // The names of the targets the owner offers at time, into names (empty unless kOk): kRefused
  // when it answers without a list of atoms.
  ReadOutcome Targets(::Time time, int timeout_ms, std::vector<std::string>& names);
  // The selection's owner when the last conversion was answered (None when it was not): the
  // window whose data that conversion holds, unless the owner changed and changed back.
  ::Window answered_owner() const { return answered_owner_; }

 private:
  bool Stopping() const { return stopping_ != nullptr && stopping_->load(); }
  void DrainWake();
  bool GetProperty(size_t max_bytes, ::Atom& type, int& format, std::vector<uint8_t>& bytes,
                   bool& too_large);
  // Gives up an incremental transfer past the limit: kTooLarge.
  ReadOutcome Abandon(std::vector<uint8_t>& out);

  x11::Connection* conn_;
  Display* dpy_;
  ::Window win_;
  int wake_fd_;
  const std::atomic<bool>* stopping_;
  ::Atom clipboard_, targets_, incr_, read_prop_;
  unsigned abandoned_ = 0;  // incremental transfers given up, each leaving its property behind
  ::Window answered_owner_ = None;
};

// The process behind owner, as far as the server and /proc tell; none when no PID is known.
std::optional<SourceApp> SourceOf(x11::Connection& conn, ::Window owner);

// Checks that dpy offers XFixes, which selection watching needs, and gives its event base.
base::Result<void> RequireXFixes(Display* dpy, int* event_base);

}  // namespace zuvi::platform::clipboard
