// The synchronisation engine: the one object through which a host drives it.
//
// Engine is a small facade; each family of operations lives in its own component (lifecycle.h for
// start/stop/close and runtime state, settings/events.h for subscriptions, settings.h for settings
// records, error.h for errors, dir_lock.h for directory ownership). New builds the engine in a
// fixed order and either returns a complete engine or releases everything it opened.
//
// Two modes: full mode (the background service) can start; migration mode (the desktop program's
// profile probe and previous-version import, with only data_dir and migration_mode set) opens the
// lock, database, identity and history, loads no plugins and refuses to start.
//
// Thread safety: every public method may be called from any thread at once. Every call except New,
// Stop and Close passes the entry guard: after Close began, calls fail with the shared closed
// error. The host owns the engine and must Close it; destroying an engine that was not closed
// closes it first.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/connections.h"
#include "engine/content/content_reader.h"
#include "engine/content/content_types.h"
#include "engine/core/error.h"
#include "engine/core/settings.h"
#include "engine/devices/channel_types.h"
#include "engine/devices/device_service.h"
#include "engine/history/file_cache.h"
#include "engine/history/history_annotation_asset.h"
#include "engine/history/history_annotations.h"
#include "engine/history/history_import.h"
#include "engine/history/history_items.h"
#include "engine/history/history_restore.h"
#include "engine/history/history_search.h"
#include "engine/lifecycle/lifecycle.h"
#include "engine/options.h"
#include "engine/pairing/pairing.h"
#include "engine/received/folder_listing.h"
#include "engine/received/transfer_inbox.h"
#include "engine/settings/events.h"
#include "engine/settings/settings_update.h"
#include "engine/settings/state.h"
#include "engine/submit/commit.h"

namespace zuvi::engine {

struct Core;  // core.h: the components, internal to the engine

class Engine {
 public:
  // Every failure is an engine error (error.h) with its fixed code and words.
  static base::Result<std::unique_ptr<Engine>> New(const base::Context& ctx, Options options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // 16 lower-case hex digits, drawn anew by every New.
  const std::string& InstanceID() const;

  // ---- lifecycle (engine/lifecycle/lifecycle.h) ----
  base::Status Start(const base::Context& ctx) { return life_->Start(ctx); }
  base::Status Stop(const base::Context& ctx) { return life_->Stop(ctx); }
  base::Status Close(const base::Context& ctx) { return life_->Close(ctx); }
  base::Status SetRuntimeState(const base::Context& ctx, std::string_view state) {
    return life_->SetRuntimeState(ctx, state);
  }
  base::Status NotifyNetworkChanged(const base::Context& ctx) {
    return life_->NotifyNetworkChanged(ctx);
  }

  // ---- devices and connections (connections.h, device_types.h) ----
  // Probes the links to one device (device_id empty: every peer) now and returns the device list.
  base::Result<std::vector<Device>> RefreshConnections(const base::Context& ctx,
                                                       std::string_view device_id);
  // Devices and bindings (engine/devices/device_service.h; engine_devices.cpp). Reads pass the
  // history entry guard, changes the write guard (lifecycle "created" or "running").
  base::Result<std::vector<Device>> ListDevices(const base::Context& ctx);
  base::Result<Device> GetDevice(const base::Context& ctx, std::string_view id);
  base::Result<Device> RenameDevice(const base::Context& ctx, const RenameDeviceRequest& req);
  base::Result<Device> TrustDevice(const base::Context& ctx, const TrustDeviceRequest& req);
  base::Result<Device> ApproveDevice(const base::Context& ctx, const ApproveDeviceRequest& req);
  base::Status UnpairDevice(const base::Context& ctx, const UnpairDeviceRequest& req);
  base::Result<DeviceBinding> AuthorizeBinding(const base::Context& ctx, std::string_view id,
                                               int64_t expected_revision);
  base::Result<DeviceBinding> SetBindingSync(const base::Context& ctx,
                                             const SetBindingSyncRequest& req);
  base::Result<DeviceBinding> SetBindingPolicy(const base::Context& ctx,
                                               const SetBindingPolicyRequest& req);
  base::Result<DeviceBinding> UpdateBinding(const base::Context& ctx,
                                            const UpdateBindingRequest& req);
  base::Status RemoveBinding(const base::Context& ctx, std::string_view id,
                             int64_t expected_revision);

  // ---- external channels (engine/devices/channel_types.h; engine_channels.cpp) ----
  // Pairs with a remote group through the channel backend's plugin and records its channel.
  base::Result<Channel> PairChannel(const base::Context& ctx, const PairChannelRequest& req);
  // Registers a channel, or gives the one of that backend and remote context; EnsureDefaultChannel
  // registers nothing for a context whose channel was removed.
  base::Result<Channel> AddChannel(const base::Context& ctx, const AddChannelRequest& req);
  base::Status EnsureDefaultChannel(const base::Context& ctx, const AddChannelRequest& req);
  base::Result<std::vector<Channel>> ListChannels(const base::Context& ctx);
  base::Result<Channel> GetChannel(const base::Context& ctx, std::string_view id);
  // The devices in ListDevices' order, then the channels in stored order.
  base::Result<std::vector<Peer>> ListPeers(const base::Context& ctx);
  base::Result<Channel> RenameChannel(const base::Context& ctx, const RenameChannelRequest& req);
  base::Result<Channel> SetChannelEnabled(const base::Context& ctx,
                                          const SetChannelEnabledRequest& req);
  base::Result<Channel> SetChannelAutoApply(const base::Context& ctx,
                                            const SetChannelAutoApplyRequest& req);
  // With remote revocation the channel is disabled and left first; a failed departure keeps it,
  // disabled, with last error "remove_failed".
  base::Status RemoveChannel(const base::Context& ctx, const RemoveChannelRequest& req);

  // ---- pairing (engine/pairing/pairing.h; engine_pairing.cpp) ----
  // A pairing code for the default (or the named) peer-session backend, registered at the
  // pairing-code service; it replaces an earlier one.
  base::Result<PairingCode> CreatePairingCode(const base::Context& ctx);
  base::Result<PairingCode> CreatePairingCodeVia(const base::Context& ctx,
                                                 std::string_view backend_id);
  // The code being offered, or nullopt.
  base::Result<std::optional<PairingCode>> GetPairingCode(const base::Context& ctx);
  base::Status CancelPairingCode(const base::Context& ctx);
  // The live ticket's text (the only call that hands out a ticket).
  base::Result<SensitiveTicket> ExportPairingTicket(const base::Context& ctx);
  base::Result<SensitiveTicket> ExportPairingTicketVia(const base::Context& ctx,
                                                       std::string_view backend_id);
  // Start a pairing operation (GetOperation follows it).
  base::Result<std::string> JoinByCode(const base::Context& ctx, const JoinRequest& req);
  base::Result<std::string> JoinByTicket(const base::Context& ctx, const JoinTicketRequest& req);
  // Devices introduced by connected peers and not known here, most recently seen first.
  base::Result<std::vector<Candidate>> ListCandidates(const base::Context& ctx);
  base::Status IgnoreCandidate(const base::Context& ctx, std::string_view device_id, bool ignored);
  // Asks to pair with a candidate: a pairing operation now, retried in the background for a day.
  base::Result<std::string> PairCandidate(const base::Context& ctx,
                                          const PairCandidateRequest& req);

  // ---- plugins (engine_plugins.cpp; the plugin host is engine/plugins) ----
  // Relaunches an external plugin that gave up after its restarts: not_found "no such plugin",
  // unsupported for an in-process plugin, invalid_state "the plugin is not unavailable".
  base::Status RestartPlugin(const base::Context& ctx, std::string_view id);
  // Rebuilds a Lua plugin's script from source (empty: its current source); its settings stay.
  base::Status ReloadLuaPlugin(const base::Context& ctx, std::string_view id,
                               std::string_view source);
  // Replaces a Lua plugin's settings, restarting its current script; commit makes the change
  // durable and is required (invalid_argument "configuration commit is required").
  base::Status ConfigureLuaPlugin(const base::Context& ctx, std::string_view id,
                                  const PluginConfig& config,
                                  const std::function<base::Status()>& commit);
  // Runs the action named by req.key on a stored item and commits the text it produces as a new
  // item through the submission path (origin "action"), waiting for the outcome; an action that
  // produces an effect instead commits nothing and hands the effect back in result->effect.
  // result is always written (empty when nothing was admitted). Errors: invalid_argument
  // "RequestID and HistoryID are required" (an empty or reserved request ID, an empty history
  // ID); not_found "no such action"; the admission refusals of submissions.h; the context's end
  // while waiting; the run's failure (unsupported "this action does not accept this item", the
  // item's lookup error, the action's outcome).
  base::Status RunAction(const base::Context& ctx, const RunActionRequest& req,
                         ActionResult* result);
  // Copies a stored text item's plain text into a new item through the submission path (the
  // engine's own action "builtin.text/plain"), waiting for it; the new item's history ID. Errors:
  // invalid_argument "RequestID and HistoryID are required"; unsupported "this action does not
  // accept this item" for an item that is not text; invalid_argument "the result must be
  // non-empty UTF-8 text" for one without text; the submission refusals of submissions.h.
  base::Result<std::string> PreparePlainTextHistory(const base::Context& ctx,
                                                    std::string_view request_id,
                                                    std::string_view history_id);
  // ---- the audit trail (engine_audit.cpp; the trail itself is engine/audit/trail.h) ----
  // Waits until every audit record queued so far is written; no entry guard.
  base::Status FlushAudit(const base::Context& ctx);
  // A copy the host could not keep for lack of room on the disk that holds the history: the
  // state says the disk is full (history_disk_full) until an item is kept again.
  void RecordCaptureLostForSpace();
  // Records a capture the host refused; the new trace's ID (empty without an audit trail).
  base::Result<std::string> RecordCaptureBlock(const base::Context& ctx,
                                               const CaptureBlockReport& report);
  // A page of traces; a failed query still carries the trail's health beside its error.
  std::pair<AuditListResult, base::Status> ListAuditTraces(const base::Context& ctx,
                                                           const AuditListQuery& q);
  // nullopt when there is no such trace or no audit trail.
  base::Result<std::optional<AuditTraceDetail>> GetAuditTrace(const base::Context& ctx,
                                                              std::string_view trace_id);
  // Empties the trail under a new generation; gives the receipt trace.
  base::Result<AuditTraceDetail> ClearAudit(const base::Context& ctx);
  // days: 7, 30 or 90.
  base::Status SetAuditRetention(const base::Context& ctx, int64_t days);
  // Writes the matching traces to w as "jsonl" or "csv"; records written before a failure stay.
  base::Status ExportAudit(const base::Context& ctx, std::string_view format, base::Writer* w,
                           const AuditListQuery& q);

  // ---- state and events (settings/events.h) ----
  // The state snapshot (settings/state_snapshot.h); fails with the device list's error.
  base::Result<State> GetState(const base::Context& ctx);
  // A subscription whose snapshot and later events line up exactly (settings/events.h).
  base::Result<std::shared_ptr<Subscription>> SubscribeEvents(const base::Context& ctx);

  // ---- history items, listing and search (history_list.h, history_search.h) ----
  // The item at the current time, with part availability; any lifecycle the entry guard allows.
  base::Result<HistoryItem> GetItem(const base::Context& ctx, std::string_view id);
  // One page newest first with a sealed cursor bound to this instance and the normalised filter.
  base::Result<HistoryPage> ListHistory(const base::Context& ctx, const ListHistoryRequest& req);
  // Tags and/or expiry; only while "created" or "running".
  base::Result<HistoryItem> UpdateItem(const base::Context& ctx, const UpdateItemRequest& req);
  base::Status DeleteItem(const base::Context& ctx, const DeleteItemRequest& req);
  // The items in their order in one commit, up to the first that changed (history_list.h).
  base::Result<std::vector<DeleteOutcome>> DeleteItems(const base::Context& ctx,
                                                       std::span<const DeleteItemRequest> items);
  base::Result<HistorySearchPage> SearchHistory(const base::Context& ctx,
                                                const HistorySearchRequest& req);
  base::Result<HistorySearchCounts> CountHistorySearches(const base::Context& ctx,
                                                         const HistorySearchCountsRequest& req);
  base::Result<HistorySearchCandidatesPage> ListHistorySearchCandidates(
      const base::Context& ctx, const HistorySearchCandidatesRequest& req);

  // ---- history import (history_import.h) ----
  // The history ID recorded for (source, record_id), or nullopt when the record was never
  // imported; any lifecycle.
  base::Result<std::optional<std::string>> LookupHistoryImport(const base::Context& ctx,
                                                               std::string_view source,
                                                               std::string_view record_id);
  // Migration mode only; a record imported before returns its ID with already_imported.
  base::Result<HistoryImportResult> ImportHistory(const base::Context& ctx,
                                                  const HistoryImportRequest& req);
  // Migration mode only: adds the names to the tag catalogue.
  base::Status ImportHistoryTags(const base::Context& ctx, const std::vector<std::string>& tags);
  // Every catalogue name and item tag once, sorted by bytes, without "favorite".
  base::Result<std::vector<std::string>> ListHistoryTags(const base::Context& ctx);

  // ---- restored-history sync (history_restore.h) ----
  // Sends the item the apply of apply_token restored, once, when sync.on_restore is on; the
  // content comes from lease_id. Send failures are in the result; the call fails only at the
  // entry guard or with conflict "no successful unsent history restore for this token" (the
  // restore itself stands: local_applied true, "not_requested").
  base::Result<RestoreSyncResult> SyncRestoredHistory(const base::Context& ctx,
                                                      std::string_view apply_token,
                                                      std::string_view lease_id);

  // ---- content (content_store.h, content_import.h, content_reader.h, history_content.h) ----
  // Imports content and returns its first lease; the input's readers are read to their end.
  base::Result<ContentHandle> ImportContent(const base::Context& ctx, const ContentInput& input);
  // A new lease on live content.
  base::Result<ContentHandle> RetainContent(const base::Context& ctx, std::string_view content_id);
  // Ends a lease; releasing a lease twice is harmless while its tombstone lasts.
  base::Status ReleaseContent(const base::Context& ctx, std::string_view lease_id);
  // Opens one part; the reader keeps the content alive until it is closed, and must be closed or
  // destroyed before the engine is destroyed.
  base::Result<std::unique_ptr<ContentReader>> ReadContent(const base::Context& ctx,
                                                           std::string_view lease_id,
                                                           std::string_view part_id);
  // The path of a file part the engine staged; valid while a lease on the content is held.
  base::Result<std::string> LocalFilePath(const base::Context& ctx, std::string_view lease_id,
                                          std::string_view part_id);
  // The persistent reference of an unchanged host-owned file part.
  base::Result<std::string> FileReference(const base::Context& ctx, std::string_view lease_id,
                                          std::string_view part_id);
  // A lease on a stored history item's content, for reading or applying.
  base::Result<ContentHandle> RetainHistoryContent(const base::Context& ctx,
                                                   std::string_view history_id);
  // The same, refusing items whose synchronisation is prohibited.
  base::Result<ContentHandle> RetainHistoryForSend(const base::Context& ctx,
                                                   std::string_view history_id);
  // A lease on one part of a stored history item, for reading it: part is its 0-based number in
  // the item's parts, and the content holds that part alone, described as RetainHistoryContent
  // describes it. Its cost does not grow with the item's part count. Errors: those of
  // RetainHistoryContent for that part; not_found "no such part" past the item's last part.
  base::Result<ContentHandle> RetainHistoryPart(const base::Context& ctx,
                                                std::string_view history_id, size_t part);
  // The absolute path on this device of a stored item's folder or file (content_open_path.h),
  // lexically cleaned. Errors: invalid_argument "HistoryID is required"; the item's lookup errors
  // (history_content.h); unavailable "source file or directory is not available on disk".
  base::Result<std::string> ResolveHistoryOpenPath(const base::Context& ctx,
                                                   std::string_view history_id);

  // ---- received-file cache (file_cache.h) ----
  // The cache's bytes, reservations and files (by ID).
  base::Result<FileCacheState> GetFileCacheState(const base::Context& ctx);
  // The files the host has on the clipboard now: exactly these stay protected from reaping. The
  // first call also runs a start-up cleanup that was deferred.
  base::Status ReconcileClipboardFiles(const base::Context& ctx,
                                       std::span<const std::string> paths);

  // ---- files and folders (engine_received.cpp; engine/received/) ----
  // The root paths of a leased folder snapshot laid out on disk, one per manifest root; built once
  // per content object, later calls return the same paths.
  base::Result<std::vector<std::string>> DirectoryPaths(const base::Context& ctx,
                                                        std::string_view lease_id);
  // The host's names for where the roots of a folder it stored itself now live (may be empty).
  base::Result<std::vector<std::string>> DirectoryReferences(const base::Context& ctx,
                                                             std::string_view lease_id);
  // The annotations enrichment stored for an item (history_annotations.h).
  base::Result<std::vector<HistoryAnnotation>> GetHistoryAnnotations(const base::Context& ctx,
                                                                     std::string_view history_id);
  // Queues enrichment of one stored item on request (engine/history/history_enrich.h).
  base::Status EnrichHistory(const base::Context& ctx, const HistoryEnrichRequest& req);
  // One stored annotation asset as a reader the caller closes (history_annotation_asset.h).
  base::Result<OpenedAnnotationAsset> OpenHistoryAnnotationAsset(const base::Context& ctx,
                                                                 std::string_view history_id,
                                                                 std::string_view plugin_id,
                                                                 std::string_view type,
                                                                 std::string_view key);
  // One page of the live folder behind a history item holding a directory reference.
  base::Result<FolderListing> ListHistoryFolder(const base::Context& ctx,
                                                std::string_view history_id, int64_t limit);

  // ---- clipboard observation and apply tickets (engine/observe/clipboard.h) ----
  // Admits one clipboard state the host saw and, for a capture, waits for it.
  base::Result<ObservationResult> ObserveClipboard(const base::Context& ctx,
                                                   const Observation& obs);
  // A ticket to write a held received item to the clipboard; the host releases the ticket's lease
  // when done and reports on its token.
  base::Result<ApplyTicket> BeginApply(const base::Context& ctx, const ApplyRequest& req);
  // A ticket to write a stored history item to the clipboard; the host releases the ticket's
  // lease when done and reports on its token.
  base::Result<ApplyTicket> BeginApplyHistory(const base::Context& ctx,
                                              const ApplyHistoryRequest& req);
  base::Status ReportApplyResult(const base::Context& ctx, const ApplyResult& result);

  // ---- capabilities (engine/observe/clipboard.h) and settings updates (engine/settings/) ----
  // Derived afresh on every call; reads no store.
  base::Result<Capabilities> GetCapabilities(const base::Context& ctx);
  base::Status UpdateHostCapabilities(const base::Context& ctx, const HostCapabilities& host);
  base::Result<SettingsState> UpdateSettings(const base::Context& ctx,
                                             const UpdateSettingsRequest& req);

  // ---- submissions and operations (commit.h, submissions.h, operations.h) ----
  // Commits leased content and waits for the outcome; result is always written. The error is the
  // validation or admission error, the context's end while waiting, or the submission's failure.
  base::Status CommitContent(const base::Context& ctx, const CommitRequest& req,
                             SubmissionResult* result);
  // Imports and commits text the host captured itself; a replay imports nothing.
  base::Status CommitAutomaticText(const base::Context& ctx, const AutomaticTextRequest& req,
                                   SubmissionResult* result);
  // Sends a stored item to chosen, paired devices without storing a new item.
  base::Status SendHistory(const base::Context& ctx, const SendHistoryRequest& req,
                           SubmissionResult* result);
  // The registered submission's result; refuses a closing engine.
  base::Result<SubmissionResult> GetSubmission(const base::Context& ctx,
                                               std::string_view request_id);
  // Cancels a registered submission (also a finished one); refuses a closing engine.
  base::Status CancelSubmission(const base::Context& ctx, std::string_view request_id);
  // Discards an incoming transfer tracked as a receive operation.
  base::Status DiscardReceive(const base::Context& ctx, std::string_view operation_id);
  // A copy of one operation (after pruning expired ones): not_found "no such operation (it may
  // have expired)" for an ID of this instance, else resource_expired "the operation belongs to an
  // earlier instance".
  base::Result<Operation> GetOperation(const base::Context& ctx, std::string_view operation_id);
  // Copies of every operation (after pruning), newest first: created time, then ID, descending.
  base::Result<std::vector<Operation>> ListOperations(const base::Context& ctx);

  // An explicit submission (origin "explicit") under the caller's RequestID, waited for: the send
  // operation's ID when it queued. Errors: invalid_argument "only explicit submissions are
  // accepted; the clipboard path goes through ObserveClipboard", invalid_argument "invalid
  // submission RequestID"; the admission refusals of submissions.h; the context's end while
  // waiting; the submission's failure or, by its disposition, no_targets / sync_disabled / the
  // sync error.
  base::Result<std::string> SubmitContent(const base::Context& ctx, const SubmitRequest& req);

  // ---- sync backends and held received items (engine_sync.cpp, engine_received.cpp) ----
  // Whether a PNG picture of a single copied image file is of use now: the engine runs with
  // networking active, sync and automatic sync on, and a channel backend that renders image files
  // as images, allowed images by its policy, is ready with an enabled channel.
  base::Result<bool> WantsClipboardFileImage(const base::Context& ctx);
  // ---- the relay ----
  // Lists every relay mailbox now and cuts reconnect waits short; nothing while the relay is not
  // in use. Errors: the call guard's refusal.
  base::Status RefreshRelay(const base::Context& ctx);
  // The host's relay credentials changed: every mailbox reconnects with the new ones.
  void NotifyRelayAuthChanged();

  // Admits a transfer the host stages itself and prepares its inbox (transfer_inbox.h). Errors:
  // invalid_argument "invalid transfer offer", limit_exceeded "transfer part is too large" /
  // "transfer is too large", permission_denied "the engine did not accept this transfer",
  // unavailable "cannot prepare the transfer inbox".
  base::Result<TransferInbox> AdmitTransfer(const base::Context& ctx, const TransferOffer& offer);
  // The configured sync backends and their state, sorted by ID.
  base::Result<std::vector<SyncBackendInfo>> ListSyncBackends(const base::Context& ctx);
  // The held received items a client sees now, newest first.
  base::Result<std::vector<ReceivedContent>> ListReceived(const base::Context& ctx);
  // Drops a held received item; an unknown receipt ID succeeds. in_use "the content is being
  // applied" while an apply uses it.
  base::Status DismissReceived(const base::Context& ctx, std::string_view receipt_id);

  // ---- for the engine's own components ----
  Core& core() { return *core_; }
  LifecycleController& lifecycle() { return *life_; }

 private:
  Engine() = default;

  std::unique_ptr<Core> core_;  // destroyed after life_
  std::unique_ptr<LifecycleController> life_;
};

}  // namespace zuvi::engine
