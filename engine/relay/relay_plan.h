// Relay send planning: which peers that no live session reaches get the item through the relay,
// each with its route, byte cap, own view of the send and the wire header the transfer carries.
//
// Thread safety: pure functions over the store, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/peer/relay.h"
#include "engine/sync/backend.h"

namespace zuvi::store {
class Store;
}
namespace zuvi::relayclient {
class Client;
}

namespace zuvi::engine::relay {

struct PlanInputs {
  store::Store* db = nullptr;
  const relayclient::Client* client = nullptr;  // the coordinator's relay client
  std::string backend_id;                       // the peer-session backend instance
  std::string self_id;                          // this device's ID, the header's origin
  int64_t max_bytes = 0;                        // the coordinator's byte cap
  // The official fleet's trusted origins (nullopt: no directory) and whether the fleet runs, as
  // the fleet's directory gives them, and the built-in official origin: a route is planned when
  // the send over it may go (RelayRouteCanRefresh).
  std::optional<std::vector<std::string>> origins;
  bool fleet = false;
  std::string builtin;  // empty: the client library's
};

// One plan per trusted, not excluded, targeted peer with an authorised, syncing binding on the
// backend and a usable relay route, in the store's device order. An automatic send narrows each
// peer's parts by its binding (a peer left with nothing marks the view filtered). A peer whose
// route cannot take the item's original images gets a plan carrying that rejection; a peer the
// item is too large for gets none, and a manual send then reports limit_exceeded when no peer is
// planned at all.
peer::RelayPlans PlanRelayFallbacks(const PlanInputs& in, const std::set<std::string>& exclude,
                                    const sync::BackendView& view);

// Every part is a representation whose MIME type (trimmed, lower-cased, without parameters) is at
// least five characters and begins "text/"; an empty set is not text only.
bool IsTextOnlySendSet(const sync::SendSet& set);

}  // namespace zuvi::engine::relay
