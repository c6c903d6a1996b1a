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

std::vector<std::string> Coordinator::RegisteredKeys() { return registered_keys_; }

void Coordinator::UnregisterKeys(const std::vector<std::string>& keys) {
  if (!options_.registrar) return;
  for (const std::string& k : keys) options_.registrar->Unregister(k);
}

void Coordinator::UnregisterAllShortcuts() {
  UnregisterKeys(registered_keys_);
  registered_keys_.clear();
}

void Coordinator::SetShortcutsActive(bool on) {
  Snapshot s;
  {
    std::lock_guard lock(mu_);
    if (shortcuts_active_ == on) return;
    shortcuts_active_ = on;
    s = SnapshotLocked();
  }
  Notify(s);
}

void Coordinator::SetPasteInterceptActive(bool on) {
  Snapshot s;
  {
    std::lock_guard lock(mu_);
    if (paste_intercept_active_ == on) return;
    paste_intercept_active_ = on;
    s = SnapshotLocked();
  }
  Notify(s);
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
  struct Binding {
    std::string key;
    std::function<void()> fn;
  };
  std::vector<Binding> bindings;
  std::weak_ptr<Coordinator> weak = weak_from_this();
  auto add = [&](const std::vector<std::string>& list, std::function<void(Coordinator&)> fn) {
    for (const std::string& k : list) {
      if (k.empty() || std::any_of(bindings.begin(), bindings.end(),
                                   [&](const Binding& b) { return b.key == k; })) {
        continue;
      }
      bindings.push_back({k, [weak, fn] {
                            if (auto self = weak.lock()) fn(*self);
                          }});
    }
  };
  if (many) {
    add(keys.Prev, [](Coordinator& c) { c.Step(-1); });
    add(keys.Next, [](Coordinator& c) { c.Step(+1); });
  }
  add(keys.Paste, [](Coordinator& c) {
    c.Spawn(
        [self = c.shared_from_this()] { (void)self->PasteCurrent(base::Context::Background()); });
  });
  add(keys.Exit, [](Coordinator& c) { c.Exit(); });

  std::vector<std::string> wanted;
  for (const Binding& b : bindings) wanted.push_back(b.key);
  if (wanted == registered_keys_) {
    SetShortcutsActive(!wanted.empty());
    return;
  }
  UnregisterAllShortcuts();
  std::vector<std::string> done;
  for (Binding& b : bindings) {
    if (!options_.registrar->Register(b.key, std::move(b.fn))) {
      // One refused key undoes the pass: a partial set would leave keys the overlay cannot show.
      UnregisterKeys(done);
      SetShortcutsActive(false);
      return;
    }
    done.push_back(b.key);
  }
  bool still_live = false;
  {
    std::lock_guard lock(mu_);
    still_live = active_ && !stopped_;
  }
  if (still_live) {
    registered_keys_ = std::move(done);
    SetShortcutsActive(!registered_keys_.empty());
  } else {
    UnregisterKeys(done);
    SetShortcutsActive(false);
  }
}

}  // namespace zuvi::stackhelper
