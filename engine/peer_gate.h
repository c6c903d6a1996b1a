// What the peer-session backends ask of the engine around them: the engine lock with the
// lifecycle and settings read under it, the lifecycle's operation count, send context and commit
// gate, the "devices" change, and the parts of the engine they use on the send and receive paths:
// the store with its dedup rows, the operations table's receive side, content import, the
// pipeline, the history writer, the audit recorder, the plugin observers, the devices and the
// host's LAN-direct landing. The peer-session backends (engine/peer/) call it; the engine
// implements it in engine/peer_host.h.
//
// Thread safety: every method may be called from any thread. Methods ending in Locked REQUIRE the
// engine lock `mu()` held and must not take it; the others are called without it. The engine lock
// comes after the backends' push, queue and hedge-claim mutexes and before the session table's
// lock and the content store's lock (engine/README.md). The references returned stay valid for as
// long as the gate.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ranked_mutex.h"
#include "engine/core/hooks.h"
#include "engine/core/settings.h"
#include "engine/observe/capabilities.h"
#include "engine/state.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

class AuditRecorder;          // audit_neighbour.h
class ContentImporter;        // content/content_import.h
class ContentPipeline;        // neighbours.h
class ContentStore;           // content/content_store.h
class HistoryContentLoader;   // history/history_content.h
class HistoryWriter;          // history/persist.h
class OperationTable;         // submit/operations.h
class PluginHost;             // neighbours.h
struct LanDirectDestination;  // engine/lan/lan_direct.h

class PeerGate {
 public:
  virtual ~PeerGate() = default;

  // ---- the engine lock and what the backends read under it ----
  virtual base::RankedMutex& mu() = 0;
  virtual Lifecycle LifecycleLocked() = 0;
  virtual RuntimeState RuntimeLocked() = 0;
  virtual const Settings& SettingsLocked() = 0;
  // The device name the peers see: the configured one, else the default name.
  virtual std::string SelfNameLocked() = 0;
  // The effective switches of a sync backend under the settings now.
  virtual BackendSwitches PolicyLocked(std::string_view backend_id) = 0;
  // The running engine's send context; nullopt when it does not send.
  virtual std::optional<base::Context> SendContextLocked() = 0;
  // Publishes one "devices" change naming the device.
  virtual void DeviceChangedLocked(std::string_view device_id) = 0;

  // ---- the lifecycle ----
  // True once Close began.
  virtual bool Closing() = 0;
  // Counts one more operation in flight (a teardown waits for them), and ends one.
  virtual void AddOperation() = 0;
  virtual void OperationDone() = 0;
  // Held shared while a received item is committed to history.
  virtual std::shared_mutex& CommitGate() = 0;

  // ---- fixed parts ----
  virtual base::Clock& clock() = 0;
  virtual const Hooks& hooks() = 0;
  virtual const ResourcePolicy& resources() = 0;
  // This device's ID.
  virtual std::string DeviceID() = 0;
  virtual store::Store& store() = 0;

  // ---- the components and neighbours of the send and receive paths ----
  virtual OperationTable& operations() = 0;
  virtual ContentStore& content() = 0;
  virtual ContentImporter& importer() = 0;
  virtual HistoryWriter& writer() = 0;
  virtual HistoryContentLoader& history_content() = 0;
  virtual ContentPipeline& pipeline() = 0;
  virtual PluginHost& plugins() = 0;
  virtual AuditRecorder& audit() = 0;
  // Whether the device is trusted with an authorised binding on the backend instance.
  virtual base::Result<bool> AllowedPeerOn(std::string_view instance_id,
                                           std::string_view device_id) = 0;

  // ---- LAN direct ----
  // Whether the host lands LAN-direct transfers at all.
  virtual bool HasLanDirectDestination() = 0;
  // The host's landing for one transfer. REQUIRES: HasLanDirectDestination().
  virtual base::Result<LanDirectDestination> LanDirectDestinationNow() = 0;
  // Where LAN-direct transfers keep their resume state.
  virtual std::string LanResumeDirectory() = 0;
};

}  // namespace zuvi::engine
