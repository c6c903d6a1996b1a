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

namespace zuvi::desktopui {

struct TransferProgress {
  int64_t bytes_sent = 0;
  int64_t total_bytes = 0;
  int64_t part_index = 0;
  int64_t part_count = 0;
  friend bool operator==(const TransferProgress&, const TransferProgress&) = default;
};

// One delivery target of a send.
struct TargetStatus {
  std::string backend_id;
  std::string target_kind;  // "device", "group", "repository", ...
  std::string target_id;
  std::string peer_id;
  std::string state;  // "queued", "sending", "sent", "failed", "discarded", ...
  std::string transport_route;
  std::string receipt_stage;
  std::optional<TransferProgress> progress;
  std::optional<api::EngineError> error;
};

struct ReceiveProgress {
  int64_t bytes_received = 0;
  int64_t total_bytes = 0;
  int64_t part_index = 0;
  int64_t part_count = 0;
};

struct ReceiveOperation {
  std::string backend_id;
  std::string peer_id;
  std::string state;  // "receiving", "committed", "discarded", "failed"
  std::string content_kind;
  int64_t file_count = 0;
  std::string transport_route;
  ReceiveProgress progress;
};

struct Operation {
  std::string id;
  std::string request_id;
  std::string kind;  // "send", "receive", "pairing"
  std::string history_id;
  int64_t created_at_ms = 0;
  int64_t updated_at_ms = 0;
  std::string phase;
  std::optional<api::EngineError> error;
  std::vector<TargetStatus> targets;
  std::string outcome;
  std::optional<ReceiveOperation> receive;

  // The phases "succeeded", "failed" and "completed".
  bool Done() const;
};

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

template <>
struct zuvi::base::json::Fields<zuvi::desktopui::TransferProgress> {
  using T = zuvi::desktopui::TransferProgress;
  static constexpr auto kList =
      FieldList{Field("bytes_sent", &T::bytes_sent), Field("total_bytes", &T::total_bytes),
                Field("part_index", &T::part_index, kOmitEmpty),
                Field("part_count", &T::part_count, kOmitEmpty)};
};
template <>
struct zuvi::base::json::Fields<zuvi::desktopui::TargetStatus> {
  using T = zuvi::desktopui::TargetStatus;
  static constexpr auto kList = FieldList{Field("backend_id", &T::backend_id, kOmitEmpty),
                                          Field("target_kind", &T::target_kind, kOmitEmpty),
                                          Field("target_id", &T::target_id, kOmitEmpty),
                                          Field("peer_id", &T::peer_id, kOmitEmpty),
                                          Field("state", &T::state),
                                          Field("transport_route", &T::transport_route, kOmitEmpty),
                                          Field("receipt_stage", &T::receipt_stage, kOmitEmpty),
                                          Field("progress", &T::progress, kOmitEmpty),
                                          Field("error", &T::error, kOmitEmpty)};
};
template <>
struct zuvi::base::json::Fields<zuvi::desktopui::ReceiveProgress> {
  using T = zuvi::desktopui::ReceiveProgress;
  static constexpr auto kList =
      FieldList{Field("bytes_received", &T::bytes_received), Field("total_bytes", &T::total_bytes),
                Field("part_index", &T::part_index, kOmitEmpty),
                Field("part_count", &T::part_count, kOmitEmpty)};
};
template <>
struct zuvi::base::json::Fields<zuvi::desktopui::ReceiveOperation> {
  using T = zuvi::desktopui::ReceiveOperation;
  static constexpr auto kList = FieldList{Field("backend_id", &T::backend_id),
                                          Field("peer_id", &T::peer_id),
                                          Field("state", &T::state),
                                          Field("content_kind", &T::content_kind, kOmitEmpty),
                                          Field("file_count", &T::file_count, kOmitEmpty),
                                          Field("transport_route", &T::transport_route, kOmitEmpty),
                                          Field("progress", &T::progress)};
};
template <>
struct zuvi::base::json::Fields<zuvi::desktopui::Operation> {
  using T = zuvi::desktopui::Operation;
  static constexpr auto kList = FieldList{Field("id", &T::id),
                                          Field("request_id", &T::request_id),
                                          Field("kind", &T::kind),
                                          Field("history_id", &T::history_id, kOmitEmpty),
                                          Field("created_at_ms", &T::created_at_ms),
                                          Field("updated_at_ms", &T::updated_at_ms),
                                          Field("phase", &T::phase),
                                          Field("error", &T::error, kOmitEmpty),
                                          Field("targets", &T::targets, kOmitEmpty),
                                          Field("outcome", &T::outcome, kOmitEmpty),
                                          Field("receive", &T::receive, kOmitEmpty)};
};
