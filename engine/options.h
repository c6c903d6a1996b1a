// The creation record of an engine.
//
// Thread safety: a plain value, read only by New.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/log.h"
#include "engine/content/content_types.h"
#include "engine/core/hooks.h"
#include "engine/core/settings.h"
#include "engine/device_types.h"
#include "engine/lan/lan_direct.h"
#include "engine/neighbours.h"
#include "engine/observe/capabilities.h"
#include "engine/received/received_types.h"
#include "engine/storage.h"
#include "platform/boot_clock.h"

namespace zuvi::rendezvous {
class Client;
}

namespace zuvi::engine {

class DirLock;

// The pairing-code rendezvous service the engine uses unless told otherwise, and the HTTP time-out
// of its default client.
inline constexpr std::string_view kDefaultRendezvousOrigin = "https://rendezvous.zuvi.app";
inline constexpr int64_t kRendezvousTimeoutMs = 10'000;

// A configured plugin instance, as far as creation reads it: its ID (configured, else declared),
// whether it is disabled, and its declared capabilities.
struct PluginInstance {
  std::string id;           // the configured ID; empty takes declared_id
  std::string declared_id;  // the ID of the plugin's own declaration
  bool disabled = false;
  std::vector<std::string> capabilities;
};

// A Lua plugin, turned into a plugin instance at creation.
struct LuaPluginSpec {
  std::string id;
  std::vector<std::string> capabilities;
  bool disabled = false;
};

struct HistoryOptions {
  int64_t max_bytes = 0;  // 0: the stored-content budget
};

struct Options {
  std::string data_dir;  // required
  // The lock of data_dir/zuvi.lock when the caller holds it already, for the engine's whole life:
  // the engine then neither takes nor releases it (a caller that reads or tidies the directory
  // before the engine exists holds it first). nullptr: the engine takes it and releases it as it
  // closes.
  const DirLock* data_dir_lock = nullptr;
  std::string inbox_dir;  // default: data_dir/inbox, made absolute
  std::string cache_dir;  // default: the inbox's file-cache
  bool defer_file_cleanup = false;
  Settings settings;  // the zero value stands for DefaultSettings()
  // This device; a kind or OS outside the known words becomes "unknown".
  DeviceInfo local_device_info;
  ResourcePolicy resources;
  // What the host can read, write, observe and apply; normalised at creation.
  HostCapabilities host_capabilities;
  HistoryOptions history;
  // Turns a host file reference stored in history back into a file source (optional).
  FileRefResolver resolve_file_ref;
  // Keep received files in the host's own storage instead of the received-file cache (optional;
  // received_types.h).
  StoreReceivedFileHook store_received_file;
  StoreReceivedDirectoryHook store_received_directory;
  // Where LAN-direct transfers land (optional); when set, a full-mode engine also sweeps the
  // LAN-direct resume directory at creation and on every history sweep tick.
  LanDirectDestinationHook lan_direct_destination;
  bool migration_mode = false;

  base::Logger* logger = nullptr;  // optional; must outlive the engine
  DiagnosticsHook diagnostics;
  ProductEventsHook product_events;
  std::shared_ptr<Tracer> tracer;

  std::vector<PluginInstance> plugins;
  std::vector<LuaPluginSpec> lua_plugins;
  std::vector<std::string> plugin_order;

  // ---- set only inside the engine package and its tests ----
  // Sync backends built into the engine, by ID, known before any plugin.
  std::vector<std::string> extra_backends;
  // The clock of every timestamp and timer; must outlive the engine.
  base::Clock* clock = nullptr;
  // The boot clock the history ages its items by; must outlive the engine. Default: the system's,
  // or with clock set a MonotonicBootClock over it.
  platform::BootClock* boot_clock = nullptr;
  // The pairing-code rendezvous client to use instead of the default one.
  std::shared_ptr<const rendezvous::Client> rendezvous;
  // Opens zuvi.db; default OpenSqliteStorage.
  StorageOpener open_storage;
  // The subsystems around the core; missing ones get their null implementation.
  Neighbours neighbours;
  // Full mode only: opens the audit recorder under the data directory (nullptr result: audit
  // disabled). A failure is logged and the engine runs without audit. Unset: no audit.
  // changed is the recorder's change notification (any thread, no lock held; it publishes a
  // throttled "audit" change event); the recorder may keep it for its whole life.
  std::function<base::Result<std::unique_ptr<AuditRecorder>>(const std::string& data_dir,
                                                             std::function<void()> changed)>
      open_audit;
};

}  // namespace zuvi::engine
