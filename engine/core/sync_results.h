// The results of a send as every component reads them: each backend's disposition of a
// submission and the state of each delivery target. The operations table carries them, sync
// dispatch advances them and the history's sync state summarises them per item.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/error.h"

namespace zuvi::engine {

// The overall and per-backend sync dispositions (decided by sync dispatch, carried in results).
namespace dispositions {
inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kDisabled = "disabled";
inline constexpr std::string_view kNoTargets = "no_targets";
inline constexpr std::string_view kPolicyFiltered = "policy_filtered";
inline constexpr std::string_view kNotRequested = "not_requested";
inline constexpr std::string_view kNoBackend = "no_backend";
inline constexpr std::string_view kAutoFileTooLarge = "auto_file_too_large";  // per backend only
}  // namespace dispositions

struct TransferProgress {
  int64_t bytes_sent = 0;
  int64_t total_bytes = 0;
  int64_t part_index = 0;
  int64_t part_count = 0;
  bool operator==(const TransferProgress&) const = default;
};

// One delivery target of a send; registered and advanced by sync dispatch.
struct TargetStatus {
  std::string backend_id;
  std::string target_kind;
  std::string target_id;
  std::string peer_id;
  std::string state;  // "queued", "sending", "sent", "failed", "discarded", "superseded", ...
  std::string transport_route;
  std::string receipt_stage;
  std::optional<TransferProgress> progress;
  std::optional<Error> error;
  bool operator==(const TargetStatus&) const = default;
};

struct BackendSubmissionResult {
  std::string backend_id;
  std::string disposition;
  std::optional<Error> error;
  bool operator==(const BackendSubmissionResult&) const = default;
};

}  // namespace zuvi::engine
