#include "engine/submit/commit.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/clock.h"
#include "base/io.h"
#include "base/ranked_mutex.h"
#include "engine/content/content_hash.h"
#include "engine/content/content_import.h"
#include "engine/content/content_store.h"
#include "engine/submit/submissions.h"
#include "engine/submit/submit_gate.h"

namespace zuvi::engine {

CommitService::CommitService(base::RankedMutex& mu, SubmissionRegistry& submissions,
                             ContentImporter& importer, ContentStore& content, base::Clock& clock,
                             const std::vector<std::string>& known_backends, SubmitNeighbours& nb)
    : mu_(mu),
      submissions_(submissions),
      importer_(importer),
      content_(content),
      clock_(clock),
      known_backends_(known_backends),
      nb_(nb) {}

// Admits req (with the caller's context only when asked to cancel with it) and waits, or answers
// with its state at admission.
base::Status CommitService::CommitSubmission(const base::Context& ctx, bool cancel_on_context,
                                             bool answer_once_admitted, SubmitRequest req,
                                             SubmissionResult* result) {
  *result = SubmissionResult{};
  const base::Context never = base::WithoutCancel(ctx);
  req.trace_ctx = never;
  const std::string request_id = req.request_id;
  std::shared_ptr<SubmissionEntry> entry;
  {
    std::lock_guard lock(mu_);
    ZUVI_ASSIGN_OR_RETURN(
        entry, submissions_.StartSubmissionLocked(cancel_on_context ? ctx : never, std::move(req)));
    if (answer_once_admitted) {
      *result = ResultOf(*entry, request_id);
      return {};
    }
  }
  return WaitSubmissionResult(ctx, request_id, *entry, result);
}

// Sorted copy with no repeats; check(id) validates each ID in sorted order under the engine lock.
template <typename Check>
base::Result<std::optional<std::vector<std::string>>> CommitService::Normalize(
    const std::optional<std::vector<std::string>>& ids, std::string_view empty_msg,
    std::string_view repeat_msg, Check check) {
  if (!ids) return std::optional<std::vector<std::string>>{};
  if (ids->empty()) return Fail(codes::kInvalidArgument, empty_msg);
  std::vector<std::string> sorted = *ids;
  std::sort(sorted.begin(), sorted.end());
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0 && sorted[i] == sorted[i - 1]) return Fail(codes::kInvalidArgument, repeat_msg);
    ZUVI_RETURN_IF_ERROR(check(sorted[i]));
  }
  return std::optional<std::vector<std::string>>(std::move(sorted));
}

base::Result<std::optional<std::vector<std::string>>> CommitService::NormalizeDeviceIDs(
    const std::optional<std::vector<std::string>>& ids, bool paired_required) {
  return Normalize(ids, "DeviceIDs must be omitted or non-empty", "DeviceIDs has a repeated ID",
                   [&](const std::string& id) -> base::Status {
                     const std::optional<std::string> trust = nb_.DeviceTrust(id);
                     if (!trust) return Fail(codes::kInvalidArgument, "unknown device");
                     if (paired_required && *trust != "trusted") {
                       return Fail(codes::kInvalidArgument, "device is not paired");
                     }
                     return {};
                   });
}

base::Result<std::optional<std::vector<std::string>>> CommitService::NormalizeBackendIDs(
    const std::optional<std::vector<std::string>>& ids) {
  return Normalize(ids, "BackendIDs must be omitted or non-empty", "BackendIDs has a repeated ID",
                   [&](const std::string& id) -> base::Status {
                     const auto& known = known_backends_;
                     if (std::find(known.begin(), known.end(), id) == known.end()) {
                       return Fail(codes::kInvalidArgument, "unknown sync backend");
                     }
                     return {};
                   });
}

base::Status CommitService::CommitContent(const base::Context& ctx, const CommitRequest& req,
                                          SubmissionResult* result) {
  *result = SubmissionResult{};
  if (!ValidCallerRequestID(req.request_id)) {
    return Fail(codes::kInvalidArgument, "invalid submission RequestID");
  }
  if (req.writeback_guard) {
    return Fail(codes::kUnsupported, "automatic writeback is not implemented");
  }
  if (req.local_only && (req.backend_ids || req.device_ids)) {
    return Fail(codes::kInvalidArgument, "local-only commit cannot select sync targets");
  }
  ZUVI_ASSIGN_OR_RETURN(auto backends, NormalizeBackendIDs(req.backend_ids));
  ZUVI_ASSIGN_OR_RETURN(auto devices, NormalizeDeviceIDs(req.device_ids, false));
  SubmitRequest sub;
  sub.request_id = req.request_id;
  sub.lease_id = req.lease_id;
  sub.origin = std::string(origins::kExplicit);
  sub.backend_ids = std::move(backends);
  sub.device_ids = std::move(devices);
  sub.local_only = req.local_only;
  sub.suppress_cue = req.suppress_cue;
  return CommitSubmission(ctx, req.cancel_on_context, req.answer_once_admitted, std::move(sub),
                          result);
}

base::Status CommitService::CommitAutomaticText(const base::Context& ctx,
                                                const AutomaticTextRequest& req,
                                                SubmissionResult* result) {
  *result = SubmissionResult{};
  if (!ValidCallerRequestID(req.request_id) || req.text.empty()) {
    return Fail(codes::kInvalidArgument, "automatic text capture requires a RequestID and text");
  }
  ContentSha256 h;
  h.Update("automatic");
  static constexpr uint8_t kNul[1] = {0};
  h.Update(std::span<const uint8_t>(kNul, 1));
  h.Update(req.text);
  const Digest hash = h.Final();
  // A replay is answered before anything is imported.
  std::shared_ptr<SubmissionEntry> existing;
  {
    std::lock_guard lock(mu_);
    ZUVI_ASSIGN_OR_RETURN(
        existing, submissions_.FindSubmissionLocked(req.request_id, "", clock_.Now(), hash));
  }
  if (existing) return WaitSubmissionResult(ctx, req.request_id, *existing, result);

  base::BytesReader reader(req.text);
  ContentInput input;
  input.representations.push_back({"text/plain", static_cast<int64_t>(req.text.size()), &reader});
  ZUVI_ASSIGN_OR_RETURN(ContentHandle imported, importer_.Import(ctx, input));
  SubmitRequest sub;
  sub.request_id = req.request_id;
  sub.lease_id = imported.lease_id;
  sub.origin = std::string(origins::kAutomatic);
  sub.automatic_hash = hash;
  base::Status st = CommitSubmission(ctx, false, false, std::move(sub), result);
  // Admission took its own reference; the import's lease is ours to end.
  (void)content_.Release(imported.lease_id);
  return st;
}

base::Status CommitService::SendHistory(const base::Context& ctx, const SendHistoryRequest& req,
                                        SubmissionResult* result) {
  *result = SubmissionResult{};
  if (!ValidCallerRequestID(req.request_id) || req.history_id.empty() || !req.device_ids ||
      req.device_ids->empty()) {
    return Fail(codes::kInvalidArgument,
                "history send requires a RequestID, a HistoryID and selected devices");
  }
  ZUVI_ASSIGN_OR_RETURN(auto backends, NormalizeBackendIDs(req.backend_ids));
  ZUVI_ASSIGN_OR_RETURN(auto devices, NormalizeDeviceIDs(req.device_ids, true));
  SubmitRequest sub;
  sub.request_id = req.request_id;
  sub.history = req.history_id;
  sub.origin = std::string(origins::kExplicit);
  sub.backend_ids = std::move(backends);
  sub.device_ids = std::move(devices);
  return CommitSubmission(ctx, req.cancel_on_context, req.answer_once_admitted, std::move(sub),
                          result);
}

}  // namespace zuvi::engine
