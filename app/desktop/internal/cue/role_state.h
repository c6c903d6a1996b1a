// What the cue role reads from the service before it shows anything, and its registration for
// performance tracking: the current slot and the first large receive, the senders' display names,
// and the registration kept while the role runs (the floating stack's role uses it too).
//
// Thread safety: the functions may be called from any thread; the registration's stop function
// is called once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/cue/controller.h"
#include "base/context.h"
#include "internal/localapi/localapi.h"

namespace zuvi::cue {

struct InitialCueState {
  std::optional<api::CueSlot> slot;  // not checked for expiry: the controller deals with that
  std::optional<ReceiveSnapshot> receive;
};

// GET /v1/cue, then the first large receive of the active operations; a failed request counts as
// nothing found.
InitialCueState FetchInitialCueState(const base::Context& ctx, const api::Client& client);

// The peer's name, else its user name, else its reported name; empty for a peer not listed.
std::string PeerDisplayName(const api::Status& status, std::string_view device_id);
// The same from GET /v1/status; empty when that fails.
std::string ResolvePeerDisplayName(const base::Context& ctx, const api::Client& client,
                                   std::string_view device_id);

// Registers this process under role at once and every interval_ms until ctx ends or the returned
// function is called; that function waits for the repeating thread, then removes the
// registration. Every failure is ignored.
std::function<void()> StartOnDemandPerfRegistration(const base::Context& ctx,
                                                    const api::Client& client, std::string role,
                                                    int64_t interval_ms = 30'000);

}  // namespace zuvi::cue
