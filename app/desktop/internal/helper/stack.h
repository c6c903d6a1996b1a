// The helper's side of the floating stack: the coordinator built over the helper's facilities,
// the queue that carries its snapshots to the stack role, and the synchroniser that feeds, launches
// and closes that role.
//
//   helper::StackOverlayQueue queue([&](const Snapshot& s) { SyncStackOverlay(ctx, roles, s); });
//   auto stack = helper::NewHelperStack({.client = ..., .on_change = [&](auto& s) {
//     cue.SetSuppressed("floating_stack", s.Active); queue.Push(s); }});
//   std::thread pump([&] { queue.Run(ctx); });
//
// Thread safety: every function and method may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/desktop/internal/globalshortcuts/globalshortcuts.h"
#include "app/desktop/internal/helper/clipboard.h"
#include "app/desktop/internal/helper/deps.h"
#include "app/desktop/internal/stackhelper/stackhelper.h"
#include "base/context.h"
#include "base/sync.h"
#include "internal/localconfig/manager.h"

namespace zuvi::helper {

// Snapshots waiting for the stack role.
inline constexpr size_t kStackOverlayQueue = 8;
// How long each exchange with the stack role may take, and the close at quit.
inline constexpr int64_t kStackSyncMs = 2'000;
inline constexpr int64_t kStackCloseAtQuitMs = 500;
// A launched role that does not answer within its limit is killed: the first start of the overlay
// (the display, the fonts) gets longer than one exchange.
inline constexpr int64_t kStackLaunchMs = 10'000;

// Sends s to the stack role: "sync" for an active snapshot (retiring a role of a previous build
// and launching the role when none serves, then sending once more), "close" otherwise. Failures
// are dropped: the next snapshot tries again.
void SyncStackOverlay(const base::Context& ctx, const RoleOps& roles,
                      const stackhelper::Snapshot& s);

// A queue of kStackOverlayQueue snapshots that never blocks its producer: when it is full the
// oldest waiting snapshot gives way, so the newest state always reaches the role. One thread
// (Run) delivers them in order.
class StackOverlayQueue {
 public:
  explicit StackOverlayQueue(std::function<void(const stackhelper::Snapshot&)> deliver)
      : deliver_(std::move(deliver)) {}
  void Push(stackhelper::Snapshot s);
  // Delivers until ctx ends or Close.
  void Run(const base::Context& ctx);
  void Close() { queue_.Close(); }
  size_t size() const { return queue_.size(); }

 private:
  std::function<void(const stackhelper::Snapshot&)> deliver_;
  base::Chan<stackhelper::Snapshot> queue_{kStackOverlayQueue};
};

// Hands snapshots to fn until Close, which waits for a hand-over in progress. Paste threads can
// outlive the helper's frame; the gate keeps them off what the frame owned.
class SnapshotGate {
 public:
  explicit SnapshotGate(std::function<void(const stackhelper::Snapshot&)> fn)
      : fn_(std::move(fn)) {}
  void operator()(const stackhelper::Snapshot& s);
  void Close();

 private:
  std::mutex mu_;
  std::function<void(const stackhelper::Snapshot&)> fn_;
};

// Session keys over a key registrar made at the first registration, on the main thread where the
// registrar lives; a registrar that cannot be made refuses every key.
std::shared_ptr<stackhelper::ShortcutRegistrar> LazyStackKeys(
    std::function<std::unique_ptr<globalshortcuts::KeyRegistrar>()> make);

// The Ctrl+V interception on this session's X display, over a key grabber opened at the first
// installation (main thread); without a display it fails.
stackhelper::PasteInterceptor X11PasteInterceptor();

// The clipboard writes of the stack, through the service's clipboard bridge.
std::shared_ptr<stackhelper::ClipboardApplier> StackClipboard(DaemonClipboard clipboard);

// The desktop.stack settings and the session keys of settings (null: the defaults). A Wayland
// session (wayland) has no session keys, so the overlay shows its buttons.
std::function<stackhelper::StackSettings()> StackSettingsOf(config::Manager* settings);
std::function<stackhelper::SessionShortcuts()> StackShortcutsOf(config::Manager* settings,
                                                                bool wayland);

// Whether a configuration change concerns the running session's overlay or keys.
bool StackConfigChanged(const config::Config& prev, const config::Config& cur);

}  // namespace zuvi::helper
