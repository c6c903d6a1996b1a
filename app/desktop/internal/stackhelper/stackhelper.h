// The floating stack's coordinator: the session (mode, queued items, cursor) that the helper role
// drives from its role pipe, its global shortcut and the service's event stream. It collects newly
// copied history items, pastes them one after another into the window the user works in, holds
// the session shortcuts and the Ctrl+V interception while a session runs, and reports every change
// as a Snapshot.
//
//   auto stack = stackhelper::Coordinator::New({.client = client, .on_change = forward});
//   stack->SetRuntime(platform, applier);      // once the main loop runs
//   std::jthread intake([&](std::stop_token) { stack->Run(ctx); });
//   stack->Observe(event);                     // from the event follower
//   stack->Start(ctx, "", {id1, id2});         // stack-start
//
// Thread safety: every public method may be called from any thread. One mutex guards the state;
// it is never held across a call out (service, platform, registrar, runner, callback). Shortcut
// registration and the interception run only in tasks posted through the main-thread runner (and
// once in Stop, on its caller).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/quickpanel/platform.h"
#include "app/desktop/internal/stackhelper/session_shortcuts.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/sync.h"
#include "internal/localapi/localapi.h"

namespace zuvi::stackhelper {

using Mode = std::string;
inline constexpr std::string_view kModeMultiSelect = "multi_select";
inline constexpr std::string_view kModeEmptyCollect = "empty_collect";

using EventKind = std::string;
inline constexpr std::string_view kEventStarted = "started";
inline constexpr std::string_view kEventExited = "exited";
inline constexpr std::string_view kEventNavigated = "navigated";
inline constexpr std::string_view kEventSkipped = "skipped";
inline constexpr std::string_view kEventPasted = "pasted";
inline constexpr std::string_view kEventPasteFailed = "paste_failed";
inline constexpr std::string_view kEventCompleted = "completed";
inline constexpr std::string_view kEventEnqueued = "enqueued";
inline constexpr std::string_view kEventDuplicateIgnored = "duplicate_ignored";
inline constexpr std::string_view kEventFull = "full";

inline constexpr size_t kIntakeQueue = 64;
inline constexpr int kDefaultCapacity = 50;
inline constexpr int64_t kDefaultSelfWriteTTLMs = 5'000;
inline constexpr int64_t kDefaultPasteThrottleMs = 150;
inline constexpr int64_t kLoadTimeoutMs = 2'000;
inline constexpr int64_t kApplyTimeoutMs = 5'000;
inline constexpr int64_t kReadyWaitMs = 1'000;
inline constexpr int64_t kReadyPollMs = 15;

inline const base::ErrorKind kErrClipboardUnavailable{"floating stack: clipboard unavailable"};
inline const base::ErrorKind kErrPlatformUnavailable{"floating stack: platform unavailable"};

// One queued item.
struct Entry {
  std::string HistoryID;
  std::string Kind;
  std::string Title;
  int64_t TotalBytes = 0;
  std::string Fingerprint;  // recognises duplicates and the stack's own writes; never serialised
  bool operator==(const Entry&) const = default;
};

// The complete visible state, taken under the lock and handed out by value.
struct Snapshot {
  bool Active = false;
  Mode Mode_;
  std::string DisplayModePref;
  std::vector<Entry> Items;
  int64_t Index = 0;
  int64_t Capacity = 0;
  bool Full = false;
  bool ShortcutsActive = false;
  bool PasteInterceptActive = false;
  EventKind LastEvent;
  std::string Error;
  bool operator==(const Snapshot&) const = default;
};

// The payload of stack-start.
struct StartRequest {
  Mode Mode_;
  std::vector<std::string> HistoryIDs;
};

// The desktop.stack settings the coordinator reads.
struct StackSettings {
  std::string DisplayMode;
  std::optional<bool> InterceptPaste;
};

class HistoryReader {
 public:
  virtual ~HistoryReader() = default;
  virtual base::Result<api::HistoryItem> GetHistory(const base::Context& ctx,
                                                    std::string_view id) = 0;
  virtual base::Result<std::string> HistoryPreview(const base::Context& ctx,
                                                   const api::HistoryItem& item) = 0;
};

// Puts a history item on the system clipboard through the service.
class ClipboardApplier {
 public:
  virtual ~ClipboardApplier() = default;
  // The mark naming this clipboard write.
  virtual base::Result<std::string> Apply(const base::Context& ctx, const api::Client* client,
                                          std::string_view history_id, bool plain_only) = 0;
  // Whether the clipboard still holds the write named by mark.
  virtual bool Matches(std::string_view mark) = 0;
};

// Global keys by accelerator text ("ctrl+alt+shift+v", "shift+left").
class ShortcutRegistrar {
 public:
  virtual ~ShortcutRegistrar() = default;
  // fn runs on the main thread for each press.
  virtual base::Status Register(std::string_view accelerator, std::function<void()> fn) = 0;
  virtual void Unregister(std::string_view accelerator) = 0;
};

// Installs the Ctrl+V interception with a press callback; returns its removal function.
using PasteInterceptor =
    std::function<base::Result<std::function<void()>>(std::function<void()> on_press)>;
// Runs a function on the main thread, later, in posting order.
using MainThreadRunner = std::function<void(std::function<void()>)>;

struct Options {
  std::optional<api::Client> client;
  // Default: the client, when one is given.
  std::shared_ptr<HistoryReader> history;
  std::shared_ptr<ClipboardApplier> clipboard;     // else set by SetRuntime
  std::shared_ptr<quickpanel::Platform> platform;  // else set by SetRuntime
  // No registrar: the session has no shortcuts (the overlay shows its buttons).
  std::shared_ptr<ShortcutRegistrar> registrar;
  // None: Ctrl+V is never intercepted.
  PasteInterceptor interceptor;
  std::function<StackSettings()> settings;            // default: empty settings
  std::function<SessionShortcuts()> shortcuts;        // default: default_shortcuts
  MainThreadRunner main_thread;                       // default: runs fn on a new thread
  std::optional<SessionShortcuts> default_shortcuts;  // default: DefaultSessionShortcuts()
  int capacity = 0;                                   // <= 0: 50
  int64_t self_write_ttl_ms = 0;                      // <= 0: 5 s
  // The least time from a paste to the next intercepted one; a press sooner waits for it.
  int64_t paste_throttle_ms = 0;  // <= 0: 150 ms
  // Called outside the lock, one call at a time, each with the state as it is at the call.
  std::function<void(const Snapshot&)> on_change;
  // Seams: the clock of marks, throttle and readiness; the pause between readiness polls
  // (default: ctx.SleepFor); how a paste gets its own thread (default: a detached thread).
  base::Clock* clock = nullptr;
  std::function<base::Status(const base::Context&, int64_t ms)> pause;
  std::function<void(std::function<void()>)> spawn;
};

class Coordinator : public std::enable_shared_from_this<Coordinator> {
 public:
  static std::shared_ptr<Coordinator> New(Options options);
  Coordinator(const Coordinator&) = delete;
  Coordinator& operator=(const Coordinator&) = delete;

  void SetRuntime(std::shared_ptr<quickpanel::Platform> platform,
                  std::shared_ptr<ClipboardApplier> clipboard);
  // The intake loop, until ctx ends.
  void Run(const base::Context& ctx);
  // Handles the IDs queued now without waiting for more; returns how many.
  size_t HandleQueued(const base::Context& ctx);
  // Takes one event of the service's stream; never blocks.
  void Observe(const api::Event& event);
  Snapshot Status();
  bool Active();
  Snapshot Start(const base::Context& ctx, std::string_view mode,
                 const std::vector<std::string>& ids);
  Snapshot ToggleEmpty(const base::Context& ctx);
  Snapshot Exit();
  Snapshot Step(int delta);
  Snapshot Skip();
  base::Status PasteCurrent(const base::Context& ctx);
  void RefreshConfig();
  // Ends any session and releases its keys (main thread).
  void Stop();

  // The registered session keys, in order (main thread).
  std::vector<std::string> RegisteredKeys();

 private:
  explicit Coordinator(Options options);

  struct Removal {
    bool completed = false;
  };
  Snapshot SnapshotLocked();
  Removal RemoveAtLocked(size_t i, std::string_view event);
  void PruneLocked(int64_t now);
  bool MarkedLocked(const std::string& id, const std::string& fingerprint, int64_t now);
  base::Result<Entry> Load(const base::Context& ctx, std::string_view id);
  void HandleCopied(const base::Context& ctx, const std::string& id);
  // Tells on_change of the state as it is now, one report at a time.
  void Notify();
  int64_t Now() const { return clock_->Now(); }

  // Paste.
  base::Status PasteCurrentWith(const base::Context& ctx, bool intercepted);
  // Takes the current item for a paste (under mu_, with a session, items and no paste in flight).
  Entry BeginPasteLocked();
  // Pastes item taken by BeginPasteLocked and records the outcome.
  base::Status FinishPaste(const base::Context& ctx, const Entry& item, bool intercepted);
  base::Status DispatchPaste(const base::Context& ctx, const Entry& item, bool intercepted);
  base::Result<quickpanel::Target> CaptureTarget(const base::Context& ctx,
                                                 quickpanel::Platform& platform);
  base::Status OnMainThread(const base::Context& ctx, std::function<base::Status()> fn);
  // Asks ready on the main thread at once and then every kReadyPollMs until it answers true,
  // for kReadyWaitMs at most (then kErrTargetFocusChanged).
  base::Status WaitReady(const base::Context& ctx, std::function<base::Result<bool>()> ready);
  void OnInterceptedPaste();
  // Pastes the intercepted presses one after another, each after the paste in flight and the
  // throttle; runs on a thread of its own while presses are kept.
  void PasteInterceptedPresses(const base::Context& ctx);

  // Shortcuts.
  void QueueShortcuts();
  void ApplyShortcuts();
  void SyncPasteIntercept(bool wanted);
  void SetShortcutsActive(bool on);
  void SetPasteInterceptActive(bool on);
  void UnregisterAllShortcuts();
  void UnregisterKeys(const std::vector<SessionKey>& keys);
  std::function<void()> PressHandler(SessionKeyAction action);
  void Spawn(std::function<void()> fn);

  Options options_;
  base::Clock* clock_;
  base::Chan<std::string> enqueue_;

  // Serialises the reports to on_change; recursive for a listener that asks for a change itself.
  std::recursive_mutex report_mu_;
  std::mutex mu_;
  bool active_ = false;
  Mode mode_;
  std::vector<Entry> items_;
  size_t index_ = 0;
  EventKind last_event_;
  std::string last_error_;
  bool pasting_ = false;
  std::condition_variable paste_idle_;  // pasting_ went false
  std::optional<int64_t> last_paste_at_;
  size_t intercepted_presses_ = 0;     // swallowed Ctrl+V presses not pasted yet
  bool intercepted_draining_ = false;  // PasteInterceptedPresses runs
  bool stopped_ = false;
  bool shortcuts_active_ = false;
  bool paste_intercept_active_ = false;
  std::map<std::string, int64_t> self_applied_ids_;
  std::map<std::string, int64_t> self_applied_fingerprints_;
  std::set<std::string> seen_history_ids_;
  std::shared_ptr<quickpanel::Platform> platform_;
  std::shared_ptr<ClipboardApplier> clipboard_;

  std::atomic<bool> shortcut_queued_{false};
  // Main thread only (or Stop's caller).
  std::vector<SessionKey> registered_keys_;
  std::function<void()> unregister_intercept_;
};

// The role-pipe side of the helper: the eight stack commands. Returns the snapshot (and for a
// failed stack-paste also the error, in the returned pair). Unknown commands: nullopt.
struct CommandReply {
  Snapshot snapshot;
  base::Status error;
};
std::optional<base::Result<CommandReply>> HandleHelperCommand(Coordinator& c,
                                                              const base::Context& ctx,
                                                              std::string_view command,
                                                              std::string_view payload);

// The stack role's commands.
enum class RoleCommandKind { kSync, kClose, kQuit };
struct RoleCommand {
  RoleCommandKind kind = RoleCommandKind::kSync;
  std::optional<Snapshot> snapshot;
};
inline const base::ErrorKind kErrUnknownStackCommand{"unknown stack command"};
base::Result<RoleCommand> ParseRoleCommand(std::string_view command, std::string_view payload);

// A reader over the local API client.
std::shared_ptr<HistoryReader> ClientHistoryReader(api::Client client);

}  // namespace zuvi::stackhelper

template <>
struct zuvi::base::json::Fields<zuvi::stackhelper::Entry> {
  using T = zuvi::stackhelper::Entry;
  static constexpr auto kList =
      FieldList{Field("history_id", &T::HistoryID), Field("kind", &T::Kind),
                Field("title", &T::Title), Field("total_bytes", &T::TotalBytes, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::stackhelper::Snapshot> {
  using T = zuvi::stackhelper::Snapshot;
  static constexpr auto kList =
      FieldList{Field("active", &T::Active),
                Field("mode", &T::Mode_, kOmitEmpty),
                Field("display_mode_pref", &T::DisplayModePref, kOmitEmpty),
                Field("items", &T::Items, kOmitEmpty),
                Field("index", &T::Index),
                Field("capacity", &T::Capacity),
                Field("full", &T::Full),
                Field("shortcuts_active", &T::ShortcutsActive),
                Field("paste_intercept_active", &T::PasteInterceptActive),
                Field("last_event", &T::LastEvent, kOmitEmpty),
                Field("error", &T::Error, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::stackhelper::StartRequest> {
  using T = zuvi::stackhelper::StartRequest;
  static constexpr auto kList = FieldList{Field("mode", &T::Mode_, kOmitEmpty),
                                          Field("history_ids", &T::HistoryIDs, kOmitEmpty)};
};
