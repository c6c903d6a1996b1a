// Cancellation, deadlines and request-scoped values for every blocking call.
//
// A Context is a cheap, copyable handle on shared state. A derived context is done when its parent
// is, when its own cancel function is called, or when its deadline passes on its clock. Deadlines
// are served by the clock's timers (for the real clock, one timer thread for the whole process; no
// thread per context).
//
//   auto [ctx, cancel] = base::WithTimeout(parent, 5000);
//   ZUVI_RETURN_IF_ERROR(ctx.Wait(lock, cv, [&] { return ready; }));
//
// Thread safety: every method may be called from any thread; a Context may be copied freely.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/error.h"

namespace zuvi::base {

inline const ErrorKind kCanceled{"context canceled"};
inline const ErrorKind kDeadlineExceeded{"context deadline exceeded"};

// The key of a context value of type T. Define keys once at namespace scope; keys compare by
// address.
template <typename T>
class ContextKey {
 public:
  explicit constexpr ContextKey(std::string_view name) : name_(name) {}
  ContextKey(const ContextKey&) = delete;
  ContextKey& operator=(const ContextKey&) = delete;
  constexpr std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

namespace internal {
struct ContextState;
struct CallbackEntry;
}  // namespace internal

// Unregisters an after-done callback when Stop is called or the handle is destroyed, unless the
// callback already started. Detach lets the callback stay registered for the context's life.
class [[nodiscard]] CallbackHandle {
 public:
  CallbackHandle() = default;
  CallbackHandle(CallbackHandle&& other) noexcept;
  CallbackHandle& operator=(CallbackHandle&& other) noexcept;
  CallbackHandle(const CallbackHandle&) = delete;
  CallbackHandle& operator=(const CallbackHandle&) = delete;
  ~CallbackHandle();

  // True when the callback was removed before it ran. A callback that already started is not
  // waited for.
  bool Stop();
  void Detach();

 private:
  friend class Context;
  friend struct internal::ContextState;
  CallbackHandle(std::weak_ptr<internal::ContextState> state,
                 std::shared_ptr<internal::CallbackEntry> entry);
  // Stop for a NotifyOnDone handle: when the notifier already started, releases lock until it has
  // finished with the mutex and the condition variable, so that neither is used after Wait returns.
  // REQUIRES: lock holds the mutex given to NotifyOnDone.
  void StopNotify(std::unique_lock<std::mutex>& lock);
  std::weak_ptr<internal::ContextState> state_;
  std::shared_ptr<internal::CallbackEntry> entry_;
};

class Context {
 public:
  // The root: never done, no deadline, no values, on the real clock.
  static Context Background();
  // A root on the given clock (tests pass a ManualClock). The clock must outlive every context
  // derived from the root.
  static Context Background(Clock& clock);

  // True once cancelled or past the deadline.
  bool Done() const;
  // Success while not done; then kCanceled or kDeadlineExceeded.
  Status Err() const;
  // The error given to the cancel function that ended this context, else the same as Err.
  Status Cause() const;
  // The earliest deadline of this context and its ancestors, in Unix milliseconds.
  std::optional<int64_t> Deadline() const;
  // Milliseconds left before the deadline (never negative), or nullopt without one.
  std::optional<int64_t> Remaining() const;
  Clock& clock() const;

  // The nearest value stored under key by WithValue, or nullptr. The pointer lives as long as any
  // context that carries it.
  template <typename T>
  const T* Value(const ContextKey<T>& key) const {
    return static_cast<const T*>(ValueRaw(&key));
  }

  // Runs fn once when the context becomes done, on the thread that ends it (the cancelling thread
  // or a timer thread); at once on this thread when it is already done. fn must not block.
  CallbackHandle OnDone(std::function<void()> fn) const;

  // Blocks until pred() holds or the context is done. Returns success when pred() held, else Err().
  // REQUIRES: lock holds the mutex that guards pred's state and that notifiers of cv take.
  template <typename Pred>
  Status Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Pred pred) const {
    if (pred()) return {};
    // Registered only while not yet done, so it never runs here with the lock held.
    CallbackHandle h = NotifyOnDone(lock.mutex(), &cv);
    Status status;
    while (!pred()) {
      if (Done()) {
        status = Err();
        break;
      }
      cv.wait(lock);
    }
    h.StopNotify(lock);
    return status;
  }

  // Waits for up to ms milliseconds of the context's clock; returns Err() if the context ends
  // first.
  Status SleepFor(int64_t ms) const;
  // Waits until the context's clock reads at least at_ms; returns Err() if the context ends first.
  // Unlike a span from an earlier reading, a clock that moves meanwhile does not delay the wake.
  Status SleepUntil(int64_t at_ms) const;

 private:
  friend std::pair<Context, class CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, class CancelFunc> WithDeadline(const Context& parent,
                                                           int64_t deadline_ms);
  friend Context WithoutCancel(const Context& parent);
  template <typename T>
  friend Context WithValue(const Context& parent, const ContextKey<T>& key, T value);
  friend class CancelFunc;

  explicit Context(std::shared_ptr<internal::ContextState> state) : state_(std::move(state)) {}
  static Context WithValueRaw(const Context& parent, const void* key,
                              std::shared_ptr<const void> value);
  const void* ValueRaw(const void* key) const;
  // Registers a callback that takes *mu and notifies *cv when the context ends; registers nothing
  // when it is already done (the caller then sees Done()) or can never be done. The callback never
  // blocks the cancelling thread on *mu: when *mu is busy (perhaps held by that very thread), the
  // notification is handed to the real clock's timer thread.
  CallbackHandle NotifyOnDone(std::mutex* mu, std::condition_variable* cv) const;

  std::shared_ptr<internal::ContextState> state_;
};

// Ends the context it was made with. Calling it again, or after the context ended otherwise, does
// nothing. Copies refer to the same context.
class CancelFunc {
 public:
  CancelFunc() = default;
  // Cancels with kCanceled.
  void operator()() const;
  // Cancels with kCanceled as Err() and cause as Cause().
  void operator()(Error cause) const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent, int64_t deadline_ms);
  explicit CancelFunc(std::weak_ptr<internal::ContextState> state) : state_(std::move(state)) {}
  std::weak_ptr<internal::ContextState> state_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// Done at deadline_ms (Unix milliseconds on the parent's clock) or earlier with the parent.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, int64_t deadline_ms);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, int64_t timeout_ms);
// Keeps the parent's values and clock but is never done.
Context WithoutCancel(const Context& parent);

template <typename T>
Context WithValue(const Context& parent, const ContextKey<T>& key, T value) {
  return Context::WithValueRaw(parent, &key, std::make_shared<const T>(std::move(value)));
}

}  // namespace zuvi::base
