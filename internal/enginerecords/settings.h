// Engine settings (what a user may change while the engine lives), their revisioned state, and the
// resource policy the host fixes at creation. They live below the engine so that the profile's
// configuration, which carries the settings, checks them by the same rules; engine/core/settings.h
// names them in the engine's namespace.
//
// A default-constructed Settings is the zero value (every field zero or empty); creation replaces a
// zero value by DefaultSettings(). Validation never changes the record: trimming, the zero storage
// limit and completing backend policies are done by whoever stores settings.
//
// Thread safety: plain values; Validate and WithDefaults are pure.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zuvi::enginerecords {

inline constexpr int64_t kGiB = 1073741824;
inline constexpr int64_t kMiB = 1048576;
inline constexpr int64_t kDefaultStorageBytes = 4 * kGiB;

struct StorageSettings {
  int64_t max_bytes = 0;
  bool operator==(const StorageSettings&) const = default;
};

struct HistoryCleanupSettings {
  bool auto_cleanup = false;
  int64_t retention_days = 0;
  int64_t max_items = 0;
  std::vector<std::string> excluded_tags;
  bool operator==(const HistoryCleanupSettings&) const = default;
};

struct FileCacheSettings {
  int64_t max_bytes = 0;
  bool operator==(const FileCacheSettings&) const = default;
};

struct Limits {
  int64_t max_file_bytes = 0;
  int64_t max_total_bytes = 0;
  bool operator==(const Limits&) const = default;
};

struct LanDirectSettings {
  bool enabled = false;
  bool operator==(const LanDirectSettings&) const = default;
};

struct DirectorySyncSettings {
  bool automatic = false;
  bool operator==(const DirectorySyncSettings&) const = default;
};

struct RelaySyncSettings {
  bool enabled = false;
  std::string url;
  // A secret: never written to or read from JSON; every copy handed out has it removed
  // (WithoutSecrets) and has_access_key set instead.
  std::string access_key;
  bool has_access_key = false;  // output only; ignored on input
  int64_t max_bytes = 0;
  bool operator==(const RelaySyncSettings&) const = default;
};

struct SyncSettings {
  int64_t cross_network_file_max_bytes = 0;
  LanDirectSettings lan_direct;
  DirectorySyncSettings directories;
  RelaySyncSettings relay;
  bool enabled = false;
  bool automatic = false;
  bool on_restore = false;
  bool files = false;
  bool introductions = false;
  bool operator==(const SyncSettings&) const = default;
};

// What one sync backend may carry.
struct BackendSyncPolicy {
  bool text = false;
  bool images = false;
  bool files = false;
  int64_t auto_file_max_bytes = 0;
  bool operator==(const BackendSyncPolicy&) const = default;
};

// The policy every known backend starts with: text, images and files allowed, no automatic limit.
BackendSyncPolicy DefaultBackendPolicy();

struct Settings {
  StorageSettings storage;
  HistoryCleanupSettings history;
  FileCacheSettings file_cache;
  std::string device_name;
  std::string rendezvous_url;
  Limits limits;
  SyncSettings sync;
  std::map<std::string, BackendSyncPolicy> backend_policies;  // keyed by backend PluginID

  bool operator==(const Settings&) const = default;
  bool IsZero() const { return *this == Settings{}; }

  // The checks in their fixed order; the first failure is an invalid_argument engine error with
  // its fixed message.
  base::Status Validate() const;
  // A copy fit to hand out: the access key removed, has_access_key set when one is stored.
  Settings WithoutSecrets() const;
};

// The values creation uses for a zero Settings.
Settings DefaultSettings();

// The settings as the engine holds them: a value and a revision (1 at creation, +1 per change).
struct SettingsState {
  uint64_t revision = 0;
  Settings value;
  bool operator==(const SettingsState&) const = default;
};

// Capacities and lifetimes of the engine's in-memory tables; durations in milliseconds. Fixed at
// creation; never serialised.
struct ResourcePolicy {
  int64_t max_stored_bytes = 0;
  int64_t max_received = 0;
  int64_t received_ttl_ms = 0;
  int64_t max_operations = 0;
  int64_t operation_ttl_ms = 0;
  int64_t max_submissions = 0;
  int64_t submission_ttl_ms = 0;
  int64_t max_sync_dedup_entries = 0;
  int64_t sync_dedup_ttl_ms = 0;
  int64_t max_subscriptions = 0;
  int64_t event_buffer = 0;
  int64_t max_sync_backends = 0;
  bool operator==(const ResourcePolicy&) const = default;

  // Every 0 field takes its default; negative fields and MaxSyncBackends above 32 are refused.
  base::Result<ResourcePolicy> WithDefaults() const;
};

}  // namespace zuvi::enginerecords

namespace zuvi::base::json {
#define ZUVI_ENGINE_FIELDS_(T, ...)                       \
  template <>                                             \
  struct Fields<zuvi::enginerecords::T> {                 \
    using R = zuvi::enginerecords::T;                     \
    static constexpr auto kList = FieldList{__VA_ARGS__}; \
  }
ZUVI_ENGINE_FIELDS_(StorageSettings, Field("max_bytes", &R::max_bytes));
ZUVI_ENGINE_FIELDS_(HistoryCleanupSettings, Field("auto_cleanup", &R::auto_cleanup),
                    Field("retention_days", &R::retention_days), Field("max_items", &R::max_items),
                    Field("excluded_tags", &R::excluded_tags));
ZUVI_ENGINE_FIELDS_(FileCacheSettings, Field("max_bytes", &R::max_bytes));
ZUVI_ENGINE_FIELDS_(Limits, Field("max_file_bytes", &R::max_file_bytes),
                    Field("max_total_bytes", &R::max_total_bytes));
ZUVI_ENGINE_FIELDS_(LanDirectSettings, Field("enabled", &R::enabled));
ZUVI_ENGINE_FIELDS_(DirectorySyncSettings, Field("automatic", &R::automatic));
// access_key has no field: it never enters or leaves JSON.
ZUVI_ENGINE_FIELDS_(RelaySyncSettings, Field("enabled", &R::enabled),
                    Field("url", &R::url, kOmitEmpty),
                    Field("has_access_key", &R::has_access_key, kOmitEmpty),
                    Field("max_bytes", &R::max_bytes, kOmitEmpty));
ZUVI_ENGINE_FIELDS_(SyncSettings,
                    Field("cross_network_file_max_bytes", &R::cross_network_file_max_bytes),
                    Field("lan_direct", &R::lan_direct), Field("directories", &R::directories),
                    Field("relay", &R::relay), Field("enabled", &R::enabled),
                    Field("automatic", &R::automatic), Field("on_restore", &R::on_restore),
                    Field("files", &R::files), Field("introductions", &R::introductions));
ZUVI_ENGINE_FIELDS_(BackendSyncPolicy, Field("text", &R::text), Field("images", &R::images),
                    Field("files", &R::files),
                    Field("auto_file_max_bytes", &R::auto_file_max_bytes));
ZUVI_ENGINE_FIELDS_(Settings, Field("storage", &R::storage), Field("history", &R::history),
                    Field("file_cache", &R::file_cache), Field("device_name", &R::device_name),
                    Field("rendezvous_url", &R::rendezvous_url), Field("limits", &R::limits),
                    Field("sync", &R::sync), Field("backend_policies", &R::backend_policies));
ZUVI_ENGINE_FIELDS_(SettingsState, Field("revision", &R::revision, kString),
                    Field("value", &R::value));
#undef ZUVI_ENGINE_FIELDS_
}  // namespace zuvi::base::json
