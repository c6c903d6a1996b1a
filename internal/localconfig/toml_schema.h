// The TOML form of the configuration records: one field list per record (key, member, options)
// that drives both the decoder (parse.cpp) and our writer (toml_writer.cpp). Keys not listed here
// are unknown to the file; JSON-only report fields are absent on purpose.
//
// kOmitEmpty leaves a field out of the written file while it is empty (an absent optional, an
// empty text, list or map, a zero number, an unset backend sync table).
//
// Thread safety: declarations only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "internal/localconfig/model.h"

namespace zuvi::config::toml_form {

using base::json::Field;
using base::json::FieldList;
using base::json::kNone;
using base::json::kOmitEmpty;

template <typename T>
struct Fields;

// The keys of earlier file layouts, read only to be mapped onto the current ones.
struct LegacyLimits {
  Size max_file_bytes = 0;
  Size max_total_bytes = 0;
};
struct LegacyFileCache {
  Size max_bytes = 0;
};
// [history] as the parse document reads it: the current keys plus the earlier budget.
struct DocumentHistory : History {
  Size max_bytes = 0;
};

// What a text is decoded into: a Config whose keys are read at the top level, plus the earlier
// keys. history is read into doc_history and becomes the Config's history after decoding.
struct Document : Config {
  std::string inbox;
  LegacyLimits limits;
  LegacyFileCache file_cache;
  DocumentHistory doc_history;
};

#define ZUVI_TOML_FIELDS_(T, ...)                         \
  template <>                                             \
  struct Fields<T> {                                      \
    using R = T;                                          \
    static constexpr auto kList = FieldList{__VA_ARGS__}; \
  }

ZUVI_TOML_FIELDS_(Logging, Field("level", &R::level));
ZUVI_TOML_FIELDS_(TelemetryLogs, Field("enabled", &R::enabled), Field("level", &R::level));
ZUVI_TOML_FIELDS_(TelemetrySignal, Field("enabled", &R::enabled));
ZUVI_TOML_FIELDS_(Telemetry, Field("enabled", &R::enabled), Field("endpoint", &R::endpoint),
                  Field("logs", &R::logs), Field("metrics", &R::metrics),
                  Field("analytics", &R::analytics), Field("traces", &R::traces));
ZUVI_TOML_FIELDS_(DesktopNotifications, Field("enabled", &R::enabled, kOmitEmpty),
                  Field("device_pairing", &R::device_pairing, kOmitEmpty));
ZUVI_TOML_FIELDS_(DesktopCue, Field("enabled", &R::enabled, kOmitEmpty),
                  Field("duration_ms", &R::duration_ms), Field("shortcut", &R::shortcut),
                  Field("allow_local_copy", &R::allow_local_copy, kOmitEmpty));
ZUVI_TOML_FIELDS_(DesktopStack, Field("display_mode", &R::display_mode, kOmitEmpty),
                  Field("intercept_paste", &R::intercept_paste, kOmitEmpty));
ZUVI_TOML_FIELDS_(DesktopQuickOpen, Field("url", &R::url, kOmitEmpty),
                  Field("reveal", &R::reveal, kOmitEmpty), Field("file", &R::file, kOmitEmpty),
                  Field("app", &R::app, kOmitEmpty),
                  Field("reveal_path", &R::reveal_path, kOmitEmpty),
                  Field("email", &R::email, kOmitEmpty));
ZUVI_TOML_FIELDS_(Desktop, Field("color_mode", &R::color_mode), Field("tray_icon", &R::tray_icon),
                  Field("update_channel", &R::update_channel),
                  Field("tag_colors", &R::tag_colors, kOmitEmpty),
                  Field("tag_sidebar", &R::tag_sidebar, kOmitEmpty),
                  Field("language", &R::language), Field("shortcuts", &R::shortcuts, kOmitEmpty),
                  Field("quick_panel_double_tap", &R::quick_panel_double_tap, kOmitEmpty),
                  Field("quick_panel_shortcut", &R::quick_panel_shortcut),
                  Field("quick_panel_position", &R::quick_panel_position, kOmitEmpty),
                  Field("mode", &R::mode), Field("launch_at_login", &R::launch_at_login),
                  Field("start_in_background", &R::start_in_background),
                  Field("system_window_frame", &R::system_window_frame),
                  Field("notifications", &R::notifications), Field("cue", &R::cue),
                  Field("stack", &R::stack), Field("quick_open", &R::quick_open));
ZUVI_TOML_FIELDS_(DirectorySync, Field("automatic", &R::automatic));
ZUVI_TOML_FIELDS_(RelaySync, Field("enabled", &R::enabled), Field("url", &R::url),
                  Field("access_key", &R::access_key, kOmitEmpty),
                  Field("max_bytes", &R::max_bytes));
ZUVI_TOML_FIELDS_(LanDirect, Field("enabled", &R::enabled));
ZUVI_TOML_FIELDS_(Sync, Field("directories", &R::directories), Field("relay", &R::relay),
                  Field("lan_direct", &R::lan_direct),
                  Field("cross_network_file_max_bytes", &R::cross_network_file_max_bytes),
                  Field("automatic", &R::automatic), Field("on_restore", &R::on_restore),
                  Field("files", &R::files), Field("enabled", &R::enabled),
                  Field("introductions", &R::introductions),
                  Field("derp_map_url", &R::derp_map_url, kOmitEmpty));
ZUVI_TOML_FIELDS_(BackendSync, Field("text", &R::text, kOmitEmpty),
                  Field("images", &R::images, kOmitEmpty), Field("files", &R::files, kOmitEmpty),
                  Field("auto_file_max_bytes", &R::auto_file_max_bytes, kOmitEmpty));
ZUVI_TOML_FIELDS_(ClassifyRule, Field("pattern", &R::pattern), Field("tag", &R::tag));
ZUVI_TOML_FIELDS_(PreviewSettings, Field("link_preview", &R::link_preview, kOmitEmpty),
                  Field("fetch_favicon", &R::fetch_favicon, kOmitEmpty),
                  Field("fetch_thumbnail", &R::fetch_thumbnail, kOmitEmpty),
                  Field("otp_preview", &R::otp_preview, kOmitEmpty),
                  Field("color_preview", &R::color_preview, kOmitEmpty),
                  Field("json_preview", &R::json_preview, kOmitEmpty),
                  Field("qr_preview", &R::qr_preview, kOmitEmpty),
                  Field("video_preview", &R::video_preview, kOmitEmpty),
                  Field("archive_preview", &R::archive_preview, kOmitEmpty),
                  Field("csv_preview", &R::csv_preview, kOmitEmpty),
                  Field("spreadsheet_preview", &R::spreadsheet_preview, kOmitEmpty),
                  Field("request_timeout_sec", &R::request_timeout_sec, kOmitEmpty),
                  Field("excluded_domains", &R::excluded_domains, kOmitEmpty));
ZUVI_TOML_FIELDS_(SecuritySettings, Field("mode", &R::mode, kOmitEmpty),
                  Field("expire_seconds", &R::expire_seconds, kOmitEmpty),
                  Field("tag", &R::tag, kOmitEmpty),
                  Field("intercept_received", &R::intercept_received, kOmitEmpty),
                  Field("notify", &R::notify, kOmitEmpty),
                  Field("detect_private_keys", &R::detect_private_keys, kOmitEmpty),
                  Field("detect_tokens_and_jwt", &R::detect_tokens_and_jwt, kOmitEmpty),
                  Field("detect_connection_strings", &R::detect_connection_strings, kOmitEmpty),
                  Field("detect_credentials", &R::detect_credentials, kOmitEmpty),
                  Field("detect_password_managers", &R::detect_password_managers, kOmitEmpty),
                  Field("detect_sensitive_files", &R::detect_sensitive_files, kOmitEmpty),
                  Field("max_scan_bytes", &R::max_scan_bytes, kOmitEmpty),
                  Field("blocked_apps", &R::blocked_apps, kOmitEmpty),
                  Field("allowed_apps", &R::allowed_apps, kOmitEmpty),
                  Field("custom_patterns", &R::custom_patterns, kOmitEmpty),
                  Field("custom_keywords", &R::custom_keywords, kOmitEmpty));
ZUVI_TOML_FIELDS_(Instance, Field("implementation", &R::implementation),
                  Field("enabled", &R::enabled, kOmitEmpty), Field("sync", &R::sync, kOmitEmpty),
                  Field("on_error", &R::on_error), Field("config", &R::config, kOmitEmpty),
                  Field("rules", &R::rules, kOmitEmpty),
                  Field("disabled_default_tags", &R::disabled_default_tags, kOmitEmpty),
                  Field("enabled_optional_tags", &R::enabled_optional_tags, kOmitEmpty),
                  Field("preview", &R::preview, kOmitEmpty),
                  Field("security", &R::security, kOmitEmpty),
                  Field("cue_allow_local_copy", &R::cue_allow_local_copy, kOmitEmpty));
ZUVI_TOML_FIELDS_(Plugins, Field("instances", &R::instances, kOmitEmpty), Field("lua", &R::lua),
                  Field("order", &R::order), Field("on_error", &R::on_error),
                  Field("mirror_url", &R::mirror_url));
ZUVI_TOML_FIELDS_(History, Field("auto_cleanup", &R::auto_cleanup),
                  Field("retention_days", &R::retention_days), Field("max_items", &R::max_items),
                  Field("excluded_tags", &R::excluded_tags));
ZUVI_TOML_FIELDS_(Storage, Field("max_bytes", &R::max_bytes), Field("inbox", &R::inbox));
ZUVI_TOML_FIELDS_(ExternalAPI, Field("enabled", &R::enabled), Field("listen", &R::listen),
                  Field("allow_read", &R::allow_read), Field("allow_write", &R::allow_write));
ZUVI_TOML_FIELDS_(Config, Field("desktop", &R::desktop), Field("logging", &R::logging),
                  Field("telemetry", &R::telemetry), Field("device_name", &R::device_name),
                  Field("rendezvous_url", &R::rendezvous_url), Field("sync", &R::sync),
                  Field("plugins", &R::plugins), Field("history", &R::history),
                  Field("storage", &R::storage), Field("external_api", &R::external_api));
ZUVI_TOML_FIELDS_(LegacyLimits, Field("max_file_bytes", &R::max_file_bytes),
                  Field("max_total_bytes", &R::max_total_bytes));
ZUVI_TOML_FIELDS_(LegacyFileCache, Field("max_bytes", &R::max_bytes));
ZUVI_TOML_FIELDS_(DocumentHistory, Field("auto_cleanup", &R::auto_cleanup),
                  Field("retention_days", &R::retention_days), Field("max_items", &R::max_items),
                  Field("excluded_tags", &R::excluded_tags), Field("max_bytes", &R::max_bytes));
ZUVI_TOML_FIELDS_(Document, Field("desktop", &R::desktop), Field("logging", &R::logging),
                  Field("telemetry", &R::telemetry), Field("device_name", &R::device_name),
                  Field("rendezvous_url", &R::rendezvous_url), Field("sync", &R::sync),
                  Field("plugins", &R::plugins), Field("history", &R::doc_history),
                  Field("storage", &R::storage), Field("external_api", &R::external_api),
                  Field("inbox", &R::inbox), Field("limits", &R::limits),
                  Field("file_cache", &R::file_cache));
#undef ZUVI_TOML_FIELDS_

template <typename T>
concept Record = requires {
  Fields<T>::kList;
};

// Shapes of field types, for the decoder and the writer.
template <typename T>
struct IsVec : std::false_type {};
template <typename T>
struct IsVec<std::vector<T>> : std::true_type {
  using Elem = T;
};
template <typename T>
struct IsMap : std::false_type {};
template <typename T>
struct IsMap<std::map<std::string, T>> : std::true_type {
  using Elem = T;
};
template <typename T>
struct IsOpt : std::false_type {};
template <typename T>
struct IsOpt<std::optional<T>> : std::true_type {
  using Elem = T;
};

}  // namespace zuvi::config::toml_form
