// Each long-lived desktop role measures its own resource use (CPU time, memory, wakeups, context
// switches) in windows of about a minute and sends each window to the service, attributed to the
// foreground or background state of the role's user interface. While it lives, the reporter also
// keeps the process registered with the service's performance tracking.
//
//   resourcereport::Options o;  // role "tray", the socket, the configuration manager
//   std::unique_ptr<Reporter> r = resourcereport::Reporter::New(ctx, o);
//   resourcereport::SetAppState(r.get(), "foreground");       // window shown
//   resourcereport::SetEnabled(r.get(), ReportingAllowed(cfg)); // on every configuration change
//   resourcereport::Close(r.get());                             // at role exit
//
// A window is sent only when its state is known: no change of state inside it, or a single change
// made just before its end (the window then belongs to the state before the change). Samples queued
// before a switch on or off are never sent after it. Failures are never reported: a sample that
// cannot be sent is lost.
//
// Thread safety: SetEnabled, SetAppState and Close may be called from any thread; SetAppState never
// waits for a sample. Lock order: mu_, then sampler_mu_ or state_mu_ (never those two together).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "internal/localapi/localapi.h"
#include "internal/localconfig/manager.h"
#include "internal/procmetrics/procmetrics.h"

namespace zuvi::resourcereport {

inline constexpr int64_t kDefaultIntervalMs = 60'000;
inline constexpr int64_t kRegisterEveryMs = 30'000;
inline constexpr size_t kQueueSize = 16;
inline constexpr size_t kMaxTransitions = 16;

// Whether the configuration lets the desktop report resource use.
bool ReportingAllowed(const config::Config& cfg);

struct Options {
  std::string role;                     // "tray", "gui", "quick_panel"
  std::string socket;                   // the profile's service socket
  config::Manager* settings = nullptr;  // absent: reporting starts disabled
  int64_t interval_ms = 0;              // 0 or less: 60 s
  std::string initial_state;            // "foreground"; anything else is "background"
  base::Clock* clock = nullptr;         // absent: the real clock
  // For tests: the process probe (its monotonic readings on the clock above) and the client.
  std::function<procmetrics::Snapshot()> probe;
  std::shared_ptr<api::Client> client;
  int pid = 0;  // 0: this process
  // For tests: called by the sampling task each time it is about to wait again.
  std::function<void()> after_step;
};

class Reporter {
 public:
  // Starts the sampling and sender tasks.
  static std::unique_ptr<Reporter> New(const base::Context& ctx, Options options);
  ~Reporter();  // closes
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void SetEnabled(bool enabled);
  void SetAppState(std::string_view state);
  // Once; later calls do nothing. Sends the last window when it lasted at least 10 s and is known,
  // then withdraws the process's registration.
  void Close();

 private:
  struct Transition {
    std::string prev, next;
    int64_t at = 0;  // monotonic nanoseconds
  };
  struct Item {
    uint64_t epoch = 0;
    base::Context ctx = base::Context::Background();
    std::string sample;  // the JSON body
  };
  struct Taken {
    std::vector<Transition> transitions;
    bool overflow = false;
  };

  Reporter(const base::Context& ctx, Options options);
  int64_t NowNanos() const;
  void Wake();
  Taken TakeTransitions();
  // Transitions made no later than until_ns.
  Taken TakeTransitionsUntil(int64_t until_ns);
  // REQUIRES: mu_ held.
  void SampleAndSettle(Taken taken);
  // REQUIRES: mu_ held. The state of the window [start, end], or nothing when it is not known.
  std::optional<std::string> Resolve(const Taken& taken, int64_t start, int64_t end) const;
  std::string SampleJson(const procmetrics::Delta& d, const std::string& state) const;
  void Enqueue(Item item);
  void SamplingTask();
  void SenderTask();
  void Register();
  void Unregister();

  const std::string role_;
  const int64_t interval_ns_;
  const int pid_;
  base::Clock& clock_;
  std::shared_ptr<api::Client> client_;
  base::Context root_ctx_ = base::Context::Background();
  base::CancelFunc cancel_;

  // Wake-ups of the sampling task; shared with the clock's timer callbacks, which may outlive
  // the reporter.
  struct Signals {
    std::mutex mu;
    std::condition_variable cv;
    bool notify = false;  // room for one wake-up
    bool timer_fired = false;
    bool tick = false;
    uint64_t timer_gen = 0;
    std::shared_ptr<base::Timer> timer, ticker;
  };
  void ArmTimer(int64_t ns);
  void DisarmTimer();
  void ArmTicker();
  std::shared_ptr<Signals> sig_ = std::make_shared<Signals>();

  // The send queue.
  std::mutex q_mu_;
  std::condition_variable q_cv_;
  std::deque<Item> queue_;    // guarded by q_mu_
  bool sender_stop_ = false;  // guarded by q_mu_

  std::mutex state_mu_;
  std::string ui_state_;            // guarded by state_mu_
  bool ui_closed_ = false;          // guarded by state_mu_
  std::vector<Transition> events_;  // guarded by state_mu_
  bool overflow_ = false;           // guarded by state_mu_

  std::mutex sampler_mu_;
  std::unique_ptr<procmetrics::Sampler> sampler_;  // guarded by sampler_mu_

  std::mutex mu_;
  bool enabled_ = false;                   // guarded by mu_
  uint64_t epoch_ = 0;                     // guarded by mu_
  std::string app_state_;                  // guarded by mu_
  int64_t base_time_ = 0;                  // guarded by mu_
  bool stopped_ = false;                   // guarded by mu_
  std::optional<base::Context> send_ctx_;  // guarded by mu_
  base::CancelFunc send_cancel_;           // guarded by mu_

  std::function<void()> after_step_;
  std::once_flag close_once_;
  std::thread sampling_, sender_;
};

// The same, accepting an absent reporter.
void SetEnabled(Reporter* r, bool enabled);
void SetAppState(Reporter* r, std::string_view state);
void Close(Reporter* r);

}  // namespace zuvi::resourcereport
