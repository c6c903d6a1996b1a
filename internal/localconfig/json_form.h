// The JSON form of the configuration records and of State, as the service reports them: keys as
// in the file, sizes as plain integers, the relay access key never present, and the JSON-only
// report fields (sync.relay.access_key_set, env_access_key_set, official_mode,
// external_api.listening, listen_error).
//
//   base::Result<std::string> text = base::json::Marshal(state);
//   base::Result<config::State> back = base::json::Unmarshal<config::State>(*text);
//
// Thread safety: declarations only.
#pragma once

#include <tuple>

#include "base/json.h"
#include "internal/localconfig/model.h"
#include "internal/localconfig/state.h"

namespace zuvi::base::json {

// A Size is a plain integer in JSON; a text such as "512MB" is read through ParseSize.
template <>
struct Codec<config::Size> {
  static Status Write(std::string& out, const config::Size& v) {
    AppendNumber(out, v.bytes);
    return {};
  }
  static Status Read(const Value& v, config::Size& out, const ReadOptions& options);
  static bool IsEmpty(const config::Size& v) { return v.bytes == 0; }
};

// A plugin's [config] table is a JSON object.
template <>
struct Codec<config::PluginConfig> {
  static Status Write(std::string& out, const config::PluginConfig& v) {
    return internal::WriteValue(out, v.values, kNone, nullptr);
  }
  static Status Read(const Value& v, config::PluginConfig& out, const ReadOptions& options) {
    return Decode(v, out.values, options);
  }
};

#define ZUVI_CONFIG_FIELDS_(T, ...)                        \
  template <>                                              \
  struct Fields<zuvi::config::T> {                         \
    using R = zuvi::config::T;                             \
    static constexpr auto kList = std::tuple{__VA_ARGS__}; \
  }

ZUVI_CONFIG_FIELDS_(Logging, Field("level", &R::level));
ZUVI_CONFIG_FIELDS_(TelemetryLogs, Field("enabled", &R::enabled), Field("level", &R::level));
ZUVI_CONFIG_FIELDS_(TelemetrySignal, Field("enabled", &R::enabled));
ZUVI_CONFIG_FIELDS_(Telemetry, Field("enabled", &R::enabled), Field("endpoint", &R::endpoint),
                    Field("logs", &R::logs), Field("metrics", &R::metrics),
                    Field("analytics", &R::analytics), Field("traces", &R::traces));
ZUVI_CONFIG_FIELDS_(DesktopNotifications, Field("enabled", &R::enabled, kOmitEmpty),
                    Field("device_pairing", &R::device_pairing, kOmitEmpty));
ZUVI_CONFIG_FIELDS_(DesktopCue, Field("enabled", &R::enabled, kOmitEmpty),
                    Field("duration_ms", &R::duration_ms), Field("shortcut", &R::shortcut),
                    Field("allow_local_copy", &R::allow_local_copy, kOmitEmpty));
ZUVI_CONFIG_FIELDS_(DesktopStack, Field("display_mode", &R::display_mode, kOmitEmpty),
                    Field("intercept_paste", &R::intercept_paste, kOmitEmpty));
ZUVI_CONFIG_FIELDS_(DesktopQuickOpen, Field("url", &R::url, kOmitEmpty),
                    Field("reveal", &R::reveal, kOmitEmpty), Field("file", &R::file, kOmitEmpty),
                    Field("app", &R::app, kOmitEmpty),
                    Field("reveal_path", &R::reveal_path, kOmitEmpty),
                    Field("email", &R::email, kOmitEmpty));
ZUVI_CONFIG_FIELDS_(Desktop, Field("color_mode", &R::color_mode), Field("tray_icon", &R::tray_icon),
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
ZUVI_CONFIG_FIELDS_(DirectorySync, Field("automatic", &R::automatic));
// access_key has no field: it never enters or leaves JSON.
ZUVI_CONFIG_FIELDS_(RelaySync, Field("enabled", &R::enabled), Field("url", &R::url, kOmitEmpty),
                    Field("access_key_set", &R::access_key_set),
                    Field("env_access_key_set", &R::env_access_key_set),
                    Field("official_mode", &R::official_mode, kOmitEmpty),
                    Field("max_bytes", &R::max_bytes, kOmitEmpty));
ZUVI_CONFIG_FIELDS_(LanDirect, Field("enabled", &R::enabled));
ZUVI_CONFIG_FIELDS_(Sync, Field("directories", &R::directories), Field("relay", &R::relay),
                    Field("lan_direct", &R::lan_direct),
                    Field("cross_network_file_max_bytes", &R::cross_network_file_max_bytes),
                    Field("automatic", &R::automatic), Field("on_restore", &R::on_restore),
                    Field("files", &R::files), Field("enabled", &R::enabled),
                    Field("introductions", &R::introductions),
                    Field("derp_map_url", &R::derp_map_url, kOmitEmpty));
ZUVI_CONFIG_FIELDS_(BackendSync, Field("text", &R::text, kOmitEmpty),
                    Field("images", &R::images, kOmitEmpty), Field("files", &R::files, kOmitEmpty),
                    Field("auto_file_max_bytes", &R::auto_file_max_bytes, kOmitEmpty));
ZUVI_CONFIG_FIELDS_(ClassifyRule, Field("pattern", &R::pattern), Field("tag", &R::tag));
ZUVI_CONFIG_FIELDS_(PreviewSettings, Field("link_preview", &R::link_preview, kOmitEmpty),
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
ZUVI_CONFIG_FIELDS_(SecuritySettings, Field("mode", &R::mode, kOmitEmpty),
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
ZUVI_CONFIG_FIELDS_(Instance, Field("implementation", &R::implementation, kOmitEmpty),
                    Field("enabled", &R::enabled, kOmitEmpty), Field("sync", &R::sync),
                    Field("on_error", &R::on_error, kOmitEmpty),
                    Field("config", &R::config, kOmitEmpty), Field("rules", &R::rules, kOmitEmpty),
                    Field("disabled_default_tags", &R::disabled_default_tags, kOmitEmpty),
                    Field("enabled_optional_tags", &R::enabled_optional_tags, kOmitEmpty),
                    Field("preview", &R::preview, kOmitEmpty),
                    Field("security", &R::security, kOmitEmpty),
                    Field("cue_allow_local_copy", &R::cue_allow_local_copy, kOmitEmpty));
ZUVI_CONFIG_FIELDS_(Plugins, Field("instances", &R::instances, kOmitEmpty),
                    Field("lua", &R::lua, kOmitEmpty), Field("order", &R::order, kOmitEmpty),
                    Field("on_error", &R::on_error, kOmitEmpty),
                    Field("mirror_url", &R::mirror_url, kOmitEmpty));
ZUVI_CONFIG_FIELDS_(History, Field("auto_cleanup", &R::auto_cleanup),
                    Field("retention_days", &R::retention_days), Field("max_items", &R::max_items),
                    Field("excluded_tags", &R::excluded_tags));
ZUVI_CONFIG_FIELDS_(Storage, Field("max_bytes", &R::max_bytes), Field("inbox", &R::inbox));
ZUVI_CONFIG_FIELDS_(ExternalAPI, Field("enabled", &R::enabled), Field("listen", &R::listen),
                    Field("allow_read", &R::allow_read), Field("allow_write", &R::allow_write),
                    Field("listening", &R::listening), Field("listen_error", &R::listen_error));
ZUVI_CONFIG_FIELDS_(Config, Field("desktop", &R::desktop), Field("logging", &R::logging),
                    Field("telemetry", &R::telemetry), Field("device_name", &R::device_name),
                    Field("rendezvous_url", &R::rendezvous_url), Field("sync", &R::sync),
                    Field("plugins", &R::plugins), Field("history", &R::history),
                    Field("storage", &R::storage), Field("external_api", &R::external_api));
ZUVI_CONFIG_FIELDS_(State, Field("scope", &R::scope), Field("revision", &R::revision),
                    Field("apply_error", &R::apply_error, kOmitEmpty), Field("path", &R::path),
                    Field("config", &R::config), Field("error", &R::error, kOmitEmpty),
                    Field("restart_required", &R::restart_required, kOmitEmpty),
                    Field("resolved_inbox", &R::resolved_inbox, kOmitEmpty),
                    Field("deprecation_warnings", &R::deprecation_warnings, kOmitEmpty));
#undef ZUVI_CONFIG_FIELDS_

}  // namespace zuvi::base::json
