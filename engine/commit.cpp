#include "engine/commit.h"

#include <algorithm>
#include <utility>

#include "base/io.h"
#include "engine/content/content_hash.h"
#include "engine/content/content_import.h"
#include "engine/core.h"
#include "engine/lifecycle.h"
#include "engine/submissions.h"

namespace zuvi::engine {
namespace {

// Admits req (with the caller's context only when asked to cancel with it) and waits.
base::Status CommitSubmission(Core& core, LifecycleController& life, const base::Context& ctx,
                              bool cancel_on_context, SubmitRequest req, SubmissionResult* result) {
  *result = SubmissionResult{};
  const base::Context never = base::WithoutCancel(ctx);
  req.trace_ctx = never;
  const std::string request_id = req.request_id;
  std::shared_ptr<SubmissionEntry> entry;
  {
    std::lock_guard lock(core.mu());
    ZUVI_ASSIGN_OR_RETURN(
        entry, StartSubmissionLocked(core, life, cancel_on_context ? ctx : never, std::move(req)));
  }
  return WaitSubmissionResult(ctx, request_id, *entry, result);
}

// Sorted copy with no repeats; check(id) validates each ID in sorted order under the engine lock.
template <typename Check>
base::Result<std::optional<std::vector<std::string>>> Normalize(
    Core& core, const std::optional<std::vector<std::string>>& ids, std::string_view empty_msg,
    std::string_view repeat_msg, Check check) {
  if (!ids) return std::optional<std::vector<std::string>>{};
  if (ids->empty()) return Fail(codes::kInvalidArgument, empty_msg);
  std::vector<std::string> sorted = *ids;
  std::sort(sorted.begin(), sorted.end());
  std::lock_guard lock(core.mu());
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0 && sorted[i] == sorted[i - 1]) return Fail(codes::kInvalidArgument, repeat_msg);
    ZUVI_RETURN_IF_ERROR(check(sorted[i]));
  }
  return std::optional<std::vector<std::string>>(std::move(sorted));
}

}  // namespace

base::Result<std::optional<std::vector<std::string>>> NormalizeDeviceIDs(
    Core& core, const std::optional<std::vector<std::string>>& ids, bool paired_required) {
  return Normalize(core, ids, "DeviceIDs must be omitted or non-empty",
                   "DeviceIDs has a repeated ID", [&](const std::string& id) -> base::Status {
                     auto device = core.nb.devices->LoadDevice(id);
                     if (!device || !device->has_value()) {
                       return Fail(codes::kInvalidArgument, "unknown device");
                     }
                     if (paired_required && (*device)->trust != "trusted") {
                       return Fail(codes::kInvalidArgument, "device is not paired");
                     }
                     return {};
                   });
}

base::Result<std::optional<std::vector<std::string>>> NormalizeBackendIDs(
    Core& core, const std::optional<std::vector<std::string>>& ids) {
  return Normalize(core, ids, "BackendIDs must be omitted or non-empty",
                   "BackendIDs has a repeated ID", [&](const std::string& id) -> base::Status {
                     const auto& known = core.known_backends;
                     if (std::find(known.begin(), known.end(), id) == known.end()) {
                       return Fail(codes::kInvalidArgument, "unknown sync backend");
                     }
                     return {};
                   });
}

base::Status CommitContent(Core& core, LifecycleController& life, const base::Context& ctx,
                           const CommitRequest& req, SubmissionResult* result) {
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
  ZUVI_ASSIGN_OR_RETURN(auto backends, NormalizeBackendIDs(core, req.backend_ids));
  ZUVI_ASSIGN_OR_RETURN(auto devices, NormalizeDeviceIDs(core, req.device_ids, false));
  SubmitRequest sub;
  sub.request_id = req.request_id;
  sub.lease_id = req.lease_id;
  sub.origin = std::string(origins::kExplicit);
  sub.backend_ids = std::move(backends);
  sub.device_ids = std::move(devices);
  sub.local_only = req.local_only;
  sub.suppress_cue = req.suppress_cue;
  return CommitSubmission(core, life, ctx, req.cancel_on_context, std::move(sub), result);
}

base::Status CommitAutomaticText(Core& core, LifecycleController& life, const base::Context& ctx,
                                 const AutomaticTextRequest& req, SubmissionResult* result) {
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
    std::lock_guard lock(core.mu());
    ZUVI_ASSIGN_OR_RETURN(existing,
                          FindSubmissionLocked(core, req.request_id, "", core.clock->Now(), hash));
  }
  if (existing) return WaitSubmissionResult(ctx, req.request_id, *existing, result);

  base::BytesReader reader(req.text);
  ContentInput input;
  input.representations.push_back({"text/plain", static_cast<int64_t>(req.text.size()), &reader});
  ZUVI_ASSIGN_OR_RETURN(ContentHandle imported, core.importer->Import(ctx, input));
  SubmitRequest sub;
  sub.request_id = req.request_id;
  sub.lease_id = imported.lease_id;
  sub.origin = std::string(origins::kAutomatic);
  sub.automatic_hash = hash;
  base::Status st = CommitSubmission(core, life, ctx, false, std::move(sub), result);
  // Admission took its own reference; the import's lease is ours to end.
  (void)core.content->Release(imported.lease_id);
  return st;
}

base::Status SendHistory(Core& core, LifecycleController& life, const base::Context& ctx,
                         const SendHistoryRequest& req, SubmissionResult* result) {
  *result = SubmissionResult{};
  if (!ValidCallerRequestID(req.request_id) || req.history_id.empty() || !req.device_ids ||
      req.device_ids->empty()) {
    return Fail(codes::kInvalidArgument,
                "history send requires a RequestID, a HistoryID and selected devices");
  }
  ZUVI_ASSIGN_OR_RETURN(auto backends, NormalizeBackendIDs(core, req.backend_ids));
  ZUVI_ASSIGN_OR_RETURN(auto devices, NormalizeDeviceIDs(core, req.device_ids, true));
  SubmitRequest sub;
  sub.request_id = req.request_id;
  sub.history = req.history_id;
  sub.origin = std::string(origins::kExplicit);
  sub.backend_ids = std::move(backends);
  sub.device_ids = std::move(devices);
  return CommitSubmission(core, life, ctx, req.cancel_on_context, std::move(sub), result);
}

}  // namespace zuvi::engine
