#include "app/desktop/internal/helper/shortcuts.h"

#include <iostream>

#include "internal/desktopkeys/desktopkeys.h"

namespace zuvi::helper {

HelperShortcuts::HelperShortcuts(TrayRuntime& rt, config::Manager* settings,
                                 std::unique_ptr<globalshortcuts::KeyRegistrar> registrar,
                                 base::Clock& clock)
    : settings_(settings),
      registrar_(std::move(registrar)),
      registry_(*registrar_, clock),
      keeper_(registry_, Hooks(*registrar_)) {
  // A press runs on the loop thread; what it asks for runs on a thread of its own.
  auto async = [&rt](std::function<base::Status(const base::Context&)> fn) {
    return [&rt, fn = std::move(fn)] { rt.NativeAsync(fn); };
  };
  handlers_.emplace(desktopkeys::kToggleQuickPanel, async([&rt](const base::Context& c) {
                      return rt.OpenPanelActionTrigger(c, "toggle", "hotkey");
                    }));
  handlers_.emplace("global.showMainWindow",
                    async([&rt](const base::Context& c) { return rt.OpenGUIAction(c, ""); }));
  handlers_.emplace("global.showFavoritePanel",
                    async([&rt](const base::Context& c) { return rt.OpenPanelFiltered(c, true); }));
  // Like the others, the toggle leaves the loop thread at once.
  handlers_.emplace("global.toggleFloatingStack", [&rt] {
    if (!rt.toggle_stack) {
      std::cerr << "shortcut: " << kErrStackShortcut.text() << "\n";
      return;
    }
    rt.RunBackground(rt.toggle_stack);
  });
  double_tap_ = async([&rt](const base::Context& c) {
    return rt.OpenPanelActionTrigger(c, "toggle", "double_tap");
  });
}

globalshortcuts::ShortcutHooks HelperShortcuts::Hooks(globalshortcuts::KeyRegistrar& registrar) {
  globalshortcuts::ShortcutHooks hooks;
  hooks.watch_modifier = [&registrar](
                             std::string_view modifier,
                             std::function<void()> on_tap) -> std::optional<std::function<void()>> {
    base::Result<std::function<void()>> stop =
        registrar.WatchDoubleTap(modifier, std::move(on_tap));
    if (!stop) {
      std::cerr << "shortcut: double tap of " << modifier << ": " << stop.error().message() << "\n";
      return std::nullopt;
    }
    return std::move(*stop);
  };
  return hooks;
}

std::shared_ptr<HelperShortcuts> HelperShortcuts::Install(
    TrayRuntime& rt, MainLoop& loop, config::Manager* settings,
    std::unique_ptr<globalshortcuts::KeyRegistrar> registrar, base::Clock& clock) {
  std::shared_ptr<HelperShortcuts> keys(
      new HelperShortcuts(rt, settings, std::move(registrar), clock));
  rt.shortcut = [keys, &loop, &rt](bool retry) {
    // Read here, on the caller's thread: the loop thread never waits for the runtime's locks.
    const bool paused = rt.Paused();
    const bool ready = rt.IsReadyFast();
    std::optional<ShortcutStatus> s = loop.Invoke<ShortcutStatus>(
        rt.context(), [keys, retry, paused, ready] { return keys->Compute(retry, paused, ready); });
    return s.value_or(ShortcutStatus{});
  };
  return keys;
}

ShortcutStatus HelperShortcuts::Compute(bool retry, bool paused, bool ready) {
  const config::Desktop desktop =
      settings_ != nullptr ? settings_->Current().desktop : config::Desktop{};
  globalshortcuts::ShortcutStatus s = keeper_.Compute(
      {.retry = retry, .paused = paused, .ready = ready}, handlers_, desktop, double_tap_);
  return ShortcutStatus{s.requested, s.effective, s.error};
}

void HelperShortcuts::Disable() {
  keeper_.StopWatching();
  (void)registry_.Apply(true, handlers_, config::Desktop{});
}

}  // namespace zuvi::helper
