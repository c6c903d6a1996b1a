// The history as hosts see it: the HistoryItem record and its JSON form (also the local API's
// history record), the history filter and paged listing records, update and delete requests, and
// the rules every history call shares (filter normalisation, store error mapping, conversion from
// the store's record).
//
// Thread safety: records are plain values; the free functions are reentrant.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "sourceapp/json_fields.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::store {
struct HistoryItem;
}

namespace zuvi::engine {

// HistoryKind values.
namespace history_kinds {
inline constexpr std::string_view kText = "text";
inline constexpr std::string_view kImage = "image";
inline constexpr std::string_view kFiles = "files";
inline constexpr std::string_view kDirectory = "directory";
inline constexpr std::string_view kDirectoryReference = "directory_reference";
}  // namespace history_kinds

// HistoryOriginKind values.
namespace origin_kinds {
inline constexpr std::string_view kLocalSystem = "local_system";
inline constexpr std::string_view kRemoteDevice = "remote_device";
inline constexpr std::string_view kAction = "action";
inline constexpr std::string_view kExplicit = "explicit";
inline constexpr std::string_view kExternal = "external";
inline constexpr std::string_view kMigration = "migration";
}  // namespace origin_kinds

bool IsHistoryKind(std::string_view kind);
bool IsHistoryOriginKind(std::string_view kind);

struct HistoryOrigin {
  std::string kind;       // HistoryOriginKind
  std::string device_id;  // the sending device of a "remote_device" item
  std::string plugin_id;
  bool operator==(const HistoryOrigin&) const = default;
};

struct HistoryPartSummary {
  bool available = false;
  std::string kind;  // "file" for a stored file part, "representation" otherwise
  std::string mime;
  int64_t size = 0;
  bool operator==(const HistoryPartSummary&) const = default;
};

struct HistoryBackendSyncState {
  std::string backend_id;
  std::string state;        // HistorySyncState
  std::string disposition;  // BackendDisposition
  std::string error_code;
  bool operator==(const HistoryBackendSyncState&) const = default;
};

struct HistoryTargetSyncState {
  std::string backend_id;
  std::string target_kind;
  std::string target_id;
  std::string peer_id;  // the target ID for a "device" target
  std::string state;    // TargetState
  std::string receipt_stage;
  std::string transport_route;
  std::string error_code;
  int64_t updated_at_ms = 0;
  bool operator==(const HistoryTargetSyncState&) const = default;
};

struct HistoryItem {
  std::string id;  // 32 lower-case hex digits
  uint64_t revision = 0;
  std::string kind;  // HistoryKind
  HistoryOrigin origin;
  std::optional<sourceapp::Application> source_application;
  int64_t created_at_ms = 0;
  int64_t updated_at_ms = 0;
  int64_t expires_at_ms = 0;  // 0: never expires
  std::vector<std::string> tags;
  std::vector<HistoryPartSummary> parts;
  int64_t total_bytes = 0;
  std::string sync_state;
  std::vector<HistoryBackendSyncState> backend_sync_states;  // by backend ID
  std::vector<HistoryTargetSyncState> sync_targets;          // by backend, kind, target ID
  bool operator==(const HistoryItem&) const = default;
};

struct HistoryFilter {
  std::vector<std::string> kinds{};         // empty: every kind
  std::vector<std::string> tags{};          // every one required
  std::vector<std::string> origin_kinds{};  // empty: every origin
  std::string device_id{};                  // only items received from this device
  int64_t created_from_ms = 0;              // inclusive, 0 = no bound
  int64_t created_before_ms = 0;            // exclusive, 0 = no bound
  bool operator==(const HistoryFilter&) const = default;
};

struct ListHistoryRequest {
  int limit = 0;  // 0 means 50, else 1 to 200
  std::string cursor;
  HistoryFilter filter;
};

struct HistoryPage {
  std::vector<HistoryItem> items;
  std::string next_cursor;
  uint64_t history_revision = 0;
};

struct UpdateItemRequest {
  std::string id;
  uint64_t expected_revision = 0;
  std::optional<std::vector<std::string>> tags;  // present replaces (empty removes all)
  std::optional<int64_t> expires_at_ms;          // present: 0 removes, else a future time
};

struct DeleteItemRequest {
  std::string id;
  uint64_t expected_revision = 0;
};

// The most items one batch delete takes.
inline constexpr size_t kMaxDeleteBatch = 100'000;

// What a batch delete did with one of its items: deleted it, found it gone (or named earlier in
// the batch), or found it changed since the caller read it and left it.
enum class DeleteOutcome { kDeleted, kNotFound, kConflict };

// Kinds checked and sorted without repeats, origin kinds likewise, tags by the tag rules, the
// created range checked. Errors: invalid_argument.
base::Result<HistoryFilter> NormalizeFilter(const HistoryFilter& filter);
// The 16-character key a listing cursor is bound to. REQUIRES: filter normalised.
std::string FilterKey(const HistoryFilter& filter);

// The engine error for a failed history store call: not_found "no such history item", conflict
// "the history item changed; reload it", unavailable with HistoryDamageText for a damaged file
// (not retryable: nothing more is written to it), resource_exhausted "the disk is full"
// (retryable) when the disk or the quota is full, else unavailable "the history database failed"
// (retryable).
base::Error HistoryStoreErr(const base::Error& err);
// Whether err, an engine error, is resource_exhausted "the disk is full": what HistoryStoreErr and
// the content store's file writes answer when the disk has no room left.
bool IsDiskFullErr(const base::Error& err);
// What to tell of a damaged history database, from the store's kErrDamaged error (which names the
// file and what showed the damage): that new copies are not kept, and how to save what is
// readable.
std::string HistoryDamageText(const base::Error& damage);

// Whether a stored file part that names a cached file ("cache:<id>") is still available; returns
// the file cache's answer for the ID after the prefix.
using CachedFileAvailable = std::function<bool(std::string_view cache_id)>;

// The stored record as hosts see it; every part reads available false.
HistoryItem ToHistoryItem(const store::HistoryItem& item);
// The same with part availability: every part is available except a "cache:" part, which is
// available only when cache_available is set and says so.
HistoryItem ToHistoryItem(const store::HistoryItem& item,
                          const CachedFileAvailable& cache_available);

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistoryOrigin> {
  using O = zuvi::engine::HistoryOrigin;
  static constexpr auto kList =
      FieldList{Field("kind", &O::kind), Field("device_id", &O::device_id, kOmitEmpty),
                Field("plugin_id", &O::plugin_id, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistoryPartSummary> {
  using P = zuvi::engine::HistoryPartSummary;
  static constexpr auto kList =
      FieldList{Field("available", &P::available), Field("kind", &P::kind),
                Field("mime", &P::mime, kOmitEmpty), Field("size", &P::size)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistoryBackendSyncState> {
  using B = zuvi::engine::HistoryBackendSyncState;
  static constexpr auto kList = FieldList{
      Field("backend_id", &B::backend_id), Field("state", &B::state),
      Field("disposition", &B::disposition), Field("error_code", &B::error_code, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistoryTargetSyncState> {
  using T = zuvi::engine::HistoryTargetSyncState;
  static constexpr auto kList = FieldList{Field("backend_id", &T::backend_id),
                                          Field("target_kind", &T::target_kind),
                                          Field("target_id", &T::target_id),
                                          Field("peer_id", &T::peer_id, kOmitEmpty),
                                          Field("state", &T::state),
                                          Field("receipt_stage", &T::receipt_stage, kOmitEmpty),
                                          Field("transport_route", &T::transport_route, kOmitEmpty),
                                          Field("error_code", &T::error_code, kOmitEmpty),
                                          Field("updated_at_ms", &T::updated_at_ms, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistoryItem> {
  using H = zuvi::engine::HistoryItem;
  static constexpr auto kList =
      FieldList{Field("id", &H::id),
                Field("revision", &H::revision, kString),
                Field("kind", &H::kind),
                Field("origin", &H::origin),
                Field("source_application", &H::source_application, kOmitEmpty),
                Field("created_at_ms", &H::created_at_ms),
                Field("updated_at_ms", &H::updated_at_ms),
                Field("expires_at_ms", &H::expires_at_ms),
                Field("tags", &H::tags),
                Field("parts", &H::parts),
                Field("total_bytes", &H::total_bytes),
                Field("sync_state", &H::sync_state),
                Field("backend_sync_states", &H::backend_sync_states),
                Field("sync_targets", &H::sync_targets)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::HistoryPage> {
  using P = zuvi::engine::HistoryPage;
  static constexpr auto kList =
      FieldList{Field("items", &P::items), Field("next_cursor", &P::next_cursor, kOmitEmpty),
                Field("history_revision", &P::history_revision, kString)};
};
