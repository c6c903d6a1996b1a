#include "app/desktop/internal/globalshortcuts/globalshortcuts.h"

#include <utility>

#include "internal/desktopkeys/desktopkeys.h"
#include "internal/startuptrace/startuptrace.h"

namespace zuvi::globalshortcuts {

std::string RequestedText(const config::Desktop& desktop) {
  auto it = desktop.shortcuts.find(std::string(desktopkeys::kToggleQuickPanel));
  if (it == desktop.shortcuts.end()) return desktop.quick_panel_shortcut;
  std::string out;
  for (const std::string& b : it->second) {
    if (!out.empty()) out += " / ";
    out += b;
  }
  return out;
}

base::Result<std::function<void()>> KeyRegistrar::WatchDoubleTap(std::string_view,
                                                                 std::function<void()>) {
  return base::Err(kErrNoDoubleTap);
}

GlobalShortcuts::GlobalShortcuts(KeyRegistrar& registrar, base::Clock& clock)
    : registrar_(registrar), clock_(clock) {}

GlobalShortcuts::~GlobalShortcuts() {
  for (auto& [key, unregister] : keys_) {
    if (unregister) unregister();
  }
}

base::Status GlobalShortcuts::Apply(bool disabled, const Handlers& handlers,
                                    const config::Desktop& desktop) {
  std::vector<Command> commands;
  std::map<std::string, std::function<void()>> keys;
  if (!disabled) {
    for (const desktopkeys::Action& action : desktopkeys::Actions()) {
      if (action.scope != desktopkeys::kScopeGlobal) continue;
      std::function<void()> run;
      if (auto h = handlers.find(action.id); h != handlers.end()) run = h->second;
      for (const std::string& binding : desktopkeys::EffectiveBindings(
               action, desktop.shortcuts, desktop.quick_panel_shortcut)) {
        ZUVI_ASSIGN_OR_RETURN(std::string canonical, desktopkeys::Normalize(binding));
        std::string physical = desktopkeys::Physical(canonical);
        size_t space = physical.find(' ');
        Command c;
        c.first = physical.substr(0, space);
        if (space != std::string::npos) c.second = physical.substr(space + 1);
        c.run = run;
        keys.emplace(c.first, nullptr);
        if (!c.second.empty()) keys.emplace(c.second, nullptr);
        commands.push_back(std::move(c));
      }
    }
  }
  // Register what is new; keep what is registered already.
  std::vector<std::string> added;
  for (auto& [key, unregister] : keys) {
    if (auto old = keys_.find(key); old != keys_.end()) {
      unregister = old->second;
      continue;
    }
    auto reg = registrar_.Register(key, [this, key = key] { Press(key); });
    if (!reg) {
      for (const std::string& k : added) {
        if (keys[k]) keys[k]();
      }
      return base::Err(std::move(reg).error());
    }
    unregister = std::move(*reg);
    added.push_back(key);
  }
  for (auto& [key, unregister] : keys_) {
    if (!keys.count(key) && unregister) unregister();
  }
  keys_ = std::move(keys);
  commands_ = std::move(commands);
  leader_.clear();
  return {};
}

void GlobalShortcuts::Press(std::string_view key) {
  int64_t now = clock_.Now();
  std::string leader = std::move(leader_);
  leader_.clear();
  if (!leader.empty() && now < deadline_) {
    for (const Command& c : commands_) {
      if (c.first == leader && c.second == key) {
        if (c.run) c.run();
        return;
      }
    }
  }
  for (const Command& c : commands_) {
    if (c.first != key) continue;
    if (c.second.empty()) {
      if (c.run) c.run();
    } else {
      leader_ = std::string(key);
      deadline_ = now + kChordWaitMs;
    }
    return;
  }
}

ShortcutKeeper::ShortcutKeeper(GlobalShortcuts& shortcuts, ShortcutHooks hooks)
    : shortcuts_(shortcuts), hooks_(std::move(hooks)) {}

ShortcutKeeper::~ShortcutKeeper() { StopWatching(); }

void ShortcutKeeper::StopWatching() {
  if (stop_watch_) stop_watch_();
  stop_watch_ = nullptr;
  watched_.clear();
}

ShortcutStatus ShortcutKeeper::Compute(const StatusRequest& request, const Handlers& handlers,
                                       const config::Desktop& desktop,
                                       std::function<void()> on_double_tap) {
  ShortcutStatus status;
  status.requested = RequestedText(desktop);

  // The double-tap watcher.
  std::string wanted = request.paused ? std::string() : desktop.quick_panel_double_tap;
  if (wanted != watched_ || (request.retry && !wanted.empty())) {
    StopWatching();
    if (!wanted.empty() && hooks_.watch_modifier) {
      std::function<void()> tap = on_double_tap;
      if (!tap) {
        if (auto h = handlers.find(std::string(desktopkeys::kToggleQuickPanel));
            h != handlers.end()) {
          tap = h->second;
        }
      }
      if (auto stop = hooks_.watch_modifier(wanted, std::move(tap))) {
        stop_watch_ = std::move(*stop);
        watched_ = wanted;
      }
    }
  }
  if (watched_ != wanted) status.error = std::string(kTextDoubleTapFailed);

  bool super_v_before = shortcuts_.Registered(kSuperV);
  auto applied = shortcuts_.Apply(request.paused, handlers, desktop);
  if (!applied) {
    status.error = std::string(kTextRegistrationFailed);
  } else if (request.paused) {
    effective_.clear();
  } else {
    effective_ = status.requested;
    if (super_v_before && shortcuts_.Registered(kSuperV) &&
        (request.retry || (request.ready && !refreshed_)) && hooks_.refresh_super_v) {
      startuptrace::EndFunc end = startuptrace::Phase(
          hooks_.log, request.retry ? "win_v_refresh_retry" : "win_v_refresh_startup");
      base::Status refreshed = hooks_.refresh_super_v();
      end(refreshed ? nullptr : &refreshed.error());
      if (!refreshed) status.error = std::string(kTextSuperVRefreshFailed);
    }
    if (request.ready) refreshed_ = true;
  }
  if (!request.paused && hooks_.after_apply) hooks_.after_apply(desktop);
  status.effective = effective_;
  return status;
}

}  // namespace zuvi::globalshortcuts
