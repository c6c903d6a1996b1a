#include "app/desktop/internal/quickpanel/x11_hooks.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace zuvi::quickpanel {
namespace x11 = platform::x11;

namespace {

std::atomic<uint64_t> super_v_presses{0};

// The current Super+V registration, for RefreshSuperV.
std::mutex current_mu;
const void* current_super_v = nullptr;

StopFunc Once(std::function<void()> fn) {
  auto flag = std::make_shared<std::once_flag>();
  return [flag, fn = std::move(fn)] { std::call_once(*flag, fn); };
}

}  // namespace

uint64_t SuperVPresses() { return super_v_presses.load(); }

base::Result<StopFunc> RegisterSuperV(x11::KeyGrabber& grabber, std::function<void()> press,
                                      std::function<void()> ui_press,
                                      std::function<void(std::function<void()>)> dispatch) {
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto id = grabber.Grab({"v", x11::kModSuper, "super+v"},
                         [stopped, press = std::move(press), ui_press = std::move(ui_press),
                          dispatch = std::move(dispatch)] {
                           if (stopped->load()) return;
                           super_v_presses.fetch_add(1);
                           if (press) press();
                           if (!ui_press || !dispatch) return;
                           dispatch([stopped, ui_press] {
                             if (!stopped->load()) ui_press();
                           });
                         });
  if (!id) return base::Err(std::move(id).error());
  const void* token = stopped.get();
  {
    std::lock_guard lock(current_mu);
    current_super_v = token;
  }
  return Once([&grabber, stopped, token, grab = *id] {
    stopped->store(true);
    grabber.Ungrab(grab);
    std::lock_guard lock(current_mu);
    if (current_super_v == token) current_super_v = nullptr;
  });
}

base::Status RefreshSuperV() {
  std::lock_guard lock(current_mu);
  if (current_super_v == nullptr) return base::Err("no super+v grab is registered");
  return {};
}

base::Result<StopFunc> RegisterPasteIntercept(x11::KeyGrabber& grabber,
                                              std::function<void()> paste) {
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto id = grabber.Grab({"v", x11::kModControl, "ctrl+v"}, [stopped, paste = std::move(paste)] {
    if (!stopped->load() && paste) paste();
  });
  if (!id) return base::Err(std::move(id).error());
  return Once([&grabber, stopped, grab = *id] {
    stopped->store(true);
    grabber.Ungrab(grab);
  });
}

DoubleTapDetector::DoubleTapDetector(ModifierSnapshot first)
    : held_(first.down), tainted_(first.down) {}

bool DoubleTapDetector::Tick(int64_t now_ms, ModifierSnapshot s) {
  if (s.other) last_tap_.reset();
  if (s.down) {
    // A new clean press starts untainted; a press that sees another key stays tainted.
    tainted_ = s.other || (held_ && tainted_);
    held_ = true;
    return false;
  }
  if (!held_) return false;
  held_ = false;
  if (s.other || tainted_) return false;
  if (!last_tap_ || now_ms - *last_tap_ > kDoubleTapWindowMs) {
    last_tap_ = now_ms;
    return false;
  }
  last_tap_.reset();
  return true;
}

bool WatchModifier(const base::Context& ctx, ModifierReader& reader, std::string_view modifier,
                   std::function<void()> on_double_tap, TickSource ticks) {
  if (modifier.empty()) return false;
  std::function<ModifierSnapshot()> read = reader.ModifierSnapshots(modifier);
  if (!read) return false;
  bool meta = modifier == "meta";
  if (!ticks) {
    ticks = [](const base::Context& c) -> std::optional<int64_t> {
      if (!c.SleepFor(kDoubleTapPollMs)) return std::nullopt;
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
  std::thread([ctx, read = std::move(read), meta, on_double_tap = std::move(on_double_tap),
               ticks = std::move(ticks)] {
    uint64_t presses = SuperVPresses();
    auto snapshot = [&] {
      ModifierSnapshot s = read();
      if (meta) {
        uint64_t now = SuperVPresses();
        if (now != presses) s.other = true;
        presses = now;
      }
      return s;
    };
    DoubleTapDetector detector(snapshot());
    for (;;) {
      std::optional<int64_t> t = ticks(ctx);
      if (!t || ctx.Done()) return;
      if (detector.Tick(*t, snapshot()) && !ctx.Done() && on_double_tap) on_double_tap();
    }
  }).detach();
  return true;
}

}  // namespace zuvi::quickpanel
