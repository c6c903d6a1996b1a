#include "app/desktop/internal/desktopui/live/live_client.h"

#include <utility>

namespace zuvi::desktopui {
namespace {

class ApiLiveClient final : public LiveClient {
 public:
  explicit ApiLiveClient(api::Client client) : c_(std::move(client)) {}

  base::Status Events(const base::Context& ctx,
                      const std::function<void(const api::Event&)>& on_event) const override {
    return c_.Events(ctx, on_event);
  }
  api::Reply<api::Status> Status(const base::Context& ctx) const override { return c_.Status(ctx); }
  api::Reply<api::HistoryPage> QueryHistory(const base::Context& ctx,
                                            const api::HistoryQuery& query) const override {
    return c_.QueryHistory(ctx, query);
  }
  api::Reply<api::HistorySearchPage> SearchHistory(
      const base::Context& ctx, const api::HistorySearchRequest& request) const override {
    return c_.SearchHistory(ctx, request);
  }
  api::Reply<api::HistoryItem> GetHistory(const base::Context& ctx,
                                          std::string_view id) const override {
    return c_.GetHistory(ctx, id);
  }
  api::Reply<api::ConfigState> Config(const base::Context& ctx) const override {
    return c_.Config(ctx);
  }
  api::Reply<api::ConfigState> SaveConfig(const base::Context& ctx, std::string_view revision,
                                          std::string_view toml) const override {
    return c_.SaveConfig(ctx, revision, toml);
  }
  api::Reply<std::vector<api::Action>> Actions(const base::Context& ctx) const override {
    return c_.Actions(ctx);
  }
  api::Reply<std::vector<api::PluginInfo>> Plugins(const base::Context& ctx) const override {
    return c_.Plugins(ctx);
  }
  api::Reply<std::vector<api::SyncBackendInfo>> SyncBackends(
      const base::Context& ctx) const override {
    return c_.SyncBackends(ctx);
  }
  api::Reply<std::vector<std::string>> HistoryTags(const base::Context& ctx) const override {
    return c_.HistoryTags(ctx);
  }
  api::Reply<api::FileCacheState> FileCache(const base::Context& ctx) const override {
    return c_.FileCache(ctx);
  }
  api::Reply<std::vector<api::Candidate>> Candidates(const base::Context& ctx) const override {
    return c_.Candidates(ctx);
  }
  api::Reply<base::json::Value> ListHistorySearchCandidates(const base::Context& ctx,
                                                            std::string_view field,
                                                            std::string_view prefix,
                                                            std::string_view cursor,
                                                            int64_t limit) const override {
    return c_.ListHistorySearchCandidates(ctx, field, prefix, cursor, limit);
  }
  api::Reply<api::HistorySearchCounts> CountHistorySearches(
      const base::Context& ctx, std::vector<base::json::Value> queries) const override {
    return c_.CountHistorySearches(ctx, std::move(queries));
  }
  api::Reply<api::HistoryItem> UpdateHistory(const base::Context& ctx, std::string_view id,
                                             const api::HistoryUpdate& update) const override {
    return c_.UpdateHistory(ctx, id, update);
  }
  base::Status DeleteHistory(const base::Context& ctx, std::string_view id,
                             uint64_t revision) const override {
    return c_.DeleteHistory(ctx, id, revision);
  }
  api::Reply<api::HistoryDeletionOutcomes> DeleteHistoryItems(
      const base::Context& ctx, const api::HistoryDeletions& items) const override {
    return c_.DeleteHistoryItems(ctx, items);
  }
  api::Reply<api::RestoreSyncResult> RestoreHistory(const base::Context& ctx, std::string_view id,
                                                    std::string_view request_id) const override {
    return c_.RestoreHistory(ctx, id, request_id);
  }
  api::Reply<api::ActionOutput> ExecuteAction(const base::Context& ctx, std::string_view id,
                                              std::string_view key,
                                              const api::ActionInput& input) const override {
    return c_.ExecuteAction(ctx, id, key, input);
  }
  api::Reply<api::Code> NewCodeVia(const base::Context& ctx,
                                   std::string_view backend_id) const override {
    return c_.NewCodeVia(ctx, backend_id);
  }
  api::Reply<std::string> ExportTicketVia(const base::Context& ctx,
                                          std::string_view backend_id) const override {
    return c_.ExportTicketVia(ctx, backend_id);
  }
  base::Result<PartContent> HistoryContent(const base::Context& ctx, std::string_view id,
                                           int part) const override {
    base::Result<api::HistoryContent> opened = c_.HistoryContent(ctx, id, part);
    if (!opened) return std::unexpected(opened.error());
    PartContent out;
    out.mime = opened->MIME;
    out.name = opened->Name;
    out.size = opened->Size;
    out.body = std::make_unique<api::HistoryContent>(std::move(*opened));
    return out;
  }
  api::Reply<api::PeerStatus> Approve(const base::Context& ctx, std::string_view id,
                                      const api::Approval& a) const override {
    return c_.Approve(ctx, id, a.fingerprint, a.revision, a.bindings);
  }
  base::Status Reject(const base::Context& ctx, std::string_view id) const override {
    return c_.Reject(ctx, id);
  }
  base::Status RemoveBinding(const base::Context& ctx, std::string_view id,
                             int64_t revision) const override {
    return c_.RemoveBinding(ctx, id, revision);
  }
  api::Reply<api::PeerStatus> RenamePeer(const base::Context& ctx, std::string_view id,
                                         int64_t revision, std::string_view name) const override {
    return c_.RenamePeer(ctx, id, revision, name);
  }
  api::Reply<base::json::Value> SetBindingSync(const base::Context& ctx, std::string_view id,
                                               const api::BindingEdit& edit) const override {
    return c_.SetBindingSync(ctx, id, edit);
  }
  api::Reply<api::PeerStatus> UpdateChannel(const base::Context& ctx, std::string_view id,
                                            const api::ChannelUpdate& update) const override {
    return c_.UpdateChannel(ctx, id, update);
  }
  api::Reply<api::PairResult> PairCandidate(const base::Context& ctx, std::string_view id,
                                            std::string_view backend_id) const override {
    return c_.PairCandidate(ctx, id, backend_id);
  }
  api::Reply<api::PairResult> JoinVia(const base::Context& ctx, std::string_view code,
                                      std::string_view backend_id) const override {
    return c_.JoinVia(ctx, code, backend_id);
  }
  api::Reply<api::PairResult> PairVia(const base::Context& ctx, std::string_view addr,
                                      std::string_view backend_id) const override {
    return c_.PairVia(ctx, addr, backend_id);
  }
  base::Status IgnoreCandidate(const base::Context& ctx, std::string_view id,
                               bool ignored) const override {
    return c_.IgnoreCandidate(ctx, id, ignored);
  }
  base::Status CancelCode(const base::Context& ctx) const override { return c_.CancelCode(ctx); }
  base::Status RefreshDevices(const base::Context& ctx, std::string_view device_id) const override {
    return c_.RefreshDevices(ctx, device_id).status;
  }
  api::Reply<api::FolderListing> HistoryFolder(const base::Context& ctx,
                                               std::string_view id) const override {
    return c_.HistoryFolder(ctx, id);
  }
  api::Reply<api::SubmissionResult> Submit(const base::Context& ctx,
                                           const api::SubmitInput& input) const override {
    return c_.Submit(ctx, input);
  }
  api::Reply<api::SubmissionResult> WaitSubmission(
      const base::Context& ctx, std::string_view request_id,
      const std::function<void(std::string_view)>& on_stage) const override {
    return c_.WaitSubmission(ctx, request_id, on_stage);
  }
  base::Status CancelSubmission(const base::Context& ctx,
                                std::string_view request_id) const override {
    return c_.CancelSubmission(ctx, request_id);
  }
  api::Reply<std::vector<base::json::Value>> Operations(const base::Context& ctx) const override {
    return c_.Operations(ctx, false, "");
  }
  api::Reply<base::json::Value> Operation(const base::Context& ctx,
                                          std::string_view id) const override {
    return c_.Operation(ctx, id);
  }
  base::Status DiscardReceive(const base::Context& ctx,
                              std::string_view operation_id) const override {
    return c_.DiscardReceive(ctx, operation_id);
  }

 private:
  api::Client c_;
};

}  // namespace

std::shared_ptr<LiveClient> NewApiLiveClient(api::Client client) {
  return std::make_shared<ApiLiveClient>(std::move(client));
}

}  // namespace zuvi::desktopui
