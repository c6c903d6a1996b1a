#include "base/context.h"

#include <atomic>
#include <limits>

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
//
// A deadline is kept by the node that set it (deadline_owner; descendants inherit it as theirs).
// It is checked against the clock whenever somebody asks whether a node is done, and a timer that
// ends the owner at its deadline is set only once somebody registers to be told of the end (a
// waiter, an OnDone callback): a context that is only checked and then cancelled, as most are,
// never touches the clock's timers.
struct ContextState : std::enable_shared_from_this<ContextState> {
  Clock* clock = nullptr;
  std::shared_ptr<ContextState> value_parent;  // keeps every ancestor, hence canceler, alive
  const void* key = nullptr;
  std::shared_ptr<const void> value;
  ContextState* canceler = nullptr;
  std::optional<int64_t> deadline;         // the effective one: this node's or an ancestor's
  ContextState* deadline_owner = nullptr;  // the cancellable node that set deadline, if any

  std::mutex mu;
  std::atomic<bool> done{false};
  // Written once, before done is set, and never again: readable without mu once done is seen.
  // err is kCanceled or kDeadlineExceeded, kept as its kind so that ending costs no allocation.
  const ErrorKind* err = nullptr;
  std::optional<Error> cause;
  CallbackEntry* head = nullptr;  // guarded by mu
  CallbackEntry* tail = nullptr;  // guarded by mu
  std::shared_ptr<Timer> timer;   // guarded by mu
  // Somebody sets (or has set) the deadline timer; written under mu, read without it by Ended.
  std::atomic<bool> timer_claimed{false};
  CallbackHandle parent_link;  // guarded by mu; our registration with the parent's canceler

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

  // True once ended, or once the deadline has passed on the clock (the node is then ended here
  // with kDeadlineExceeded, as its timer would have). Once somebody waits for the end, its timer
  // alone ends the owner: the callbacks then run on the timer's thread, never on a thread that
  // only asks, which may hold a lock one of them takes.
  bool Ended() {
    if (done.load(std::memory_order_acquire)) return true;
    if (!deadline || clock->Now() < *deadline) return false;
    if (deadline_owner->timer_claimed.load(std::memory_order_acquire)) {
      return done.load(std::memory_order_acquire);
    }
    // The owner ends first, as its timer would have ended it, and hands the end down to this node;
    // this node still ends itself in case another thread is handing down another end meanwhile.
    deadline_owner->Cancel(kDeadlineExceeded, std::nullopt);
    Cancel(kDeadlineExceeded, std::nullopt);
    return true;
  }

  // Registers entry to run when this node ends, and makes sure that the deadline, if any, ends it
  // on time. Returns false (registering nothing) when it already has ended.
  bool Register(const std::shared_ptr<CallbackEntry>& entry) {
    if (Ended()) return false;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (done.load(std::memory_order_relaxed)) return false;
      Link(entry);
    }
    if (deadline_owner != nullptr) deadline_owner->ArmDeadline();
    return true;
  }

  // Sets the timer that ends this node, the owner of its deadline, at the deadline; once.
  void ArmDeadline() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (timer_claimed.load(std::memory_order_relaxed) || done.load(std::memory_order_relaxed)) {
        return;
      }
      timer_claimed.store(true, std::memory_order_release);
    }
    const int64_t at = *deadline;
    for (;;) {
      const int64_t now = clock->Now();
      if (at <= now) {
        Cancel(kDeadlineExceeded, std::nullopt);
        return;
      }
      std::shared_ptr<Timer> t = clock->AfterFunc(at - now, [weak = weak_from_this()] {
        if (auto target = weak.lock()) target->Cancel(kDeadlineExceeded, std::nullopt);
      });
      // The timer counts from the clock's reading when it was set. A clock that still reads now
      // was read at now then; one that moved (a test's clock advanced by another thread, the wall
      // clock stepping) may have set it late, so it is set again from the new reading.
      if (clock->Now() != now) {
        if (t) t->Stop();
        continue;
      }
      bool keep = false;
      {
        std::lock_guard<std::mutex> lock(mu);
        keep = !done.load(std::memory_order_relaxed);
        if (keep) timer = t;
      }
      // Ended meanwhile: the timer has nothing left to do.
      if (!keep && t) t->Stop();
      return;
    }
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
    s->deadline_owner = parent->deadline_owner;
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
      if (parent_done) s->Cancel(*p->err, p->cause, false);
    }
    return s;
  }

  // Ends this node (once) with e (kCanceled or kDeadlineExceeded) and optional cause, then runs
  // its registrations outside mu: waiters first (they only wake up), then children and callbacks
  // in registration order. A node past its deadline ends with kDeadlineExceeded whatever ends it,
  // as it would have once its timer had run (but for a parent that had ended before this node was
  // made: that end is handed down as it is, with by_deadline false).
  void Cancel(const ErrorKind& e, const std::optional<Error>& c, bool by_deadline = true) {
    CallbackEntry* taken = nullptr;
    std::shared_ptr<Timer> own_timer;
    CallbackHandle link;
    const bool expired =
        by_deadline && deadline && &e != &kDeadlineExceeded && clock->Now() >= *deadline;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (done.load(std::memory_order_relaxed)) return;
      err = expired ? &kDeadlineExceeded : &e;
      if (!expired) cause = c;
      done.store(true, std::memory_order_release);
      // The list is taken whole: its links are not touched again (a handle's Stop sees the
      // entries running and leaves them be), so it is walked below without mu.
      for (CallbackEntry* it = head; it != nullptr; it = it->next) {
        it->status.store(CallbackEntry::kRunning, std::memory_order_relaxed);
      }
      taken = head;
      head = tail = nullptr;
      own_timer = std::move(timer);
      link = std::move(parent_link);
    }
    if (own_timer) own_timer->Stop();
    link.Stop();
    for (CallbackEntry* it = taken; it != nullptr; it = it->next) {
      if (it->kind == CallbackEntry::kNotify) Notify(it->self);
    }
    for (CallbackEntry* it = taken; it != nullptr;) {
      CallbackEntry* next = it->next;
      it->prev = it->next = nullptr;
      std::shared_ptr<CallbackEntry> entry = std::move(it->self);  // may be the last reference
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
      it = next;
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
  s->deadline_owner = parent->deadline_owner;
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
  ContextState* c = state_->canceler;
  return c != nullptr && c->Ended();
}

Status Context::Err() const {
  ContextState* c = state_->canceler;
  if (c == nullptr || !c->Ended()) return {};
  return base::Err(Error(*c->err));
}

Status Context::Cause() const {
  ContextState* c = state_->canceler;
  if (c == nullptr || !c->Ended()) return {};
  return base::Err(c->cause ? *c->cause : Error(*c->err));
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
  entry->fn = std::move(fn);
  if (c->Register(entry)) return CallbackHandle(c->weak_from_this(), std::move(entry));
  std::function<void()> now = std::move(entry->fn);
  now();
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
  if (auto s = state_.lock()) s->Cancel(kCanceled, std::nullopt);
}

void CancelFunc::operator()(Error cause) const {
  if (auto s = state_.lock()) s->Cancel(kCanceled, std::move(cause));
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
  s->deadline_owner = s.get();
  // No timer yet (see ContextState): one is set when somebody registers for the end.
  if (deadline_ms <= s->clock->Now()) s->Cancel(kDeadlineExceeded, std::nullopt);
  CancelFunc cancel(s);
  return {Context(std::move(s)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, int64_t timeout_ms) {
  return WithDeadline(parent, ClampedSum(parent.clock().Now(), timeout_ms));
}

Context WithoutCancel(const Context& parent) {
  auto s = NewDerived(parent.state_);
  s->canceler = nullptr;
  s->deadline = std::nullopt;
  s->deadline_owner = nullptr;
  return Context(std::move(s));
}

}  // namespace zuvi::base
