// The enrichment scheduler: one waiting task per (history item, enricher) in two bounded FIFO
// queues (priority 128, background 256; a full queue drops its oldest task), at most two runs at
// once and at most one per enricher. A task whose enricher is busy stays queued, without a run
// slot, and the next runnable task goes first, so one slow enricher cannot hold both slots.
//
// Thread safety: every method may be called from any thread. mu_ is held only for queue
// operations, never while a run executes; Stop waits for the loop and every run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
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

#include "base/context.h"
#include "plugin/plugin.h"

namespace zuvi::engine::pipeline {

inline constexpr size_t kPriorityQueueLimit = 128;
inline constexpr size_t kBackgroundQueueLimit = 256;
inline constexpr int64_t kEnrichRunSlots = 2;
inline constexpr int64_t kDefaultEnrichTimeoutMs = 15'000;

inline constexpr std::string_view kTriggerOnCommit = "on_commit";
inline constexpr std::string_view kTriggerOnDemand = "on_demand";
inline constexpr std::string_view kTriggerManual = "manual";

// One registered enricher.
class EnricherRecord {
 public:
  EnricherRecord(std::string id, std::string version, plugin::EnricherSpec spec,
                 std::shared_ptr<plugin::Enricher> plugin);

  const std::string id;
  const std::string version;
  const plugin::EnricherSpec spec;
  const std::shared_ptr<plugin::Enricher> plugin;

  // The trigger is declared, the kind accepted and every required tag present.
  bool Matches(std::string_view kind, const std::vector<std::string>& tags,
               std::string_view trigger) const;
  uint64_t Track(base::CancelFunc cancel);
  void Untrack(uint64_t seq);
  // Cancels every run in progress without waiting for it.
  void CancelAll();

 private:
  std::mutex mu_;
  std::map<uint64_t, base::CancelFunc> active_;
  uint64_t next_seq_ = 0;
};

struct EnrichTask {
  std::string history_id;
  std::string plugin_id;
  std::string trigger;
  bool force = false;
  uint64_t audit_gen = 0;
  bool operator==(const EnrichTask&) const = default;
};

class EnrichmentScheduler {
 public:
  // run is called on a run task of its own with the scheduler's context.
  using RunFunc = std::function<void(const base::Context& ctx, const EnrichTask& task)>;
  explicit EnrichmentScheduler(RunFunc run);
  ~EnrichmentScheduler();
  EnrichmentScheduler(const EnrichmentScheduler&) = delete;
  EnrichmentScheduler& operator=(const EnrichmentScheduler&) = delete;

  // Starts the loop under a context derived from ctx; nothing when running.
  void Start(const base::Context& ctx);
  // Discards the waiting tasks, cancels the runs and waits for the loop and every run.
  void Stop();
  // Ignored while stopped; never blocks on a run.
  void Enqueue(EnrichTask task, bool priority);

  bool running() const;
  // The waiting tasks, oldest first (priority, background).
  std::pair<std::vector<EnrichTask>, std::vector<EnrichTask>> Waiting() const;

 private:
  using Key = std::pair<std::string, std::string>;
  void Loop(base::Context ctx);
  // The first waiting task whose enricher is idle, taken out of its queue. REQUIRES: mu_ held.
  std::optional<EnrichTask> PopLocked();

  const RunFunc run_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<EnrichTask> prio_;
  std::deque<EnrichTask> bg_;
  std::set<Key> queued_;
  std::set<std::string> busy_;  // enrichers with a run in progress
  int64_t runs_ = 0;            // runs in progress
  bool running_ = false;
  bool loop_live_ = false;
  base::CancelFunc cancel_;
};

}  // namespace zuvi::engine::pipeline
