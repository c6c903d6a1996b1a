// What the sync component (engine/sync/: dispatch, send reports, receive admission and delivery,
// the held received items) asks of the engine around it: the call gate, the lifecycle and
// settings it reads and the changes it publishes (SyncGate), the parts that are still the
// engine's (SyncNeighbours), and everything creation attaches it to (SyncAttachment). The engine
// implements the interfaces in engine/sync_host.h.
//
// The sync component is built before the engine (sync::NewSync, handed in through
// Options::neighbours) and attached once the engine's parts exist, so these declarations live
// here, where both the engine and the component see them.
//
// Thread safety: every method may be called from any thread. Methods ending in Locked REQUIRE the
// engine lock `mu` held and must not take it; the others are called without it.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ranked_mutex.h"
#include "engine/core/call_guard.h"
#include "engine/core/hooks.h"
#include "engine/core/settings.h"
#include "engine/observe/capabilities.h"
#include "engine/submit/submit_gate.h"

namespace zuvi::store {
class Store;
}  // namespace zuvi::store

namespace zuvi::engine {

class AuditRecorder;         // audit_neighbour.h
class ContentPipeline;       // neighbours.h
class ContentStore;          // engine/content/content_store.h
class DeviceService;         // engine/devices/device_service.h
class HistoryContentLoader;  // engine/history/history_content.h
class HistoryWriter;         // engine/history/persist.h
class OperationTable;        // engine/submit/operations.h
class ReceivedFiles;         // engine/received/received_files.h
class StorageBudget;         // engine/history/storage_budget.h
class SubmissionRegistry;    // engine/submit/submissions.h

// The lifecycle as sync reads it under the engine lock: the record admission of submissions reads.
using SyncRunState = SubmitRunState;

class SyncGate {
 public:
  virtual ~SyncGate() = default;
  // The engine's entry guard; keep it until the call returns.
  virtual base::Result<CallGuard> Enter(const base::Context& ctx) = 0;
  // The gate a delivery holds (shared) from its last checks until it holds the item, so that a
  // stop cannot pass in between.
  virtual std::shared_mutex& CommitGate() = 0;
  // The lifecycle now. REQUIRES: mu held.
  virtual SyncRunState RunStateLocked() = 0;
  // The settings now. REQUIRES: mu held; the reference lives while mu is held.
  virtual const Settings& SettingsLocked() = 0;
  // The effective switches of a sync backend under the settings. REQUIRES: mu held.
  virtual BackendSwitches PolicyLocked(std::string_view backend) = 0;
  // Publishes one "operations" change naming the operation. REQUIRES: mu held.
  virtual void OperationChangedLocked(std::string_view operation_id) = 0;
  // Publishes one "received" change naming the held items. REQUIRES: mu held.
  virtual void ReceivedChangedLocked(const std::vector<std::string>& receipt_ids) = 0;
  // Publishes a "resource_warning" change. Takes mu.
  virtual void ResourceWarning() = 0;
};

class SyncNeighbours {
 public:
  virtual ~SyncNeighbours() = default;
  // Offers a pipeline event to the plugins' observers without waiting.
  virtual void NotifyObservers(std::string_view kind, const std::vector<std::string>& ids) = 0;
  // Gives back bytes reserved in the received-file cache (opened after sync is attached).
  virtual void CancelCachedFiles(int64_t bytes) = 0;
};

// What creation attaches the sync component to. Every reference outlives the component's use of
// it (the engine closes before it is destroyed).
struct SyncAttachment {
  // Fixed configuration.
  base::Clock& clock;
  const Hooks& hooks;
  std::string instance_id;
  std::string inbox_dir;
  ResourcePolicy res;
  // The engine lock `mu`, and the engine's side.
  base::RankedMutex& mu;
  SyncGate& gate;
  SyncNeighbours& neighbours;
  // The components sync works with.
  store::Store& db;
  ContentStore& content;
  OperationTable& ops;
  SubmissionRegistry& submissions;
  DeviceService& devices;
  StorageBudget& budget;
  ReceivedFiles& received_files;
  HistoryWriter& writer;
  HistoryContentLoader& history_content;
  AuditRecorder& audit;
  ContentPipeline& pipeline;
};

}  // namespace zuvi::engine
