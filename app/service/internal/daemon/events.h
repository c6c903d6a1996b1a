// The event bridge: engine events as the events of the local API's stream, and the feed of the
// events the service adds to that stream itself (the action cue's).
//
// Thread safety: the functions are pure; EventFeed and its readers may be used from any thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/events.h"
#include "internal/localapi/records_devices.h"

namespace zuvi::daemon {

// The longest stream line a client takes, its line feed included.
inline constexpr size_t kMaxEventLine = 64 * 1024;

// The stream events one engine event stands for (none for a kind the stream does not carry).
// A "history" event names the changed items in info, separated by commas; one that names more
// items than fit on a line is written as several.
std::vector<api::Event> BridgeEvent(const engine::Event& event);

// The events written after a resynchronisation: every kind a client may hold state of.
std::vector<api::Event> ResyncEvents(int64_t now_ms);

// One stream line: "data: " + the event's JSON + LF.
std::string EventLine(const api::Event& event);

// The service's own events, handed to every open stream in the order they were published.
// Publishing never waits for a reader; a reader that lets more than kFeedBacklog events pile up
// loses the oldest.
inline constexpr size_t kFeedBacklog = 256;

class EventFeed {
 public:
  class Reader {
   public:
    // The events published since the last call, oldest first.
    std::vector<api::Event> Take();
    // wake runs once, on the publishing thread, when the next event arrives (at once when one is
    // already waiting); an empty function stops waiting. wake must not call into the feed.
    void WakeOnEvent(std::function<void()> wake);

   private:
    friend class EventFeed;
    void Deliver(const api::Event& event);

    std::mutex mu_;
    std::deque<api::Event> queue_;  // guarded by mu_
    std::function<void()> wake_;    // guarded by mu_
  };

  // A reader of every event published from now on; it stops receiving once dropped.
  std::shared_ptr<Reader> Subscribe();
  void Publish(const api::Event& event);

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<Reader>> readers_;  // guarded by mu_
};

}  // namespace zuvi::daemon
