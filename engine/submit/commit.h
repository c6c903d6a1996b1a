// The commit and send entry points: CommitContent (leased content), CommitAutomaticText (text the
// host captured itself) and SendHistory (a stored item to paired devices). Each validates, builds a
// SubmitRequest, admits it and waits for its SubmissionResult; caller-chosen device and backend
// lists are checked and sorted so that lists differing only in order make the same request.
//
// Thread safety: the calls run on the caller's thread and take the engine lock `mu` (rank 50)
// only for the replay lookup, admission and each normalisation, never while waiting; a device
// lookup runs under it. The caller holds the engine's entry guard for the whole call. The service
// owns no state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/submit/submission_types.h"

namespace zuvi::base {
class Clock;
class RankedMutex;
}  // namespace zuvi::base

namespace zuvi::engine {

class ContentImporter;
class ContentStore;
class SubmissionRegistry;
class SubmitNeighbours;

// An observation position a commit may carry; reserved for automatic writeback.
struct WritebackGuard {
  std::string epoch;
  uint64_t sequence = 0;
  bool operator==(const WritebackGuard&) const = default;
};

struct CommitRequest {
  bool cancel_on_context = false;
  // Answer as soon as the submission is admitted (phase "processing") and let it go on; its
  // outcome is read later by its request ID.
  bool answer_once_admitted = false;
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
  bool answer_once_admitted = false;  // as in CommitRequest
};

class CommitService {
 public:
  // Every reference must outlive the service; mu is the engine lock, known_backends the sync
  // backends fixed at creation.
  CommitService(base::RankedMutex& mu, SubmissionRegistry& submissions, ContentImporter& importer,
                ContentStore& content, base::Clock& clock,
                const std::vector<std::string>& known_backends, SubmitNeighbours& nb);
  CommitService(const CommitService&) = delete;
  CommitService& operator=(const CommitService&) = delete;

  // Each gives the result record, and fails with the validation or admission error, the caller's
  // context error while waiting, or a copy of the submission's own failure (result->error then
  // holds the same). result is always written (empty when nothing was admitted). REQUIRES: the
  // entry guard is held.
  base::Status CommitContent(const base::Context& ctx, const CommitRequest& req,
                             SubmissionResult* result);
  base::Status CommitAutomaticText(const base::Context& ctx, const AutomaticTextRequest& req,
                                   SubmissionResult* result);
  base::Status SendHistory(const base::Context& ctx, const SendHistoryRequest& req,
                           SubmissionResult* result);

  // The sorted copy of a caller's list, or invalid_argument. Take the engine lock themselves.
  base::Result<std::optional<std::vector<std::string>>> NormalizeDeviceIDs(
      const std::optional<std::vector<std::string>>& ids, bool paired_required);
  base::Result<std::optional<std::vector<std::string>>> NormalizeBackendIDs(
      const std::optional<std::vector<std::string>>& ids);

 private:
  base::Status CommitSubmission(const base::Context& ctx, bool cancel_on_context,
                                bool answer_once_admitted, SubmitRequest req,
                                SubmissionResult* result);
  template <typename Check>
  base::Result<std::optional<std::vector<std::string>>> Normalize(
      const std::optional<std::vector<std::string>>& ids, std::string_view empty_msg,
      std::string_view repeat_msg, Check check);

  base::RankedMutex& mu_;
  SubmissionRegistry& submissions_;
  ContentImporter& importer_;
  ContentStore& content_;
  base::Clock& clock_;
  const std::vector<std::string>& known_backends_;
  SubmitNeighbours& nb_;
};

}  // namespace zuvi::engine
