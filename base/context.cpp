#include "base/context.h"

#include <atomic>
#include <limits>
#include <vector>

namespace zuvi::base {
namespace internal {

// One registration on a cancellable context: a user callback, a child to cancel, or a waiter to
// wake. Links are guarded by the owning state's mu; status is atomic so that a waiter can wait for
// its notifier to finish.
struct CallbackEntry {
  enum Kind : uint8_t { kUser, kChild, kNotify };
  enum Status : int { kPending, kRunning, kFinished, kRemoved };

  explicit CallbackEntry(Kind k) : kind(k) {}

  const Kind kind;
  std::atomic<int> status{kPending};
  std::function<void()> fn;           // kUser
  std::weak_ptr<ContextState> child;  // kChild
  std::mutex* notify_mu = nullptr;    // kNotify
  std::condition_variable* notify_cv = nullptr;

  CallbackEntry* prev = nullptr;
  CallbackEntry* next = nullptr;
  std::shared_ptr<CallbackEntry> self;  // the list's own reference while linked
};

// A node of the context tree. Value lookups walk value_parent; done-ness belongs to canceler: the
// node itself for cancellable contexts, the nearest cancellable ancestor for value contexts, and
// nothing for roots and WithoutCancel (never done). The fields from mu on are used only by
// cancellable nodes.
struct ContextState : std::enable_shared_from_this<ContextState> {
  Clock* clock = nullptr;
  std::shared_ptr<ContextState> value_parent;  // keeps every ancestor, hence canceler, alive
  const void* key = nullptr;
  std::shared_ptr<const void> value;
  ContextState* canceler = nullptr;
  std::optional<int64_t> deadline;

  std::mutex mu;
  std::atomic<bool> done{false};
  // Written once, before done is set, and never again: readable without mu once done is seen.
  std::optional<Error> err;
  std::optional<Error> cause;
  CallbackEntry* head = nullptr;  // guarded by mu
  CallbackEntry* tail = nullptr;  // guarded by mu
  std::shared_ptr<Timer> timer;   // guarded by mu
  CallbackHandle parent_link;     // guarded by mu; our registration with the parent's canceler

  ~ContextState() {
    // Unregister from everything that could otherwise hold on to this node's leftovers: the clock's
    // timer heap and the parent's callback list. Nobody can reach this node any more.
    if (timer) timer->Stop();
    parent_link.Stop();
    for (CallbackEntry* e = head; e != nullptr;) {
      CallbackEntry* next = e->next;
      e->prev = e->next = nullptr;
      e->fn = nullptr;
      e->self.reset();  // may free e
      e = next;
    }
  }

  // REQUIRES: mu held, entry not linked.
  void Link(std::shared_ptr<CallbackEntry> entry) {
    CallbackEntry* e = entry.get();
    e->self = std::move(entry);
    e->prev = tail;
    if (tail != nullptr) {
      tail->next = e;
    } else {
      head = e;
    }
    tail = e;
  }

  // REQUIRES: mu held, e linked here. Returns the list's reference, to be dropped outside mu.
  std::shared_ptr<CallbackEntry> Unlink(CallbackEntry* e) {
    (e->prev != nullptr ? e->prev->next : head) = e->next;
    (e->next != nullptr ? e->next->prev : tail) = e->prev;
    e->prev = e->next = nullptr;
    return std::move(e->self);
  }

  // Registers entry to run when this node ends. Returns false (registering nothing) when it
  // already has.
  bool Register(const std::shared_ptr<CallbackEntry>& entry) {
    std::lock_guard<std::mutex> lock(mu);
    if (done.load(std::memory_order_relaxed)) return false;
    Link(entry);
    return true;
  }

  // A new cancellable child of parent with the given effective deadline, already cancelled when
  // the parent has ended.
  static std::shared_ptr<ContextState> NewCancellable(const std::shared_ptr<ContextState>& parent,
                                                      std::optional<int64_t> deadline) {
    auto s = std::make_shared<ContextState>();
    s->clock = parent->clock;
    s->value_parent = parent;
    s->canceler = s.get();
    s->deadline = deadline;
    if (ContextState* p = parent->canceler) {
      auto entry = std::make_shared<CallbackEntry>(CallbackEntry::kChild);
      entry->child = s;
      bool parent_done = false;
      {
        std::lock_guard<std::mutex> lock(p->mu);
        parent_done = p->done.load(std::memory_order_relaxed);
        if (!parent_done) {
          p->Link(entry);
          // s can be reached only through p's list yet, and p's mu orders this write before any
          // cancellation of s by p.
          s->parent_link = CallbackHandle(p->weak_from_this(), entry);
        }
      }
      if (parent_done) s->Cancel(*p->err, p->cause);
    }
    return s;
  }

  // Ends this node (once) with err and optional cause, then runs its registrations outside mu:
  // waiters first (they only wake up), then children and callbacks in registration order.
  void Cancel(const Error& e, const std::optional<Error>& c) {
    std::vector<std::shared_ptr<CallbackEntry>> taken;
    std::shared_ptr<Timer> own_timer;
    CallbackHandle link;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (done.load(std::memory_order_relaxed)) return;
      err = e;
      cause = c;
      done.store(true, std::memory_order_release);
      for (CallbackEntry* it = head; it != nullptr;) {
        CallbackEntry* next = it->next;
        it->prev = it->next = nullptr;
        it->status.store(CallbackEntry::kRunning, std::memory_order_relaxed);
        taken.push_back(std::move(it->self));
        it = next;
      }
      head = tail = nullptr;
      own_timer = std::move(timer);
      link = std::move(parent_link);
    }
    if (own_timer) own_timer->Stop();
    link.Stop();
    for (auto& entry : taken) {
      if (entry->kind == CallbackEntry::kNotify) Notify(entry);
    }
    for (auto& entry : taken) {
      switch (entry->kind) {
        case CallbackEntry::kNotify:
          break;
        case CallbackEntry::kChild:
          if (auto child = entry->child.lock()) child->Cancel(*err, cause);
          entry->status.store(CallbackEntry::kFinished, std::memory_order_release);
          break;
        case CallbackEntry::kUser:
          entry->fn();
          entry->fn = nullptr;
          entry->status.store(CallbackEntry::kFinished, std::memory_order_release);
          break;
      }
    }
  }

  static void FinishNotify(CallbackEntry& e) {
    e.status.store(CallbackEntry::kFinished, std::memory_order_release);
    e.status.notify_all();
  }

  // Wakes a waiter. The waiter's mutex must be taken so that the wake-up cannot fall between its
  // check of Done and its wait; but the cancelling thread may hold that very mutex, so it only
  // tries, and otherwise leaves the wake-up to the timer thread, which may block on it.
  static void Notify(const std::shared_ptr<CallbackEntry>& e) {
    // try_lock on a mutex the caller itself holds fails with EBUSY on our pthread-based platforms.
    if (e->notify_mu->try_lock()) {
      e->notify_cv->notify_all();
      e->notify_mu->unlock();
      FinishNotify(*e);
      return;
    }
    RealClock().AfterFunc(0, [e] {
      {
        std::lock_guard<std::mutex> lock(*e->notify_mu);
        e->notify_cv->notify_all();
      }
      FinishNotify(*e);
    });
  }
};

}  // namespace internal

using internal::CallbackEntry;
using internal::ContextState;

namespace {

std::shared_ptr<ContextState> NewRoot(Clock& clock) {
  auto s = std::make_shared<ContextState>();
  s->clock = &clock;
  return s;
}

// A child that shares parent's values and done-ness (canceler) and adds a value or nothing.
std::shared_ptr<ContextState> NewDerived(const std::shared_ptr<ContextState>& parent) {
  auto s = std::make_shared<ContextState>();
  s->clock = parent->clock;
  s->value_parent = parent;
  s->canceler = parent->canceler;
  s->deadline = parent->deadline;
  return s;
}

int64_t ClampedSum(int64_t a, int64_t b) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

}  // namespace

// ---- CallbackHandle ----

CallbackHandle::CallbackHandle(std::weak_ptr<ContextState> state,
                               std::shared_ptr<CallbackEntry> entry)
    : state_(std::move(state)), entry_(std::move(entry)) {}

CallbackHandle::CallbackHandle(CallbackHandle&& other) noexcept
    : state_(std::move(other.state_)), entry_(std::move(other.entry_)) {}

CallbackHandle& CallbackHandle::operator=(CallbackHandle&& other) noexcept {
  if (this != &other) {
    Stop();
    state_ = std::move(other.state_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

CallbackHandle::~CallbackHandle() { Stop(); }

bool CallbackHandle::Stop() {
  std::shared_ptr<CallbackEntry> entry = std::move(entry_);
  std::shared_ptr<ContextState> state = state_.lock();
  state_.reset();
  if (!entry) return false;
  if (!state) {
    // The context is gone (or could never end): the callback will never run.
    int expected = CallbackEntry::kPending;
    return entry->status.compare_exchange_strong(expected, CallbackEntry::kRemoved);
  }
  // Released outside the lock: the callback's captures may reach back into this context.
  std::shared_ptr<CallbackEntry> unlinked;
  std::function<void()> doomed;
  {
    std::lock_guard<std::mutex> lock(state->mu);
    if (entry->status.load(std::memory_order_relaxed) != CallbackEntry::kPending) return false;
    entry->status.store(CallbackEntry::kRemoved, std::memory_order_relaxed);
    unlinked = state->Unlink(entry.get());
    doomed = std::move(entry->fn);
  }
  return true;
}

void CallbackHandle::Detach() {
  state_.reset();
  entry_.reset();
}

void CallbackHandle::StopNotify(std::unique_lock<std::mutex>& lock) {
  std::shared_ptr<CallbackEntry> entry = entry_;
  if (!entry || Stop()) return;
  if (entry->status.load(std::memory_order_acquire) == CallbackEntry::kFinished) return;
  lock.unlock();
  for (int s = entry->status.load(std::memory_order_acquire); s != CallbackEntry::kFinished;
       s = entry->status.load(std::memory_order_acquire)) {
    entry->status.wait(s, std::memory_order_acquire);
  }
  lock.lock();
}

// ---- Context ----

Context Context::Background() {
  // Never destroyed, like the real clock, so it stays usable from static destructors.
  static const auto* const root = new std::shared_ptr<ContextState>(NewRoot(RealClock()));
  return Context(*root);
}

Context Context::Background(Clock& clock) { return Context(NewRoot(clock)); }

bool Context::Done() const {
  const ContextState* c = state_->canceler;
  return c != nullptr && c->done.load(std::memory_order_acquire);
}

Status Context::Err() const {
  const ContextState* c = state_->canceler;
  if (c == nullptr || !c->done.load(std::memory_order_acquire)) return {};
  return base::Err(*c->err);
}

Status Context::Cause() const {
  const ContextState* c = state_->canceler;
  if (c == nullptr || !c->done.load(std::memory_order_acquire)) return {};
  return base::Err(c->cause ? *c->cause : *c->err);
}

std::optional<int64_t> Context::Deadline() const { return state_->deadline; }

std::optional<int64_t> Context::Remaining() const {
  if (!state_->deadline) return std::nullopt;
  const int64_t left = *state_->deadline - state_->clock->Now();
  return left > 0 ? left : 0;
}

Clock& Context::clock() const { return *state_->clock; }

CallbackHandle Context::OnDone(std::function<void()> fn) const {
  ContextState* c = state_->canceler;
  auto entry = std::make_shared<CallbackEntry>(CallbackEntry::kUser);
  // A context that can never end keeps nothing: fn would never run.
  if (c == nullptr) return CallbackHandle({}, std::move(entry));
  {
    std::lock_guard<std::mutex> lock(c->mu);
    if (!c->done.load(std::memory_order_relaxed)) {
      entry->fn = std::move(fn);
      c->Link(entry);
      return CallbackHandle(c->weak_from_this(), std::move(entry));
    }
  }
  fn();
  return {};
}

CallbackHandle Context::NotifyOnDone(std::mutex* mu, std::condition_variable* cv) const {
  ContextState* c = state_->canceler;
  if (c == nullptr) return {};
  auto entry = std::make_shared<CallbackEntry>(CallbackEntry::kNotify);
  entry->notify_mu = mu;
  entry->notify_cv = cv;
  if (!c->Register(entry)) return {};
  return CallbackHandle(c->weak_from_this(), std::move(entry));
}

Status Context::SleepFor(int64_t ms) const {
  if (ms <= 0) return Err();
  struct Sleeper {
    std::mutex mu;
    std::condition_variable cv;
    bool woke = false;
  };
  auto sleeper = std::make_shared<Sleeper>();
  std::shared_ptr<Timer> timer = clock().AfterFunc(ms, [sleeper] {
    {
      std::lock_guard<std::mutex> lock(sleeper->mu);
      sleeper->woke = true;
    }
    sleeper->cv.notify_all();
  });
  Status status;
  {
    std::unique_lock<std::mutex> lock(sleeper->mu);
    status = Wait(lock, sleeper->cv, [&] { return sleeper->woke; });
  }
  timer->Stop();
  return status;
}

Status Context::SleepUntil(int64_t at_ms) const {
  auto [until, cancel] = WithDeadline(*this, at_ms);
  std::mutex mu;
  std::condition_variable cv;
  {
    std::unique_lock<std::mutex> lock(mu);
    (void)until.Wait(lock, cv, [] { return false; });
  }
  cancel();
  return Err();
}

Context Context::WithValueRaw(const Context& parent, const void* key,
                              std::shared_ptr<const void> value) {
  auto s = NewDerived(parent.state_);
  s->key = key;
  s->value = std::move(value);
  return Context(std::move(s));
}

const void* Context::ValueRaw(const void* key) const {
  for (const ContextState* s = state_.get(); s != nullptr; s = s->value_parent.get()) {
    if (s->key == key) return s->value.get();
  }
  return nullptr;
}

// ---- CancelFunc and derivations ----

void CancelFunc::operator()() const {
  if (auto s = state_.lock()) s->Cancel(Error(kCanceled), std::nullopt);
}

void CancelFunc::operator()(Error cause) const {
  if (auto s = state_.lock()) s->Cancel(Error(kCanceled), std::move(cause));
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = ContextState::NewCancellable(parent.state_, parent.state_->deadline);
  CancelFunc cancel(s);
  return {Context(std::move(s)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, int64_t deadline_ms) {
  // An earlier deadline of the parent ends the child anyway, through the parent.
  const std::optional<int64_t>& inherited = parent.state_->deadline;
  if (inherited && *inherited <= deadline_ms) return WithCancel(parent);

  auto s = ContextState::NewCancellable(parent.state_, deadline_ms);
  CancelFunc cancel(s);
  Clock& clock = *s->clock;
  for (;;) {
    const int64_t now = clock.Now();
    if (deadline_ms <= now) {
      s->Cancel(Error(kDeadlineExceeded), std::nullopt);
      break;
    }
    std::shared_ptr<Timer> timer =
        clock.AfterFunc(deadline_ms - now, [weak = std::weak_ptr<ContextState>(s)] {
          if (auto target = weak.lock()) target->Cancel(Error(kDeadlineExceeded), std::nullopt);
        });
    // The timer counts from the clock's reading when it was set. A clock that still reads now
    // was read at now then; one that moved (a test's clock advanced by another thread, the wall
    // clock stepping) may have set it late, so it is set again from the new reading.
    if (clock.Now() != now) {
      if (timer) timer->Stop();
      continue;
    }
    bool keep = false;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      keep = !s->done.load(std::memory_order_relaxed);
      if (keep) s->timer = timer;
    }
    // Ended meanwhile (by the parent): the timer has nothing left to do.
    if (!keep && timer) timer->Stop();
    break;
  }
  return {Context(std::move(s)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, int64_t timeout_ms) {
  return WithDeadline(parent, ClampedSum(parent.clock().Now(), timeout_ms));
}

Context WithoutCancel(const Context& parent) {
  auto s = NewDerived(parent.state_);
  s->canceler = nullptr;
  s->deadline = std::nullopt;
  return Context(std::move(s));
}

}  // namespace zuvi::base
