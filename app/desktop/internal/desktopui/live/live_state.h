// The live model of the main window: the link to the service and everything read from it.
//
// Thread safety: LiveState belongs to the UI thread. LiveCore is what the model's own threads
// share with it (channels, signals, the wake state, the task list); each of its members says how
// it may be used.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/desktop/internal/desktopui/live/device_roster.h"
#include "app/desktop/internal/desktopui/live/entry.h"
#include "app/desktop/internal/desktopui/live/history_rows.h"
#include "app/desktop/internal/desktopui/live/live_client.h"
#include "app/desktop/internal/desktopui/live/picture_source.h"
#include "app/desktop/internal/desktopui/live/search_query.h"
#include "app/desktop/internal/desktopui/live/transfer_state.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/sync.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui {

struct ViewState;

// An apply function: runs on the UI thread inside poll.
using Apply = std::function<void(ViewState&)>;
// A job: runs on the worker with a context, returns its apply function (which may be empty).
using Job = std::function<Apply(const base::Context&)>;

inline constexpr size_t kJobCapacity = 16;
inline constexpr size_t kResultCapacity = 32;

// A one-slot signal: raising a raised signal does nothing.
class Signal {
 public:
  // True when the signal was not pending before.
  bool Raise() { return !raised_.exchange(true, std::memory_order_acq_rel); }
  // True when the signal was pending; it is clear afterwards.
  bool Take() { return raised_.exchange(false, std::memory_order_acq_rel); }
  bool pending() const { return raised_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> raised_{false};
};

// The window's redraw handle, held weakly: invalidating it after the window has gone does nothing.
class Waker {
 public:
  virtual ~Waker() = default;
  virtual void Wake() = 0;
};

// Threads the model starts; all are joined by Close. Spawn and Reap belong to the UI thread.
class TaskGroup {
 public:
  ~TaskGroup() { JoinAll(); }
  void Spawn(std::function<void()> fn);
  // Joins the tasks that have finished.
  void Reap();
  void JoinAll();
  size_t running() const;

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  mutable std::mutex mu_;
  std::vector<Task> tasks_;  // guarded by mu_
};

// The typed previews of detail reads: whether an entry may carry any, and the request that fills
// them on a read's private copy. Empty functions load none.
struct PreviewLoader {
  std::function<bool(const api::HistoryItem&, const Entry&)> can_load;
  // Runs on the read's task under its context; touches only the entry it is given.
  std::function<void(const base::Context&, int edge, const api::HistoryItem&, Entry&)> refresh;
};

struct LiveCore {
  LiveCore(const base::Context& parent, std::shared_ptr<LiveClient> c);
  LiveCore(std::pair<base::Context, base::CancelFunc> live, std::shared_ptr<LiveClient> c,
           base::Clock& cl);

  base::Context ctx;
  base::CancelFunc cancel;
  std::shared_ptr<LiveClient> client;
  // Set before the first detail read (Desktop::SetPictureSource); read by the detail readers.
  std::shared_ptr<PictureSource> pictures = DefaultPictureSource();
  // Set before the first detail read (Desktop::SetPreviewLoader).
  PreviewLoader previews;
  base::Clock& clock;
  base::Chan<Job> jobs{kJobCapacity};
  base::Chan<Apply> results{kResultCapacity};
  // Jobs queued by EnqueueWithin, or running, whose apply function is not in results yet.
  std::atomic<int> unfinished_jobs{0};
  Signal changed, ops_changed, audit_changed, recovery;
  // The single history load slot.
  std::atomic<bool> search_slot{false};

  // Redraw scheduling; wake_mu guards the four fields below it only.
  std::mutex wake_mu;
  std::weak_ptr<Waker> wake_services;
  std::shared_ptr<base::Timer> wake_timer;
  int64_t wake_due = 0;  // 0: none armed
  // When the timer armed for wake_due fired; none while it still runs.
  std::optional<int64_t> wake_fired_at;

  TaskGroup tasks;
  // How many times the event follower began waiting to reconnect (for tests).
  std::atomic<int> reconnect_waits{0};

  int64_t Now() const { return clock.Now(); }
  // Asks the window for a redraw; any thread.
  void Wake();
  // Sends an apply function to the UI thread, waiting for room or the end of ctx (then false),
  // and wakes the window after a successful send.
  bool Post(const base::Context& wait_ctx, Apply apply);
};

struct DetailRead {
  base::CancelFunc cancel;
  bool obsolete = false;
  int edge = 0;
};

// An end of the search the window is moved to at once (Home and End on the list).
enum class HistoryEdge { kNone, kNewest, kOldest };

struct HistoryCheckpoint {
  int offset = 0;
  std::string cursor;
  friend bool operator==(const HistoryCheckpoint&, const HistoryCheckpoint&) = default;
};

// Counts of a fixed set of queries, kept until the next answer replaces them: asked again when the
// service, its history or the queries change (KeepCounts).
struct CountCache {
  std::string key;  // of the request in flight or last answered; empty: none
  base::CancelFunc cancel;
  std::map<std::string, uint64_t> counts;  // by query key
  // A failed request is asked again once retry_at has passed (0: none pending).
  std::string failed_key;
  int64_t retry_at = 0;
};

struct LiveState {
  std::shared_ptr<LiveCore> core;

  // The busy mutation and the last result message.
  bool busy = false;
  int64_t busy_since = 0;
  std::string message;
  base::CancelFunc action_cancel;
  bool action_running = false;

  // History loading and paging.
  bool connected = false, loaded = false, loading = false, foreground_loading = false;
  // What the service says of its damaged history database (empty while it is sound): the window
  // says that new copies are not kept and how to save what is readable.
  std::string history_damage;
  // How many items the damaged history could not read, as the service counts them.
  int64_t history_unreadable = 0;
  // What the service says while copies are lost because the disk is full (empty otherwise).
  std::string history_disk_full;
  // Why the last page before or after the window (or at an end of the search) could not be read
  // (the service's words); empty once it is read or the list is read for another search.
  std::string page_error;
  // That page, read again once page_retry has passed and the window was read anew.
  enum class PageMove { kNone, kMore, kPrevious, kNewest, kOldest };
  PageMove page_move = PageMove::kNone;
  int64_t loading_since = 0;
  std::string key, displayed_key, displayed_scope, last_result_kind, cursor, read_error;
  // The search whose rows are shown (its key is displayed_key): their counts are its counts.
  HistorySearchQuery displayed_query;
  int64_t next_refresh = 0, page_retry = 0;
  uint64_t history_revision = 0;
  bool history_invalid = false;
  // The whole history is being cleared; history_cleared counts clears that deleted something.
  bool clearing_history = false;
  uint64_t history_cleared = 0;
  std::string service_id;
  int window_offset = 0;
  bool previous_page = false;
  // The end of the search the next load moves the window to, and then selects.
  HistoryEdge jump = HistoryEdge::kNone;
  std::vector<HistoryCheckpoint> checkpoints;
  // The entries of the window shown and the tags, as the history and tag reads project them.
  HistoryRows history_rows;
  // The window's selection (live_selection.h): the entry the details are read for; empty for
  // none.
  std::string selected;
  std::optional<Entry> retained;
  std::unordered_map<std::string, api::HistoryItem> items;
  std::string pending_select_id;
  uint64_t applied_serial = 0, content_serial = 0, result_epoch = 0, load_generation = 0;
  base::CancelFunc search_cancel;

  // Search catalogue and match counts.
  base::CancelFunc catalogue_cancel, count_cancel;
  std::string catalogue_key, count_key;
  // The history the base lists were read from (CatalogueRevision): a new search of the same
  // history reads none of them again.
  std::string catalogue_base_revision;
  // Absent until the first catalogue result; a stored map is replaced, never changed.
  std::shared_ptr<const std::map<std::string, std::vector<HistorySearchCandidate>>> catalogue_base;
  std::shared_ptr<const std::map<std::string, bool>> catalogue_complete;
  std::map<std::string, std::vector<HistorySearchCandidate>> catalogue;
  uint64_t suggestion_sources_revision = 0;
  std::map<std::string, uint64_t> counts;
  // A failed count request is asked again once this moment has passed (0: none pending).
  std::string count_failed_key;
  int64_t count_retry_at = 0;
  // The sidebar's counts, those the history page's headings show and every tag's while the tag
  // manager shows them (KeepCounts).
  CountCache sidebar, heading, tags;

  // Detail loading.
  uint64_t detail_epoch = 0;
  std::vector<std::string> detail_window;
  std::unordered_map<std::string, std::shared_ptr<DetailRead>> detail_reads;
  std::string detail_key;
  bool detail_busy = false;
  int64_t detail_loading_since = 0;
  std::unordered_map<std::string, Entry> details;

  // What the service reports besides the history.
  api::ConfigState config;
  std::vector<api::Action> actions;
  std::vector<api::SyncBackendInfo> sync_backends;
  std::string pairing_backend;
  std::vector<api::PluginInfo> external_plugins;
  // The plugin catalogue (loaded by the plugins workspace; other views name plugins from it).
  api::PluginMarketplace marketplace;
  bool marketplace_loaded = false, marketplace_loading = false;
  std::string marketplace_error;
  std::map<std::string, api::PeerStatus> peers;
  std::map<std::string, api::PendingPeer> pending;
  // The devices as the window shows them, projected from the status and the channels.
  DeviceRoster roster;
  std::optional<api::PairResult> join;
  api::Code code;
  std::string ticket;
  bool code_attempted = false, ticket_attempted = false;

  // Operations (loaded by the transfers workspace).
  bool ops_loading = false, ops_dirty = true;
  int64_t ops_next_refresh = 0;
  TransferTracking tracking;
  WindowSend send;

  // Host hooks installed by the Desktop's setters.
  std::function<void()> open_migration;
  std::function<void(bool full, std::function<void(base::Status)> done)> restart_app;
  bool restarting = false;
  std::function<void(std::function<void(base::Status)> done)> stop_service_and_quit;
  bool stopping_service = false;
  std::function<std::pair<bool, std::string>()> login_status;
  std::function<void()> retry_login;

  int64_t Now() const { return core->Now(); }
};

}  // namespace zuvi::desktopui
