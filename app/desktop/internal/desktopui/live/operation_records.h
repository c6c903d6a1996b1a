// The service's operation records as the main window reads them (sends, receives, pairings),
// decoded leniently from the operations routes, and the tests on one operation that the transfer
// views share.
//
// Thread safety: plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/localapi/errors.h"
#include "internal/oprecords/operations.h"

namespace zuvi::desktopui {

// The engine's operation records, with the local API's form of the engine error in them.
using TransferProgress = oprecords::TransferProgress;
// One delivery target of a send.
using TargetStatus = oprecords::BasicTargetStatus<api::EngineError>;
using ReceiveProgress = oprecords::ReceiveProgress;
using ReceiveOperation = oprecords::ReceiveOperation;
using Operation = oprecords::BasicOperation<api::EngineError>;

// A record that does not decode is refused with the decoder's error; unknown keys are ignored.
base::Result<Operation> DecodeOperation(const base::json::Value& v);
// The records that decode, in order; the others are left out.
std::vector<Operation> DecodeOperations(const std::vector<base::json::Value>& list);

// A receive whose receive state is "failed"; any other operation with a target in state
// "failed", "discarded" or "interrupted".
bool TransferOpHasFailure(const Operation& op);
// The bytes sent over the "lan_direct" targets that report progress, and whether any target went
// that route.
struct LanProgress {
  int64_t bytes = 0;
  bool any = false;
};
LanProgress LanSendProgress(const Operation& op);
// base with each update replacing the first target of equal backend and target ID, or appended.
std::vector<TargetStatus> MergeRetryTargets(const std::vector<TargetStatus>& base,
                                            const std::vector<TargetStatus>& updates);

inline constexpr int64_t kTrackedSendBytes = 1'048'576;
inline constexpr int64_t kTrackedReceiveBytes = 262'144;
inline constexpr int64_t kTrackedDurationMs = 300;

// Whether a send (own_request: the request ID of the window's running send, empty for none) or a
// receive is worth showing as a transfer at now_ms.
bool ShouldTrackSendOp(std::string_view own_request, int64_t now_ms, const Operation& op);
bool ShouldTrackReceiveOp(int64_t now_ms, const Operation& op);

}  // namespace zuvi::desktopui
