#include "platform/x11/grabs.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/raw_keys.h"

namespace zuvi::platform::x11 {

namespace {

constexpr size_t kRecentRawKeys = 64;

}  // namespace

struct KeyGrabber::Impl {
  // Whose claims on the injection record these are: every grabber of the process sees each XTest
  // event and pairs it for itself. Registered once the connection is open; 0 until then.
  uint64_t claimer = 0;
  ~Impl() {
    if (claimer != 0) UnregisterInjectionClaimer(claimer);
  }

  struct Entry {
    ::KeyCode code = 0;
    unsigned modifiers = 0;
    std::function<void()> on_press;
    bool down = false;  // a taken press whose release has not come yet
  };

  std::unique_ptr<Connection> conn;
  // The source of each keystroke, where the server offers XInput2; none: the injection record
  // alone decides which presses are this process's own.
  std::unique_ptr<RawKeySelector> raw;
  struct RawPress {
    KeyCode code = 0;
    bool ours = false;  // injected by this process
  };
  std::deque<RawPress> recent;  // raw presses not yet matched with their core event
  // Presses that a catch-up took in, for the grabber's thread to call (under mu).
  std::vector<std::function<void()>> caught_up;
  int wake[2] = {-1, -1};
  std::mutex mu;  // guards the connection's use, entries, next_id, closed
  std::map<GrabId, Entry> entries;
  GrabId next_id = 1;
  bool closed = false;
  unsigned num_lock = 0;
  std::thread thread;
  std::once_flag close_once;

  std::vector<unsigned> Variants() const {
    std::vector<unsigned> v{0, LockMask};
    if (num_lock != 0) {
      v.push_back(num_lock);
      v.push_back(num_lock | LockMask);
    }
    return v;
  }

  void Wake() {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wake[1], &b, 1);
  }

  void UngrabLocked(const Entry& e) {
    for (unsigned v : Variants()) XUngrabKey(conn->native(), e.code, e.modifiers | v, conn->root());
  }

  // Whether a grabbed press is one this process injected. The server sends a keystroke's raw
  // event before its core event, so the latest raw press of the key names its source; presses of
  // that key that no grab took stay behind it.
  bool OwnInjected(KeyCode code) {
    if (!raw) return ClaimInjected(code, true, claimer);
    auto it = std::find_if(recent.rbegin(), recent.rend(),
                           [&](const RawPress& k) { return k.code == code; });
    if (it == recent.rend()) return ClaimInjected(code, true, claimer);
    const bool ours = it->ours;
    recent.erase(recent.begin(), it.base());
    return ours;
  }

  // Pairs this process's injections, in order, with the XTest keystrokes the server reports: a
  // keyboard's press is the user's even while an injection of the same key is on record, and
  // another program's XTest input is not ours either.
  void Note(const RawKey& key) {
    const bool ours = key.injected && ClaimInjected(key.code, key.press, claimer);
    if (!key.press) return;
    recent.push_back({key.code, ours});
    if (recent.size() > kRecentRawKeys) recent.pop_front();
  }

  // Handles one event under mu; returns the callback to run outside it.
  std::function<void()> Handle(XEvent& ev) {
    Display* dpy = conn->native();
    if (raw) {
      if (std::optional<RawKey> key = raw->Read(ev)) {
        Note(*key);
        return {};
      }
    }
    if (ev.type != KeyPress && ev.type != KeyRelease) return {};
    unsigned state = ev.xkey.state & ~(LockMask | num_lock) & 0xff;
    Entry* match = nullptr;
    for (auto& [id, e] : entries) {
      if (e.code == ev.xkey.keycode && e.modifiers == state) match = &e;
    }
    if (ev.type == KeyRelease) {
      for (auto& [id, e] : entries) {
        if (e.code == ev.xkey.keycode) e.down = false;
      }
      return {};
    }
    if (OwnInjected(ev.xkey.keycode)) {
      XAllowEvents(dpy, ReplayKeyboard, ev.xkey.time);
      XFlush(dpy);
      return {};
    }
    XAllowEvents(dpy, AsyncKeyboard, ev.xkey.time);
    XFlush(dpy);
    if (match == nullptr || match->down) return {};
    match->down = true;
    return match->on_press;
  }

  // Before this process injects keys: takes in every event the server sent before now, so that
  // the XTest keystrokes made earlier claim their records before the injection records its own.
  void CatchUp() {
    {
      std::lock_guard lock(mu);
      if (closed || conn->lost()) return;
      Display* dpy = conn->native();
      XSync(dpy, False);
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (auto f = Handle(ev)) caught_up.push_back(std::move(f));
      }
      if (caught_up.empty()) return;
    }
    Wake();
  }

  void Run() {
    Display* dpy = conn->native();
    int xfd = ConnectionNumber(dpy);
    for (;;) {
      std::vector<std::function<void()>> calls;
      {
        std::lock_guard lock(mu);
        if (closed || conn->lost()) return;
        calls = std::exchange(caught_up, {});
        while (XPending(dpy) > 0) {
          XEvent ev;
          XNextEvent(dpy, &ev);
          if (auto f = Handle(ev)) calls.push_back(std::move(f));
        }
      }
      for (auto& f : calls) f();
      if (!calls.empty()) continue;
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char buf[64];
        while (::read(wake[0], buf, sizeof buf) > 0) {
        }
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        std::lock_guard lock(mu);
        XNoOp(dpy);
        XFlush(dpy);  // lets Xlib notice the broken connection
        if (conn->lost()) return;
      }
    }
  }
};

KeyGrabber::KeyGrabber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::Result<std::unique_ptr<KeyGrabber>> KeyGrabber::Open(std::string_view display_name) {
  ZUVI_ASSIGN_OR_RETURN(auto conn, Connection::Open(display_name));
  auto impl = std::make_unique<Impl>();
  if (::pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) return base::Err("cannot create a pipe");
  Display* dpy = conn->native();
  Bool supported = False;
  XkbSetDetectableAutoRepeat(dpy, True, &supported);
  // The modifier bit that NumLock sets varies with the keyboard map.
  if (XModifierKeymap* map = XGetModifierMapping(dpy)) {
    ::KeyCode num = XKeysymToKeycode(dpy, XK_Num_Lock);
    for (int mod = 0; mod < 8 && num != 0; ++mod) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[mod * map->max_keypermod + k] == num) impl->num_lock = 1u << mod;
      }
    }
    XFreeModifiermap(map);
  }
  if (auto raw = RawKeySelector::Select(*conn)) impl->raw = std::move(*raw);
  impl->conn = std::move(conn);
  Impl* self = impl.get();
  impl->claimer = RegisterInjectionClaimer([self] { self->CatchUp(); });
  impl->thread = std::thread([self] { self->Run(); });
  return std::unique_ptr<KeyGrabber>(new KeyGrabber(std::move(impl)));
}

KeyGrabber::~KeyGrabber() {
  Close();
  if (impl_->wake[0] >= 0) ::close(impl_->wake[0]);
  if (impl_->wake[1] >= 0) ::close(impl_->wake[1]);
}

base::Result<GrabId> KeyGrabber::Grab(const KeyChord& chord, std::function<void()> on_press) {
  std::string label = chord.label.empty() ? chord.keysym : chord.label;
  GrabId id = 0;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return base::Err(kErrGrabberClosed);
    Display* dpy = impl_->conn->native();
    ::KeyCode code = static_cast<::KeyCode>(KeycodeFor(*impl_->conn, chord.keysym));
    if (code == 0) return base::Err("no key on this keyboard for \"" + label + "\"");
    Impl::Entry e{code, chord.modifiers & 0xff, std::move(on_press), false};
    for (const auto& [other_id, other] : impl_->entries) {
      if (other.code == e.code && other.modifiers == e.modifiers) {
        return base::Err(kErrKeyTaken, std::string(kErrKeyTaken.text()) + ": " + label);
      }
    }
    ErrorTrap trap(dpy);
    for (unsigned v : impl_->Variants()) {
      XGrabKey(dpy, code, e.modifiers | v, impl_->conn->root(), False, GrabModeAsync, GrabModeSync);
    }
    int error = trap.Sync();
    if (error != 0) {
      impl_->UngrabLocked(e);
      XSync(dpy, False);
      impl_->Wake();
      if (error == BadAccess) {
        return base::Err(kErrKeyTaken, std::string(kErrKeyTaken.text()) + ": " + label);
      }
      return base::Err("cannot grab \"" + label + "\": X error " + std::to_string(error));
    }
    id = impl_->next_id++;
    impl_->entries.emplace(id, std::move(e));
  }
  impl_->Wake();
  return id;
}

void KeyGrabber::Ungrab(GrabId id) {
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->entries.find(id);
    if (it == impl_->entries.end() || impl_->closed) return;
    if (!impl_->conn->CheckLost()) {
      impl_->UngrabLocked(it->second);
      XSync(impl_->conn->native(), False);
    }
    impl_->entries.erase(it);
  }
  impl_->Wake();
}

void KeyGrabber::Close() {
  std::call_once(impl_->close_once, [this] {
    {
      std::lock_guard lock(impl_->mu);
      // A connection whose server went away takes no more requests: Xlib would wait on it for
      // ever, and the grabs went with the server.
      if (!impl_->conn->CheckLost()) {
        for (const auto& [id, e] : impl_->entries) impl_->UngrabLocked(e);
        XSync(impl_->conn->native(), False);
      }
      impl_->entries.clear();
      impl_->closed = true;
    }
    impl_->Wake();
    if (impl_->thread.joinable()) impl_->thread.join();
  });
}

}  // namespace zuvi::platform::x11
