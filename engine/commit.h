// The commit and send entry points: CommitContent (leased content), CommitAutomaticText (text the
// host captured itself) and SendHistory (a stored item to paired devices). Each validates, builds a
// SubmitRequest, admits it and waits for its SubmissionResult; caller-chosen device and backend
// lists are checked and sorted so that lists differing only in order make the same request.
//
// Thread safety: the operations run on the caller's thread and take the engine lock only for the
// replay lookup, admission and each normalisation, never while waiting. The caller holds the
// engine's entry guard for the whole call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/submission_types.h"

namespace zuvi::engine {

struct Core;
class LifecycleController;

// An observation position a commit may carry; reserved for automatic writeback.
struct WritebackGuard {
  std::string epoch;
  uint64_t sequence = 0;
  bool operator==(const WritebackGuard&) const = default;
};

struct CommitRequest {
  bool cancel_on_context = false;
  std::string request_id;
  std::string lease_id;
  std::optional<WritebackGuard> writeback_guard;  // reserved; any value is refused
  std::optional<std::vector<std::string>> backend_ids;
  std::optional<std::vector<std::string>> device_ids;
  bool local_only = false;
  bool suppress_cue = false;
};

struct AutomaticTextRequest {
  std::string request_id;
  std::string text;
};

struct SendHistoryRequest {
  std::string request_id;
  std::string history_id;
  std::optional<std::vector<std::string>> device_ids;
  std::optional<std::vector<std::string>> backend_ids;
  bool cancel_on_context = false;
};

// Each gives the result record, and fails with the validation or admission error, the caller's
// context error while waiting, or a copy of the submission's own failure (result->error then holds
// the same). result is always written (empty when nothing was admitted). REQUIRES: the entry guard
// is held.
base::Status CommitContent(Core& core, LifecycleController& life, const base::Context& ctx,
                           const CommitRequest& req, SubmissionResult* result);
base::Status CommitAutomaticText(Core& core, LifecycleController& life, const base::Context& ctx,
                                 const AutomaticTextRequest& req, SubmissionResult* result);
base::Status SendHistory(Core& core, LifecycleController& life, const base::Context& ctx,
                         const SendHistoryRequest& req, SubmissionResult* result);

// The sorted copy of a caller's list, or invalid_argument. Take the engine lock themselves.
base::Result<std::optional<std::vector<std::string>>> NormalizeDeviceIDs(
    Core& core, const std::optional<std::vector<std::string>>& ids, bool paired_required);
base::Result<std::optional<std::vector<std::string>>> NormalizeBackendIDs(
    Core& core, const std::optional<std::vector<std::string>>& ids);

}  // namespace zuvi::engine
