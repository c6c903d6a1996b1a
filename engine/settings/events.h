// Change events and subscriptions.
//
// Every change of engine state a client may show is published as an Event naming its kind (and
// sometimes the objects concerned); clients read the new state themselves. A subscriber gets a
// snapshot and then every later event in order through a bounded queue; one that falls behind gets
// resync_required instead of a gap.
//
// Thread safety: EventHub's *Locked methods REQUIRE the engine lock (EventHub::mu()) held; every
// other method may be called from any thread. Lock order: the engine lock before a subscription's
// own lock; a subscription never takes the engine lock while holding its own. Publishing never
// waits on a subscriber.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/ranked_mutex.h"
#include "engine/core/lock_order.h"
#include "engine/settings/state.h"

namespace zuvi::engine {

// Event kinds, exactly as they travel.
namespace event_kinds {
inline constexpr std::string_view kLifecycle = "lifecycle";
inline constexpr std::string_view kRuntime = "runtime";
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kCapabilities = "capabilities";
inline constexpr std::string_view kDevices = "devices";
inline constexpr std::string_view kPairingCode = "pairing_code";
inline constexpr std::string_view kOperations = "operations";
inline constexpr std::string_view kReceived = "received";
inline constexpr std::string_view kApply = "apply";
inline constexpr std::string_view kHistory = "history";
inline constexpr std::string_view kAudit = "audit";
inline constexpr std::string_view kResourceWarning = "resource_warning";
}  // namespace event_kinds

struct ObjectRef {
  std::string type;  // "operation", "device", "candidate", "channel", "received", "history"
  std::string id;
  bool operator==(const ObjectRef&) const = default;
};

struct Event {
  std::string instance_id;
  uint64_t revision = 0;  // the engine revision after this event
  int64_t at_ms = 0;
  std::string kind;
  std::vector<ObjectRef> objects;  // omitted from JSON when empty
  bool operator==(const Event&) const = default;
};

// Events are immutable once published: one record per event, shared by every subscriber's queue
// and by the callers of Next.
using EventPtr = std::shared_ptr<const Event>;

class EventHub;

// One subscriber's view. Created only by EventHub::SubscribeLocked; shared by pointer.
class Subscription {
 public:
  Subscription(std::weak_ptr<EventHub> hub, State snapshot, size_t capacity);
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // A fresh copy of the snapshot taken when the subscription was made.
  State Snapshot() const { return snapshot_; }
  // The next event in order, shared with the other subscribers (never null). Errors: in_use
  // "another Next is waiting on this subscription" for a concurrent call; base::kErrEOF once the
  // subscription ended; resync_required "events were lost; subscribe again" once after an overflow
  // (the subscription then ends); the context's end through CtxErr (the subscription stays usable).
  base::Result<EventPtr> Next(const base::Context& ctx);
  // Ends the subscription; a waiting Next returns end of stream. Idempotent.
  void Close();

 private:
  friend class EventHub;
  // Offers one event without waiting; on overflow drops the queue and this event and marks the
  // subscription for resynchronisation.
  void Deliver(const EventPtr& event);
  // Marks the subscription closed and wakes a waiting Next.
  void Finish();
  void Unsubscribe();

  const std::weak_ptr<EventHub> hub_;
  const State snapshot_;
  const size_t capacity_;
  std::atomic<bool> busy_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<EventPtr> queue_;  // guarded by mu_
  bool closed_ = false;         // guarded by mu_
  bool resync_ = false;         // guarded by mu_
};

// The engine revision, the live subscriptions and publishing. Owns the engine lock so that a
// subscription outliving the engine can still unsubscribe safely.
class EventHub : public std::enable_shared_from_this<EventHub> {
 public:
  // clock must outlive the hub.
  EventHub(std::string instance_id, base::Clock& clock, size_t max_subscriptions,
           size_t event_buffer);

  // The engine lock (`mu`): guards the revision and the subscription set, and every engine state
  // published through events.
  base::RankedMutex& mu() { return mu_; }

  // Publishes one event per kind, in order, all carrying a copy of objects. Each event is built
  // once and shared by every subscriber. REQUIRES: mu() held.
  void PublishLocked(std::initializer_list<std::string_view> kinds,
                     const std::vector<ObjectRef>& objects = {});
  // Takes mu() and publishes the kinds without objects.
  void Publish(std::initializer_list<std::string_view> kinds);
  // REQUIRES: mu() held.
  uint64_t RevisionLocked() const { return rev_; }
  // Registers a subscriber whose snapshot was taken under this same hold of mu(), so it receives
  // exactly the events after the snapshot's revision. resource_exhausted "too many subscriptions"
  // at the limit. REQUIRES: mu() held.
  base::Result<std::shared_ptr<Subscription>> SubscribeLocked(State snapshot);
  // Empties the subscription set and returns the members, for the close sequence to finish after
  // releasing mu(). REQUIRES: mu() held.
  std::vector<std::shared_ptr<Subscription>> TakeAllLocked();
  // Ends each subscription (their Next returns end of stream). Call without mu() held.
  static void FinishAll(const std::vector<std::shared_ptr<Subscription>>& subs);

 private:
  friend class Subscription;
  void Unsubscribe(const Subscription* sub);

  const std::string instance_id_;
  base::Clock& clock_;
  const size_t max_subscriptions_;
  const size_t event_buffer_;
  base::RankedMutex mu_{lock_rank::kEngine, "engine"};
  uint64_t rev_ = 0;                                 // guarded by mu_
  std::vector<std::shared_ptr<Subscription>> subs_;  // guarded by mu_
};

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::ObjectRef> {
  using O = zuvi::engine::ObjectRef;
  static constexpr auto kList = FieldList{Field("type", &O::type), Field("id", &O::id)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::Event> {
  using E = zuvi::engine::Event;
  static constexpr auto kList =
      FieldList{Field("instance_id", &E::instance_id), Field("revision", &E::revision, kString),
                Field("at_ms", &E::at_ms), Field("kind", &E::kind),
                Field("objects", &E::objects, kOmitEmpty)};
};
