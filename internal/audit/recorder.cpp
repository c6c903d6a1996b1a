// The recorder's queue, its writer task, loss accounting and the management path.
#include <chrono>
#include <condition_variable>
#include <deque>

#include "base/sync.h"
#include "internal/audit/audit.h"
#include "internal/audit/ops.h"
#include "internal/audit/segments.h"

namespace zuvi::audit {
namespace {

constexpr size_t kBatchSize = 64;
constexpr int64_t kPrunePeriodMs = 5 * 60 * 1000;
constexpr int64_t kPruneEveryWrites = 256;
constexpr size_t kMaxPendingIncomplete = 256;
constexpr auto kCloseGrace = std::chrono::seconds(3);

}  // namespace

// A management request handed to the writer task.
struct Recorder::Mgmt {
  const std::function<base::Status()>* fn = nullptr;
  const base::Context* ctx = nullptr;
  bool taken = false;  // GUARDED_BY(Shared::mu)
  bool done = false;   // GUARDED_BY(Shared::mu)
  base::Status result;
};

// Everything the writer task waits on, behind one mutex. Shared with the prune timer, which may
// fire after the recorder is gone.
struct Recorder::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<WriteOp> queue;           // GUARDED_BY(mu)
  std::deque<Mgmt*> mgmt;              // GUARDED_BY(mu)
  bool stop = false;                   // GUARDED_BY(mu)
  bool tick = false;                   // GUARDED_BY(mu)
  bool done = false;                   // GUARDED_BY(mu)
  base::CancelFunc hook_cancel;        // GUARDED_BY(mu); cancels a running before-write hook
  std::shared_ptr<base::Timer> timer;  // GUARDED_BY(mu)
};

namespace {

// The next periodic prune; the timer holds only a weak reference, as it may fire after the
// recorder is gone.
std::shared_ptr<base::Timer> ArmPruneTimer(const std::shared_ptr<Recorder::Shared>& shared,
                                           base::Clock& clock) {
  std::weak_ptr<Recorder::Shared> weak = shared;
  return clock.AfterFunc(kPrunePeriodMs, [weak] {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard lock(s->mu);
    if (s->stop) return;
    s->tick = true;
    s->cv.notify_all();
  });
}

}  // namespace

Recorder::Recorder(std::unique_ptr<SegmentedStore> store, const Options& o, int64_t generation,
                   int64_t retention_ms)
    : st_(std::move(store)),
      shared_(std::make_shared<Shared>()),
      queue_cap_(o.MaxQueueLen),
      max_disk_(o.MaxDiskBytes),
      clock_(o.Clock != nullptr ? *o.Clock : base::RealClock()),
      on_change_(o.OnChange),
      before_write_(o.BeforeWrite),
      generation_(generation),
      retention_ms_(retention_ms) {}

base::Result<std::unique_ptr<Recorder>> Recorder::Open(const std::string& dir, Options o) {
  if (o.MaxQueueLen <= 0) o.MaxQueueLen = 1024;
  if (o.MaxEventMetaBytes <= 0) o.MaxEventMetaBytes = 2048;
  if (o.MaxStepsPerTrace <= 0) o.MaxStepsPerTrace = 128;
  if (o.MaxDiskBytes <= 0) o.MaxDiskBytes = 512 * kMiB;
  if (o.RetentionMs <= 0) o.RetentionMs = 30 * kDayMs;
  base::Clock& clock = o.Clock != nullptr ? *o.Clock : base::RealClock();
  ZUVI_ASSIGN_OR_RETURN(
      std::unique_ptr<SegmentedStore> st,
      SegmentedStore::Open(dir, o.MaxStepsPerTrace, o.MaxEventMetaBytes, o.MaxDiskBytes, clock));
  auto settings = st->catalog().Settings(base::Context::Background(), o.RetentionMs);
  if (!settings) {
    (void)st->Close();
    return base::Err(settings.error());
  }
  std::vector<LostSegment> lost = st->TakeLostSegments();
  std::unique_ptr<Recorder> r(new Recorder(std::move(st), o, settings->first, settings->second));
  if (!lost.empty()) {
    // Segments whose files vanished: their records are gone, which the trail reports as a gap.
    const int64_t now = clock.Now();
    std::lock_guard lock(r->state_mu_);
    r->degraded_ = true;
    r->last_error_reason_ = "storage_error";
    GapWindow gap{now, now, "storage_error", 0};
    for (const LostSegment& s : lost) gap.StartedMs = std::min(gap.StartedMs, s.createdMs);
    r->pending_gap_ = gap;
  }
  {
    std::lock_guard lock(r->shared_->mu);
    r->shared_->timer = ArmPruneTimer(r->shared_, clock);
  }
  r->writer_ = std::thread([rp = r.get()] { rp->Run(); });
  return r;
}

Recorder::~Recorder() {
  (void)Close();
  if (writer_.joinable()) writer_.join();
}

base::Status Recorder::Close() {
  std::call_once(stop_once_, [this] {
    closed_.store(true, std::memory_order_release);
    base::CancelFunc cancel_hook;
    {
      std::lock_guard lock(shared_->mu);
      shared_->stop = true;
      if (shared_->timer) shared_->timer->Stop();
      cancel_hook = shared_->hook_cancel;
      shared_->cv.notify_all();
    }
    cancel_hook();  // outside the lock: it runs the hook context's callbacks
  });
  {
    std::unique_lock lock(shared_->mu);
    shared_->cv.wait_for(lock, kCloseGrace, [this] { return shared_->done; });
  }
  return st_->Close();
}

base::Status Recorder::Flush(const base::Context& ctx) {
  if (closed_.load(std::memory_order_acquire)) return {};
  WriteOp op;
  op.kind = OpKind::kFlush;
  op.generation = Generation();
  auto ev = std::make_shared<base::Event>();
  op.flushDone = ev;
  std::unique_lock lock(shared_->mu);
  Shared& s = *shared_;
  ZUVI_RETURN_IF_ERROR(ctx.Wait(
      lock, s.cv, [&] { return s.stop || static_cast<int64_t>(s.queue.size()) < queue_cap_; }));
  if (s.stop) return {};
  s.queue.push_back(std::move(op));
  s.cv.notify_all();
  return ctx.Wait(lock, s.cv, [&] { return ev->IsSet() || s.done; });
}

int64_t Recorder::QueueDepth() const {
  std::lock_guard lock(shared_->mu);
  return static_cast<int64_t>(shared_->queue.size());
}

void Recorder::RejectPerfMetadata() {
  const int64_t now = Now();
  std::lock_guard lock(state_mu_);
  RecordDroppedLocked({}, now, "metadata_limit");
  // A rejected record concerns no trace but is one lost operation.
  dropped_total_ += 1;
  pending_gap_->DroppedCount += 1;
}

bool Recorder::Enqueue(WriteOp op) {
  if (closed_.load(std::memory_order_acquire)) return false;
  const TraceRefParts ref = ParseTraceRef(op.AssociatedTraceID());
  if (ref.generation != 0) op.generation = ref.generation;
  const int64_t current = Generation();
  if (op.generation == 0) op.generation = current;
  if (op.generation != current) return false;
  {
    std::lock_guard lock(shared_->mu);
    if (!shared_->stop && static_cast<int64_t>(shared_->queue.size()) < queue_cap_) {
      shared_->queue.push_back(std::move(op));
      shared_->cv.notify_all();
      return true;
    }
    if (shared_->stop) return false;
  }
  RecordOverflow(Now(), op);
  return false;
}

void Recorder::RecordOverflow(int64_t now, const WriteOp& op) {
  std::lock_guard lock(state_mu_);
  if (Generation() != op.generation) return;
  RecordDroppedLocked(std::span<const WriteOp>(&op, 1), now, "queue_overflow");
}

void Recorder::RecordWriteFailure(std::span<const WriteOp> ops, int64_t now,
                                  const base::Error& err) {
  std::lock_guard lock(state_mu_);
  RecordDroppedLocked(ops, now, err.Is(kErrDiskCap) ? "disk_cap" : "write_error");
}

void Recorder::RecordDroppedLocked(std::span<const WriteOp> ops, int64_t now,
                                   std::string_view reason) {
  degraded_ = true;
  last_error_reason_ = reason;
  int64_t count = 0;
  for (const WriteOp& op : ops) {
    if (op.kind == OpKind::kFlush) continue;
    ++count;
    const std::string& id = op.AssociatedTraceID();
    if (id.empty() || pending_incomplete_.size() >= kMaxPendingIncomplete) continue;
    bool known = false;
    for (const auto& [t, r] : pending_incomplete_) known = known || t == id;
    if (!known) pending_incomplete_.emplace_back(id, std::string(reason));
  }
  dropped_total_ += count;
  if (pending_gap_) {
    pending_gap_->EndedMs = now;
    pending_gap_->DroppedCount += count;
  } else {
    pending_gap_ = GapWindow{now, now, std::string(reason), count};
  }
}

std::vector<WriteOp> Recorder::DrainRecoveryOps(int64_t now) {
  std::lock_guard lock(state_mu_);
  std::vector<WriteOp> out;
  if (!pending_gap_ && pending_incomplete_.empty()) return out;
  const int64_t g = Generation();
  out.reserve(pending_incomplete_.size() + 1);
  if (pending_gap_) {
    WriteOp op;
    op.kind = OpKind::kGap;
    op.generation = g;
    op.gap = *pending_gap_;
    pending_gap_.reset();
    out.push_back(std::move(op));
  }
  for (auto& [trace, reason] : pending_incomplete_) {
    WriteOp op;
    op.kind = OpKind::kMarkIncomplete;
    op.generation = g;
    op.traceID = std::move(trace);
    op.reason = std::move(reason);
    op.atMs = now;
    out.push_back(std::move(op));
  }
  pending_incomplete_.clear();
  return out;
}

void Recorder::RestoreRecoveryOps(std::span<const WriteOp> ops) {
  std::lock_guard lock(state_mu_);
  for (const WriteOp& op : ops) {
    if (op.kind == OpKind::kMarkIncomplete && !op.traceID.empty()) {
      bool set = false;
      for (auto& [t, r] : pending_incomplete_) {
        if (t == op.traceID) {
          r = op.reason;
          set = true;
        }
      }
      if (!set && pending_incomplete_.size() < kMaxPendingIncomplete) {
        pending_incomplete_.emplace_back(op.traceID, op.reason);
      }
    } else if (op.kind == OpKind::kGap) {
      if (pending_gap_) {
        pending_gap_->StartedMs = std::min(pending_gap_->StartedMs, op.gap.StartedMs);
        pending_gap_->EndedMs = std::max(pending_gap_->EndedMs, op.gap.EndedMs);
        pending_gap_->DroppedCount += op.gap.DroppedCount;
      } else {
        pending_gap_ = op.gap;
      }
    }
  }
}

void Recorder::Run() {
  Shared& s = *shared_;
  std::vector<WriteOp> batch;
  batch.reserve(kBatchSize);
  std::vector<std::shared_ptr<base::Event>> waiters;
  auto take = [&](WriteOp&& op) {
    if (op.kind == OpKind::kFlush) {
      waiters.push_back(std::move(op.flushDone));
    } else {
      batch.push_back(std::move(op));
    }
  };
  auto write = [&] {
    WriteBatch(batch);
    batch.clear();
    std::lock_guard lock(s.mu);
    for (auto& w : waiters) w->Set();
    waiters.clear();
    s.cv.notify_all();
  };
  while (true) {
    std::unique_lock lock(s.mu);
    s.cv.wait(lock, [&] { return s.stop || s.tick || !s.mgmt.empty() || !s.queue.empty(); });
    if (s.stop) break;
    if (s.tick) {
      s.tick = false;
      lock.unlock();
      Prune(Now());
      auto timer = ArmPruneTimer(shared_, clock_);
      lock.lock();
      s.timer = std::move(timer);
      if (s.stop) s.timer->Stop();
      continue;
    }
    if (!s.mgmt.empty()) {
      Mgmt* m = s.mgmt.front();
      s.mgmt.pop_front();
      m->taken = true;
      s.cv.notify_all();
      lock.unlock();
      base::Status result = m->ctx->Done() ? m->ctx->Err() : (*m->fn)();
      lock.lock();
      m->result = std::move(result);
      m->done = true;
      s.cv.notify_all();
      continue;
    }
    while (!s.queue.empty() && batch.size() < kBatchSize) {
      take(std::move(s.queue.front()));
      s.queue.pop_front();
    }
    s.cv.notify_all();  // room for blocked Flush callers
    lock.unlock();
    write();
  }
  // Stopped: write what is still queued, then release the last flush waiters.
  while (true) {
    std::unique_lock lock(s.mu);
    if (s.queue.empty()) break;
    while (!s.queue.empty() && batch.size() < kBatchSize) {
      take(std::move(s.queue.front()));
      s.queue.pop_front();
    }
    lock.unlock();
    if (batch.size() >= kBatchSize) write();
  }
  write();
  std::lock_guard lock(s.mu);
  if (s.timer) s.timer->Stop();
  s.done = true;
  s.cv.notify_all();
}

void Recorder::WriteBatch(std::vector<WriteOp>& batch) {
  const int64_t g = Generation();
  std::erase_if(batch, [g](const WriteOp& op) { return op.generation != g; });
  const int64_t now = Now();
  std::vector<WriteOp> list = DrainRecoveryOps(now);
  if (batch.empty() && list.empty()) return;
  const size_t recovery = list.size();
  bool trace_ops = recovery > 0;
  for (WriteOp& op : batch) {
    trace_ops = trace_ops || (op.kind != OpKind::kPerfSample && op.kind != OpKind::kPerfSession);
    list.push_back(std::move(op));
  }
  batch.clear();
  base::Status status;
  size_t written = 0;
  if (before_write_) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background(clock_));
    {
      std::lock_guard lock(shared_->mu);
      if (shared_->stop) cancel();
      shared_->hook_cancel = cancel;
    }
    status = before_write_(ctx);
    std::lock_guard lock(shared_->mu);
    shared_->hook_cancel = base::CancelFunc();
    cancel();
  }
  if (status) {
    BatchResult r = st_->ApplyBatch(list);
    written = r.durable;
    status = std::move(r.status);
  }
  if (!status) {
    if (written < recovery) {
      RestoreRecoveryOps(std::span<const WriteOp>(list).subspan(written, recovery - written));
    }
    const size_t first_lost = std::max(written, recovery);
    RecordWriteFailure(std::span<const WriteOp>(list).subspan(first_lost), now, status.error());
    return;
  }
  bool prune = false;
  {
    std::lock_guard lock(state_mu_);
    if (!pending_gap_ && pending_incomplete_.empty()) degraded_ = false;
    writes_since_prune_ += static_cast<int64_t>(list.size() - recovery);
    if (writes_since_prune_ >= kPruneEveryWrites) {
      writes_since_prune_ = 0;
      prune = true;
    }
  }
  if (prune) Prune(now);
  if (trace_ops && on_change_) on_change_();
}

void Recorder::Prune(int64_t now) {
  int64_t retention;
  {
    std::lock_guard lock(state_mu_);
    retention = retention_ms_;
  }
  (void)st_->Prune(now, retention);
}

base::Status Recorder::Manage(const base::Context& ctx, const std::function<base::Status()>& fn) {
  if (closed_.load(std::memory_order_acquire)) return base::Err(kErrRecorderClosed);
  Shared& s = *shared_;
  Mgmt m;
  m.fn = &fn;
  m.ctx = &ctx;
  std::unique_lock lock(s.mu);
  if (s.stop) return base::Err(kErrRecorderClosed);
  s.mgmt.push_back(&m);
  s.cv.notify_all();
  base::Status waited = ctx.Wait(lock, s.cv, [&] { return m.taken || s.stop; });
  if (!m.taken) {
    std::erase(s.mgmt, &m);
    if (!waited) return waited;
    return base::Err(kErrRecorderClosed);
  }
  s.cv.wait(lock, [&] { return m.done; });
  return std::move(m.result);
}

base::Result<int64_t> Recorder::PruneNow(int64_t now_ms) {
  int64_t removed = 0;
  const base::Context ctx = base::Context::Background();
  ZUVI_RETURN_IF_ERROR(Manage(ctx, [&]() -> base::Status {
    int64_t retention;
    {
      std::lock_guard lock(state_mu_);
      retention = retention_ms_;
    }
    auto [n, err] = st_->Prune(now_ms, retention);
    removed = n;
    return err;
  }));
  return removed;
}

base::Result<TraceDetail> Recorder::Clear(const base::Context& ctx) {
  TraceDetail receipt;
  ZUVI_RETURN_IF_ERROR(Manage(ctx, [&]() -> base::Status {
    if (before_write_) ZUVI_RETURN_IF_ERROR(before_write_(ctx));
    const int64_t g = Generation();
    ZUVI_ASSIGN_OR_RETURN(receipt, st_->Clear(ctx, g));
    {
      std::lock_guard lock(state_mu_);
      generation_.store(g + 1, std::memory_order_release);
      degraded_ = false;
      last_error_reason_.clear();
      dropped_total_ = 0;
      pending_gap_.reset();
      writes_since_prune_ = 0;
      pending_incomplete_.clear();
    }
    if (on_change_) on_change_();
    return {};
  }));
  return receipt;
}

base::Status Recorder::SetRetention(const base::Context& ctx, int64_t days) {
  if (days != 7 && days != 30 && days != 90) return base::Err(kErrInvalidRetention);
  return Manage(ctx, [&]() -> base::Status {
    const int64_t cutoff = Now() - days * kDayMs;
    ZUVI_RETURN_IF_ERROR(st_->SetRetention(ctx, days, cutoff));
    {
      std::lock_guard lock(state_mu_);
      retention_ms_ = days * kDayMs;
    }
    if (on_change_) on_change_();
    return {};
  });
}

}  // namespace zuvi::audit
