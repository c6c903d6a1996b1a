#include "base/clock.h"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zuvi::base {
namespace {

constexpr size_t kNotQueued = std::numeric_limits<size_t>::max();
constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();

// now + delta, clamped so that a huge delay means "never" instead of wrapping into the past.
int64_t SaturatingAdd(int64_t now, int64_t delta) {
  if (delta <= 0) return now;
  return now > kMaxTime - delta ? kMaxTime : now + delta;
}

struct TimerHost;

// One scheduled callback. Every field but host_ is guarded by the host's mutex.
class QueuedTimer final : public Timer {
 public:
  QueuedTimer(std::weak_ptr<TimerHost> host, int64_t due, uint64_t seq, std::function<void()> fn)
      : host_(std::move(host)), due_(due), seq_(seq), fn_(std::move(fn)) {}

  bool Stop() override;

  bool Before(const QueuedTimer& other) const {
    return due_ != other.due_ ? due_ < other.due_ : seq_ < other.seq_;
  }

  std::weak_ptr<TimerHost> host_;
  int64_t due_;
  uint64_t seq_;
  size_t index_ = kNotQueued;
  std::function<void()> fn_;
};

// A binary min-heap of timers by (due, creation) in which each timer knows its slot, so that Stop
// removes it at once instead of leaving a tombstone behind for the whole delay.
class TimerHeap {
 public:
  bool empty() const { return heap_.empty(); }
  size_t size() const { return heap_.size(); }
  const QueuedTimer& top() const { return *heap_.front(); }

  void Push(std::shared_ptr<QueuedTimer> t) {
    t->index_ = heap_.size();
    heap_.push_back(std::move(t));
    SiftUp(heap_.size() - 1);
  }

  std::shared_ptr<QueuedTimer> PopTop() { return RemoveAt(0); }

  // REQUIRES: t is queued in this heap.
  std::shared_ptr<QueuedTimer> Remove(const QueuedTimer& t) { return RemoveAt(t.index_); }

  // Takes every timer out, leaving the heap empty.
  std::vector<std::shared_ptr<QueuedTimer>> TakeAll() {
    for (auto& t : heap_) t->index_ = kNotQueued;
    return std::exchange(heap_, {});
  }

 private:
  std::shared_ptr<QueuedTimer> RemoveAt(size_t i) {
    std::shared_ptr<QueuedTimer> out = std::move(heap_[i]);
    out->index_ = kNotQueued;
    const size_t last = heap_.size() - 1;
    if (i != last) {
      Place(i, std::move(heap_[last]));
      heap_.pop_back();
      SiftUp(i);
      SiftDown(i);
    } else {
      heap_.pop_back();
    }
    return out;
  }

  void Place(size_t i, std::shared_ptr<QueuedTimer> t) {
    t->index_ = i;
    heap_[i] = std::move(t);
  }

  void SiftUp(size_t i) {
    while (i > 0) {
      const size_t parent = (i - 1) / 2;
      if (!heap_[i]->Before(*heap_[parent])) break;
      Swap(i, parent);
      i = parent;
    }
  }

  void SiftDown(size_t i) {
    const size_t n = heap_.size();
    for (;;) {
      size_t best = i;
      const size_t left = 2 * i + 1;
      const size_t right = left + 1;
      if (left < n && heap_[left]->Before(*heap_[best])) best = left;
      if (right < n && heap_[right]->Before(*heap_[best])) best = right;
      if (best == i) return;
      Swap(i, best);
      i = best;
    }
  }

  void Swap(size_t a, size_t b) {
    std::swap(heap_[a], heap_[b]);
    heap_[a]->index_ = a;
    heap_[b]->index_ = b;
  }

  std::vector<std::shared_ptr<QueuedTimer>> heap_;
};

// What a clock's timers point back to. Timers hold it weakly, so a timer may outlive its clock.
struct TimerHost {
  std::mutex mu;
  TimerHeap heap;         // guarded by mu
  uint64_t next_seq = 0;  // guarded by mu
};

bool QueuedTimer::Stop() {
  std::shared_ptr<TimerHost> host = host_.lock();
  if (!host) return false;
  // Destroyed after the lock is released: the callback's captures may call back into the clock.
  std::function<void()> doomed;
  std::shared_ptr<QueuedTimer> self;
  {
    std::lock_guard<std::mutex> lock(host->mu);
    if (index_ == kNotQueued) return false;
    self = host->heap.Remove(*this);
    doomed = std::move(fn_);
  }
  return true;
}

// Drops every pending timer of a host that is going away; their callbacks never run.
void DropAll(TimerHost& host) {
  std::vector<std::shared_ptr<QueuedTimer>> dropped;
  std::vector<std::function<void()>> doomed;
  {
    std::lock_guard<std::mutex> lock(host.mu);
    dropped = host.heap.TakeAll();
    doomed.reserve(dropped.size());
    for (auto& t : dropped) doomed.push_back(std::move(t->fn_));
  }
}

// The real clock's timers: one thread, started on the first AfterFunc, sleeping until the earliest
// due time. The thread is joined when the process exits.
class RealTimerHost final : public TimerHost, public std::enable_shared_from_this<RealTimerHost> {
 public:
  std::shared_ptr<Timer> AfterFunc(int64_t delay_ms, std::function<void()> fn) {
    const int64_t delay_ns = delay_ms <= 0                     ? 0
                             : delay_ms > kMaxTime / 1'000'000 ? kMaxTime
                                                               : delay_ms * 1'000'000;
    const int64_t due = SaturatingAdd(SteadyNanos(), delay_ns);
    bool wake = false;
    std::shared_ptr<QueuedTimer> t;
    {
      std::lock_guard<std::mutex> lock(mu);
      t = std::make_shared<QueuedTimer>(weak_from_this(), due, next_seq++, std::move(fn));
      // After shutdown at exit nothing runs timers any more; the timer stays unqueued.
      if (stopping_) return t;
      if (!thread_.joinable()) StartLocked();
      heap.Push(t);
      // The thread only needs waking when it would sleep past the new timer. A timer stopped
      // meanwhile leaves it sleeping until that timer's due time, which is harmless.
      wake = &heap.top() == t.get() && due < wake_at_;
      if (wake) wake_at_ = due;
    }
    if (wake) cv_.notify_one();
    return t;
  }

  static int64_t SteadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  // Joins the timer thread during static destruction, so the process ends with no thread running
  // our code and no pending callback left allocated.
  struct ExitJoiner {
    RealTimerHost* host;
    ~ExitJoiner() { host->Shutdown(); }
  };

  // REQUIRES: mu held.
  void StartLocked() {
    static ExitJoiner joiner{this};
    thread_ = std::thread([this] { Run(); });
  }

  void Shutdown() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
      // exit() called from a timer callback cannot join its own thread.
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
    DropAll(*this);
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu);
    while (!stopping_) {
      if (heap.empty()) {
        wake_at_ = kMaxTime;
        cv_.wait(lock);
        continue;
      }
      const int64_t due = heap.top().due_;
      if (due > SteadyNanos()) {
        wake_at_ = due;
        cv_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
        continue;
      }
      std::shared_ptr<QueuedTimer> t = heap.PopTop();
      std::function<void()> fn = std::move(t->fn_);
      lock.unlock();
      fn();
      fn = nullptr;
      t.reset();
      lock.lock();
    }
  }

  std::condition_variable cv_;
  std::thread thread_;     // guarded by mu until Shutdown
  bool stopping_ = false;  // guarded by mu
  // When the thread wakes next by itself (kMaxTime: only when notified); guarded by mu.
  int64_t wake_at_ = kMaxTime;
};

class RealClockImpl final : public Clock {
 public:
  int64_t Now() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  int64_t MonotonicNanos() const override { return RealTimerHost::SteadyNanos(); }
  std::shared_ptr<Timer> AfterFunc(int64_t delay_ms, std::function<void()> fn) override {
    return host_->AfterFunc(delay_ms, std::move(fn));
  }

 private:
  std::shared_ptr<RealTimerHost> host_ = std::make_shared<RealTimerHost>();
};

}  // namespace

Clock& RealClock() {
  // Never destroyed, so that contexts and timers used from other static destructors stay valid;
  // only its thread is shut down at exit.
  static RealClockImpl* const clock = new RealClockImpl();
  return *clock;
}

// The manual clock keeps two readings: a monotonic one that only moves forward and orders the
// timers, and the wall reading (monotonic + offset) that Set may also move backwards.
struct ManualClock::State final : TimerHost, std::enable_shared_from_this<ManualClock::State> {
  int64_t mono_ms = 0;  // guarded by mu
  int64_t offset_ms;    // guarded by mu

  explicit State(int64_t start_ms) : offset_ms(start_ms) {}

  // Fires, in order, every timer due at or before target_mono, moving the monotonic reading to each
  // due time as it goes so that a callback sees its own time and may schedule further timers.
  void FireUntil(std::unique_lock<std::mutex>& lock, int64_t target_mono) {
    while (!heap.empty() && heap.top().due_ <= target_mono) {
      std::shared_ptr<QueuedTimer> t = heap.PopTop();
      if (t->due_ > mono_ms) mono_ms = t->due_;
      std::function<void()> fn = std::move(t->fn_);
      lock.unlock();
      fn();
      fn = nullptr;
      t.reset();
      lock.lock();
    }
    // A callback may itself have advanced further; time never moves back here.
    if (target_mono > mono_ms) mono_ms = target_mono;
  }
};

ManualClock::ManualClock(int64_t start_ms) : state_(std::make_shared<State>(start_ms)) {}

ManualClock::~ManualClock() { DropAll(*state_); }

int64_t ManualClock::Now() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->mono_ms + state_->offset_ms;
}

int64_t ManualClock::MonotonicNanos() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->mono_ms * 1'000'000;
}

std::shared_ptr<Timer> ManualClock::AfterFunc(int64_t delay_ms, std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto t = std::make_shared<QueuedTimer>(state_->weak_from_this(),
                                         SaturatingAdd(state_->mono_ms, delay_ms),
                                         state_->next_seq++, std::move(fn));
  state_->heap.Push(t);
  return t;
}

void ManualClock::Advance(int64_t delta_ms) {
  std::unique_lock<std::mutex> lock(state_->mu);
  if (delta_ms < 0) {
    state_->offset_ms += delta_ms;
    return;
  }
  state_->FireUntil(lock, SaturatingAdd(state_->mono_ms, delta_ms));
}

void ManualClock::Set(int64_t now_ms) {
  std::unique_lock<std::mutex> lock(state_->mu);
  const int64_t wall = state_->mono_ms + state_->offset_ms;
  if (now_ms < wall) {
    state_->offset_ms -= wall - now_ms;
    return;
  }
  state_->FireUntil(lock, SaturatingAdd(state_->mono_ms, now_ms - wall));
}

size_t ManualClock::PendingTimers() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->heap.size();
}

}  // namespace zuvi::base
