// The operation records of the local API (sends, receives, pairings), as the engine keeps them
// and the service's operations routes carry them: one definition for the engine and its clients.
// The records are generic over the error record they carry, since the engine and the local API's
// client each have their own (engine::Error, api::EngineError: the same fields and JSON).
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace zuvi::oprecords {

struct TransferProgress {
  int64_t bytes_sent = 0;
  int64_t total_bytes = 0;
  int64_t part_index = 0;
  int64_t part_count = 0;
  bool operator==(const TransferProgress&) const = default;
};

// One delivery target of a send.
template <class Error>
struct BasicTargetStatus {
  std::string backend_id;
  std::string target_kind;  // "device", "group", "repository", ...
  std::string target_id;
  std::string peer_id;
  std::string state;  // "queued", "sending", "sent", "failed", "discarded", "superseded", ...
  std::string transport_route;
  std::string receipt_stage;
  std::optional<TransferProgress> progress;
  std::optional<Error> error;
  bool operator==(const BasicTargetStatus&) const = default;
};

struct PairingResult {
  std::string peer_id;
  std::string fingerprint;
  bool awaiting_local_approval = false;
  bool awaiting_remote_approval = false;
  bool operator==(const PairingResult&) const = default;
};

struct ReceiveProgress {
  int64_t bytes_received = 0;
  int64_t total_bytes = 0;
  int64_t part_index = 0;
  int64_t part_count = 0;
  bool operator==(const ReceiveProgress&) const = default;
};

// The transfer details of a receive operation.
struct ReceiveOperation {
  std::string backend_id;
  std::string peer_id;
  std::string state;  // "receiving", "committed", "discarded", "failed"
  std::string content_kind;
  int64_t file_count = 0;
  std::string transport_route;
  ReceiveProgress progress;
  bool operator==(const ReceiveOperation&) const = default;
};

// The public record of one operation. Every field is a value, so a copy shares nothing.
template <class Error>
struct BasicOperation {
  std::string id;
  std::string request_id;
  std::string kind;  // "send", "receive", "pairing"
  std::string history_id;
  int64_t created_at_ms = 0;
  int64_t updated_at_ms = 0;
  std::string phase;
  std::optional<PairingResult> pairing;
  std::optional<Error> error;
  std::vector<BasicTargetStatus<Error>> targets;
  std::string outcome;
  std::optional<ReceiveOperation> receive;

  // True for the phases "succeeded", "failed" and "completed".
  bool Done() const { return phase == "succeeded" || phase == "failed" || phase == "completed"; }
  bool operator==(const BasicOperation&) const = default;
};

}  // namespace zuvi::oprecords

template <>
struct zuvi::base::json::Fields<zuvi::oprecords::TransferProgress> {
  using T = zuvi::oprecords::TransferProgress;
  static constexpr auto kList =
      FieldList{Field("bytes_sent", &T::bytes_sent), Field("total_bytes", &T::total_bytes),
                Field("part_index", &T::part_index, kOmitEmpty),
                Field("part_count", &T::part_count, kOmitEmpty)};
};
template <class E>
struct zuvi::base::json::Fields<zuvi::oprecords::BasicTargetStatus<E>> {
  using T = zuvi::oprecords::BasicTargetStatus<E>;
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
struct zuvi::base::json::Fields<zuvi::oprecords::PairingResult> {
  using P = zuvi::oprecords::PairingResult;
  static constexpr auto kList =
      FieldList{Field("peer_id", &P::peer_id), Field("fingerprint", &P::fingerprint),
                Field("awaiting_local_approval", &P::awaiting_local_approval),
                Field("awaiting_remote_approval", &P::awaiting_remote_approval)};
};
template <>
struct zuvi::base::json::Fields<zuvi::oprecords::ReceiveProgress> {
  using R = zuvi::oprecords::ReceiveProgress;
  static constexpr auto kList =
      FieldList{Field("bytes_received", &R::bytes_received), Field("total_bytes", &R::total_bytes),
                Field("part_index", &R::part_index, kOmitEmpty),
                Field("part_count", &R::part_count, kOmitEmpty)};
};
template <>
struct zuvi::base::json::Fields<zuvi::oprecords::ReceiveOperation> {
  using R = zuvi::oprecords::ReceiveOperation;
  static constexpr auto kList = FieldList{Field("backend_id", &R::backend_id),
                                          Field("peer_id", &R::peer_id),
                                          Field("state", &R::state),
                                          Field("content_kind", &R::content_kind, kOmitEmpty),
                                          Field("file_count", &R::file_count, kOmitEmpty),
                                          Field("transport_route", &R::transport_route, kOmitEmpty),
                                          Field("progress", &R::progress)};
};
template <class E>
struct zuvi::base::json::Fields<zuvi::oprecords::BasicOperation<E>> {
  using O = zuvi::oprecords::BasicOperation<E>;
  static constexpr auto kList = FieldList{Field("id", &O::id),
                                          Field("request_id", &O::request_id),
                                          Field("kind", &O::kind),
                                          Field("history_id", &O::history_id, kOmitEmpty),
                                          Field("created_at_ms", &O::created_at_ms),
                                          Field("updated_at_ms", &O::updated_at_ms),
                                          Field("phase", &O::phase),
                                          Field("pairing", &O::pairing, kOmitEmpty),
                                          Field("error", &O::error, kOmitEmpty),
                                          Field("targets", &O::targets, kOmitEmpty),
                                          Field("outcome", &O::outcome, kOmitEmpty),
                                          Field("receive", &O::receive, kOmitEmpty)};
};
