#include "platform/x11/keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zuvi::platform::x11 {
namespace {

constexpr auto kInjectedLifetime = std::chrono::seconds(1);

struct Injected {
  KeyCode code;
  bool press;
  std::chrono::steady_clock::time_point at;
  std::vector<uint64_t> pending;  // claimers that have not taken this event yet
};

std::mutex injected_mu;
std::deque<Injected>& InjectedLog() {
  static std::deque<Injected> log;
  return log;
}
// The registered claimers (key grabbers), under injected_mu.
std::vector<uint64_t>& Claimers() {
  static std::vector<uint64_t> claimers;
  return claimers;
}
// Their catch-up functions, under catch_up_mu, which is held while they run (and never taken
// under injected_mu).
std::mutex catch_up_mu;
std::map<uint64_t, std::function<void()>>& CatchUps() {
  static std::map<uint64_t, std::function<void()>> catch_ups;
  return catch_ups;
}

void DropExpired(std::deque<Injected>& log, std::chrono::steady_clock::time_point now) {
  while (!log.empty() && now - log.front().at > kInjectedLifetime) log.pop_front();
}

void RecordInjected(KeyCode code, bool press) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(injected_mu);
  auto& log = InjectedLog();
  DropExpired(log, now);
  std::vector<uint64_t> pending = Claimers();
  pending.push_back(0);
  log.push_back({code, press, now, std::move(pending)});
}

void ForgetInjected(KeyCode code, bool press) {
  std::lock_guard lock(injected_mu);
  auto& log = InjectedLog();
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->code == code && it->press == press) {
      log.erase(std::next(it).base());
      return;
    }
  }
}

}  // namespace

KeyCode KeycodeFor(Connection& c, std::string_view keysym_name) {
  std::string name(keysym_name);
  KeySym sym = XStringToKeysym(name.c_str());
  if (sym == NoSymbol) return 0;
  return XKeysymToKeycode(c.native(), sym);
}

KeyboardState KeyboardState::Read(Connection& c) {
  KeyboardState s;
  char keys[32] = {};
  if (XQueryKeymap(c.native(), keys) == 0) return s;
  for (int i = 0; i < 256; ++i) {
    if ((static_cast<unsigned char>(keys[i / 8]) >> (i % 8)) & 1) s.down_.set(i);
  }
  return s;
}

bool KeyboardState::Held(Connection& c, std::string_view keysym_name) const {
  std::string name(keysym_name);
  KeySym sym = XStringToKeysym(name.c_str());
  if (sym == NoSymbol) return false;
  int min = 0, max = 0;
  XDisplayKeycodes(c.native(), &min, &max);
  for (int code = min; code <= max; ++code) {
    if (!down_[code]) continue;
    for (int level = 0; level < 4; ++level) {
      if (XkbKeycodeToKeysym(c.native(), static_cast<::KeyCode>(code), 0, level) == sym) {
        return true;
      }
    }
  }
  return false;
}

bool KeyboardState::AnyOtherDown(std::span<const KeyCode> except) const {
  for (KeyCode code = 8; code < 256; ++code) {
    if (!down_[code]) continue;
    if (std::find(except.begin(), except.end(), code) == except.end()) return true;
  }
  return false;
}

bool HasXTest(Connection& c) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(c.native(), &event_base, &error_base, &major, &minor) != 0;
}

size_t InjectKeys(Connection& c, std::span<const KeyEvent> events) {
  if (c.lost() || !HasXTest(c)) return 0;
  {
    std::lock_guard lock(catch_up_mu);
    for (const auto& [id, catch_up] : CatchUps()) catch_up();
  }
  size_t sent = 0;
  for (const KeyEvent& e : events) {
    if (e.code == 0) break;
    RecordInjected(e.code, e.press);
    if (XTestFakeKeyEvent(c.native(), e.code, e.press ? True : False, CurrentTime) == 0) {
      ForgetInjected(e.code, e.press);
      break;
    }
    ++sent;
  }
  XSync(c.native(), False);
  if (c.lost()) return 0;
  return sent;
}

bool ClaimInjected(KeyCode code, bool press, uint64_t claimer) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(injected_mu);
  auto& log = InjectedLog();
  DropExpired(log, now);
  // The oldest event of the key that still waits for this claimer.
  for (auto it = log.begin(); it != log.end(); ++it) {
    if (it->code != code || it->press != press) continue;
    auto p = std::find(it->pending.begin(), it->pending.end(), claimer);
    if (p == it->pending.end()) continue;
    it->pending.erase(p);
    return true;
  }
  return false;
}

uint64_t RegisterInjectionClaimer(std::function<void()> catch_up) {
  static uint64_t next = 1;
  uint64_t id = 0;
  {
    std::lock_guard lock(injected_mu);
    id = next++;
    Claimers().push_back(id);
  }
  if (catch_up) {
    std::lock_guard lock(catch_up_mu);
    CatchUps().emplace(id, std::move(catch_up));
  }
  return id;
}

void UnregisterInjectionClaimer(uint64_t claimer) {
  {
    std::lock_guard lock(catch_up_mu);
    CatchUps().erase(claimer);
  }
  std::lock_guard lock(injected_mu);
  std::erase(Claimers(), claimer);
  for (Injected& e : InjectedLog()) std::erase(e.pending, claimer);
}

}  // namespace zuvi::platform::x11
