// The per-peer send queues of a peer-session backend: per peer at most one running job and one
// waiting job; a newer job replaces the waiting one, an automatic job never displaces a waiting
// explicit one, and an explicit job cancels a running automatic one with the supersession cause.
//
// Thread safety: every method may be called from any thread. The queue mutex `queueMu` is taken
// before the engine lock (through the work counter's start); job callbacks run with it released,
// except the worker's stopping of a watch.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "engine/peer/tasks.h"

namespace zuvi::engine::peer {

// The cancel cause of a running automatic job that an explicit send displaced.
const base::Error& ErrSupersededByExplicit();
// Whether ctx was cancelled with that cause.
bool SupersededByExplicit(const base::Context& ctx);

struct PeerJob {
  std::optional<base::Context> submission;  // the submission's work context, when it has one
  bool manual = false;
  std::function<void(const base::Context&)> run;
  std::function<void()> supersede;
  std::function<void(const base::Error&)> cancelled;

  // ---- set by the queues ----
  std::optional<base::Context> ctx;  // the send context read when the job was queued
  base::CallbackHandle watch;        // the watch of a waiting job's submission
  std::shared_ptr<bool> watching;    // the watch still holds a unit of work
};

// What the queues need of the engine: the work counter that shutdown waits for.
struct WorkCounter {
  std::function<bool()> start;  // counts one unit when the engine runs
  std::function<void()> done;
};

class PeerQueues {
 public:
  PeerQueues(WorkCounter work, TaskGroup& tasks) : work_(std::move(work)), tasks_(tasks) {}

  // Queues job on peer's queue under send_ctx. False only when the job was not started because
  // the engine no longer runs (the caller reports it).
  bool Enqueue(const std::string& peer, std::shared_ptr<PeerJob> job,
               const base::Context& send_ctx);
  // Peers with a queue now.
  size_t QueueCount();

 private:
  struct Queue {
    std::shared_ptr<PeerJob> active;
    base::CancelFunc cancel;
    std::shared_ptr<PeerJob> pending;
  };
  void Worker(std::string peer, std::shared_ptr<PeerJob> job, base::Context ctx);
  void WatchPendingLocked(const std::string& peer, const std::shared_ptr<PeerJob>& job);
  void Unwatch(PeerJob& job);

  WorkCounter work_;
  TaskGroup& tasks_;
  std::mutex queue_mu_;
  std::map<std::string, Queue, std::less<>> q_;  // guarded by queue_mu_
};

}  // namespace zuvi::engine::peer
