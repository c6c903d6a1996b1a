// Work a store does on a thread of its own, beside the calls it serves, in passes: one as the
// worker starts, another whenever Wake was called since the last one began, again at once while a
// pass says more is left, and a second after a pass that failed (its error on stderr), until it
// succeeds. What an ack left to reclaim (chunk bytes), or the statements the database is asked to
// cancel, so that no caller waits for them.
//
// Thread safety: Wake may be called from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::relay {

class BackgroundWorker {
 public:
  // Does a share of the work; true when more may be left. ctx ends when the worker stops.
  using Pass = std::function<base::Result<bool>(const base::Context& ctx)>;

  // what: the work, as the log line of a failed pass names it.
  BackgroundWorker(std::string what, Pass pass);
  // Ends the pass under way (its ctx) and waits for it.
  ~BackgroundWorker();
  BackgroundWorker(const BackgroundWorker&) = delete;
  BackgroundWorker& operator=(const BackgroundWorker&) = delete;

  // Asks for a pass after the one under way, if any.
  void Wake();

 private:
  void Run();

  const std::string what_;
  const Pass pass_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc stop_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = true;  // GUARDED_BY(mu_): a pass is asked for
  std::thread thread_;
};

}  // namespace zuvi::relay
