// History: listing, items, tags, folders and search.
#include <algorithm>
#include <string_view>
#include <vector>

#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/records.h"
#include "app/service/internal/daemon/reply.h"
#include "engine/core/error.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

// How many folder entries one listing returns.
constexpr int64_t kFolderListLimit = 1000;

Response ListHistory(Service& svc, const base::Context& ctx, const Request& req) {
  engine::ListHistoryRequest lr;
  base::Result<int64_t> limit = QueryInt(req, "limit");
  base::Result<int64_t> from = QueryInt(req, "from");
  base::Result<int64_t> before = QueryInt(req, "before");
  for (const auto* v : {&limit, &from, &before}) {
    if (!*v) return BadRequest(v->error().message());
  }
  if (*limit > 200) return BadRequest("limit: at most 200");
  lr.limit = static_cast<int>(*limit);
  lr.cursor = req.Query("cursor");
  lr.filter.kinds = req.QueryAll("kind");
  lr.filter.origin_kinds = req.QueryAll("origin");
  lr.filter.tags = req.QueryAll("tag");
  lr.filter.device_id = req.Query("device");
  lr.filter.created_from_ms = *from;
  lr.filter.created_before_ms = *before;
  base::Result<engine::HistoryPage> page = svc.engine().ListHistory(ctx, lr);
  return page ? JsonReply(ToWire(*page)) : ErrorReply(page.error());
}

// The tags the service gives an item by its content ("builtin:text", "builtin:link", ...): the
// user neither removes nor adds them.
constexpr std::string_view kKindTagPrefix = "builtin:";

bool IsKindTag(std::string_view tag) { return tag.starts_with(kKindTagPrefix); }

// The tags an update of an item that carries current sets when it names wanted: wanted's own tags
// and every kind tag of current, whether wanted names it or not. A kind tag the item lacks is
// refused.
base::Result<std::vector<std::string>> TagsKeepingKinds(std::vector<std::string> wanted,
                                                        const std::vector<std::string>& current) {
  for (const std::string& tag : wanted) {
    if (IsKindTag(tag) && std::ranges::find(current, tag) == current.end()) {
      return base::Err("the tag \"" + tag +
                       "\" is given by the content of an item and cannot be added");
    }
  }
  for (const std::string& tag : current) {
    if (IsKindTag(tag) && std::ranges::find(wanted, tag) == wanted.end()) wanted.push_back(tag);
  }
  return wanted;
}

Response UpdateHistory(Service& svc, const base::Context& ctx, const Request& req,
                       const std::string& id) {
  base::Result<api::HistoryUpdate> body =
      DecodeBody<api::HistoryUpdate>(req, kExactBodyReadOptions);
  if (!body) return BadRequest(body.error().message());
  if (body->revision == 0) return BadRequest("revision: the item's revision is required");
  engine::UpdateItemRequest ur;
  ur.id = id;
  ur.expected_revision = body->revision;
  ur.expires_at_ms = body->expires_at_ms;
  if (body->tags) {
    // The kind tags of the revision the update names: the update fails when the item has another.
    base::Result<engine::HistoryItem> current = svc.engine().GetItem(ctx, id);
    if (!current) return ErrorReply(current.error());
    base::Result<std::vector<std::string>> tags = TagsKeepingKinds(*body->tags, current->tags);
    if (!tags) return BadRequest(tags.error().message());
    ur.tags = std::move(*tags);
  }
  base::Result<engine::HistoryItem> item = svc.engine().UpdateItem(ctx, ur);
  if (!item) return ErrorReply(item.error());
  // The reply shows the item as a GET does, its parts' availability included.
  base::Result<engine::HistoryItem> now = svc.engine().GetItem(ctx, id);
  return now ? JsonReply(ToWire(*now)) : ErrorReply(now.error());
}

Response DeleteHistory(Service& svc, const base::Context& ctx, const Request& req,
                       const std::string& id) {
  base::Result<uint64_t> rev = ParseUint(req.Query("revision"));
  if (!rev) return BadRequest("revision: an unsigned decimal number is required");
  base::Status st = svc.engine().DeleteItem(ctx, engine::DeleteItemRequest{id, *rev});
  return st ? httpd::JsonResponse("{}") : ErrorReply(st.error());
}

// What a batch delete body may hold once parsed: an object with an ID and a revision per item.
constexpr base::json::ReadOptions kDeletionsReadOptions{
    .strict = true,
    .max_depth = kBodyReadOptions.max_depth,
    .max_values = 4 * engine::kMaxDeleteBatch + 16,
    .exact_utf8 = true};

std::string_view OutcomeName(engine::DeleteOutcome o) {
  switch (o) {
    case engine::DeleteOutcome::kDeleted:
      return "deleted";
    case engine::DeleteOutcome::kNotFound:
      return "not_found";
    case engine::DeleteOutcome::kConflict:
      return "conflict";
  }
  return "conflict";
}

// Each item as DELETE /v1/history/{id}?revision= takes it, all in one commit; the reply gives
// each item's outcome up to the first that changed.
Response DeleteHistoryItems(Service& svc, const base::Context& ctx, const Request& req) {
  base::Result<api::HistoryDeletions> body =
      DecodeBody<api::HistoryDeletions>(req, kDeletionsReadOptions);
  if (!body) return BadRequest(body.error().message());
  if (base::Status st = RequireKeys(req, {"items"}, kDeletionsReadOptions); !st) {
    return BadRequest(st.error().message());
  }
  std::vector<engine::DeleteItemRequest> items;
  items.reserve(body->items.size());
  for (api::HistoryDeletion& d : body->items) items.push_back({std::move(d.id), d.revision});
  base::Result<std::vector<engine::DeleteOutcome>> out = svc.engine().DeleteItems(ctx, items);
  if (!out) return ErrorReply(out.error());
  api::HistoryDeletionOutcomes reply;
  reply.outcomes.reserve(out->size());
  for (engine::DeleteOutcome o : *out) reply.outcomes.emplace_back(OutcomeName(o));
  return JsonReply(reply);
}

// Decodes the body as the engine's request record, runs call and answers with its result.
// Decodes strictly: a misspelt key is refused, never read as the key left out.
template <typename In, typename Call>
Response EngineCall(const Request& req, Call call) {
  base::Result<In> in = DecodeBody<In>(req, kStrictBodyReadOptions);
  if (!in) return BadRequest(in.error().message());
  auto out = call(*in);
  return out ? JsonReply(*out) : ErrorReply(out.error());
}

}  // namespace

void AddHistoryRoutes(httpd::Router& r, Service& svc) {
  r.Handle("GET", "/v1/history",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             return ListHistory(svc, ctx, req);
           });

  r.Handle("GET", "/v1/history/tags",
           [&svc](const base::Context& ctx, const Request&, const Params&) {
             base::Result<std::vector<std::string>> tags = svc.engine().ListHistoryTags(ctx);
             return tags ? JsonReply(*tags) : ErrorReply(tags.error());
           });

  r.Handle("GET", "/v1/history/{id}",
           [&svc](const base::Context& ctx, const Request&, const Params& p) {
             base::Result<engine::HistoryItem> item = svc.engine().GetItem(ctx, p.Get("id"));
             return item ? JsonReply(ToWire(*item)) : ErrorReply(item.error());
           });

  r.Handle(
      "PATCH", "/v1/history/{id}",
      [&svc](const base::Context& ctx, const Request& req, const Params& p) {
        return UpdateHistory(svc, ctx, req, p.Get("id"));
      },
      httpd::Body::kContent);

  r.Handle("DELETE", "/v1/history/{id}",
           [&svc](const base::Context& ctx, const Request& req, const Params& p) {
             return DeleteHistory(svc, ctx, req, p.Get("id"));
           });

  // A body of many items: the content bound, not the record one.
  r.Handle(
      "POST", "/v1/history/deletions",
      [&svc](const base::Context& ctx, const Request& req, const Params&) {
        return DeleteHistoryItems(svc, ctx, req);
      },
      httpd::Body::kContent);

  r.Handle("GET", "/v1/history/{id}/folder",
           [&svc](const base::Context& ctx, const Request&, const Params& p) {
             base::Result<engine::FolderListing> listing =
                 svc.engine().ListHistoryFolder(ctx, p.Get("id"), kFolderListLimit);
             return listing ? JsonReply(*listing) : ErrorReply(listing.error());
           });

  r.Handle("POST", "/v1/history/search",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             base::Result<engine::HistorySearchRequest> in =
                 DecodeBody<engine::HistorySearchRequest>(req, kStrictBodyReadOptions);
             if (!in) return BadRequest(in.error().message());
             base::Result<engine::HistorySearchPage> page = svc.engine().SearchHistory(ctx, *in);
             if (!page) return ErrorReply(page.error());
             base::Result<api::HistorySearchPage> wire = ToWire(*page);
             return wire ? JsonReply(*wire) : ErrorReply(wire.error());
           });

  r.Handle("POST", "/v1/history/search/counts",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             return EngineCall<engine::HistorySearchCountsRequest>(
                 req, [&](const auto& in) { return svc.engine().CountHistorySearches(ctx, in); });
           });

  r.Handle("POST", "/v1/history/search/candidates",
           [&svc](const base::Context& ctx, const Request& req, const Params&) {
             return EngineCall<engine::HistorySearchCandidatesRequest>(req, [&](const auto& in) {
               return svc.engine().ListHistorySearchCandidates(ctx, in);
             });
           });
}

}  // namespace zuvi::daemon
