// The event bridge: engine events as the events of the local API's stream.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <vector>

#include "engine/events.h"
#include "internal/localapi/records_devices.h"

namespace zuvi::daemon {

// The stream events one engine event stands for (none for a kind the stream does not carry).
// A "history" event names the changed items in info, separated by commas.
std::vector<api::Event> BridgeEvent(const engine::Event& event);

// The events written after a resynchronisation: every kind a client may hold state of.
std::vector<api::Event> ResyncEvents(int64_t now_ms);

// One stream line: "data: " + the event's JSON + LF.
std::string EventLine(const api::Event& event);

}  // namespace zuvi::daemon
