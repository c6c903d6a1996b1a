// The configuration model of a profile's config.toml: every key with its type and default, the
// byte-size type Size, the built-in defaults and the accessors that resolve optional values.
//
// The records are plain values. A std::optional<bool> is a key that distinguishes "absent" from
// false; its accessor supplies the default. Fields marked "JSON only" are never read from or
// written to the file (the service fills them in its reports).
//
// Thread safety: values; every function here is pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/observability/config.h"

namespace zuvi::enginerecords {
struct Settings;
struct BackendSyncPolicy;
}  // namespace zuvi::enginerecords

namespace zuvi::config {

inline constexpr int64_t kMiB = 1048576;
inline constexpr int64_t kGiB = 1073741824;

// A signed count of bytes. In TOML it is an integer (bytes) or a text such as "512MB"
// (ParseSize); it is always written back as a plain integer.
struct Size {
  int64_t bytes = 0;
  constexpr Size() = default;
  constexpr Size(int64_t b) : bytes(b) {}  // NOLINT: sizes read as plain numbers
  constexpr operator int64_t() const { return bytes; }
};

// "invalid size %q" for text that is not a non-negative count with an optional unit
// (B, KB/KiB, MB/MiB, GB/GiB, all powers of 1024) of at most 2^62 bytes.
base::Result<int64_t> ParseSize(std::string_view text);

// The observability switches of the file ([logging], [telemetry]): the telemetry controller's own
// records.
using Logging = observability::Logging;
using TelemetryLogs = observability::Logs;
using TelemetrySignal = observability::Switch;
using Telemetry = observability::Telemetry;
// logging and telemetry together, as the observability controller takes them.
using ObservabilityConfig = observability::Config;

struct DesktopNotifications {
  std::optional<bool> enabled;         // absent: on
  std::optional<bool> device_pairing;  // absent: on; off whenever enabled is false
  friend bool operator==(const DesktopNotifications&, const DesktopNotifications&) = default;

  bool EnabledOrDefault() const { return enabled.value_or(true); }
  bool DevicePairingEnabled() const {
    return enabled != std::optional<bool>(false) && device_pairing.value_or(true);
  }
};

inline constexpr int64_t kCueDurationMinMs = 2000;
inline constexpr int64_t kCueDurationMaxMs = 15000;
inline constexpr int64_t kCueDurationDefaultMs = 5000;

struct DesktopCue {
  std::optional<bool> enabled;  // absent: on
  int64_t duration_ms = kCueDurationDefaultMs;
  std::string shortcut = "Space";
  std::optional<bool> allow_local_copy;  // absent: off
  friend bool operator==(const DesktopCue&, const DesktopCue&) = default;

  bool EnabledOrDefault() const { return enabled.value_or(true); }
  bool AllowLocalCopyOrDefault() const { return allow_local_copy.value_or(false); }
  int64_t DurationOrDefault() const {
    return duration_ms >= kCueDurationMinMs && duration_ms <= kCueDurationMaxMs
               ? duration_ms
               : kCueDurationDefaultMs;
  }
};

struct DesktopStack {
  std::string display_mode;             // empty: "cursor"
  std::optional<bool> intercept_paste;  // absent: on
  friend bool operator==(const DesktopStack&, const DesktopStack&) = default;

  std::string DisplayModeOrDefault() const {
    return display_mode.empty() ? "cursor" : display_mode;
  }
  bool InterceptPasteOrDefault() const { return intercept_paste.value_or(true); }
};

struct DesktopQuickOpen {
  std::optional<bool> url;          // absent: on
  std::optional<bool> reveal;       // absent: on
  std::optional<bool> file;         // absent: on
  std::optional<bool> app;          // absent: off
  std::optional<bool> reveal_path;  // absent: off
  std::optional<bool> email;        // absent: off
  friend bool operator==(const DesktopQuickOpen&, const DesktopQuickOpen&) = default;

  bool URLOrDefault() const { return url.value_or(true); }
  bool RevealOrDefault() const { return reveal.value_or(true); }
  bool FileOrDefault() const { return file.value_or(true); }
  bool AppOrDefault() const { return app.value_or(false); }
  bool RevealPathOrDefault() const { return reveal_path.value_or(false); }
  bool EmailOrDefault() const { return email.value_or(false); }
};

// The tray icon styles, in their fixed order.
inline constexpr std::string_view kTrayIconStyles[] = {
    "cat",           "amber-tabby", "tuxedo-one-bit", "pastel-calico", "voxel-siamese", "mint-lcd",
    "violet-arcade", "moon-dither", "tin-robot",      "golden-shaded", "glyph"};

struct Desktop {
  std::string color_mode = "system";
  std::string tray_icon = "cat";
  std::string update_channel = "stable";
  std::map<std::string, std::string> tag_colors;  // omitted when empty
  std::map<std::string, bool> tag_sidebar;        // omitted when empty
  std::string language;
  std::map<std::string, std::vector<std::string>> shortcuts;  // omitted when empty
  std::string quick_panel_double_tap;                         // omitted when empty
  std::string quick_panel_shortcut = "Ctrl+Alt+V";
  std::string quick_panel_position;  // omitted when empty; empty reads as "center"
  std::string mode = "normal";
  bool launch_at_login = false;
  bool start_in_background = false;
  bool system_window_frame = false;
  DesktopNotifications notifications;
  DesktopCue cue;
  DesktopStack stack;
  DesktopQuickOpen quick_open;
  friend bool operator==(const Desktop&, const Desktop&) = default;

  std::string QuickPanelShortcutForPlatform() const { return quick_panel_shortcut; }
  std::string QuickPanelPositionOrDefault() const {
    return quick_panel_position.empty() ? "center" : quick_panel_position;
  }
};

struct DirectorySync {
  bool automatic = false;
  friend bool operator==(const DirectorySync&, const DirectorySync&) = default;
};

inline constexpr int64_t kRelayMaxBytesLimit = 100 * kMiB;

struct RelaySync {
  bool enabled = false;
  std::string url;
  // A secret: never in JSON, never logged; omitted from the file when empty.
  std::string access_key;
  bool access_key_set = false;        // JSON only
  bool env_access_key_set = false;    // JSON only
  std::optional<bool> official_mode;  // JSON only
  Size max_bytes = 0;                 // 0: the service's default
  friend bool operator==(const RelaySync&, const RelaySync&) = default;
};

struct LanDirect {
  bool enabled = true;
  friend bool operator==(const LanDirect&, const LanDirect&) = default;
};

inline constexpr int64_t kCrossNetworkFileMaxBytes = 100 * kMiB;

struct Sync {
  DirectorySync directories;
  RelaySync relay;
  LanDirect lan_direct;
  Size cross_network_file_max_bytes = kCrossNetworkFileMaxBytes;
  bool automatic = true;
  bool on_restore = false;
  bool files = true;
  bool enabled = true;
  bool introductions = true;
  std::string derp_map_url;  // omitted when empty
  friend bool operator==(const Sync&, const Sync&) = default;
};

// What one sync backend sends and accepts (an instance's [sync] table).
struct BackendSync {
  std::optional<bool> text;      // absent: allowed
  std::optional<bool> images;    // absent: allowed
  std::optional<bool> files;     // absent: allowed
  Size auto_file_max_bytes = 0;  // omitted when 0
  friend bool operator==(const BackendSync&, const BackendSync&) = default;

  // Any switch present or a non-zero limit.
  bool IsSet() const { return text || images || files || auto_file_max_bytes != 0; }
};

// A custom classification rule of the built-in classifier.
struct ClassifyRule {
  std::string pattern;
  std::string tag;
  friend bool operator==(const ClassifyRule&, const ClassifyRule&) = default;
};

// The [preview] table of the built-in preview plugin; each key omitted when empty.
struct PreviewSettings {
  std::optional<bool> link_preview;
  std::optional<bool> fetch_favicon;
  std::optional<bool> fetch_thumbnail;
  std::optional<bool> otp_preview;
  std::optional<bool> color_preview;
  std::optional<bool> json_preview;
  std::optional<bool> qr_preview;
  std::optional<bool> video_preview;
  std::optional<bool> archive_preview;
  std::optional<bool> csv_preview;
  std::optional<bool> spreadsheet_preview;
  int64_t request_timeout_sec = 0;  // 0: the default (8)
  std::vector<std::string> excluded_domains;
  friend bool operator==(const PreviewSettings&, const PreviewSettings&) = default;
};

// The [security] table of the sensitive-content guard; each key omitted when empty.
struct SecuritySettings {
  std::string mode;            // empty: "block"
  int64_t expire_seconds = 0;  // 0: 300
  std::string tag;             // empty: "sensitive"
  std::optional<bool> intercept_received;
  std::optional<bool> notify;
  std::optional<bool> detect_private_keys;
  std::optional<bool> detect_tokens_and_jwt;
  std::optional<bool> detect_connection_strings;
  std::optional<bool> detect_credentials;
  std::optional<bool> detect_password_managers;
  std::optional<bool> detect_sensitive_files;
  int64_t max_scan_bytes = 0;  // 0: 65536
  std::vector<std::string> blocked_apps;
  std::vector<std::string> allowed_apps;
  std::vector<std::string> custom_patterns;
  std::vector<std::string> custom_keywords;
  friend bool operator==(const SecuritySettings&, const SecuritySettings&) = default;
};

// A plugin's free-form settings (the instance's [config] table), as JSON values: TOML strings,
// integers, floats, booleans, arrays and tables map one to one; date-times are kept as their
// RFC 3339 text.
struct PluginConfig {
  std::map<std::string, base::json::Value> values;
  // Deep equality: the same keys with the same JSON texts.
  friend bool operator==(const PluginConfig& a, const PluginConfig& b);
};

// One table under [plugins.instances."<id>"].
struct Instance {
  std::string implementation;   // a further instance of an external backend: the plugin it runs
  std::optional<bool> enabled;  // absent: enabled
  BackendSync sync;
  std::string on_error;                            // "continue" or "block_sync"
  std::optional<PluginConfig> config;              // present even when written as an empty table
  std::vector<ClassifyRule> rules;                 // omitted when empty
  std::vector<std::string> disabled_default_tags;  // omitted when empty
  std::vector<std::string> enabled_optional_tags;  // omitted when empty
  std::optional<PreviewSettings> preview;          // omitted when absent
  std::optional<SecuritySettings> security;        // omitted when absent
  std::optional<bool> cue_allow_local_copy;        // omitted when absent
  friend bool operator==(const Instance&, const Instance&) = default;
};

// The plugin download mirror used unless the file says otherwise.
inline constexpr std::string_view kDefaultPluginMirrorURL = "https://plugins.zuvi.app";

struct Plugins {
  std::map<std::string, Instance> instances;
  std::vector<std::string> lua;
  std::vector<std::string> order;
  std::string on_error;  // empty: "continue"
  std::string mirror_url = std::string(kDefaultPluginMirrorURL);
  friend bool operator==(const Plugins&, const Plugins&) = default;
};

struct History {
  bool auto_cleanup = true;
  int64_t retention_days = 180;
  int64_t max_items = 0;
  std::vector<std::string> excluded_tags = {"favorite"};
  friend bool operator==(const History&, const History&) = default;
};

inline constexpr int64_t kDefaultStorageBytes = 4 * kGiB;

struct Storage {
  Size max_bytes = kDefaultStorageBytes;
  std::string inbox;
  friend bool operator==(const Storage&, const Storage&) = default;
};

struct ExternalAPI {
  bool enabled = false;
  std::string listen = "127.0.0.1:17420";
  bool allow_read = true;
  bool allow_write = true;
  bool listening = false;    // JSON only
  std::string listen_error;  // JSON only
  friend bool operator==(const ExternalAPI&, const ExternalAPI&) = default;

  // The listen-address rule (loopback or any-address host with a decimal port 1-65535).
  base::Status validate() const;
};

// The whole file.
struct Config {
  Desktop desktop;
  Logging logging;
  Telemetry telemetry;
  std::string device_name;
  std::string rendezvous_url;
  Sync sync;
  Plugins plugins;
  History history;
  Storage storage;
  ExternalAPI external_api;
  friend bool operator==(const Config&, const Config&) = default;

  // The first rule that fails, as one sentence naming its key; nothing when valid.
  base::Status Validate() const;

  // Views in the engine's and the plugin hosts' terms (views.cpp); none changes the record.
  // Callers of Settings and BackendPolicy include internal/enginerecords/settings.h.
  enginerecords::Settings Settings() const;
  enginerecords::BackendSyncPolicy BackendPolicy(std::string_view id) const;
  // builtin.p2p unless explicitly disabled, then each enabled external plugin with a set sync
  // table, in ExternalPlugins order.
  std::map<std::string, enginerecords::BackendSyncPolicy> BackendPolicies() const;
  // The enabled external plugins: plugins.lua, then plugins.order without built-ins, explicitly
  // disabled IDs and repeats.
  std::vector<std::string> ExternalPlugins() const;
  bool PluginEnabled(std::string_view id) const;
  std::string PluginImplementation(std::string_view id) const;
  struct ProcessorSetting {
    std::string on_error;                // the instance's, else plugins.on_error, else "continue"
    std::optional<PluginConfig> config;  // the instance's config table, when it has one
  };
  ProcessorSetting ProcessorSettings(std::string_view id) const;
  bool CueLocalCopyAllowed(std::string_view id) const;
  ObservabilityConfig Observability() const;
  // The processors' settings in normal form, keyed by plugin ID: two configurations whose keys
  // are equal run their processors alike.
  std::map<std::string, Instance> ProcessorSettingsKey() const;
  // A copy with a further, disabled instance id of the external backend implementation,
  // appended to plugins.order; the result is validated as a whole.
  base::Result<Config> AddBackendInstance(std::string_view implementation,
                                          std::string_view id) const;
};

// The built-in defaults; each call returns a fresh value.
Config Default();

}  // namespace zuvi::config
