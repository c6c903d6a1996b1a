// Records of the submission, operation, clipboard, file-cache, plugin, audit, diagnostics, cue,
// external API token, desktop clipboard bridge, panel apply and desktop update routes. Engine and
// diagnostics records that the client passes on unread are kept as parsed JSON.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "internal/clip/clip.h"
#include "internal/localapi/errors.h"
#include "internal/localapi/json_fields.h"
#include "internal/localapi/records_history.h"
#include "internal/localapi/snapshot_json.h"
#include "sourceapp/json_fields.h"

namespace zuvi::api {

// The body of POST /v1/submissions. device_ids unset lets the service choose the targets; an empty
// list is sent as [].
struct SubmitInput {
  std::string history_id;
  bool async = false;
  bool local_only = false;
  bool suppress_cue = false;
  std::string request_id;
  clip::Snapshot snapshot;
  std::optional<std::vector<std::string>> device_ids;
};

// One file of the received-file cache; held: in use by a transfer or a reader.
struct CacheFileState {
  std::string id;
  int64_t size = 0;
  int64_t completed_ms = 0;
  bool available = false;
  bool held = false;
};

// The engine's FileCacheState keys plus custom_destination.
struct FileCacheState {
  std::string scope;
  int64_t stored_bytes = 0;
  int64_t reserved_bytes = 0;
  std::vector<CacheFileState> files;
  bool custom_destination = false;
};

struct ClipboardView {
  std::string summary;
  std::string text;
  std::vector<std::string> formats;
  std::vector<std::string> files;
};

struct SetClipboard {
  std::optional<std::string> text;  // sent when given, also when empty
  std::vector<std::string> files;
};

struct PluginText {
  std::string name;
  std::string summary;
};

struct PluginActionInfo {
  std::string id;
  std::string key;
  std::string title;
  std::vector<std::string> accepts;
  std::vector<std::string> placements;
  std::vector<std::string> post_actions;
  int64_t timeout_ms = 0;
};

struct PluginInfo {
  std::string implementation_id;
  std::string name;
  std::string icon;
  std::vector<uint8_t> icon_png;
  std::string summary;
  std::map<std::string, PluginText> i18n;
  std::vector<std::string> capabilities;
  std::string processor_stage;
  std::string transport_kind;
  bool external_channels = false;
  std::string id;
  std::string version;
  std::string kind;
  std::string source;
  std::string repository;
  std::string commit;
  bool has_previous = false;
  std::string previous_version;
  std::vector<std::string> events;
  std::vector<PluginActionInfo> actions;
  bool configured_enabled = false;
  std::string running_version;
  bool live_start = false;
  bool has_settings = false;
  bool needs_settings = false;
  bool restart_required = false;
  // Why the enabled plugin is not running: it failed to start when the service started, and the
  // service started without it.
  std::string error;
};

struct MarketplaceText {
  std::string name;
  std::string author;
  std::string summary;
  std::string description;
  std::string privacy;
  std::vector<std::string> highlights;
  std::vector<std::string> how_to;
};

struct MarketplaceEntry {
  std::string id;
  std::string name;
  std::string author;
  std::string category;
  std::string version;
  std::string summary;
  std::string repository;
  std::string icon;
  std::string description;
  std::string privacy;
  std::string ref;
  std::string path;
  std::vector<uint8_t> icon_png;
  bool official = false;
  bool zero_config = false;
  bool build_fallback = false;
  std::vector<std::string> highlights;
  std::vector<std::string> how_to;
  std::vector<std::string> capabilities;
  std::map<std::string, MarketplaceText> i18n;
};

struct PluginMarketplace {
  int64_t version = 0;
  std::string source;
  std::string updated_at;
  std::string warning;
  std::vector<MarketplaceEntry> plugins;
};

struct PluginInstallRequest {
  std::string repository;
  std::string ref;
  std::string path;
  bool build = false;
  bool replace = false;
  bool enable = false;
};

struct PluginSettings {
  std::string revision;
  Raw schema;
  Raw values;
  std::map<std::string, bool> secrets;
  bool restart_required = false;
};

struct PluginSettingsEdit {
  std::string revision;
  Raw values;
};

struct PluginInstanceCreate {
  std::string id;
  std::string implementation_id;
  std::string revision;
};

struct AdapterRequest {
  std::string session;
  std::string method;
  Raw value;
};

struct AdapterReply {
  Raw value;
  std::optional<EngineError> error;
};

// The audit list filters (the engine's AuditListQuery), sent as query parameters.
struct AuditQuery {
  int64_t since_ms = 0;
  int64_t until_ms = 0;
  std::string kind;
  std::string trace_id;
  std::string history_id;
  std::string origin;
  std::string content_type;
  std::string target_id;
  std::string impact;
  std::string reason_code;
  std::string search;
  std::string cursor;
  int64_t limit = 0;
};

struct AuditBackgroundPerf {
  Value summary;
  Value sessions;
};

struct CaptureBlockReport {
  std::optional<sourceapp::Application> source_application;
  std::string os_marker;
  std::string reason_code;
  int64_t at_ms = 0;
};

struct CueActionItem {
  std::string key;
  std::string kind;
  std::string plugin_id;
  std::string title;
  std::string icon;
};

struct CueSlot {
  std::string cue_id;
  std::string history_id;
  std::vector<CueActionItem> actions;
  int64_t expires_at_ms = 0;
};

struct CueState {
  std::optional<CueSlot> slot;
};

struct CueTriggerRequest {
  std::string cue_id;
  std::string action_key;
  std::string request_id;
};

struct CueTriggerResponse {
  bool triggered = false;
  std::optional<ActionOutput> result;
};

struct ClipboardApplicationRequest {
  std::string id;
  bool plain = false;
  bool local_only = false;
};

struct ClipboardApplication {
  std::string mark;
  std::string failure;
};

struct PanelApplyBeginRequest {
  std::string profile;
  std::string service_id;
  std::string request_id;
  std::string history_id;
  bool plain = false;
  bool local_only = false;
  std::optional<clip::Snapshot> observed_before;
};

struct PanelApplyGrant {
  std::string service_id;
  std::string epoch;
  std::string token;
  clip::Snapshot snapshot;
  bool has_files = false;
  bool replayed = false;
  std::optional<RestoreSyncResult> restore;
};

struct PanelApplyCompleteRequest {
  std::string profile;
  std::string service_id;
  std::string request_id;
  std::string token;
  std::string outcome;
  std::optional<clip::Snapshot> read_back;
  std::string error_code;
};

struct PanelApplyCompleteReply {
  bool applied = false;
  std::optional<RestoreSyncResult> restore;
};

struct PanelApplyReleaseRequest {
  std::string profile;
  std::string service_id;
  std::string token;
  std::vector<std::string> current_paths;
};

struct DesktopUpdateRequest {
  std::string current_version;
  std::string public_key;
};

struct DesktopUpdateStatus {
  bool auto_check_update = false;
  bool auto_download_update = false;
  std::string available_version;
};

struct DesktopUpdatePreferences {
  std::optional<bool> auto_check_update;
  std::optional<bool> auto_download_update;
  std::string skip_version;
};

struct DesktopUpdateSelection {
  std::string token;
  Raw manifest;
};

}  // namespace zuvi::api

namespace zuvi::base::json {

ZUVI_API_FIELDS(SubmitInput, Field("history_id", &R::history_id, kOmitEmpty),
                Field("async", &R::async, kOmitEmpty),
                Field("local_only", &R::local_only, kOmitEmpty),
                Field("suppress_cue", &R::suppress_cue, kOmitEmpty),
                Field("request_id", &R::request_id), Field("snapshot", &R::snapshot),
                Field("device_ids", &R::device_ids, kOmitEmpty));
ZUVI_API_FIELDS(CacheFileState, Field("id", &R::id), Field("size", &R::size),
                Field("completed_ms", &R::completed_ms), Field("available", &R::available),
                Field("held", &R::held));
ZUVI_API_FIELDS(FileCacheState, Field("scope", &R::scope), Field("stored_bytes", &R::stored_bytes),
                Field("reserved_bytes", &R::reserved_bytes), Field("files", &R::files),
                Field("custom_destination", &R::custom_destination));
ZUVI_API_FIELDS(ClipboardView, Field("summary", &R::summary), Field("text", &R::text, kOmitEmpty),
                Field("formats", &R::formats), Field("files", &R::files, kOmitEmpty));
ZUVI_API_FIELDS(SetClipboard, Field("text", &R::text, kOmitEmpty),
                Field("files", &R::files, kOmitEmpty));
ZUVI_API_FIELDS(PluginText, Field("name", &R::name, kOmitEmpty),
                Field("summary", &R::summary, kOmitEmpty));
ZUVI_API_FIELDS(PluginActionInfo, Field("id", &R::id), Field("key", &R::key),
                Field("title", &R::title), Field("accepts", &R::accepts, kOmitEmpty),
                Field("placements", &R::placements, kOmitEmpty),
                Field("post_actions", &R::post_actions, kOmitEmpty),
                Field("timeout_ms", &R::timeout_ms, kOmitEmpty));
ZUVI_API_FIELDS(
    PluginInfo, Field("implementation_id", &R::implementation_id),
    Field("name", &R::name, kOmitEmpty), Field("icon", &R::icon, kOmitEmpty),
    Field("icon_png", &R::icon_png, kOmitEmpty), Field("summary", &R::summary, kOmitEmpty),
    Field("i18n", &R::i18n, kOmitEmpty), Field("capabilities", &R::capabilities),
    Field("processor_stage", &R::processor_stage, kOmitEmpty),
    Field("transport_kind", &R::transport_kind, kOmitEmpty),
    Field("external_channels", &R::external_channels, kOmitEmpty), Field("id", &R::id),
    Field("version", &R::version), Field("kind", &R::kind), Field("source", &R::source),
    Field("repository", &R::repository, kOmitEmpty), Field("commit", &R::commit, kOmitEmpty),
    Field("has_previous", &R::has_previous, kOmitEmpty),
    Field("previous_version", &R::previous_version, kOmitEmpty),
    Field("events", &R::events, kOmitEmpty), Field("actions", &R::actions, kOmitEmpty),
    Field("configured_enabled", &R::configured_enabled),
    Field("running_version", &R::running_version, kOmitEmpty),
    Field("live_start", &R::live_start, kOmitEmpty), Field("has_settings", &R::has_settings),
    Field("needs_settings", &R::needs_settings, kOmitEmpty),
    Field("restart_required", &R::restart_required), Field("error", &R::error, kOmitEmpty));
ZUVI_API_FIELDS(MarketplaceText, Field("name", &R::name, kOmitEmpty),
                Field("author", &R::author, kOmitEmpty), Field("summary", &R::summary, kOmitEmpty),
                Field("description", &R::description, kOmitEmpty),
                Field("privacy", &R::privacy, kOmitEmpty),
                Field("highlights", &R::highlights, kOmitEmpty),
                Field("how_to", &R::how_to, kOmitEmpty));
ZUVI_API_FIELDS(
    MarketplaceEntry, Field("id", &R::id), Field("name", &R::name), Field("author", &R::author),
    Field("category", &R::category), Field("version", &R::version), Field("summary", &R::summary),
    Field("repository", &R::repository), Field("icon", &R::icon, kOmitEmpty),
    Field("description", &R::description, kOmitEmpty), Field("privacy", &R::privacy, kOmitEmpty),
    Field("ref", &R::ref, kOmitEmpty), Field("path", &R::path, kOmitEmpty),
    Field("icon_png", &R::icon_png, kOmitEmpty), Field("official", &R::official, kOmitEmpty),
    Field("zero_config", &R::zero_config, kOmitEmpty),
    Field("build_fallback", &R::build_fallback, kOmitEmpty),
    Field("highlights", &R::highlights, kOmitEmpty), Field("how_to", &R::how_to, kOmitEmpty),
    Field("capabilities", &R::capabilities, kOmitEmpty), Field("i18n", &R::i18n, kOmitEmpty));
ZUVI_API_FIELDS(PluginMarketplace, Field("version", &R::version), Field("source", &R::source),
                Field("updated_at", &R::updated_at, kOmitEmpty),
                Field("warning", &R::warning, kOmitEmpty), Field("plugins", &R::plugins));
ZUVI_API_FIELDS(PluginInstallRequest, Field("repository", &R::repository),
                Field("ref", &R::ref, kOmitEmpty), Field("path", &R::path, kOmitEmpty),
                Field("build", &R::build, kOmitEmpty), Field("replace", &R::replace, kOmitEmpty),
                Field("enable", &R::enable, kOmitEmpty));
ZUVI_API_FIELDS(PluginSettings, Field("revision", &R::revision), Field("schema", &R::schema),
                Field("values", &R::values), Field("secrets", &R::secrets),
                Field("restart_required", &R::restart_required));
ZUVI_API_FIELDS(PluginSettingsEdit, Field("revision", &R::revision), Field("values", &R::values));
ZUVI_API_FIELDS(PluginInstanceCreate, Field("id", &R::id),
                Field("implementation_id", &R::implementation_id), Field("revision", &R::revision));
ZUVI_API_FIELDS(AdapterRequest, Field("session", &R::session, kOmitEmpty),
                Field("method", &R::method), Field("value", &R::value, kOmitEmpty));
ZUVI_API_FIELDS(AdapterReply, Field("value", &R::value, kOmitEmpty),
                Field("error", &R::error, kOmitEmpty));
ZUVI_API_FIELDS(AuditBackgroundPerf, Field("summary", &R::summary),
                Field("sessions", &R::sessions));
ZUVI_API_FIELDS(CaptureBlockReport, Field("source_application", &R::source_application, kOmitEmpty),
                Field("os_marker", &R::os_marker, kOmitEmpty),
                Field("reason_code", &R::reason_code, kOmitEmpty),
                Field("at_ms", &R::at_ms, kOmitEmpty));
ZUVI_API_FIELDS(CueActionItem, Field("key", &R::key), Field("kind", &R::kind, kOmitEmpty),
                Field("plugin_id", &R::plugin_id, kOmitEmpty), Field("title", &R::title),
                Field("icon", &R::icon, kOmitEmpty));
ZUVI_API_FIELDS(CueSlot, Field("cue_id", &R::cue_id), Field("history_id", &R::history_id),
                Field("actions", &R::actions), Field("expires_at_ms", &R::expires_at_ms));
ZUVI_API_FIELDS(CueState, Field("slot", &R::slot, kOmitEmpty));
ZUVI_API_FIELDS(CueTriggerRequest, Field("cue_id", &R::cue_id, kOmitEmpty),
                Field("action_key", &R::action_key, kOmitEmpty),
                Field("request_id", &R::request_id));
ZUVI_API_FIELDS(CueTriggerResponse, Field("triggered", &R::triggered),
                Field("result", &R::result, kOmitEmpty));
ZUVI_API_FIELDS(ClipboardApplicationRequest, Field("id", &R::id), Field("plain", &R::plain),
                Field("local_only", &R::local_only, kOmitEmpty));
ZUVI_API_FIELDS(ClipboardApplication, Field("mark", &R::mark, kOmitEmpty),
                Field("failure", &R::failure, kOmitEmpty));
ZUVI_API_FIELDS(PanelApplyBeginRequest, Field("profile", &R::profile),
                Field("service_id", &R::service_id, kOmitEmpty),
                Field("request_id", &R::request_id), Field("history_id", &R::history_id),
                Field("plain", &R::plain, kOmitEmpty),
                Field("local_only", &R::local_only, kOmitEmpty),
                Field("observed_before", &R::observed_before, kOmitEmpty));
ZUVI_API_FIELDS(PanelApplyGrant, Field("service_id", &R::service_id), Field("epoch", &R::epoch),
                Field("token", &R::token), Field("snapshot", &R::snapshot),
                Field("has_files", &R::has_files, kOmitEmpty),
                Field("replayed", &R::replayed, kOmitEmpty),
                Field("restore", &R::restore, kOmitEmpty));
ZUVI_API_FIELDS(PanelApplyCompleteRequest, Field("profile", &R::profile),
                Field("service_id", &R::service_id), Field("request_id", &R::request_id),
                Field("token", &R::token), Field("outcome", &R::outcome),
                Field("read_back", &R::read_back, kOmitEmpty),
                Field("error_code", &R::error_code, kOmitEmpty));
ZUVI_API_FIELDS(PanelApplyCompleteReply, Field("applied", &R::applied),
                Field("restore", &R::restore, kOmitEmpty));
ZUVI_API_FIELDS(PanelApplyReleaseRequest, Field("profile", &R::profile),
                Field("service_id", &R::service_id), Field("token", &R::token),
                Field("current_paths", &R::current_paths, kOmitEmpty));
ZUVI_API_FIELDS(DesktopUpdateRequest, Field("current_version", &R::current_version),
                Field("public_key", &R::public_key));
ZUVI_API_FIELDS(DesktopUpdateStatus, Field("auto_check_update", &R::auto_check_update),
                Field("auto_download_update", &R::auto_download_update),
                Field("available_version", &R::available_version, kOmitEmpty));
ZUVI_API_FIELDS(DesktopUpdatePreferences,
                Field("auto_check_update", &R::auto_check_update, kOmitEmpty),
                Field("auto_download_update", &R::auto_download_update, kOmitEmpty),
                Field("skip_version", &R::skip_version, kOmitEmpty));
ZUVI_API_FIELDS(DesktopUpdateSelection, Field("token", &R::token), Field("manifest", &R::manifest));

}  // namespace zuvi::base::json
