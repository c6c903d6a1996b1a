// What the history calls ask of the engine around them: the call gate with the lifecycle rule they
// share and the "history" change (HistoryGate), and the neighbours that hear of changed items
// (HistoryNeighbours). The engine implements both over its lifecycle, events and neighbours.
//
// Thread safety: every method may be called from any thread. Enter and Changed take the engine
// lock themselves: call them without it, and Changed also without the history lock. The
// neighbours are called with neither the engine lock nor the history lock held.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/core/call_guard.h"

namespace zuvi::engine {

// The lifecycle states a history call may run in.
enum class HistoryAccess {
  kAny,               // every state
  kCreatedOrRunning,  // "created" or "running" only
  kSettled,           // every state but "starting" and "stopping"
};

class HistoryGate {
 public:
  virtual ~HistoryGate() = default;
  // The entry guard, then the lifecycle read under the engine lock; a state access does not allow
  // gives invalid_state "the engine is not in a state that allows this". Keep the guard until the
  // call returns.
  virtual base::Result<CallGuard> Enter(const base::Context& ctx, HistoryAccess access) = 0;
  // Publishes one "history" change naming every ID in order; does nothing for an empty list.
  virtual void Changed(std::span<const std::string> ids) = 0;
  // Publishes one "history" change naming no item: the history's database was found damaged, and
  // the state a subscriber reads again says so.
  virtual void Damaged() = 0;
  // Publishes one "history" change naming no item: new items began to be lost because the disk is
  // full, and the state a subscriber reads again says so.
  virtual void DiskFull() = 0;
};

class HistoryNeighbours {
 public:
  virtual ~HistoryNeighbours() = default;
  // Tells the plugin observers of notice ("clipboard.updated", "clipboard.deleted") for ids.
  virtual void NotifyObservers(std::string_view notice, const std::vector<std::string>& ids) = 0;
  // The audit recorder's generation now; a deletion takes it before it changes anything.
  virtual uint64_t AuditGeneration() = 0;
  // Records that the user deleted one item, in the generation taken before the deletion.
  virtual void AuditDeleted(uint64_t generation, std::string_view id) = 0;
  // The plugin IDs of the registered enrichers, in their registration order.
  virtual std::vector<std::string> EnricherIDs() = 0;
};

}  // namespace zuvi::engine
