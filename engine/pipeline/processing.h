// The processor stage: every processor subscribed to an event runs over an item in stage order
// ("guard" first), each within 200 ms that include the wait for its slot, through a processing
// context that may change the item's policy (history, sync, tags, expiry) while the call lasts.
//
// Each call runs on a task of its own so that a processor ignoring its deadline cannot hold the
// item: the stage goes on when the limit passes, the late call's changes are discarded, and the
// task keeps the processor (and its slot) until the plugin returns.
//
// Thread safety: ProcessingContext may be used from any thread; every operation takes its lock.
// RunProcessors may run on many threads at once; the processor list must not change meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "engine/pipeline/item.h"
#include "internal/plugins/builtinsecurity/builtinsecurity.h"
#include "plugin/plugin.h"

namespace zuvi::engine::pipeline {

inline constexpr int64_t kProcessorLimitMs = 200;
inline constexpr size_t kMaxTags = 32;
inline constexpr size_t kMaxTagBytes = 64;

struct Policy {
  bool persist = true;
  bool sync = true;
  std::vector<std::string> tags;
  int64_t expire_after_ns = 0;  // 0: no expiry; else positive whole milliseconds
  bool operator==(const Policy&) const = default;
};

// The context of one processor call. Changes are refused once the call has ended, and the first
// refused change is returned by every later one.
class ProcessingContext final : public plugin::ProcessContext,
                                public builtinsecurity::AuditReasonSetter {
 public:
  // The item is shared by every call of a stage, which none changes. With text_source, each
  // Item() reads the item's text from that content rather than from item.text, so that a large
  // text is held by the content and by the plugin's copy only; text_source must outlive End(),
  // after which a late call sees the item without its text.
  ProcessingContext(std::string event, std::shared_ptr<const pipeline::Item> item,
                    pipeline::Policy policy, const ContentObj* text_source = nullptr);

  std::string Event() const override { return event_; }
  plugin::Item Item() const override;
  plugin::Policy Policy() const override;
  base::Status AddTag(std::string_view tag) override;
  base::Status RemoveTag(std::string_view tag) override;
  base::Status SetPersist(bool persist) override;
  base::Status SetSync(bool sync) override;
  base::Status SetExpire(std::chrono::nanoseconds after) override;
  void SetAuditReason(std::string_view reason) override;

  // Ends the context and hands back what the call left.
  struct Final {
    pipeline::Policy policy;
    std::optional<base::Error> fault;
    std::string audit_reason;
  };
  Final End();

 private:
  base::Status Change(const std::function<base::Status()>& apply);

  const std::string event_;
  mutable std::mutex mu_;
  bool active_ = true;
  const std::shared_ptr<const pipeline::Item> item_;
  const ContentObj* text_source_;  // guarded by mu_; null after End
  pipeline::Policy policy_;
  std::optional<base::Error> fault_;
  std::string audit_reason_;
};

// Checks a tag: non-empty valid UTF-8 of at most 64 bytes.
bool ValidTag(std::string_view tag);

// One registered processor. The plugin is shared with every call task that still runs.
struct Processor {
  std::string id;
  std::string stage = "annotate";
  std::vector<std::string> events;
  bool block_sync = false;
  std::shared_ptr<plugin::Processor> plugin;
  base::ContextMutex gate;  // one call at a time
  // Called after every call with its duration (the plugin's execution counters); may be empty.
  std::function<void(std::string_view id, int64_t duration_ns)> record_exec;
};

// Puts every "guard" processor before the others, keeping registration order within each group.
void SortByStage(std::vector<std::shared_ptr<Processor>>& processors);

// What one processor did to the item.
struct ProcessorRecord {
  std::string plugin_id;
  std::string stage;
  int64_t duration_ms = 0;
  std::optional<base::Error> err;
  bool timed_out = false;
  bool block_sync = false;
  bool persist_after = true;
  bool sync_before = true;
  bool sync_after = true;
  int64_t expire_seconds = 0;
  std::string reason_code;
};

struct StageResult {
  std::shared_ptr<const Item> item;  // never null
  Policy policy;
  bool blocked = false;
  std::vector<ProcessorRecord> records;
};

// Runs the processors over item, each within limit_ms; with text_source, the processors read the
// item's text from that content (see ProcessingContext). `diagnostic` is told each call's outcome
// (error or none) and its duration in nanoseconds. Fails only with the caller's context's end (as
// the engine's cancelled or timeout error).
class Tasks;
base::Result<StageResult> RunProcessors(
    const base::Context& ctx, std::string_view event, Item item, bool persist_default,
    const std::vector<std::shared_ptr<Processor>>& processors, Tasks& tasks,
    const std::function<void(const base::Error*, int64_t)>& diagnostic,
    int64_t limit_ms = kProcessorLimitMs, const ContentObj* text_source = nullptr);

// How a call run on a task ended: finished (with the plugin's error, if any) or still running when
// the context ended.
struct CallOutcome {
  bool finished = false;
  std::optional<base::Error> err;
};

// Runs fn on a task of tasks and waits until it returns or ctx ends. fn owns what it uses.
CallOutcome CallBounded(Tasks& tasks, const base::Context& ctx,
                        std::function<std::optional<base::Error>()> fn);

// The call tasks of a pipeline, run by a pool of worker threads that grows while every worker is
// busy (a call that never returns keeps only its own worker). Wait (or the destructor) waits for
// every task started so far, so no task outlives what it uses.
class Tasks {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks();
  void Go(std::function<void()> fn);
  void Wait();

 private:
  void Worker();

  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  int64_t idle_ = 0;                         // workers waiting for work
  int64_t running_ = 0;                      // tasks queued or running
  int64_t threads_ = 0;
  bool stop_ = false;
};

}  // namespace zuvi::engine::pipeline
