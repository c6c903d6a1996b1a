// The sequential paste: capture the target, apply the item through the service, wait until the
// target is ready, check that the clipboard still holds the write, send the keystroke.
#include "app/desktop/internal/quickpanel/errors.h"
#include "app/desktop/internal/stackhelper/stackhelper.h"

namespace zuvi::stackhelper {

base::Status Coordinator::PasteCurrent(const base::Context& ctx) {
  return PasteCurrentWith(ctx, false);
}

base::Status Coordinator::PasteCurrentWith(const base::Context& ctx, bool intercepted) {
  Entry item;
  {
    std::lock_guard lock(mu_);
    if (!active_ || items_.empty() || pasting_ || stopped_) return {};
    item = BeginPasteLocked();
  }
  return FinishPaste(ctx, item, intercepted);
}

Entry Coordinator::BeginPasteLocked() {
  Entry item = items_[index_];
  pasting_ = true;
  last_error_.clear();
  // The service reports our own write as a new copy; these marks keep it out of the queue.
  const int64_t expiry = Now() + options_.self_write_ttl_ms;
  self_applied_ids_[item.HistoryID] = expiry;
  if (!item.Fingerprint.empty()) self_applied_fingerprints_[item.Fingerprint] = expiry;
  return item;
}

base::Status Coordinator::FinishPaste(const base::Context& ctx, const Entry& item,
                                      bool intercepted) {
  base::Status result = DispatchPaste(ctx, item, intercepted);
  bool queue = false;
  {
    std::lock_guard lock(mu_);
    pasting_ = false;
    paste_idle_.notify_all();
    if (!result) {
      last_error_ = result.error().message();
      last_event_ = std::string(kEventPasteFailed);
    } else if (active_) {
      last_paste_at_ = Now();
      std::optional<size_t> at;
      if (index_ < items_.size() && items_[index_].HistoryID == item.HistoryID) {
        at = index_;
      } else {
        for (size_t i = 0; i < items_.size(); ++i) {
          if (items_[i].HistoryID == item.HistoryID) {
            at = i;
            break;
          }
        }
      }
      bool completed = false;
      if (at) completed = RemoveAtLocked(*at, kEventPasted).completed;
      queue = completed || items_.size() <= 1 || !active_;
    } else {
      queue = true;
    }
  }
  if (queue) QueueShortcuts();
  Notify();
  return result;
}

base::Status Coordinator::OnMainThread(const base::Context& ctx, std::function<base::Status()> fn) {
  // One place: a result that comes after the waiter gave up is dropped without blocking.
  auto slot = std::make_shared<base::Chan<base::Status>>(1);
  options_.main_thread([slot, fn = std::move(fn)] {
    base::Status st = fn();
    (void)slot->TrySend(st);
  });
  base::Result<base::Status> got = slot->Receive(ctx);
  if (!got) return base::Err(std::move(got).error());
  return *got;
}

base::Result<quickpanel::Target> Coordinator::CaptureTarget(const base::Context& ctx,
                                                            quickpanel::Platform& platform) {
  auto target = std::make_shared<quickpanel::Target>();
  ZUVI_RETURN_IF_ERROR(OnMainThread(ctx, [&platform, target]() -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(*target, platform.Capture());
    return {};
  }));
  return *target;
}

base::Status Coordinator::WaitReady(const base::Context& ctx,
                                    std::function<base::Result<bool>()> ready) {
  const int64_t deadline = Now() + kReadyWaitMs;
  for (;;) {
    // The platform's display connection belongs to the main thread, like the keystroke.
    auto answer = std::make_shared<bool>(false);
    ZUVI_RETURN_IF_ERROR(OnMainThread(ctx, [ready, answer]() -> base::Status {
      ZUVI_ASSIGN_OR_RETURN(*answer, ready());
      return {};
    }));
    if (*answer) return {};
    if (Now() >= deadline) return base::Err(quickpanel::kErrTargetFocusChanged);
    ZUVI_RETURN_IF_ERROR(options_.pause(ctx, kReadyPollMs));
  }
}

base::Status Coordinator::DispatchPaste(const base::Context& ctx, const Entry& item,
                                        bool intercepted) {
  std::shared_ptr<ClipboardApplier> clipboard;
  std::shared_ptr<quickpanel::Platform> platform;
  {
    std::lock_guard lock(mu_);
    clipboard = clipboard_;
    platform = platform_;
  }
  if (!clipboard) return base::Err(kErrClipboardUnavailable);
  if (!platform) return base::Err(kErrPlatformUnavailable);
  ZUVI_ASSIGN_OR_RETURN(quickpanel::Target target, CaptureTarget(ctx, *platform));
  ZUVI_RETURN_IF_ERROR(OnMainThread(ctx, [platform, target] { return platform->Check(target); }));
  if (auto* preparer = dynamic_cast<quickpanel::PastePreparer*>(platform.get())) {
    ZUVI_RETURN_IF_ERROR(preparer->PreparePaste(ctx));
  }
  std::string mark;
  {
    auto [limited, cancel] = base::WithTimeout(ctx, kApplyTimeoutMs);
    const api::Client* client = options_.client ? &*options_.client : nullptr;
    ZUVI_ASSIGN_OR_RETURN(mark, clipboard->Apply(limited, client, item.HistoryID, false));
  }
  auto* direct = dynamic_cast<quickpanel::DirectPaster*>(platform.get());
  if (intercepted && direct != nullptr) {
    // The user's Ctrl may still be held (the platform then sends only V), but not the V the
    // intercept took: a keystroke sent while it is down would never reach the target.
    ZUVI_RETURN_IF_ERROR(
        WaitReady(ctx, [platform, direct, target] { return direct->DirectReady(target); }));
    if (!clipboard->Matches(mark)) return base::Err(quickpanel::kErrClipboardChanged);
    return OnMainThread(ctx, [platform, direct, target] { return direct->PasteDirect(target); });
  }
  ZUVI_RETURN_IF_ERROR(WaitReady(ctx, [platform, target] { return platform->Ready(target); }));
  if (!clipboard->Matches(mark)) return base::Err(quickpanel::kErrClipboardChanged);
  return OnMainThread(ctx, [platform, target] { return platform->Paste(target); });
}

// The press is swallowed by the interception, so it must paste: one that comes while a paste is in
// flight, or sooner than the throttle after the last one, is kept and pasted once it may be.
void Coordinator::OnInterceptedPaste() {
  {
    std::lock_guard lock(mu_);
    if (!active_ || items_.empty() || stopped_) return;
    // A press beyond the queued items would find nothing to paste.
    if (intercepted_presses_ < items_.size()) ++intercepted_presses_;
    if (intercepted_draining_) return;
    intercepted_draining_ = true;
  }
  Spawn(
      [self = shared_from_this()] { self->PasteInterceptedPresses(base::Context::Background()); });
}

void Coordinator::PasteInterceptedPresses(const base::Context& ctx) {
  for (;;) {
    Entry item;
    int64_t wait = 0;
    {
      std::unique_lock lock(mu_);
      // A paste of the session key or of the overlay ends before the next press is taken on.
      paste_idle_.wait(lock, [this] { return !pasting_; });
      if (!active_ || items_.empty() || stopped_ || intercepted_presses_ == 0) {
        intercepted_presses_ = 0;
        intercepted_draining_ = false;
        return;
      }
      if (last_paste_at_) wait = *last_paste_at_ + options_.paste_throttle_ms - Now();
      if (wait <= 0) {
        --intercepted_presses_;
        item = BeginPasteLocked();
      }
    }
    if (wait > 0) {
      (void)options_.pause(ctx, wait);
      continue;
    }
    if (!FinishPaste(ctx, item, true)) {
      // The failure shows on the overlay; the presses that followed were meant for the items
      // after this one, so they go with it.
      std::lock_guard lock(mu_);
      intercepted_presses_ = 0;
    }
  }
}

}  // namespace zuvi::stackhelper
