// A start-up attempt: the timing of one launch of the desktop application from its start until its
// start-up code declares it finished, through a few coarse phases, with an outcome. The attempt
// lives in the timing process; its journal writer (a thread of its own) keeps the measurement in
// the start-up journal (startup_journal.h) so that the next metrics export, in any process,
// records it.
//
// Thread safety: every method may be called from any thread. The attempt's lock is held for the
// whole of an operation; the journal writer takes it only to copy the measurements and to mark
// the attempt slow, and never holds it while touching files.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/observability/startup_journal.h"

namespace zuvi::observability {

class StartupAttempt : public std::enable_shared_from_this<StartupAttempt> {
 public:
  // "normal", "setup", "migration", "restore" or "resume"; anything else is ignored.
  void Kind(std::string_view kind);
  // "cold" or "reused", on a desktop attempt only.
  void Service(std::string_view state);
  // Enters a phase of the product (at most once each; going back is ignored).
  void Phase(std::string_view name);
  // Ends the attempt with the outcome of err (nullptr: success).
  void Finish(const base::Error* err);
  void Interrupt();
  void Discard();
  // Bound forms that callers store and call later.
  std::function<void()> InterruptFunc();
  std::function<void()> DiscardFunc();

  StartupMeasurement Current() const;
  std::optional<StartupMeasurement> Slow() const;

  // Waits until the journal writer has ended; false when ctx ends first.
  bool WaitDone(const base::Context& ctx);
  // Waits until the writer has written the state file at least n times (or ended); for a caller
  // that must know the state reached the disk. False when ctx ends first.
  bool WaitWrites(int n, const base::Context& ctx);

 private:
  friend std::shared_ptr<StartupAttempt> BeginStartup(const std::string&, std::string_view,
                                                      std::string_view, int64_t,
                                                      std::function<bool()>, base::Clock&);
  friend void RunStartupJournal(std::shared_ptr<StartupAttempt> a, std::string profile_dir,
                                std::function<bool()> permission);

  explicit StartupAttempt(base::Clock& clock) : clock_(clock) {}
  void Update(const std::function<void(int64_t now_nanos)>& change);
  void MarkSlowLocked(int64_t now_nanos);
  void CloseStageLocked(int64_t now_nanos);

  base::Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t started_nanos_ = 0;  // monotonic
  int64_t stage_start_nanos_ = 0;
  StartupMeasurement current_;
  std::optional<StartupMeasurement> slow_;
  bool wake_ = false;
  bool slow_fired_ = false;
  bool lifetime_fired_ = false;
  bool done_ = false;
  int writes_ = 0;
};

// Begins an attempt launched elapsed_ms ago and starts its journal writer; nullptr unless
// profile_dir is not empty, permission is given, the product is "desktop" or "mobile" and the
// elapsed time lies in [0, 24 h). permission is asked again before every write that widens the
// journal. The clock must outlive the writer (WaitDone).
std::shared_ptr<StartupAttempt> BeginStartup(const std::string& profile_dir,
                                             std::string_view product, std::string_view version,
                                             int64_t elapsed_ms, std::function<bool()> permission,
                                             base::Clock& clock = base::RealClock());

}  // namespace zuvi::observability
