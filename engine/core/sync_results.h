// The results of a send as every component reads them: each backend's disposition of a
// submission and the state of each delivery target, and the operation records that carry them.
// The operations table carries them, sync dispatch advances them and the history's sync state
// summarises them per item.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/error.h"
#include "internal/oprecords/operations.h"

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

// The operation records, with the engine's error record in them: one definition shared with the
// local API's clients (internal/oprecords).
using TransferProgress = oprecords::TransferProgress;
// One delivery target of a send; registered and advanced by sync dispatch.
using TargetStatus = oprecords::BasicTargetStatus<Error>;
using PairingResult = oprecords::PairingResult;
using ReceiveProgress = oprecords::ReceiveProgress;
// The transfer details of a receive operation; the receivers fill it in.
using ReceiveOperation = oprecords::ReceiveOperation;
// The public record of an operation of the operations table (engine/submit/operations.h).
using Operation = oprecords::BasicOperation<Error>;

struct BackendSubmissionResult {
  std::string backend_id;
  std::string disposition;
  std::optional<Error> error;
  bool operator==(const BackendSubmissionResult&) const = default;
};

}  // namespace zuvi::engine
