// The audit recorder's change notification: the recorder calls it whenever its trail changed, and
// the engine turns that into a change event of kind "audit", at most one per 150 ms on the
// engine's clock, so a burst of writes wakes subscribers once.
//
// Thread safety: the returned function may be called from any thread, concurrently, with no
// engine lock held (it takes the engine lock to publish). It holds the event hub weakly: a call
// after the engine is gone does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/clock.h"

namespace zuvi::engine {

class EventHub;

// The least time between two "audit" events.
inline constexpr int64_t kAuditNotifyIntervalMs = 150;

// clock must outlive every call of the returned function.
std::function<void()> NewAuditChangeNotifier(std::weak_ptr<EventHub> events, base::Clock& clock);

}  // namespace zuvi::engine
