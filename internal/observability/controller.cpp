#include "internal/observability/controller.h"

#include <chrono>

#include "base/fs.h"
#include "base/rooted_dir.h"
#include "internal/observability/handler.h"
#include "internal/observability/line.h"
#include "internal/observability/logs.h"

namespace zuvi::observability {

namespace {

int64_t SystemNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr auto kPruneInterval = std::chrono::hours(1);

}  // namespace

int LevelSeverity(std::string_view word) {
  if (word == "debug") return -4;
  if (word == "warn") return 4;
  if (word == "error") return 8;
  return 0;
}

std::unique_ptr<Controller> Controller::NewLocal(Options options) {
  std::unique_ptr<Controller> c(new Controller(std::move(options)));
  c->worker_ = std::thread([raw = c.get()] { raw->Run(); });
  return c;
}

Controller::Controller(Options options) : options_(std::move(options)) {
  if (options_.clock == nullptr) {
    options_.clock = &base::RealClock();
    if (!options_.now_nanos) options_.now_nanos = SystemNanos;
  } else if (!options_.now_nanos) {
    options_.now_nanos = [clock = options_.clock] { return clock->Now() * 1'000'000; };
  }
  cfg_ = options_.config;
  endpoint_ = cfg_.telemetry.endpoint;
  handler_ = std::make_unique<Handler>(this);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  worker_ctx_ = ctx;
  cancel_worker_ = [cancel] { cancel(); };
}

Controller::~Controller() {
  Close(base::Context::Background());
  {
    std::lock_guard<std::mutex> lock(gate_->mu);
    gate_->open = false;
  }
  // A worker stuck on the retention lock is released by cancelling its wait.
  cancel_worker_();
  if (worker_.joinable()) worker_.join();
}

Handler& Controller::Logger() { return *handler_; }

bool Controller::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

void Controller::DropLocked(Signal signal, DropReason reason, uint64_t count) {
  drops_[static_cast<size_t>(signal)][static_cast<size_t>(reason)] += count;
  StateOf(signal).dropped_records += count;
}

void Controller::Drop(Signal signal, DropReason reason, uint64_t count) {
  std::lock_guard<std::mutex> lock(mu_);
  DropLocked(signal, reason, count);
}

uint64_t Controller::Dropped(Signal signal, DropReason reason) const {
  std::lock_guard<std::mutex> lock(mu_);
  return drops_[static_cast<size_t>(signal)][static_cast<size_t>(reason)];
}

uint64_t Controller::DroppedTotal(Signal signal) const {
  std::lock_guard<std::mutex> lock(mu_);
  return states_[static_cast<size_t>(signal)].dropped_records;
}

uint64_t Controller::Failures(Signal signal, size_t code) const {
  std::lock_guard<std::mutex> lock(mu_);
  return code < kExportCodes ? failures_[static_cast<size_t>(signal)][code] : 0;
}

bool Controller::OfferLocalLocked(std::string line, bool check_size) {
  if (closed_) return false;
  if (check_size && line.size() > kMaxLineBytes) {
    DropLocked(Signal::kLocalLogs, DropReason::kOversize, 1);
    return false;
  }
  if (queue_.size() >= kLocalQueueLines) {
    DropLocked(Signal::kLocalLogs, DropReason::kQueueFull, 1);
    return false;
  }
  queue_.push_back(std::move(line));
  return true;
}

void Controller::OfferLocal(std::string line, bool check_size) {
  bool queued;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queued = OfferLocalLocked(std::move(line), check_size);
  }
  if (queued) cv_.notify_all();
}

void Controller::LocalDegraded(std::string_view code) {
  int64_t now = options_.now_nanos();
  LineBuilder b;
  b.String("code", code);
  b.String("level", "WARN");
  b.String("msg", "telemetry.degraded");
  b.String("time", FormatLogTime(now));
  bool expired = false;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    expired = ExpireLevelsLocked();
    bool quiet = closed_ || LevelSeverity(LevelLocked(0).effective_level) > 4 ||
                 (degraded_noted_ && now - last_degraded_nanos_ < 60LL * 1'000'000'000);
    if (!quiet) {
      degraded_noted_ = true;
      last_degraded_nanos_ = now;
      if (queue_.size() >= kLocalQueueLines) {
        DropLocked(Signal::kLocalLogs, DropReason::kQueueFull, 1);
      } else {
        queue_.push_back(b.Finish());
        queued = true;
      }
    }
  }
  if (queued) cv_.notify_all();
  if (expired) NotifyChanged();
}

bool Controller::FlushLocal(const base::Context& ctx) {
  auto request = std::make_shared<Flush>();
  std::unique_lock<std::mutex> lock(mu_);
  if (done_) return true;
  flushes_.push_back(request);
  cv_.notify_all();
  auto waited = ctx.Wait(lock, cv_, [&] { return request->answered || done_; });
  return waited.has_value();
}

void Controller::Mirror(std::string_view line) {
  if (!options_.local_output) return;
  try {
    options_.local_output(line);
  } catch (...) {
    // A failing mirror must never reach the writer.
  }
}

void Controller::Run() {
  auto logs_ready = [&]() -> base::Result<base::RootedDir> {
    ZUVI_ASSIGN_OR_RETURN(base::RootedDir profile, base::RootedDir::Open(options_.dir));
    auto made = profile.MkdirBeneath("logs", 0700);
    if (!made && !made.error().Is(base::kErrExist)) return base::Err(made.error());
    ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, profile.LstatBeneath("logs"));
    if (!info.IsDir()) return base::Err("logs is not a directory");
    ZUVI_ASSIGN_OR_RETURN(base::RootedDir logs, profile.OpenDirBeneath("logs"));
    ZUVI_ASSIGN_OR_RETURN(base::FileInfo opened, logs.Stat());
    if (!opened.SameFile(info)) return base::Err("logs changed while it was opened");
    if ((opened.mode & 07777) != 0700) {
      auto fd = logs.OpenBeneath(".", base::OpenMode::kRead | base::OpenMode::kDirectory);
      if (!fd || !fd->SetMode(0700)) return base::Err("cannot set the mode of logs");
    }
    return logs;
  };
  auto logs =
      options_.dir.empty() ? base::Result<base::RootedDir>(base::Err("no profile")) : logs_ready();
  if (!logs) {
    DrainOnly();
  } else {
    SegmentWriter writer(std::move(*logs), options_.dir + "/logs/retention.lock",
                         options_.now_nanos, worker_ctx_);
    auto next_prune = std::chrono::steady_clock::now() + kPruneInterval;
    std::unique_lock<std::mutex> lock(mu_);
    auto write_one = [&](std::string line) {
      lock.unlock();
      Mirror(line);
      bool ok = writer.Write(line).has_value();
      lock.lock();
      if (!ok) DropLocked(Signal::kLocalLogs, DropReason::kSinkFailed, 1);
    };
    for (;;) {
      cv_.wait_until(lock, next_prune,
                     [&] { return stop_ || !flushes_.empty() || !queue_.empty(); });
      if (stop_) break;
      if (!flushes_.empty()) {
        std::vector<std::shared_ptr<Flush>> answering = std::move(flushes_);
        flushes_.clear();
        size_t waiting = queue_.size();
        for (size_t i = 0; i < waiting && !queue_.empty(); ++i) {
          std::string line = std::move(queue_.front());
          queue_.pop_front();
          write_one(std::move(line));
        }
        lock.unlock();
        (void)writer.Sync();
        lock.lock();
        for (auto& f : answering) f->answered = true;
        cv_.notify_all();
        continue;
      }
      if (!queue_.empty()) {
        std::string line = std::move(queue_.front());
        queue_.pop_front();
        write_one(std::move(line));
        continue;
      }
      if (std::chrono::steady_clock::now() >= next_prune) {
        next_prune = std::chrono::steady_clock::now() + kPruneInterval;
        lock.unlock();
        (void)writer.Prune();
        lock.lock();
      }
    }
    while (!queue_.empty()) {
      std::string line = std::move(queue_.front());
      queue_.pop_front();
      write_one(std::move(line));
    }
    lock.unlock();
    writer.CloseSegment();
  }
  std::lock_guard<std::mutex> lock(mu_);
  done_ = true;
  cv_.notify_all();
}

void Controller::DrainOnly() {
  std::unique_lock<std::mutex> lock(mu_);
  auto drop_queued = [&] {
    while (!queue_.empty()) {
      std::string line = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Mirror(line);
      lock.lock();
      DropLocked(Signal::kLocalLogs, DropReason::kSinkFailed, 1);
    }
  };
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !flushes_.empty() || !queue_.empty(); });
    drop_queued();
    for (auto& f : flushes_) f->answered = true;
    flushes_.clear();
    cv_.notify_all();
    if (stop_) break;
  }
  drop_queued();
}

}  // namespace zuvi::observability
