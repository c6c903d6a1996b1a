#include "internal/observability/startup_attempt.h"

#include <thread>

#include "base/random.h"
#include "internal/observability/startup.h"

namespace zuvi::observability {

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr size_t kMaxAttempts = 32;

}  // namespace

void StartupAttempt::Update(const std::function<void(int64_t)>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  if (current_.result != "running") return;
  int64_t now = clock_.MonotonicNanos();
  MarkSlowLocked(now);
  change(now);
  wake_ = true;
  cv_.notify_all();
}

void StartupAttempt::MarkSlowLocked(int64_t now) {
  if (slow_ || now - started_nanos_ < kStartupSlowMs * kMs) return;
  StartupMeasurement slow = current_;
  slow.result = "slow";
  slow.duration_ms = kStartupSlowMs;
  slow.stages.clear();
  slow_ = std::move(slow);
}

void StartupAttempt::CloseStageLocked(int64_t now) {
  current_.stages.push_back({current_.phase, (now - stage_start_nanos_) / kMs});
}

void StartupAttempt::Kind(std::string_view kind) {
  static constexpr std::string_view kKinds[] = {"normal", "setup", "migration", "restore",
                                                "resume"};
  if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds)) return;
  Update([&](int64_t) { current_.kind = std::string(kind); });
}

void StartupAttempt::Service(std::string_view state) {
  if (state != "cold" && state != "reused") return;
  Update([&](int64_t) {
    if (current_.product == "desktop") current_.service = std::string(state);
  });
}

void StartupAttempt::Phase(std::string_view name) {
  Update([&](int64_t now) {
    const std::vector<std::string>& phases = StartupPhases(current_.product);
    if (std::find(phases.begin(), phases.end(), name) == phases.end()) return;
    if (current_.phase == name) return;
    for (const StartupStage& s : current_.stages) {
      if (s.phase == name) return;
    }
    CloseStageLocked(now);
    current_.phase = std::string(name);
    stage_start_nanos_ = now;
  });
}

void StartupAttempt::Finish(const base::Error* err) {
  Update([&](int64_t now) {
    CloseStageLocked(now);
    StartupOutcome outcome = StartupOutcomeOf(err);
    if (err != nullptr) {
      std::string engine = EngineCodeOf(*err);
      if (engine == "cancelled") {
        outcome = {"cancelled", "cancelled"};
      } else if (engine == "timeout" || engine == "not_found" || engine == "permission_denied") {
        outcome = {"failed", engine};
      }
    }
    current_.result = outcome.result;
    current_.code = outcome.code;
    current_.duration_ms = (now - started_nanos_) / kMs;
  });
}

void StartupAttempt::Interrupt() {
  Update([&](int64_t) {
    current_.result = "interrupted";
    current_.stages.clear();
  });
}

void StartupAttempt::Discard() {
  Update([&](int64_t) { current_.result = "discarded"; });
}

std::function<void()> StartupAttempt::InterruptFunc() {
  return [self = shared_from_this()] { self->Interrupt(); };
}

std::function<void()> StartupAttempt::DiscardFunc() {
  return [self = shared_from_this()] { self->Discard(); };
}

StartupMeasurement StartupAttempt::Current() const {
  std::lock_guard<std::mutex> lock(mu_);
  return current_;
}

std::optional<StartupMeasurement> StartupAttempt::Slow() const {
  std::lock_guard<std::mutex> lock(mu_);
  return slow_;
}

bool StartupAttempt::WaitDone(const base::Context& ctx) {
  std::unique_lock<std::mutex> lock(mu_);
  return ctx.Wait(lock, cv_, [&] { return done_; }).has_value();
}

bool StartupAttempt::WaitWrites(int n, const base::Context& ctx) {
  std::unique_lock<std::mutex> lock(mu_);
  return ctx.Wait(lock, cv_, [&] { return done_ || writes_ >= n; }).has_value();
}

// The journal writer of one attempt.
void RunStartupJournal(std::shared_ptr<StartupAttempt> a, std::string profile_dir,
                       std::function<bool()> permission) {
  std::string product = a->Current().product;
  std::shared_ptr<base::Timer> slow_timer, lifetime_timer;
  auto body = [&] {
    if (!permission()) return;
    auto profile = base::RootedDir::Open(profile_dir);
    if (!profile) return;
    auto dir = OpenStartupProductDir(*profile, product, true);
    if (!dir) return;
    auto dir_lock = LockStartupFile(*dir, "lock");
    if (!dir_lock) return;
    std::string epoch = ReadStartupToken(*dir, "epoch");
    if (epoch.empty()) {
      std::string fresh = base::RandomHex(8);
      if (!permission() || !WriteStartupFile(*dir, "epoch", fresh)) return;
      epoch = fresh;
    }
    RecoverStartup(*dir, product, epoch, a->clock_.Now());
    if (StartupAttemptEntries(*dir).size() >= kMaxAttempts) return;
    std::string attempt = "attempt-" + base::RandomHex(8);
    if (!dir->MkdirBeneath(attempt, 0700)) return;
    auto attempt_lock = LockStartupFile(*dir, attempt + "/lock");
    if (!attempt_lock) {
      (void)dir->RemoveAllBeneath(attempt);
      return;
    }
    bool admitted = permission() && ReadStartupToken(*dir, "epoch") == epoch &&
                    WriteStartupFile(*dir, attempt + "/admitted", epoch).has_value();
    base::IgnoreError(dir_lock->Close(), "the lock file holds no data; closing releases the lock");
    auto remove_attempt = [&] {
      base::IgnoreError(attempt_lock->Close(), "the lock file holds no data");
      (void)dir->RemoveAllBeneath(attempt);
    };
    if (!admitted) {
      remove_attempt();
      return;
    }
    int64_t since_launch_ms;
    {
      std::lock_guard<std::mutex> lock(a->mu_);
      since_launch_ms = (a->clock_.MonotonicNanos() - a->started_nanos_) / kMs;
    }
    std::weak_ptr<StartupAttempt> weak = a;
    auto fire = [weak](bool StartupAttempt::*flag) {
      return [weak, flag] {
        if (auto s = weak.lock()) {
          std::lock_guard<std::mutex> lock(s->mu_);
          s.get()->*flag = true;
          s->cv_.notify_all();
        }
      };
    };
    slow_timer = a->clock_.AfterFunc(std::max<int64_t>(0, kStartupSlowMs - since_launch_ms),
                                     fire(&StartupAttempt::slow_fired_));
    lifetime_timer = a->clock_.AfterFunc(std::max<int64_t>(0, kStartupLifetimeMs - since_launch_ms),
                                         fire(&StartupAttempt::lifetime_fired_));
    bool slow_written = false;
    for (;;) {
      StartupMeasurement current;
      std::optional<StartupMeasurement> slow;
      {
        std::lock_guard<std::mutex> lock(a->mu_);
        current = a->current_;
        slow = a->slow_;
      }
      if (ReadStartupToken(*dir, "epoch") != epoch ||
          ReadStartupToken(*dir, attempt + "/admitted") != epoch || !permission() ||
          current.result == "discarded") {
        remove_attempt();
        return;
      }
      if (slow && !slow_written) {
        slow_written = WriteStartupMeasurement(*dir, attempt + "/slow", *slow).has_value();
      }
      bool wrote = WriteStartupMeasurement(*dir, attempt + "/state", current).has_value();
      {
        std::lock_guard<std::mutex> lock(a->mu_);
        if (wrote) ++a->writes_;
        a->cv_.notify_all();
      }
      if (!wrote || current.result != "running") return;
      std::unique_lock<std::mutex> lock(a->mu_);
      a->cv_.wait(lock, [&] { return a->wake_ || a->slow_fired_ || a->lifetime_fired_; });
      if (a->lifetime_fired_) {
        lock.unlock();
        remove_attempt();
        return;
      }
      if (a->slow_fired_) {
        a->slow_fired_ = false;
        if (a->current_.result == "running") a->MarkSlowLocked(a->clock_.MonotonicNanos());
      }
      a->wake_ = false;
    }
  };
  body();
  if (slow_timer) slow_timer->Stop();
  if (lifetime_timer) lifetime_timer->Stop();
  std::lock_guard<std::mutex> lock(a->mu_);
  a->done_ = true;
  a->cv_.notify_all();
}

std::shared_ptr<StartupAttempt> BeginStartup(const std::string& profile_dir,
                                             std::string_view product, std::string_view version,
                                             int64_t elapsed_ms, std::function<bool()> permission,
                                             base::Clock& clock) {
  if (profile_dir.empty() || !permission || (product != "desktop" && product != "mobile") ||
      elapsed_ms < 0 || elapsed_ms >= kStartupLifetimeMs) {
    return nullptr;
  }
  std::shared_ptr<StartupAttempt> a(new StartupAttempt(clock));
  a->started_nanos_ = clock.MonotonicNanos() - elapsed_ms * kMs;
  a->stage_start_nanos_ = a->started_nanos_;
  a->current_.product = std::string(product);
  a->current_.version = SafeVersion(version);
  a->current_.kind = "normal";
  a->current_.service = "unknown";
  a->current_.phase = StartupPhases(product).front();
  a->current_.result = "running";
  std::thread(RunStartupJournal, a, profile_dir, std::move(permission)).detach();
  return a;
}

}  // namespace zuvi::observability
