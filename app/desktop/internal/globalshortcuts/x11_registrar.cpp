#include "app/desktop/internal/globalshortcuts/x11_registrar.h"

#include <array>
#include <atomic>
#include <cctype>
#include <optional>
#include <utility>

#include "app/desktop/internal/globalshortcuts/double_tap.h"
#include "app/desktop/internal/quickpanel/x11_hooks.h"
#include "app/desktop/internal/quickpanel/x11_platform.h"
#include "internal/startuptrace/startuptrace.h"
#include "platform/x11/raw_keys.h"

namespace zuvi::globalshortcuts {
namespace x11 = platform::x11;

namespace {

struct KeyName {
  std::string_view name;
  std::string_view keysym;
};
constexpr std::array<KeyName, 26> kKeysyms = {{
    {"enter", "Return"},
    {"escape", "Escape"},
    {"backspace", "BackSpace"},
    {"tab", "Tab"},
    {"space", "space"},
    {"delete", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Prior"},
    {"pagedown", "Next"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"minus", "minus"},
    {"equal", "equal"},
    {"comma", "comma"},
    {"period", "period"},
    {"slash", "slash"},
    {"semicolon", "semicolon"},
    {"quote", "apostrophe"},
    {"bracketleft", "bracketleft"},
    {"bracketright", "bracketright"},
    {"backslash", "backslash"},
    {"backquote", "grave"},
}};

std::optional<std::string> KeysymOf(std::string_view key) {
  for (const KeyName& k : kKeysyms) {
    if (k.name == key) return std::string(k.keysym);
  }
  if (key.size() == 1 && (std::islower(static_cast<unsigned char>(key[0])) ||
                          std::isdigit(static_cast<unsigned char>(key[0])))) {
    return std::string(key);
  }
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 12) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

}  // namespace

base::Result<x11::KeyChord> ChordOf(std::string_view combination) {
  if (combination.find(' ') != std::string_view::npos) {
    return base::Err("one key combination expected: \"" + std::string(combination) + "\"");
  }
  x11::KeyChord chord;
  chord.label = std::string(combination);
  std::string_view rest = combination;
  for (;;) {
    size_t plus = rest.find('+');
    if (plus == std::string_view::npos) break;
    std::string_view mod = rest.substr(0, plus);
    rest.remove_prefix(plus + 1);
    if (mod == "ctrl") {
      chord.modifiers |= x11::kModControl;
    } else if (mod == "alt") {
      chord.modifiers |= x11::kModAlt;
    } else if (mod == "shift") {
      chord.modifiers |= x11::kModShift;
    } else if (mod == "super") {
      chord.modifiers |= x11::kModSuper;
    } else {
      return base::Err("unknown modifier \"" + std::string(mod) + "\" in \"" +
                       std::string(combination) + "\"");
    }
  }
  std::optional<std::string> keysym = KeysymOf(rest);
  if (!keysym) {
    return base::Err("unknown key \"" + std::string(rest) + "\" in \"" + std::string(combination) +
                     "\"");
  }
  chord.keysym = std::move(*keysym);
  return chord;
}

X11KeyRegistrar::X11KeyRegistrar(x11::KeyGrabber& grabber,
                                 std::function<void(std::function<void()>)> dispatch,
                                 base::Context ctx, std::string display)
    : grabber_(grabber),
      dispatch_(std::move(dispatch)),
      ctx_(std::move(ctx)),
      display_(std::move(display)) {}

base::Result<std::function<void()>> X11KeyRegistrar::WatchDoubleTap(std::string_view modifier,
                                                                    std::function<void()> on_tap) {
  std::span<const std::string_view> keysyms = quickpanel::ModifierKeysyms(modifier);
  if (keysyms.empty()) {
    return base::Err(kErrNoDoubleTap,
                     "no double tap for the modifier \"" + std::string(modifier) + "\"");
  }
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<x11::RawKeyWatcher> watcher,
                        x11::RawKeyWatcher::Open(display_));
  std::vector<unsigned> codes;
  for (x11::KeyCode code : watcher->Keycodes(keysyms)) codes.push_back(code);
  if (codes.empty()) {
    return base::Err(kErrNoDoubleTap,
                     "no key on this keyboard for the modifier \"" + std::string(modifier) + "\"");
  }
  std::vector<unsigned> down;
  for (x11::KeyCode code : watcher->DownNow()) down.push_back(code);
  // The stop function and the dispatched taps share the stopped flag; the watcher's thread ends
  // before the stop function returns. Taps are timed by the server's clock, when the keys were
  // pressed, however late this thread reads them; its 32-bit milliseconds are widened here.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  struct State {
    DoubleTap tap;
    std::optional<uint32_t> last;
    int64_t now = 0;
  };
  auto state = std::make_shared<State>(State{DoubleTap(codes, down), std::nullopt, 0});
  watcher->Start([state, stopped, dispatch = dispatch_, on_tap](const x11::RawKey& k) {
    // An event stamped a little earlier than the one before counts as simultaneous.
    const uint32_t step = state->last ? k.time_ms - *state->last : 0;
    if (step < 0x8000'0000u) state->now += step;
    state->last = k.time_ms;
    if (!state->tap.Key(k.code, k.press, state->now)) return;
    if (stopped->load()) return;
    dispatch([stopped, on_tap] {
      if (!stopped->load() && on_tap) on_tap();
    });
  });
  std::shared_ptr<x11::RawKeyWatcher> owned(std::move(watcher));
  return std::function<void()>([owned, stopped] {
    stopped->store(true);
    owned->Close();
  });
}

base::Result<std::function<void()>> X11KeyRegistrar::Register(std::string_view combination,
                                                              std::function<void()> on_press) {
  if (combination == kSuperV) {
    startuptrace::EndFunc end = startuptrace::Phase(ctx_, "win_v_register");
    auto mark = [ctx = ctx_](std::string_view what) { startuptrace::Phase(ctx, what)(nullptr); };
    auto stop = quickpanel::RegisterSuperV(
        grabber_, [mark] { mark("win_v_received"); },
        [mark, on_press = std::move(on_press)] {
          mark("win_v_dispatched");
          on_press();
        },
        dispatch_);
    end(stop ? nullptr : &stop.error());
    if (!stop) return base::Err(std::move(stop).error());
    return std::function<void()>(std::move(*stop));
  }
  ZUVI_ASSIGN_OR_RETURN(x11::KeyChord chord, ChordOf(combination));
  ZUVI_ASSIGN_OR_RETURN(
      x11::GrabId id, grabber_.Grab(chord, [dispatch = dispatch_, on_press = std::move(on_press)] {
        dispatch(on_press);
      }));
  auto done = std::make_shared<bool>(false);
  return std::function<void()>([this, id, done] {
    if (*done) return;
    *done = true;
    grabber_.Ungrab(id);
  });
}

namespace {

// Owns the grabber its registrar grabs through.
class SessionRegistrar final : public KeyRegistrar {
 public:
  SessionRegistrar(std::unique_ptr<x11::KeyGrabber> grabber,
                   std::function<void(std::function<void()>)> dispatch, base::Context ctx)
      : grabber_(std::move(grabber)), keys_(*grabber_, std::move(dispatch), std::move(ctx)) {}
  base::Result<std::function<void()>> WatchDoubleTap(std::string_view modifier,
                                                     std::function<void()> on_tap) override {
    return keys_.WatchDoubleTap(modifier, std::move(on_tap));
  }
  ~SessionRegistrar() override { grabber_->Close(); }
  base::Result<std::function<void()>> Register(std::string_view combination,
                                               std::function<void()> on_press) override {
    return keys_.Register(combination, std::move(on_press));
  }

 private:
  std::unique_ptr<x11::KeyGrabber> grabber_;
  X11KeyRegistrar keys_;
};

class RefusingRegistrar final : public KeyRegistrar {
 public:
  explicit RefusingRegistrar(base::Error why) : why_(std::move(why)) {}
  base::Result<std::function<void()>> Register(std::string_view, std::function<void()>) override {
    return base::Err(why_);
  }

 private:
  base::Error why_;
};

}  // namespace

std::unique_ptr<KeyRegistrar> OpenSessionRegistrar(
    std::function<void(std::function<void()>)> dispatch, base::Context ctx) {
  base::Result<std::unique_ptr<x11::KeyGrabber>> grabber = x11::KeyGrabber::Open();
  if (!grabber) {
    return std::make_unique<RefusingRegistrar>(
        base::Wrap(std::move(grabber).error(), "global shortcuts"));
  }
  return std::make_unique<SessionRegistrar>(std::move(*grabber), std::move(dispatch),
                                            std::move(ctx));
}

}  // namespace zuvi::globalshortcuts
