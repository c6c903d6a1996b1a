// Records of the history, search, tag and action routes, with their JSON forms. `HistoryItem` is
// the client's own form of a history item. Engine records that the client passes on unread
// (search queries, previews, candidate pages, annotations, action effects, submission results'
// backend entries) are kept as parsed JSON for callers to decode into the engine's records.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "internal/localapi/errors.h"
#include "internal/localapi/json_fields.h"
#include "sourceapp/json_fields.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::api {

using base::json::Raw;
using base::json::Value;

struct HistoryPart {
  bool available = false;
  std::string kind;
  std::string mime;
  int64_t size = 0;
};

struct HistoryBackendSync {
  std::string backend_id;
  std::string state;
  std::string disposition;
  std::string error_code;
};

struct HistoryTargetSync {
  std::string backend_id;
  std::string target_kind;
  std::string target_id;
  std::string peer_id;
  std::string state;
  std::string receipt_stage;
  std::string transport_route;
  std::string error_code;
  int64_t updated_at_ms = 0;
};

struct HistoryItem {
  std::optional<sourceapp::Application> source_application;
  std::string id;
  uint64_t revision = 0;
  std::string kind;
  std::string origin;
  std::string device_id;
  std::string device_name;
  std::string plugin_id;
  int64_t created_at_ms = 0;
  int64_t updated_at_ms = 0;
  int64_t expires_at_ms = 0;
  std::vector<std::string> tags;
  std::vector<HistoryPart> parts;  // a part's position is its part number
  int64_t total_bytes = 0;
  std::string sync_state;
  std::vector<HistoryBackendSync> backends;
  std::vector<HistoryTargetSync> sync_targets;
};

struct HistoryPage {
  std::vector<HistoryItem> items;
  std::string next_cursor;  // empty: no further page
  uint64_t revision = 0;
};

// The filters of QueryHistory, sent as query parameters.
struct HistoryQuery {
  int64_t limit = 0;                 // sent when > 0
  std::string cursor;                // sent when not empty
  std::vector<std::string> kinds;    // `kind`, once per element
  std::vector<std::string> origins;  // `origin`, once per element
  std::vector<std::string> tags;     // `tag`, once per element
  std::string device_id;             // `device`
  int64_t from_ms = 0;               // `from`, sent when not 0
  int64_t before_ms = 0;             // `before`, sent when not 0
};

// A change to an item: an unset tag list leaves the tags, an empty one clears them.
struct HistoryUpdate {
  uint64_t revision = 0;
  std::optional<std::vector<std::string>> tags;
  std::optional<int64_t> expires_at_ms;
};

// One item of a batch delete (POST /v1/history/deletions): the item and the revision it must
// still have, as DELETE /v1/history/{id}?revision= names them.
struct HistoryDeletion {
  std::string id;
  uint64_t revision = 0;
};

struct HistoryDeletions {
  std::vector<HistoryDeletion> items;
};

// What the batch did with its items, in their order: "deleted", "not_found" (gone already, or
// named earlier in the batch) or "conflict" (changed since it was read). It stops at the first
// conflict, which is then the last outcome: that item and those after it are left as they were.
struct HistoryDeletionOutcomes {
  std::vector<std::string> outcomes;
};

struct FolderEntry {
  std::string name;
  bool directory = false;
  int64_t size = 0;
};

struct FolderListing {
  std::vector<FolderEntry> entries;
  bool truncated = false;
};

struct HistoryEnrichInput {
  std::string plugin_id;
  bool force = false;
};

struct Action {
  std::string key;
  std::string plugin_id;
  std::string title;
  std::string icon;
  std::vector<std::string> accepts;
  std::vector<std::string> placements;
  std::vector<std::string> post_actions;
};

struct ActionInput {
  bool cancel_on_context = false;
  std::string request_id;
  bool apply = false;
};

// The engine's submission result; the client itself reads stage, phase and error.
struct SubmissionResult {
  std::string stage;
  std::string request_id;
  std::string phase;  // "processing", "committed" or "failed"
  std::string item_id;
  std::string history_id;
  std::string sync_disposition;
  std::string operation_id;
  std::vector<Value> backend_results;
  std::optional<EngineError> sync_error;
  std::optional<EngineError> error;
};

struct HostOpenEffect {
  std::string target;
  std::string value;
};

struct ActionOutput {
  HistoryItem item;
  SubmissionResult submission;
  std::optional<Value> effect;  // the engine's ActionEffect
  std::optional<HostOpenEffect> host_open;
  bool applied = false;
  std::optional<EngineError> apply_error;
};

// The engine's RestoreSyncResult.
struct RestoreSyncResult {
  bool local_applied = false;
  std::string sync_disposition;
  std::string operation_id;
  std::optional<EngineError> sync_error;
};

struct HistorySearchRequest {
  Value query;  // the engine's HistorySearchQuery
  std::string cursor;
  int64_t limit = 0;
};

struct HistorySearchHit {
  HistoryItem item;
  Value preview;  // the engine's HistorySearchPreview
};

struct HistorySearchPage {
  std::vector<HistorySearchHit> hits;
  std::string next_cursor;
  uint64_t history_revision = 0;  // a decimal string on the wire
  int64_t evaluated_at_ms = 0;
  bool index_incomplete = false;
};

struct HistorySearchCandidatesRequest {
  std::string field;
  std::string prefix;
  std::string cursor;
  int64_t limit = 0;
};

struct HistorySearchCountsRequest {
  std::vector<Value> queries;  // the engine's HistorySearchQuery records
};

struct HistorySearchCounts {
  std::vector<int64_t> counts;  // in the order of the queries
  uint64_t history_revision = 0;
  int64_t evaluated_at_ms = 0;
};

}  // namespace zuvi::api

namespace zuvi::base::json {

ZUVI_API_FIELDS(HistoryPart, Field("available", &R::available), Field("kind", &R::kind),
                Field("mime", &R::mime, kOmitEmpty), Field("size", &R::size));
ZUVI_API_FIELDS(HistoryBackendSync, Field("backend_id", &R::backend_id), Field("state", &R::state),
                Field("disposition", &R::disposition),
                Field("error_code", &R::error_code, kOmitEmpty));
ZUVI_API_FIELDS(HistoryTargetSync, Field("backend_id", &R::backend_id),
                Field("target_kind", &R::target_kind), Field("target_id", &R::target_id),
                Field("peer_id", &R::peer_id, kOmitEmpty), Field("state", &R::state),
                Field("receipt_stage", &R::receipt_stage, kOmitEmpty),
                Field("transport_route", &R::transport_route, kOmitEmpty),
                Field("error_code", &R::error_code, kOmitEmpty),
                Field("updated_at_ms", &R::updated_at_ms, kOmitEmpty));
ZUVI_API_FIELDS(HistoryItem, Field("source_application", &R::source_application, kOmitEmpty),
                Field("id", &R::id), Field("revision", &R::revision), Field("kind", &R::kind),
                Field("origin", &R::origin), Field("device_id", &R::device_id, kOmitEmpty),
                Field("device_name", &R::device_name, kOmitEmpty),
                Field("plugin_id", &R::plugin_id, kOmitEmpty),
                Field("created_at_ms", &R::created_at_ms),
                Field("updated_at_ms", &R::updated_at_ms),
                Field("expires_at_ms", &R::expires_at_ms), Field("tags", &R::tags),
                Field("parts", &R::parts), Field("total_bytes", &R::total_bytes),
                Field("sync_state", &R::sync_state), Field("backends", &R::backends),
                Field("sync_targets", &R::sync_targets, kOmitEmpty));
ZUVI_API_FIELDS(HistoryPage, Field("items", &R::items),
                Field("next_cursor", &R::next_cursor, kOmitEmpty), Field("revision", &R::revision));
ZUVI_API_FIELDS(HistoryUpdate, Field("revision", &R::revision), Field("tags", &R::tags, kOmitEmpty),
                Field("expires_at_ms", &R::expires_at_ms, kOmitEmpty));
ZUVI_API_FIELDS(HistoryDeletion, Field("id", &R::id), Field("revision", &R::revision));
ZUVI_API_FIELDS(HistoryDeletions, Field("items", &R::items));
ZUVI_API_FIELDS(HistoryDeletionOutcomes, Field("outcomes", &R::outcomes));
ZUVI_API_FIELDS(FolderEntry, Field("name", &R::name), Field("directory", &R::directory),
                Field("size", &R::size));
ZUVI_API_FIELDS(FolderListing, Field("entries", &R::entries),
                Field("truncated", &R::truncated, kOmitEmpty));
ZUVI_API_FIELDS(HistoryEnrichInput, Field("plugin_id", &R::plugin_id, kOmitEmpty),
                Field("force", &R::force, kOmitEmpty));
ZUVI_API_FIELDS(Action, Field("key", &R::key), Field("plugin_id", &R::plugin_id),
                Field("title", &R::title), Field("icon", &R::icon, kOmitEmpty),
                Field("accepts", &R::accepts), Field("placements", &R::placements),
                Field("post_actions", &R::post_actions));
ZUVI_API_FIELDS(ActionInput, Field("cancel_on_context", &R::cancel_on_context, kOmitEmpty),
                Field("request_id", &R::request_id), Field("apply", &R::apply));
ZUVI_API_FIELDS(SubmissionResult, Field("stage", &R::stage),
                Field("request_id", &R::request_id, kOmitEmpty), Field("phase", &R::phase),
                Field("item_id", &R::item_id, kOmitEmpty),
                Field("history_id", &R::history_id, kOmitEmpty),
                Field("sync_disposition", &R::sync_disposition, kOmitEmpty),
                Field("operation_id", &R::operation_id, kOmitEmpty),
                Field("backend_results", &R::backend_results, kOmitEmpty),
                Field("sync_error", &R::sync_error, kOmitEmpty),
                Field("error", &R::error, kOmitEmpty));
ZUVI_API_FIELDS(HostOpenEffect, Field("target", &R::target), Field("value", &R::value));
ZUVI_API_FIELDS(ActionOutput, Field("item", &R::item), Field("submission", &R::submission),
                Field("effect", &R::effect, kOmitEmpty),
                Field("host_open", &R::host_open, kOmitEmpty), Field("applied", &R::applied),
                Field("apply_error", &R::apply_error, kOmitEmpty));
ZUVI_API_FIELDS(RestoreSyncResult, Field("local_applied", &R::local_applied),
                Field("sync_disposition", &R::sync_disposition),
                Field("operation_id", &R::operation_id, kOmitEmpty),
                Field("sync_error", &R::sync_error, kOmitEmpty));
ZUVI_API_FIELDS(HistorySearchRequest, Field("query", &R::query),
                Field("cursor", &R::cursor, kOmitEmpty), Field("limit", &R::limit, kOmitEmpty));
ZUVI_API_FIELDS(HistorySearchHit, Field("item", &R::item), Field("preview", &R::preview));
ZUVI_API_FIELDS(HistorySearchPage, Field("hits", &R::hits),
                Field("next_cursor", &R::next_cursor, kOmitEmpty),
                Field("history_revision", &R::history_revision, kString),
                Field("evaluated_at_ms", &R::evaluated_at_ms),
                Field("index_incomplete", &R::index_incomplete, kOmitEmpty));
ZUVI_API_FIELDS(HistorySearchCandidatesRequest, Field("field", &R::field),
                Field("prefix", &R::prefix, kOmitEmpty), Field("cursor", &R::cursor, kOmitEmpty),
                Field("limit", &R::limit, kOmitEmpty));
ZUVI_API_FIELDS(HistorySearchCountsRequest, Field("queries", &R::queries));
ZUVI_API_FIELDS(HistorySearchCounts, Field("counts", &R::counts),
                Field("history_revision", &R::history_revision, kString),
                Field("evaluated_at_ms", &R::evaluated_at_ms));

}  // namespace zuvi::base::json
