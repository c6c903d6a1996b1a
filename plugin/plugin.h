// The plugin contract: the interfaces every plugin implements and the engine hands to plugins, the
// plain records that travel through them, the fixed vocabularies, and the validators of action
// effects.
//
// Lifecycle: Init, Start, any number of capability calls, Close. The per-call contexts given to
// Process, Run and Enrich are valid only during that call.
//
// Thread safety: records are values. The engine may call different capabilities of one plugin
// from different tasks at once; a plugin guards its own state. Contexts are used from the calling
// task; callbacks installed through bridges may be called from any task of the plugin. The
// validators are pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::plugin {

inline const base::ErrorKind kErrInvalidArgument{"plugin: invalid argument"};
inline const base::ErrorKind kErrInvalidConfig{"plugin: invalid config"};

// The settings of one plugin instance; an absent configuration is an empty map.
using Config = std::map<std::string, base::json::Value>;

struct ActionCueMatch {
  std::vector<std::string> required_tags;
  std::string regex;  // RE2 syntax, at most 512 bytes
  int64_t min_bytes = 0;
  int64_t max_bytes = 0;
  std::vector<std::string> mime;
  friend bool operator==(const ActionCueMatch&, const ActionCueMatch&) = default;
};

struct ActionCueSpec {
  std::vector<std::string> origins;  // 1 to 4 cue origins
  int64_t priority = 0;              // -1000 to 1000
  std::optional<ActionCueMatch> match;
  friend bool operator==(const ActionCueSpec&, const ActionCueSpec&) = default;
};

struct ActionSpec {
  std::string id;
  std::string title;
  std::string icon;
  std::vector<std::string> accepts;
  std::string effect;  // empty means "commit_text"
  std::vector<std::string> placements;
  std::vector<std::string> post_actions;
  std::optional<ActionCueSpec> cue;  // present exactly when placements include "cue"
  int64_t timeout_ms = 0;            // 0: the host's default
  friend bool operator==(const ActionSpec&, const ActionSpec&) = default;
};

struct EnricherSpec {
  std::vector<std::string> accepts;
  std::vector<std::string> required_tags;
  std::vector<std::string> triggers;
  std::vector<std::string> annotations;
  int64_t timeout_ms = 0;
  friend bool operator==(const EnricherSpec&, const EnricherSpec&) = default;
};

// A plugin's declaration; the same value on every call of Spec(). Its JSON form is the wire form
// used in the handshake and wherever a spec is sent.
struct Spec {
  std::string id;
  std::string version;
  int64_t api_version = 0;
  std::string settings_sha256;
  std::vector<std::string> capabilities;
  std::string processor_stage;
  std::string transport_kind;
  bool external_channels = false;
  bool remote_revocation = false;
  std::vector<ActionSpec> actions;
  std::optional<EnricherSpec> enricher;
  friend bool operator==(const Spec&, const Spec&) = default;
};

// True when the two specs declare the same plugin: order-free where the declaration is a set
// (capabilities, cue origins, tag and MIME lists of a match, enricher lists), empty stage read as
// "annotate" and empty effect as "commit_text". Symmetric.
bool SpecEqual(const Spec& a, const Spec& b);

struct File {
  std::string name;
  int64_t size = 0;
  friend bool operator==(const File&, const File&) = default;
};

struct Origin {
  std::string kind;       // an origin kind
  std::string device_id;  // for "remote_device"
  std::string plugin_id;  // for "action" and "external"
  friend bool operator==(const Origin&, const Origin&) = default;
};

struct Item {
  std::optional<sourceapp::Application> source_application;
  std::string id;
  std::string type;
  std::string text;  // the "text/plain" representation, else empty
  std::vector<std::string> formats;
  std::vector<File> files;
  Origin origin;
  friend bool operator==(const Item&, const Item&) = default;
};

struct Policy {
  bool persist = false;
  bool sync = false;
  std::vector<std::string> tags;
  std::chrono::nanoseconds expire_after{0};  // zero: no expiry
  friend bool operator==(const Policy&, const Policy&) = default;
};

struct Event {
  std::string kind;
  std::string item_id;
  int64_t at_ms = 0;
  friend bool operator==(const Event&, const Event&) = default;
};

struct ActionPart {
  std::string mime;
  bool file = false;
  std::string name;
  int64_t size = 0;
  friend bool operator==(const ActionPart&, const ActionPart&) = default;
};

struct ExportFileSpec {
  int64_t part_index = 0;
  std::string suggested_name;
  std::string mime;
  friend bool operator==(const ExportFileSpec&, const ExportFileSpec&) = default;
};

struct EnrichmentSearchDoc {
  std::string kind;
  std::string text;
};
struct EnrichmentAsset {
  std::string key;
  std::string mime;
  std::vector<uint8_t> data;
};
struct EnrichmentAnnotation {
  std::string type;
  std::string payload_json;
  std::vector<EnrichmentAsset> assets;
};
struct EnrichmentResult {
  std::string status;  // "ok" or "skipped"
  std::vector<EnrichmentSearchDoc> search_docs;
  std::vector<std::string> add_tags;
  std::vector<EnrichmentAnnotation> annotations;
};

struct LinkPreviewV1 {
  std::string canonical_url;
  std::string site_name;
  std::string title;
  std::string description;
  std::string favicon_asset;
  std::string image_asset;
};

// A part's bytes, opened for reading; destroying the reader closes it.
using PartReader = std::unique_ptr<base::Reader>;

// Offered, besides base::Reader, by a part reader whose part can be read at any offset; find it
// with dynamic_cast on the reader.
class PartReaderAt {
 public:
  virtual ~PartReaderAt() = default;
  // Reads up to buf.size() bytes at offset without moving the reader; kErrEOF at or past the end.
  virtual base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) = 0;
};

struct SyncPart {
  std::string mime;
  bool file = false;
  std::string name;
  int64_t size = 0;
  // Opens the part's bytes; the reader stops when ctx ends.
  std::function<base::Result<PartReader>(const base::Context& ctx)> open;
};

struct SyncView {
  std::optional<sourceapp::Application> source_application;
  std::string id;  // the transfer ID
  int64_t timestamp_ms = 0;
  std::vector<SyncPart> parts;
  std::vector<std::string> targets;
};

// The delivery state a sync backend reports for one target.
using SyncState = std::string;
inline constexpr std::string_view kSyncQueued = "queued";
inline constexpr std::string_view kSyncSending = "sending";
inline constexpr std::string_view kSyncSent = "sent";
inline constexpr std::string_view kSyncSuperseded = "superseded";
inline constexpr std::string_view kSyncFailed = "failed";
// "sent", "superseded" and "failed" end a target's delivery.
bool IsFinalSyncState(std::string_view state);

struct ReceivedPart {
  std::string mime;
  std::vector<uint8_t> data;
};
struct Received {
  std::optional<sourceapp::Application> source_application;
  std::string transfer;
  std::string view;
  std::vector<ReceivedPart> parts;
};

// ---- vocabularies ----

bool IsCapability(std::string_view s);      // processor, action, observer, enricher, sync_backend
bool IsProcessorStage(std::string_view s);  // guard, annotate
bool IsTransportKind(std::string_view s);   // peer_sessions, object_store
bool IsProcessorEvent(std::string_view s);  // clipboard.captured, clipboard.received
bool IsObserverEvent(std::string_view s);
bool IsItemType(std::string_view s);  // text, image, files, directory, directory_reference
bool IsOriginKind(std::string_view s);
bool IsActionEffect(std::string_view s);  // commit_text, open_url, notify, export_file
bool IsActionPlacement(std::string_view s);
bool IsActionInputType(std::string_view s);  // text, image, files, directory
// The post actions allowed for an effect (empty effect reads as "commit_text").
bool IsPostActionFor(std::string_view effect, std::string_view post_action);
bool IsActionIcon(std::string_view s);
bool IsEnricherInputType(std::string_view s);  // text, image, files
bool IsEnrichmentTrigger(std::string_view s);  // on_commit, on_demand, manual
bool IsEnrichmentStatus(std::string_view s);   // ok, skipped
bool IsCueOrigin(std::string_view s);
bool IsSyncState(std::string_view s);

// ---- validators of action effects; each refusal is kErrInvalidArgument ----

base::Status ValidatePluginOpenURL(std::string_view url);
base::Status ValidateActionNotice(std::string_view notice);
base::Status ValidateExportFileSpec(const ExportFileSpec& spec);

// ---- interfaces the engine implements ----

class Host {
 public:
  virtual ~Host() = default;
  virtual void Notify(const base::Context& ctx, std::string_view message) = 0;
};

class SyncHost {
 public:
  virtual ~SyncHost() = default;
  virtual base::Status Register(std::span<const std::string> targets) = 0;
  // err is set for a failure the backend describes.
  virtual void Report(std::string_view target, std::string_view state,
                      const std::optional<base::Error>& err) = 0;
};

class ProcessContext {
 public:
  virtual ~ProcessContext() = default;
  virtual std::string Event() const = 0;
  virtual plugin::Item Item() const = 0;
  virtual plugin::Policy Policy() const = 0;
  virtual base::Status AddTag(std::string_view tag) = 0;
  virtual base::Status RemoveTag(std::string_view tag) = 0;
  virtual base::Status SetPersist(bool persist) = 0;
  virtual base::Status SetSync(bool sync) = 0;
  virtual base::Status SetExpire(std::chrono::nanoseconds after) = 0;
};

// Offered by contexts that can hand out an item's bytes.
class ActionSource {
 public:
  virtual ~ActionSource() = default;
  virtual std::vector<ActionPart> Parts() const = 0;
  virtual base::Result<PartReader> OpenPart(const base::Context& ctx, int64_t index) = 0;
};

class ActionContext {
 public:
  virtual ~ActionContext() = default;
  virtual std::string Action() const = 0;
  virtual plugin::Item Item() const = 0;
  virtual base::Status SetText(std::string text) = 0;
  virtual base::Status OpenURL(std::string_view url) = 0;
  virtual base::Status SetNotice(std::string_view notice) = 0;
  virtual base::Status ExportFile(const ExportFileSpec& spec) = 0;
  // The part access of this context, or nullptr when it offers none. Lives as long as the context.
  virtual ActionSource* Source() { return nullptr; }
};

// OpenPart's readers also offer PartReaderAt where the stored part can be read at an offset.
class EnrichContext : public ActionSource {
 public:
  virtual std::string Trigger() const = 0;
  virtual plugin::Item Item() const = 0;
  virtual base::Status SetResult(EnrichmentResult result) = 0;
};

class Receiver {
 public:
  virtual ~Receiver() = default;
  virtual base::Status Receive(const base::Context& ctx, std::string_view channel_id,
                               Received received) = 0;
};
class ChannelResolver {
 public:
  virtual ~ChannelResolver() = default;
  virtual base::Result<std::string> ResolveChannel(const base::Context& ctx,
                                                   std::span<const uint8_t> remote_context) = 0;
};
class ChannelAuthorizer {
 public:
  virtual ~ChannelAuthorizer() = default;
  virtual base::Result<bool> AuthorizeChannel(const base::Context& ctx, std::string_view channel_id,
                                              std::string_view mime) = 0;
};

// ---- interfaces plugins implement ----

class Plugin {
 public:
  virtual ~Plugin() = default;
  // host outlives the plugin.
  virtual base::Status Init(const base::Context& ctx, Host& host, const Config& config) = 0;
  virtual base::Status Start(const base::Context& ctx) = 0;
  virtual plugin::Spec Spec() const = 0;
  virtual base::Status Close(const base::Context& ctx) = 0;
};

class Processor : public virtual Plugin {
 public:
  virtual base::Status Process(const base::Context& ctx, ProcessContext& pc) = 0;
};
class Actor : public virtual Plugin {
 public:
  virtual base::Status Run(const base::Context& ctx, ActionContext& ac) = 0;
};
class Observer : public virtual Plugin {
 public:
  virtual base::Status OnEvent(const base::Context& ctx, const plugin::Event& event) = 0;
};
class Enricher : public virtual Plugin {
 public:
  virtual base::Status Enrich(const base::Context& ctx, EnrichContext& ec) = 0;
};
class SyncBackend : public virtual Plugin {
 public:
  // True when the backend took the transfer and will report on its targets through host.
  virtual base::Result<bool> Submit(const base::Context& ctx, const SyncView& view,
                                    SyncHost& host) = 0;
};

// Optional interfaces, discovered with dynamic_cast on the plugin object.
class DirAware {
 public:
  virtual ~DirAware() = default;
  virtual void SetDir(std::string dir) = 0;
};
class ReceiverAware {
 public:
  virtual ~ReceiverAware() = default;
  // receiver outlives the plugin.
  virtual void SetReceiver(Receiver* receiver) = 0;
};
struct ChannelPairing {
  std::vector<uint8_t> remote_context;
  std::string reported_name;
};
class ChannelPairer {
 public:
  virtual ~ChannelPairer() = default;
  // code: six decimal digits or empty.
  virtual base::Result<ChannelPairing> PairChannel(const base::Context& ctx,
                                                   std::string_view code) = 0;
};
class ChannelLeaver {
 public:
  virtual ~ChannelLeaver() = default;
  virtual base::Status LeaveChannel(const base::Context& ctx, std::string_view channel_id) = 0;
};

}  // namespace zuvi::plugin
