// The messages of a plugin's life and of its item capabilities: the method names and the host's
// default time limits, the wire records of plugin.init, plugin.process, plugin.run_action,
// plugin.enrich, plugin.on_event and of the methods a plugin calls back while it serves them
// (host.notify, stream.open and the part methods), the data-stream purposes, and the validator of
// each record.
//
// Item-level refusals are protocol errors with a fixed detail ("bad item id", ...); result
// refusals are RPC Errors of the code the rules name.
//
// Thread safety: values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "plugin/plugin.h"
#include "plugin/rpc/codec.h"
#include "plugin/rpc/conn.h"
#include "sourceapp/json_fields.h"

namespace zuvi::plugin::rpc {

// ---- method names ----
inline constexpr std::string_view kMethodInit = "plugin.init";
inline constexpr std::string_view kMethodStart = "plugin.start";
inline constexpr std::string_view kMethodClose = "plugin.close";
inline constexpr std::string_view kMethodProcess = "plugin.process";
inline constexpr std::string_view kMethodRunAction = "plugin.run_action";
inline constexpr std::string_view kMethodEnrich = "plugin.enrich";
inline constexpr std::string_view kMethodOnEvent = "plugin.on_event";
inline constexpr std::string_view kMethodNotify = "host.notify";
inline constexpr std::string_view kMethodStreamOpen = "stream.open";
inline constexpr std::string_view kMethodActionOpenPart = "action.open_part";
inline constexpr std::string_view kMethodActionClosePart = "action.close_part";
inline constexpr std::string_view kMethodEnrichOpenPart = "enrich.open_part";
inline constexpr std::string_view kMethodEnrichClosePart = "enrich.close_part";

// ---- the host's default time limits (process host options) ----
inline constexpr int64_t kDefaultStartLimitMs = 5000;
inline constexpr int64_t kDefaultStopLimitMs = 5000;  // plugin.close gets half of it
inline constexpr int64_t kDefaultProcessLimitMs = 200;
inline constexpr int64_t kDefaultActionLimitMs = 10000;
inline constexpr int64_t kDefaultEnrichLimitMs = 15000;
inline constexpr int64_t kDefaultSendLimitMs = 600000;
inline constexpr int64_t kPairChannelLimitMs = 90000;

// ---- data-stream purposes ----
inline constexpr std::string_view kPurposeProcessText = "process_text";
inline constexpr std::string_view kPurposeEnrichText = "enrich_text";
inline constexpr std::string_view kPurposeActionText = "action_text";
inline constexpr std::string_view kPurposeActionPart = "action_part";
inline constexpr std::string_view kPurposeEnrichPart = "enrich_part";
inline constexpr std::string_view kPurposeEnrichAsset = "enrich_asset";
inline constexpr std::string_view kPurposeSyncPart = "sync_part";
inline constexpr std::string_view kPurposeReceivePart = "receive_part";
inline constexpr std::string_view kPurposeSyncState = "sync_state";

inline constexpr uint64_t kDefaultMaxActionResult = 67108864;  // host option, 1 byte to 64 MiB
inline constexpr uint64_t kMaxAssetBytes = 262144;
inline constexpr uint64_t kMaxAssetStreams = 64;
inline constexpr uint64_t kMaxAssetTotal = 524288;
inline constexpr int kMaxConcurrentParts = 4;
inline constexpr size_t kMaxNoticeBytes = 1024;
inline constexpr int kNoticesPerSecond = 5;

// ---- records ----

struct Init {
  plugin::Config config;
  std::vector<std::string> events;
};

struct WireOrigin {
  std::string kind;
  std::string device_id;
  std::string plugin_id;
};

struct WireFile {
  std::string name;
  U64 size;
};

struct Item {
  std::string id;
  std::string type;
  std::optional<StreamDesc> text;  // null when the item has no text
  std::vector<std::string> formats;
  WireOrigin origin;
  std::optional<sourceapp::Application> source_application;
  std::vector<WireFile> files;
};

struct Policy {
  bool persist = false;
  bool sync = false;
  U64 expires_at_ms;
  std::vector<std::string> tags;
};

struct Process {
  std::string event;
  U64 generation;
  Item item;
  Policy policy;
};

// A key left out means no change; tags, when present, is the complete new list.
struct Patch {
  U64 generation;
  std::optional<bool> persist;
  std::optional<bool> sync;
  std::optional<U64> expire_after_ms;
  std::optional<std::vector<std::string>> tags;
};

struct ActionPart {
  std::string mime;
  bool file = false;
  std::string name;
  U64 size;
};

struct ActionRun {
  std::string action_id;
  U64 generation;
  Item item;
  std::vector<ActionPart> parts;  // left out when the context offers none
};

struct ActionExportFile {
  int64_t part_index = 0;
  std::string suggested_name;
  std::string mime;
};

struct ActionResult {
  U64 generation;
  std::string effect;  // empty means "commit_text"
  std::optional<StreamDesc> text;
  std::string url;
  std::string notice;
  std::optional<ActionExportFile> export_file;  // key "export"
};

struct OpenActionPart {
  int64_t index = 0;
};

struct Enrich {
  std::string trigger;
  U64 generation;
  Item item;
  std::vector<ActionPart> parts;
};

struct EnrichSearchDoc {
  std::string kind;
  std::string text;
};
struct EnrichAssetDesc {
  std::string key;
  std::string mime;
  StreamDesc stream;
};
struct EnrichAnnotation {
  std::string type;
  base::json::Raw payload;  // one JSON value, embedded unchanged
  std::vector<EnrichAssetDesc> assets;
};
struct EnrichResult {
  U64 generation;
  std::string status;
  std::vector<EnrichSearchDoc> search_docs;
  std::vector<std::string> add_tags;
  std::vector<EnrichAnnotation> annotations;
};

struct Event {
  std::string kind;
  std::string item_id;
  U64 at_ms;
};

struct Notify {
  std::string message;
};

// ---- conversions from the contract ----

// The wire item; text is the stream that carries the item's text (none for empty text).
Item ToWire(const plugin::Item& item, std::optional<StreamDesc> text);
// expires_at_ms is now plus expire_after, 0 when expire_after is not positive.
Policy ToWire(const plugin::Policy& policy, int64_t now_ms);
ActionPart ToWire(const plugin::ActionPart& part);

// ---- validators ----

// The item rules for the expected text purpose.
base::Status ValidateItem(const Item& item, std::string_view text_purpose);
base::Status Validate(const Process& p);
base::Status Validate(const Patch& p);
base::Status Validate(const ActionRun& r);
base::Status Validate(const Enrich& e);
base::Status Validate(const Event& e);
base::Status Validate(const EnrichResult& r);
// host.notify params: at most 1024 bytes of valid UTF-8.
base::Status Validate(const Notify& n);

bool ValidAnnotationType(std::string_view type);
bool ValidEnrichDocKind(std::string_view kind);
// ^[a-z][a-z0-9_-]*$ and at most 64 bytes.
bool ValidActionID(std::string_view id);

}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {
template <>
struct Fields<plugin::rpc::Init> {
  using R = plugin::rpc::Init;
  static constexpr auto kList = FieldList{Field("config", &R::config), Field("events", &R::events)};
};
template <>
struct Fields<plugin::rpc::WireOrigin> {
  using R = plugin::rpc::WireOrigin;
  static constexpr auto kList =
      FieldList{Field("kind", &R::kind), Field("device_id", &R::device_id),
                Field("plugin_id", &R::plugin_id)};
};
template <>
struct Fields<plugin::rpc::WireFile> {
  using R = plugin::rpc::WireFile;
  static constexpr auto kList = FieldList{Field("name", &R::name), Field("size", &R::size)};
};
template <>
struct Fields<plugin::rpc::Item> {
  using R = plugin::rpc::Item;
  static constexpr auto kList = FieldList{
      Field("id", &R::id),         Field("type", &R::type),
      Field("text", &R::text),     Field("formats", &R::formats),
      Field("origin", &R::origin), Field("source_application", &R::source_application, kOmitEmpty),
      Field("files", &R::files),
  };
};
template <>
struct Fields<plugin::rpc::Policy> {
  using R = plugin::rpc::Policy;
  static constexpr auto kList =
      FieldList{Field("persist", &R::persist), Field("sync", &R::sync),
                Field("expires_at_ms", &R::expires_at_ms), Field("tags", &R::tags)};
};
template <>
struct Fields<plugin::rpc::Process> {
  using R = plugin::rpc::Process;
  static constexpr auto kList =
      FieldList{Field("event", &R::event), Field("generation", &R::generation),
                Field("item", &R::item), Field("policy", &R::policy)};
};
template <>
struct Fields<plugin::rpc::Patch> {
  using R = plugin::rpc::Patch;
  static constexpr auto kList = FieldList{
      Field("generation", &R::generation),
      Field("persist", &R::persist, kOmitEmpty),
      Field("sync", &R::sync, kOmitEmpty),
      Field("expire_after_ms", &R::expire_after_ms, kOmitEmpty),
      Field("tags", &R::tags, kOmitEmpty),
  };
};
template <>
struct Fields<plugin::rpc::ActionPart> {
  using R = plugin::rpc::ActionPart;
  static constexpr auto kList = FieldList{Field("mime", &R::mime), Field("file", &R::file),
                                          Field("name", &R::name), Field("size", &R::size)};
};
template <>
struct Fields<plugin::rpc::ActionRun> {
  using R = plugin::rpc::ActionRun;
  static constexpr auto kList =
      FieldList{Field("action_id", &R::action_id), Field("generation", &R::generation),
                Field("item", &R::item), Field("parts", &R::parts, kOmitEmpty)};
};
template <>
struct Fields<plugin::rpc::ActionExportFile> {
  using R = plugin::rpc::ActionExportFile;
  static constexpr auto kList =
      FieldList{Field("part_index", &R::part_index), Field("suggested_name", &R::suggested_name),
                Field("mime", &R::mime)};
};
template <>
struct Fields<plugin::rpc::ActionResult> {
  using R = plugin::rpc::ActionResult;
  static constexpr auto kList = FieldList{
      Field("generation", &R::generation),     Field("effect", &R::effect, kOmitEmpty),
      Field("text", &R::text, kOmitEmpty),     Field("url", &R::url, kOmitEmpty),
      Field("notice", &R::notice, kOmitEmpty), Field("export", &R::export_file, kOmitEmpty),
  };
};
template <>
struct Fields<plugin::rpc::OpenActionPart> {
  static constexpr auto kList = FieldList{Field("index", &plugin::rpc::OpenActionPart::index)};
};
template <>
struct Fields<plugin::rpc::Enrich> {
  using R = plugin::rpc::Enrich;
  static constexpr auto kList =
      FieldList{Field("trigger", &R::trigger), Field("generation", &R::generation),
                Field("item", &R::item), Field("parts", &R::parts, kOmitEmpty)};
};
template <>
struct Fields<plugin::rpc::EnrichSearchDoc> {
  using R = plugin::rpc::EnrichSearchDoc;
  static constexpr auto kList = FieldList{Field("kind", &R::kind), Field("text", &R::text)};
};
template <>
struct Fields<plugin::rpc::EnrichAssetDesc> {
  using R = plugin::rpc::EnrichAssetDesc;
  static constexpr auto kList =
      FieldList{Field("key", &R::key), Field("mime", &R::mime), Field("stream", &R::stream)};
};
template <>
struct Fields<plugin::rpc::EnrichAnnotation> {
  using R = plugin::rpc::EnrichAnnotation;
  static constexpr auto kList = FieldList{Field("type", &R::type), Field("payload", &R::payload),
                                          Field("assets", &R::assets, kOmitEmpty)};
};
template <>
struct Fields<plugin::rpc::EnrichResult> {
  using R = plugin::rpc::EnrichResult;
  static constexpr auto kList = FieldList{
      Field("generation", &R::generation),
      Field("status", &R::status),
      Field("search_docs", &R::search_docs, kOmitEmpty),
      Field("add_tags", &R::add_tags, kOmitEmpty),
      Field("annotations", &R::annotations, kOmitEmpty),
  };
};
template <>
struct Fields<plugin::rpc::Event> {
  using R = plugin::rpc::Event;
  static constexpr auto kList =
      FieldList{Field("kind", &R::kind), Field("item_id", &R::item_id), Field("at_ms", &R::at_ms)};
};
template <>
struct Fields<plugin::rpc::Notify> {
  static constexpr auto kList = FieldList{Field("message", &plugin::rpc::Notify::message)};
};
}  // namespace zuvi::base::json
