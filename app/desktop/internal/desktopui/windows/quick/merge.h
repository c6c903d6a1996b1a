// Merge and paste (or copy) of the ticked entries: each item's plain text is read from the
// service in tick order, joined with the separator, submitted as one new item kept on this device,
// and that item is applied through the paste controller. The reading and the submission run on a
// task of the live model; the outcome comes back through the panel's merge-done queue. A
// selection keeps one request ID across retries, and after an answer that was lost the service is
// asked what became of the submission before anything is submitted again.
//
// Thread safety: the functions taking a PanelState run on the UI thread; the others on the merge
// task (they touch only their arguments).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_client.h"
#include "app/desktop/internal/desktopui/windows/quick/state.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui::quickpanel {

inline constexpr size_t kMergeLimitBytes = 16u << 20;
inline constexpr int64_t kMergeTimeoutMs = 15'000;

inline const base::ErrorKind kErrMergeTooLarge{"merged content exceeds limit"};
inline const base::ErrorKind kErrNoPlainText{"history item has no plain-text representation"};
inline const base::ErrorKind kErrContentUnavailable{"history item content unavailable"};
inline const base::ErrorKind kErrMergeCommitFailed{"merged commit failed"};
inline const base::ErrorKind kErrMergeNoHistoryID{"merged commit returned empty history id"};

// The service calls of a merge.
class MergeService {
 public:
  virtual ~MergeService() = default;
  virtual api::Reply<api::HistoryItem> GetHistory(const base::Context& ctx,
                                                  std::string_view id) const = 0;
  virtual base::Result<PartContent> HistoryContent(const base::Context& ctx, std::string_view id,
                                                   int64_t part) const = 0;
  virtual api::Reply<api::SubmissionResult> Submit(const base::Context& ctx,
                                                   const api::SubmitInput& input) const = 0;
  virtual api::Reply<api::SubmissionResult> Submission(const base::Context& ctx,
                                                       std::string_view request_id) const = 0;
};
// The merge's calls over the role's client.
std::shared_ptr<MergeService> NewApiMergeService(api::Client client);

struct MergeOutcome {
  std::string committed_id;
  std::string request_id;  // empty: the next attempt mints a new one
  bool unconfirmed = false;
  base::Status err;
};

using ItemSnapshot = std::map<std::string, api::HistoryItem>;

bool IsPlainTextMime(std::string_view mime);
// "qp-merge-" and 16 lower-case hex digits from the secure random source.
std::string NewMergeRequestID();
// The panel's failure line for a failed merge (untranslated).
std::string MergeFailureMessage(const base::Error& err);
// Whether a failed submission may still have reached the service.
bool IsUnconfirmedSubmitError(const base::Error& err);

base::Result<int64_t> ResolvePlainTextPart(const base::Context& ctx, const MergeService& svc,
                                           const std::string& id, const ItemSnapshot& items);
base::Result<std::string> ReadMergedTextParts(const base::Context& ctx, const MergeService& svc,
                                              const std::vector<std::string>& ids,
                                              const ItemSnapshot& items, std::string_view sep);
MergeOutcome ResolveUnconfirmedMerge(const base::Context& ctx, const MergeService& svc,
                                     const std::string& request_id);
MergeOutcome FetchAndSubmitMergedText(const base::Context& ctx, const MergeService& svc,
                                      std::string request_id, bool unconfirmed,
                                      const std::vector<std::string>& ids,
                                      const ItemSnapshot& items, std::string_view sep);

// Installs the merger of the panel: merges go through svc from now on.
void InstallMerger(PanelState& s, std::shared_ptr<MergeService> svc);
// Whether the panel can merge at all (a merger is installed).
bool CanMerge(const PanelState& s);
// Does nothing while a merge runs or a search is due; an ineligible selection puts its reason
// into the failure line; an eligible one starts the merger.
void MergeAndApply(PanelState& s, bool paste, bool keep_open);
// Hands a committed merged item to the paste controller.
void StartMergedApply(PanelState& s, const std::string& history_id, bool paste, bool keep_open,
                      uint64_t generation);

}  // namespace zuvi::desktopui::quickpanel
