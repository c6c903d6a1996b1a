// The state every engine component shares: fixed identity and configuration, the owned resources,
// and the fields guarded by the engine lock. Internal to the engine package.
//
// Thread safety: fields marked "fixed" are written only by New before the engine is handed out;
// fields marked "guarded by mu" REQUIRE events->mu() held; atomics may be read anywhere.
// Lock order: plugin start lock, then the call gate `use`, then obsMu, then mu (events->mu()).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/clock.h"
#include "engine/dir_lock.h"
#include "engine/events.h"
#include "engine/hooks.h"
#include "engine/neighbours.h"
#include "engine/options.h"
#include "engine/settings.h"
#include "engine/state.h"
#include "engine/storage.h"
#include "internal/identity/identity.h"

namespace zuvi::engine {

struct Core {
  // ---- fixed after New ----
  base::Clock* clock = nullptr;
  Hooks hooks;
  std::string instance_id;
  std::string data_dir;
  std::string inbox_dir;
  std::string cache_dir;
  bool migration_mode = false;
  ResourcePolicy res;
  int64_t storage_floor = 0;      // stored bytes a history import recorded
  int64_t history_max_bytes = 0;  // the history budget after checks
  DeviceInfo local_device_info;
  std::string default_name;
  std::shared_ptr<const identity::Identity> ident;
  std::vector<std::string> known_backends;       // sync backends fixed at creation, in order
  std::vector<PluginInstance> plugin_instances;  // in pipeline order
  Neighbours nb;                                 // every member non-null

  // ---- owned resources, released by the close sequence ----
  std::unique_ptr<Storage> storage;
  DirLock lock;                               // zuvi.lock
  std::map<std::string, DirLock> inst_locks;  // under the plugin start lock

  // ---- the engine lock and what it guards ----
  std::shared_ptr<EventHub> events;              // events->mu() is the engine lock `mu`
  SettingsState settings;                        // guarded by mu
  Lifecycle life = Lifecycle::kCreated;          // guarded by mu
  RuntimeState runtime = RuntimeState::kActive;  // guarded by mu

  // ---- atomics ----
  std::atomic<int64_t> storage_limit{0};
  std::atomic<uint64_t> runtime_generation{0};

  std::mutex& mu() { return events->mu(); }
};

}  // namespace zuvi::engine
