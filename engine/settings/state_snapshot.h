// The state snapshot: one consistent record of identity, lifecycle, settings, capabilities,
// devices, the pairing code, operations, the history revision and the live apply, built under the
// engine lock so that it lines up with the engine revision and the events published under the same
// lock.
//
// Thread safety: TakeLocked REQUIRES the engine lock `mu` held (rank kEngine); it takes no lock of
// its own, and the result shares nothing with the engine.
#pragma once

#include <string>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "engine/settings/state.h"

namespace zuvi::store {
class Store;
}  // namespace zuvi::store

namespace zuvi::engine {

class Clipboard;
class DiskFullState;
class EventHub;
class OperationTable;
class ReceivedReader;
class SettingsGate;
class SettingsNeighbours;
class SettingsService;

// What the snapshot reads, each of which must outlive the snapshots.
struct StateSnapshotDeps {
  base::Clock& clock;
  store::Store& db;  // the history revision
  EventHub& events;
  SettingsService& settings;
  OperationTable& ops;
  ReceivedReader& received;
  Clipboard& clipboard;
  SettingsGate& gate;
  SettingsNeighbours& neighbours;
  const DiskFullState& disk_full;  // whether new history items are lost for lack of space
  std::string instance_id;
  std::string self_id;       // this device's ID
  std::string default_name;  // the name when the settings give none
};

class StateSnapshots {
 public:
  explicit StateSnapshots(StateSnapshotDeps deps) : d_(std::move(deps)) {}
  StateSnapshots(const StateSnapshots&) = delete;
  StateSnapshots& operator=(const StateSnapshots&) = delete;

  // Fails with the device list's error, or unavailable "the history database failed"
  // (retryable) when the history revision cannot be read. Prunes the operations table.
  // REQUIRES: mu held.
  base::Result<State> TakeLocked();

 private:
  StateSnapshotDeps d_;
};

}  // namespace zuvi::engine
