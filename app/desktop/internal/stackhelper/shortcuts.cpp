// The session keys and the Ctrl+V interception, brought in line with the session on the main
// thread.
#include <algorithm>

#include "app/desktop/internal/stackhelper/stackhelper.h"

namespace zuvi::stackhelper {

void Coordinator::QueueShortcuts() {
  if (shortcut_queued_.exchange(true)) return;
  options_.main_thread([self = shared_from_this()] {
    self->shortcut_queued_.store(false);
    self->ApplyShortcuts();
  });
}

std::vector<std::string> Coordinator::RegisteredKeys() {
  std::vector<std::string> out;
  for (const SessionKey& k : registered_keys_) out.push_back(k.key);
  return out;
}

void Coordinator::UnregisterKeys(const std::vector<SessionKey>& keys) {
  if (!options_.registrar) return;
  for (const SessionKey& k : keys) options_.registrar->Unregister(k.key);
}

void Coordinator::UnregisterAllShortcuts() {
  UnregisterKeys(registered_keys_);
  registered_keys_.clear();
}

std::function<void()> Coordinator::PressHandler(SessionKeyAction action) {
  std::weak_ptr<Coordinator> weak = weak_from_this();
  return [weak, action] {
    std::shared_ptr<Coordinator> self = weak.lock();
    if (!self) return;
    switch (action) {
      case SessionKeyAction::kPrev:
        self->Step(-1);
        break;
      case SessionKeyAction::kNext:
        self->Step(+1);
        break;
      case SessionKeyAction::kPaste:
        self->Spawn([self] { (void)self->PasteCurrent(base::Context::Background()); });
        break;
      case SessionKeyAction::kExit:
        self->Exit();
        break;
    }
  };
}

void Coordinator::SetShortcutsActive(bool on) {
  {
    std::lock_guard lock(mu_);
    if (shortcuts_active_ == on) return;
    shortcuts_active_ = on;
  }
  Notify();
}

void Coordinator::SetPasteInterceptActive(bool on) {
  {
    std::lock_guard lock(mu_);
    if (paste_intercept_active_ == on) return;
    paste_intercept_active_ = on;
  }
  Notify();
}

void Coordinator::SyncPasteIntercept(bool wanted) {
  if (!wanted) {
    if (unregister_intercept_) {
      std::function<void()> remove = std::move(unregister_intercept_);
      unregister_intercept_ = nullptr;
      remove();
    }
    SetPasteInterceptActive(false);
    return;
  }
  if (unregister_intercept_ || !options_.interceptor) return;
  std::weak_ptr<Coordinator> weak = weak_from_this();
  base::Result<std::function<void()>> remove = options_.interceptor([weak] {
    if (auto self = weak.lock()) self->OnInterceptedPaste();
  });
  if (!remove) {
    SetPasteInterceptActive(false);
    return;
  }
  bool keep = false;
  {
    std::lock_guard lock(mu_);
    keep = active_ && !stopped_ && !items_.empty();
  }
  if (keep) {
    unregister_intercept_ = std::move(*remove);
    SetPasteInterceptActive(true);
  } else {
    if (*remove) (*remove)();
    SetPasteInterceptActive(false);
  }
}

void Coordinator::ApplyShortcuts() {
  bool live = false;
  bool many = false;
  bool want_intercept = false;
  {
    std::lock_guard lock(mu_);
    live = active_ && !stopped_;
    many = items_.size() >= 2;
    want_intercept = live && !items_.empty() && options_.settings().InterceptPaste.value_or(true);
  }
  SyncPasteIntercept(want_intercept);
  if (!live) {
    UnregisterAllShortcuts();
    SetShortcutsActive(false);
    return;
  }
  const SessionShortcuts keys = options_.shortcuts();
  if (keys.Empty() || !options_.registrar) {
    UnregisterAllShortcuts();
    SetShortcutsActive(false);
    return;
  }
  const std::vector<SessionKey> wanted = SessionKeysFor(keys, many);
  if (wanted == registered_keys_) {
    SetShortcutsActive(!wanted.empty());
    return;
  }
  // Only the keys that differ change: a key that stays with the same action keeps its grab, so a
  // press while the list changes (two items down to one) still reaches it.
  auto listed = [](const std::vector<SessionKey>& list, const SessionKey& k) {
    return std::find(list.begin(), list.end(), k) != list.end();
  };
  std::vector<SessionKey> held;
  for (const SessionKey& k : registered_keys_) {
    if (listed(wanted, k)) {
      held.push_back(k);
    } else {
      options_.registrar->Unregister(k.key);
    }
  }
  registered_keys_.clear();
  for (const SessionKey& k : wanted) {
    if (listed(held, k)) continue;
    if (!options_.registrar->Register(k.key, PressHandler(k.action))) {
      // One refused key undoes the pass, the kept keys included: a partial set would leave keys
      // the overlay cannot show.
      UnregisterKeys(held);
      SetShortcutsActive(false);
      return;
    }
    held.push_back(k);
  }
  bool still_live = false;
  {
    std::lock_guard lock(mu_);
    still_live = active_ && !stopped_;
  }
  if (still_live) {
    registered_keys_ = wanted;
    SetShortcutsActive(!registered_keys_.empty());
  } else {
    UnregisterKeys(held);
    SetShortcutsActive(false);
  }
}

}  // namespace zuvi::stackhelper
