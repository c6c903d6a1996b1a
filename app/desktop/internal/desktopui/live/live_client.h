// The calls the main window's live model makes to the service, as one narrow interface: the local
// API client behind it in the program, a scripted stand-in in tests.
//
// Thread safety: every method may be called from any thread at once; each call is bound to its
// context.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui {

// One opened part of a history item; the body is closed when the record goes.
struct PartContent {
  std::string mime;
  std::string name;
  int64_t size = -1;  // -1 (or 0) when the service gives no length
  std::unique_ptr<base::Reader> body;
};

class LiveClient {
 public:
  virtual ~LiveClient() = default;

  virtual base::Status Events(const base::Context& ctx,
                              const std::function<void(const api::Event&)>& on_event) const = 0;
  virtual api::Reply<api::Status> Status(const base::Context& ctx) const = 0;
  virtual api::Reply<api::HistoryPage> QueryHistory(const base::Context& ctx,
                                                    const api::HistoryQuery& query) const = 0;
  virtual api::Reply<api::HistorySearchPage> SearchHistory(
      const base::Context& ctx, const api::HistorySearchRequest& request) const = 0;
  virtual api::Reply<api::HistoryItem> GetHistory(const base::Context& ctx,
                                                  std::string_view id) const = 0;
  virtual api::Reply<api::ConfigState> Config(const base::Context& ctx) const = 0;
  virtual api::Reply<api::ConfigState> SaveConfig(const base::Context& ctx,
                                                  std::string_view revision,
                                                  std::string_view toml) const = 0;
  virtual api::Reply<std::vector<api::Action>> Actions(const base::Context& ctx) const = 0;
  virtual api::Reply<std::vector<api::PluginInfo>> Plugins(const base::Context& ctx) const = 0;
  virtual api::Reply<std::vector<api::SyncBackendInfo>> SyncBackends(
      const base::Context& ctx) const = 0;
  virtual api::Reply<std::vector<std::string>> HistoryTags(const base::Context& ctx) const = 0;
  virtual api::Reply<api::FileCacheState> FileCache(const base::Context& ctx) const = 0;
  virtual api::Reply<std::vector<api::Candidate>> Candidates(const base::Context& ctx) const = 0;
  virtual api::Reply<base::json::Value> ListHistorySearchCandidates(const base::Context& ctx,
                                                                    std::string_view field,
                                                                    std::string_view prefix,
                                                                    std::string_view cursor,
                                                                    int64_t limit) const = 0;
  virtual api::Reply<api::HistorySearchCounts> CountHistorySearches(
      const base::Context& ctx, std::vector<base::json::Value> queries) const = 0;
  virtual api::Reply<api::HistoryItem> UpdateHistory(const base::Context& ctx, std::string_view id,
                                                     const api::HistoryUpdate& update) const = 0;
  virtual base::Status DeleteHistory(const base::Context& ctx, std::string_view id,
                                     uint64_t revision) const = 0;
  // The items in their order in one commit, each as DeleteHistory would delete it, up to the
  // first that changed (api::HistoryDeletionOutcomes).
  virtual api::Reply<api::HistoryDeletionOutcomes> DeleteHistoryItems(
      const base::Context& ctx, const api::HistoryDeletions& items) const = 0;
  virtual api::Reply<api::RestoreSyncResult> RestoreHistory(const base::Context& ctx,
                                                            std::string_view id,
                                                            std::string_view request_id) const = 0;
  virtual api::Reply<api::ActionOutput> ExecuteAction(const base::Context& ctx, std::string_view id,
                                                      std::string_view key,
                                                      const api::ActionInput& input) const = 0;
  virtual api::Reply<api::Code> NewCodeVia(const base::Context& ctx,
                                           std::string_view backend_id) const = 0;
  virtual api::Reply<std::string> ExportTicketVia(const base::Context& ctx,
                                                  std::string_view backend_id) const = 0;
  virtual base::Result<PartContent> HistoryContent(const base::Context& ctx, std::string_view id,
                                                   int part) const = 0;

  // Devices, pairing and channels.
  virtual api::Reply<api::PeerStatus> Approve(const base::Context& ctx, std::string_view id,
                                              const api::Approval& approval) const = 0;
  virtual base::Status Reject(const base::Context& ctx, std::string_view id) const = 0;
  virtual base::Status RemoveBinding(const base::Context& ctx, std::string_view id,
                                     int64_t revision) const = 0;
  virtual api::Reply<api::PeerStatus> RenamePeer(const base::Context& ctx, std::string_view id,
                                                 int64_t revision, std::string_view name) const = 0;
  // The answer is the engine's DeviceBinding record.
  virtual api::Reply<base::json::Value> SetBindingSync(const base::Context& ctx,
                                                       std::string_view id,
                                                       const api::BindingEdit& edit) const = 0;
  virtual api::Reply<api::PeerStatus> UpdateChannel(const base::Context& ctx, std::string_view id,
                                                    const api::ChannelUpdate& update) const = 0;
  virtual api::Reply<api::PairResult> PairCandidate(const base::Context& ctx, std::string_view id,
                                                    std::string_view backend_id) const = 0;
  virtual api::Reply<api::PairResult> JoinVia(const base::Context& ctx, std::string_view code,
                                              std::string_view backend_id) const = 0;
  virtual api::Reply<api::PairResult> PairVia(const base::Context& ctx, std::string_view addr,
                                              std::string_view backend_id) const = 0;
  virtual base::Status IgnoreCandidate(const base::Context& ctx, std::string_view id,
                                       bool ignored) const = 0;
  virtual base::Status CancelCode(const base::Context& ctx) const = 0;
  virtual base::Status RefreshDevices(const base::Context& ctx,
                                      std::string_view device_id) const = 0;
  virtual api::Reply<api::FolderListing> HistoryFolder(const base::Context& ctx,
                                                       std::string_view id) const = 0;

  // Submissions and operations. Submit posts to /v1/submissions (the snapshot is captured as a
  // copy would be); WaitSubmission re-reads the submission until it is committed or
  // failed, handing each reading's stage to on_stage; Operations lists every operation.
  virtual api::Reply<api::SubmissionResult> Submit(const base::Context& ctx,
                                                   const api::SubmitInput& input) const = 0;
  virtual api::Reply<api::SubmissionResult> WaitSubmission(
      const base::Context& ctx, std::string_view request_id,
      const std::function<void(std::string_view)>& on_stage) const = 0;
  virtual base::Status CancelSubmission(const base::Context& ctx,
                                        std::string_view request_id) const = 0;
  virtual api::Reply<std::vector<base::json::Value>> Operations(const base::Context& ctx) const = 0;
  virtual api::Reply<base::json::Value> Operation(const base::Context& ctx,
                                                  std::string_view id) const = 0;
  virtual base::Status DiscardReceive(const base::Context& ctx,
                                      std::string_view operation_id) const = 0;
};

// The live client over the local API client.
std::shared_ptr<LiveClient> NewApiLiveClient(api::Client client);

}  // namespace zuvi::desktopui
