// The store as the relay's requests share it: each call waits for its claimant's turn
// (store_turns.h) in its lane (StoreLanes: control calls apart from those that move a chunk's
// bytes, so that a create never waits behind uploads) and has a deadline, so that one access key's
// flood of calls of one kind queues behind itself rather than everyone, and a store that stops
// answering fails the calls with kErrUnavailable instead of holding every request for as long as
// it is stopped.
//
// Thread safety: as the wrapped store's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "internal/relayserver/store.h"

namespace zuvi::relay {

// A call that found no turn, or no answer from the store, before its deadline.
inline const base::ErrorKind kErrUnavailable{"relay store: unavailable"};

struct StoreShare {
  // What a call may take, its wait for a turn included.
  int64_t call_deadline_ms = 5000;
};

// ctx for calls made for claimant (calls without a claim share one claimant).
base::Context ClaimStore(const base::Context& ctx, std::string claimant);

// The turns of each lane are as many as the calls inner serves at once in it (Store::Lanes).
std::unique_ptr<Store> ShareStore(std::unique_ptr<Store> inner, StoreShare share);

}  // namespace zuvi::relay
