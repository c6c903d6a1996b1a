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
#include "internal/localconfig/toml_schema.h"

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

// The records whose report differs from the file: the relay's key stays out and its report
// fields come in, some keys are left out while empty, and State exists only here.
#define ZUVI_CONFIG_FIELDS_(T, ...)                       \
  template <>                                             \
  struct Fields<zuvi::config::T> {                        \
    using R = zuvi::config::T;                            \
    static constexpr auto kList = FieldList{__VA_ARGS__}; \
  }

// access_key has no field: it never enters or leaves JSON.
ZUVI_CONFIG_FIELDS_(RelaySync, Field("enabled", &R::enabled), Field("url", &R::url, kOmitEmpty),
                    Field("access_key_set", &R::access_key_set),
                    Field("env_access_key_set", &R::env_access_key_set),
                    Field("official_mode", &R::official_mode, kOmitEmpty),
                    Field("max_bytes", &R::max_bytes, kOmitEmpty));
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
                    // Written even when empty: "" (download directly) is not the default.
                    Field("mirror_url", &R::mirror_url));
ZUVI_CONFIG_FIELDS_(ExternalAPI, Field("enabled", &R::enabled), Field("listen", &R::listen),
                    Field("allow_read", &R::allow_read), Field("allow_write", &R::allow_write),
                    Field("listening", &R::listening), Field("listen_error", &R::listen_error));
ZUVI_CONFIG_FIELDS_(State, Field("scope", &R::scope), Field("revision", &R::revision),
                    Field("apply_error", &R::apply_error, kOmitEmpty), Field("path", &R::path),
                    Field("config", &R::config), Field("error", &R::error, kOmitEmpty),
                    Field("restart_required", &R::restart_required, kOmitEmpty),
                    Field("resolved_inbox", &R::resolved_inbox, kOmitEmpty),
                    Field("deprecation_warnings", &R::deprecation_warnings, kOmitEmpty));
#undef ZUVI_CONFIG_FIELDS_

// Every other record is reported with the keys and options of its file form.
#define ZUVI_CONFIG_FILE_FIELDS_(T) \
  template <>                       \
  struct Fields<zuvi::config::T> : zuvi::config::toml_form::Fields<zuvi::config::T> {}

ZUVI_CONFIG_FILE_FIELDS_(Logging);
ZUVI_CONFIG_FILE_FIELDS_(TelemetryLogs);
ZUVI_CONFIG_FILE_FIELDS_(TelemetrySignal);
ZUVI_CONFIG_FILE_FIELDS_(Telemetry);
ZUVI_CONFIG_FILE_FIELDS_(DesktopNotifications);
ZUVI_CONFIG_FILE_FIELDS_(DesktopCue);
ZUVI_CONFIG_FILE_FIELDS_(DesktopStack);
ZUVI_CONFIG_FILE_FIELDS_(DesktopQuickOpen);
ZUVI_CONFIG_FILE_FIELDS_(Desktop);
ZUVI_CONFIG_FILE_FIELDS_(DirectorySync);
ZUVI_CONFIG_FILE_FIELDS_(LanDirect);
ZUVI_CONFIG_FILE_FIELDS_(Sync);
ZUVI_CONFIG_FILE_FIELDS_(BackendSync);
ZUVI_CONFIG_FILE_FIELDS_(ClassifyRule);
ZUVI_CONFIG_FILE_FIELDS_(PreviewSettings);
ZUVI_CONFIG_FILE_FIELDS_(SecuritySettings);
ZUVI_CONFIG_FILE_FIELDS_(History);
ZUVI_CONFIG_FILE_FIELDS_(Storage);
ZUVI_CONFIG_FILE_FIELDS_(Config);
#undef ZUVI_CONFIG_FILE_FIELDS_

}  // namespace zuvi::base::json
