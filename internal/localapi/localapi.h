// The typed client of the service's local HTTP API on the profile socket.
//
//   api::Client client(socket_path);            // nothing is dialled yet
//   api::Reply<api::Instance> inst = client.Service(ctx);
//   if (!inst && inst.error().Is(api::kErrServiceNotRunning)) ...
//   if (api::ReasonOf(inst.status) == "not_found") ...
//
// Every call is one HTTP/1.1 request bound to the caller's context, which alone sets its deadline;
// the client never retries. A failure reply becomes an api::Error (message, reason, status). A
// reply record is returned as far as it was decoded, also together with an error.
//
// Thread safety: a Client may be used by many threads at once; copies share one connection pool.
// WrapTransport is not synchronised and belongs before the client is shared. Events blocks its
// caller for the life of the stream and calls the callback on that thread.
#pragma once

#include <cstdint>
#include <functional>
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
#include "internal/localapi/config_state.h"
#include "internal/localapi/errors.h"
#include "internal/localapi/records_devices.h"
#include "internal/localapi/records_history.h"
#include "internal/localapi/records_services.h"
#include "internal/localapi/streams.h"
#include "internal/localapi/transport.h"

namespace zuvi::api {

// A reply record with the outcome of its call. value holds what was decoded, also on failure.
template <typename T>
struct Reply {
  T value{};
  base::Status status;

  bool ok() const { return status.has_value(); }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok().
  const base::Error& error() const { return status.error(); }
  T& operator*() { return value; }
  const T& operator*() const { return value; }
  T* operator->() { return &value; }
  const T* operator->() const { return &value; }
};

class Lease;

class Client {
 public:
  // A client for the socket at socket_path (ZUVI_SOCK, else zuvi.sock in the state directory; the
  // caller resolves it).
  explicit Client(std::string socket_path);

  // Replaces the transport by wrap(current transport). REQUIRES: before the client is shared.
  void WrapTransport(
      const std::function<std::shared_ptr<Transport>(std::shared_ptr<Transport>)>& wrap);
  const std::string& socket_path() const { return socket_path_; }

  // The request primitive. body: the JSON request, or nullopt for no body. decode: given the reply
  // body when the status is the expected one, or nullptr to leave the body unread.
  base::Status DoWithStatus(const base::Context& ctx, std::string_view method, std::string target,
                            std::optional<std::string> body,
                            const std::function<base::Status(std::string_view)>& decode,
                            int expected) const;

  // Follows GET /v1/events, calling on_event for each event in stream order on this thread. Ends
  // with success when the context is done or the stream ends; a line past 64 KiB is an error.
  base::Status Events(const base::Context& ctx,
                      const std::function<void(const Event&)>& on_event) const;

  // Service, status, configuration and devices.
  Reply<Instance> Service(const base::Context& ctx) const;
  base::Status StopService(const base::Context& ctx, std::string_view instance_id) const;
  Reply<api::Status> Status(const base::Context& ctx) const;
  base::Status NotifyNetworkChanged(const base::Context& ctx) const;
  Reply<ConfigState> Config(const base::Context& ctx) const;
  Reply<ConfigState> SaveConfig(const base::Context& ctx, std::string_view revision,
                                std::string_view toml) const;
  Reply<api::Status> RefreshDevices(const base::Context& ctx, std::string_view device_id) const;
  Reply<std::vector<Candidate>> Candidates(const base::Context& ctx) const;
  Reply<PairResult> PairCandidate(const base::Context& ctx, std::string_view id,
                                  std::string_view backend_id) const;
  base::Status IgnoreCandidate(const base::Context& ctx, std::string_view id, bool ignored) const;
  Reply<std::vector<PendingPeer>> Pending(const base::Context& ctx) const;
  Reply<PeerStatus> Approve(const base::Context& ctx, std::string_view id,
                            std::string_view fingerprint, int64_t revision,
                            std::vector<BindingApproval> bindings) const;
  base::Status Reject(const base::Context& ctx, std::string_view id) const;
  base::Status Unpair(const base::Context& ctx, std::string_view id) const;
  base::Status UnpairAt(const base::Context& ctx, std::string_view id, int64_t revision) const;
  Reply<PeerStatus> RenamePeer(const base::Context& ctx, std::string_view id, int64_t revision,
                               std::string_view name) const;
  Reply<std::vector<SyncBackendInfo>> SyncBackends(const base::Context& ctx) const;

  // Pairing, channels, bindings and transfers.
  Reply<api::Code> Code(const base::Context& ctx) const;
  Reply<api::Code> NewCode(const base::Context& ctx) const;
  Reply<api::Code> NewCodeVia(const base::Context& ctx, std::string_view backend_id) const;
  base::Status CancelCode(const base::Context& ctx) const;
  Reply<PairResult> Join(const base::Context& ctx, std::string_view code) const;
  Reply<PairResult> JoinVia(const base::Context& ctx, std::string_view code,
                            std::string_view backend_id) const;
  Reply<PairResult> Pair(const base::Context& ctx, std::string_view addr) const;
  Reply<PairResult> PairVia(const base::Context& ctx, std::string_view addr,
                            std::string_view backend_id) const;
  Reply<std::string> ExportTicket(const base::Context& ctx) const;
  Reply<std::string> ExportTicketVia(const base::Context& ctx, std::string_view backend_id) const;
  Reply<PeerStatus> AddChannel(const base::Context& ctx, std::string_view backend_id,
                               std::string_view name) const;
  Reply<PeerStatus> UpdateChannel(const base::Context& ctx, std::string_view id,
                                  const ChannelUpdate& update) const;
  base::Status RemoveChannel(const base::Context& ctx, std::string_view id, int64_t revision) const;
  Reply<PeerStatus> PairChannel(const base::Context& ctx, std::string_view backend_id,
                                std::string_view code, bool resume) const;
  // Returns the engine's DeviceBinding record.
  Reply<base::json::Value> SetBindingSync(const base::Context& ctx, std::string_view id,
                                          const BindingEdit& edit) const;
  base::Status RemoveBinding(const base::Context& ctx, std::string_view id, int64_t revision) const;
  Reply<api::Transfer> StartTransfer(const base::Context& ctx,
                                     const clip::Snapshot& snapshot) const;
  Reply<api::Transfer> Transfer(const base::Context& ctx, std::string_view id) const;
  base::Status CancelTransfer(const base::Context& ctx, std::string_view id) const;
  Reply<std::vector<ReceivedItem>> Receive(const base::Context& ctx, std::string_view source) const;

  // History, search, tags and actions.
  Reply<HistoryPage> ListHistory(const base::Context& ctx, std::string_view cursor,
                                 std::string_view tag) const;
  Reply<HistoryPage> QueryHistory(const base::Context& ctx, const HistoryQuery& query) const;
  Reply<HistoryItem> GetHistory(const base::Context& ctx, std::string_view id) const;
  Reply<HistoryItem> UpdateHistory(const base::Context& ctx, std::string_view id,
                                   const HistoryUpdate& update) const;
  base::Status DeleteHistory(const base::Context& ctx, std::string_view id,
                             uint64_t revision) const;
  // Deletes the items in their order in one call, each as DeleteHistory would, up to the first
  // that changed (see HistoryDeletionOutcomes).
  Reply<HistoryDeletionOutcomes> DeleteHistoryItems(const base::Context& ctx,
                                                    const HistoryDeletions& items) const;
  base::Status UseHistory(const base::Context& ctx, std::string_view id) const;
  Reply<RestoreSyncResult> RestoreHistory(const base::Context& ctx, std::string_view id,
                                          std::string_view request_id) const;
  Reply<FolderListing> HistoryFolder(const base::Context& ctx, std::string_view id) const;
  Reply<std::vector<std::string>> HistoryTags(const base::Context& ctx) const;
  // The engine's HistoryAnnotation records.
  Reply<std::vector<base::json::Value>> HistoryAnnotations(const base::Context& ctx,
                                                           std::string_view id) const;
  base::Status EnrichHistory(const base::Context& ctx, std::string_view id,
                             std::string_view plugin_id, bool force) const;
  Reply<std::vector<Action>> Actions(const base::Context& ctx) const;
  Reply<HistoryItem> RunAction(const base::Context& ctx, std::string_view id,
                               std::string_view key) const;
  Reply<ActionOutput> ExecuteAction(const base::Context& ctx, std::string_view id,
                                    std::string_view key, const ActionInput& input) const;
  Reply<HistorySearchPage> SearchHistory(const base::Context& ctx,
                                         const HistorySearchRequest& request) const;
  // The engine's HistorySearchCandidatesPage.
  Reply<base::json::Value> ListHistorySearchCandidates(const base::Context& ctx,
                                                       std::string_view field,
                                                       std::string_view prefix,
                                                       std::string_view cursor,
                                                       int64_t limit) const;
  Reply<HistorySearchCounts> CountHistorySearches(const base::Context& ctx,
                                                  std::vector<base::json::Value> queries) const;

  // Submissions, operations, received content, capabilities, clipboard and file cache.
  Reply<SubmissionResult> Submit(const base::Context& ctx, const SubmitInput& input) const;
  Reply<SubmissionResult> Submission(const base::Context& ctx, std::string_view request_id) const;
  // Polls every 100 ms until the submission is committed (success) or failed (its engine error),
  // or the context ends (its error, with the last reply). on_stage gets each reply's stage.
  Reply<SubmissionResult> WaitSubmission(
      const base::Context& ctx, std::string_view request_id,
      const std::function<void(std::string_view)>& on_stage) const;
  base::Status CancelSubmission(const base::Context& ctx, std::string_view request_id) const;
  // The engine's Operation records.
  Reply<std::vector<base::json::Value>> Operations(const base::Context& ctx, bool active_only,
                                                   std::string_view history_id) const;
  Reply<base::json::Value> Operation(const base::Context& ctx, std::string_view id) const;
  base::Status DiscardReceive(const base::Context& ctx, std::string_view operation_id) const;
  // The engine's ReceivedContent records.
  Reply<std::vector<base::json::Value>> Received(const base::Context& ctx) const;
  base::Status DismissReceived(const base::Context& ctx, std::string_view id) const;
  // The engine's Capabilities record.
  Reply<base::json::Value> Capabilities(const base::Context& ctx) const;
  Reply<FileCacheState> FileCache(const base::Context& ctx) const;
  Reply<ClipboardView> Clipboard(const base::Context& ctx) const;
  base::Status SetClipboard(const base::Context& ctx, std::optional<std::string> text,
                            std::vector<std::string> files) const;

  // Plugins, marketplace, plugin settings and adapter calls.
  Reply<std::vector<PluginInfo>> Plugins(const base::Context& ctx) const;
  Reply<api::PluginMarketplace> PluginMarketplace(const base::Context& ctx, bool refresh) const;
  Reply<PluginInfo> InstallPlugin(const base::Context& ctx,
                                  const PluginInstallRequest& request) const;
  Reply<PluginInfo> StartPlugin(const base::Context& ctx, std::string_view id) const;
  Reply<PluginInfo> StopPlugin(const base::Context& ctx, std::string_view id) const;
  base::Status UninstallPlugin(const base::Context& ctx, std::string_view id) const;
  Reply<PluginInfo> RollbackPlugin(const base::Context& ctx, std::string_view id) const;
  Reply<api::PluginSettings> PluginSettings(const base::Context& ctx, std::string_view id) const;
  Reply<api::PluginSettings> SavePluginSettings(const base::Context& ctx, std::string_view id,
                                                std::string_view revision,
                                                base::json::Raw values) const;
  Reply<PluginInfo> CreatePluginInstance(const base::Context& ctx, std::string_view id,
                                         std::string_view implementation_id,
                                         std::string_view revision) const;
  // input: the JSON text of the adapter's input (nullopt sends null). output: receives the reply's
  // value as JSON text, or nullptr to ignore it.
  base::Status AdapterCall(const base::Context& ctx, std::string_view session,
                           std::string_view method, std::optional<base::json::Raw> input,
                           base::json::Raw* output) const;

  // Audit, diagnostics, action cue and external API token. Audit and diagnostics records are the
  // engine's and the observability package's, passed on as JSON.
  Reply<base::json::Value> ListAuditTraces(const base::Context& ctx, const AuditQuery& query) const;
  Reply<base::json::Value> GetAuditTrace(const base::Context& ctx, std::string_view id) const;
  Reply<base::json::Value> GetAuditPluginPerf(const base::Context& ctx, std::string_view window,
                                              std::string_view runtime, int64_t since_ms,
                                              int64_t until_ms) const;
  Reply<AuditBackgroundPerf> GetAuditBackgroundPerf(const base::Context& ctx, int64_t since_ms,
                                                    int64_t until_ms, int64_t limit) const;
  base::Status RegisterAuditPerfProcess(const base::Context& ctx, std::string_view role,
                                        int64_t pid) const;
  base::Status UnregisterAuditPerfProcess(const base::Context& ctx, std::string_view role,
                                          int64_t pid) const;
  Reply<base::json::Value> ClearAudit(const base::Context& ctx) const;
  base::Status SetAuditRetention(const base::Context& ctx, int64_t days) const;
  // The trace ID, empty on failure.
  Reply<std::string> RecordCaptureBlock(const base::Context& ctx,
                                        std::optional<sourceapp::Application> source_application,
                                        std::string_view os_marker, std::string_view reason_code,
                                        int64_t at_ms) const;
  Reply<base::json::Value> LogLevels(const base::Context& ctx) const;
  Reply<base::json::Value> SetLogLevel(const base::Context& ctx, std::string_view target,
                                       std::string_view level, int64_t duration_seconds) const;
  Reply<base::json::Value> ResetLogLevel(const base::Context& ctx, std::string_view target) const;
  Reply<base::json::Value> Telemetry(const base::Context& ctx) const;
  base::Status SendResourceSample(const base::Context& ctx, const base::json::Raw& sample) const;
  base::Status SendQuickPanelSample(const base::Context& ctx, const base::json::Raw& sample) const;
  base::Status SendException(const base::Context& ctx, const base::json::Raw& report) const;
  Reply<std::optional<CueSlot>> Cue(const base::Context& ctx) const;
  base::Status DismissCue(const base::Context& ctx, std::string_view cue_id) const;
  Reply<std::optional<CueSlot>> KeepAliveCue(const base::Context& ctx,
                                             std::string_view cue_id) const;
  Reply<CueTriggerResponse> TriggerCue(const base::Context& ctx, std::string_view cue_id,
                                       std::string_view action_key,
                                       std::string_view request_id) const;
  Reply<std::string> ExternalAPIToken(const base::Context& ctx) const;
  Reply<std::string> EnsureExternalAPIToken(const base::Context& ctx) const;
  Reply<std::string> RotateExternalAPIToken(const base::Context& ctx) const;

  // Desktop clipboard bridge, notifications, panel apply and desktop updates.
  base::Status EnableDesktopClipboard(const base::Context& ctx) const;
  Reply<ClipboardApplication> ApplyDesktopClipboard(const base::Context& ctx,
                                                    std::string_view history_id, bool plain) const;
  Reply<ClipboardApplication> ApplyDesktopClipboardLocalOnly(const base::Context& ctx,
                                                             std::string_view history_id,
                                                             bool plain) const;
  Reply<bool> MatchDesktopClipboard(const base::Context& ctx, std::string_view mark) const;
  Reply<bool> EnableDesktopNotifications(const base::Context& ctx) const;
  base::Status DisableDesktopNotifications(const base::Context& ctx) const;
  Reply<PanelApplyGrant> PanelApplyBegin(const base::Context& ctx,
                                         const PanelApplyBeginRequest& request) const;
  Reply<PanelApplyCompleteReply> PanelApplyComplete(const base::Context& ctx,
                                                    const PanelApplyCompleteRequest& request) const;
  base::Status PanelApplyRelease(const base::Context& ctx, std::string_view profile,
                                 std::string_view service_id, std::string_view token,
                                 std::vector<std::string> current_paths) const;
  Reply<api::DesktopUpdateStatus> RegisterDesktopUpdate(const base::Context& ctx,
                                                        std::string_view current_version,
                                                        std::string_view public_key) const;
  Reply<api::DesktopUpdateStatus> DesktopUpdateStatus(const base::Context& ctx) const;
  Reply<api::DesktopUpdateStatus> SetDesktopUpdatePreferences(const base::Context& ctx,
                                                              std::optional<bool> auto_check,
                                                              std::optional<bool> auto_download,
                                                              std::string_view skip_version) const;
  Reply<DesktopUpdateSelection> DesktopUpdateCandidate(const base::Context& ctx,
                                                       std::string_view current_version,
                                                       std::string_view public_key) const;
  Reply<DesktopUpdateSelection> CheckDesktopUpdate(const base::Context& ctx,
                                                   std::string_view current_version,
                                                   std::string_view public_key) const;
  // The archive as an open stream; the caller reads it to its end and closes it.
  base::Result<std::unique_ptr<Response>> OpenDesktopUpdate(const base::Context& ctx,
                                                            std::string_view token) const;

  // Content streams, previews and leases.
  base::Result<api::HistoryContent> HistoryContent(const base::Context& ctx, std::string_view id,
                                                   int part) const;
  base::Status CopyHistoryContent(const base::Context& ctx, std::string_view id, int part,
                                  base::Writer& w) const;
  base::Status CopyReceivedContent(const base::Context& ctx, std::string_view id, int part,
                                   base::Writer& w) const;
  base::Result<api::HistoryAnnotationAsset> HistoryAnnotationAsset(const base::Context& ctx,
                                                                   std::string_view id,
                                                                   std::string_view plugin_id,
                                                                   std::string_view type,
                                                                   std::string_view key) const;
  base::Result<std::unique_ptr<Response>> AdapterContent(const base::Context& ctx,
                                                         std::string_view adapter,
                                                         std::string_view lease_id,
                                                         std::string_view part_id) const;
  base::Result<std::string> HistoryPreview(const base::Context& ctx, const HistoryItem& item) const;
  base::Result<std::unique_ptr<Lease>> AcquireLease(const base::Context& ctx,
                                                    std::string_view generation) const;

  // History and audit exports.
  // Writes every part of the item into dest (created with its parents); returns the names created
  // there. On failure everything this export created is removed again.
  Reply<std::vector<std::string>> ExportHistory(const base::Context& ctx, std::string_view id,
                                                std::string_view dest) const;
  // Streams an audit export ("csv" or "jsonl") into w, accepting it only when the reply's trailer
  // reports completion.
  base::Status ExportAudit(const base::Context& ctx, std::string_view format, base::Writer* w,
                           const AuditQuery& query) const;

  // Sends req through the client's transport; a dial failure becomes kErrServiceNotRunning when
  // map_dial is set.
  base::Result<std::unique_ptr<Response>> Send(const base::Context& ctx, const Request& req,
                                               bool map_dial) const;

 private:
  base::Status ExportDirectory(const base::Context& ctx, const HistoryItem& item,
                               std::string_view dest, std::vector<std::string>& names) const;

  std::string socket_path_;
  std::shared_ptr<Transport> transport_;
};

// A usage lease on the running service, held while its own connection stays open. Move-only; the
// destructor closes it.
class Lease {
 public:
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  const std::string& ID() const { return id_; }
  // DELETE /v1/service/leases/<id>; closes the lease in every case. Returns whether it was the
  // service's last lease.
  Reply<bool> Release(const base::Context& ctx);
  // Ends the lease's connection. Idempotent.
  void Close();

 private:
  friend class Client;
  Lease(Client c, std::string generation, std::string id, std::unique_ptr<Response> body,
        base::CancelFunc cancel)
      : c_(std::move(c)),
        generation_(std::move(generation)),
        id_(std::move(id)),
        body_(std::move(body)),
        cancel_(std::move(cancel)) {}

  Client c_;
  std::string generation_;
  std::string id_;
  std::unique_ptr<Response> body_;
  base::CancelFunc cancel_;
};

}  // namespace zuvi::api
