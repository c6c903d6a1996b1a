// The reply of every route that pairs with another device (a join by code or ticket, a candidate):
// the engine runs the pairing as an operation; the route starts it and answers once it ends, with
// the device's record, whether the other side still has to approve and the fingerprint to compare.
//
// Thread safety: may be called from any route handler thread.
#pragma once

#include <functional>
#include <string>

#include "app/service/internal/daemon/daemon.h"
#include "base/error.h"
#include "internal/httprouter/router.h"

namespace zuvi::daemon {

// How long a route waits for a pairing it started: the engine bounds the pairing work itself to
// 45 s, so this only matters for an engine that never reports the end.
inline constexpr int64_t kPairingReplyWaitMs = 50'000;

// Starts the pairing with start (given a request ID of its own) and waits until its operation
// ends or ctx does. A failed pairing answers with the operation's engine error.
using StartPairingFunc =
    std::function<base::Result<std::string>(const base::Context&, const std::string& request_id)>;
httpd::Response PairingReply(Service& svc, const base::Context& ctx, const StartPairingFunc& start);

}  // namespace zuvi::daemon
