// History, search, tags and actions.
#include "internal/localapi/calls.h"

namespace zuvi::api {

using internal::Call;
using internal::Fetch;
using internal::FetchWith;
using internal::Object;

namespace {

std::string ItemPath(std::string_view id) { return "/v1/history/" + EscapePath(id); }

}  // namespace

Reply<HistoryPage> Client::ListHistory(const base::Context& ctx, std::string_view cursor,
                                       std::string_view tag) const {
  Query q;
  q.AddInt("limit", 50);
  if (!cursor.empty()) q.Add("cursor", cursor);
  if (!tag.empty()) q.Add("tag", tag);
  return Fetch<HistoryPage>(*this, ctx, "GET", q.Append("/v1/history"));
}

Reply<HistoryPage> Client::QueryHistory(const base::Context& ctx, const HistoryQuery& query) const {
  Query q;
  if (query.limit > 0) q.AddInt("limit", query.limit);
  if (!query.cursor.empty()) q.Add("cursor", query.cursor);
  for (const std::string& k : query.kinds) q.Add("kind", k);
  for (const std::string& o : query.origins) q.Add("origin", o);
  for (const std::string& t : query.tags) q.Add("tag", t);
  if (!query.device_id.empty()) q.Add("device", query.device_id);
  if (query.from_ms != 0) q.AddInt("from", query.from_ms);
  if (query.before_ms != 0) q.AddInt("before", query.before_ms);
  // This route always carries the "?", also with no filter set.
  return Fetch<HistoryPage>(*this, ctx, "GET", "/v1/history?" + q.Encode());
}

Reply<HistoryItem> Client::GetHistory(const base::Context& ctx, std::string_view id) const {
  return Fetch<HistoryItem>(*this, ctx, "GET", ItemPath(id));
}

Reply<HistoryItem> Client::UpdateHistory(const base::Context& ctx, std::string_view id,
                                         const HistoryUpdate& update) const {
  return FetchWith<HistoryItem>(*this, ctx, "PATCH", ItemPath(id), update);
}

base::Status Client::DeleteHistory(const base::Context& ctx, std::string_view id,
                                   uint64_t revision) const {
  Query q;
  q.AddUint("revision", revision);
  return Call(*this, ctx, "DELETE", q.Append(ItemPath(id)));
}

Reply<HistoryDeletionOutcomes> Client::DeleteHistoryItems(const base::Context& ctx,
                                                          const HistoryDeletions& items) const {
  return FetchWith<HistoryDeletionOutcomes>(*this, ctx, "POST", "/v1/history/deletions", items);
}

base::Status Client::UseHistory(const base::Context& ctx, std::string_view id) const {
  return Call(*this, ctx, "POST", ItemPath(id) + "/use");
}

Reply<RestoreSyncResult> Client::RestoreHistory(const base::Context& ctx, std::string_view id,
                                                std::string_view request_id) const {
  return Fetch<RestoreSyncResult>(*this, ctx, "POST", ItemPath(id) + "/use",
                                  Object().Str("request_id", request_id).Take());
}

Reply<FolderListing> Client::HistoryFolder(const base::Context& ctx, std::string_view id) const {
  return Fetch<FolderListing>(*this, ctx, "GET", ItemPath(id) + "/folder");
}

Reply<std::vector<std::string>> Client::HistoryTags(const base::Context& ctx) const {
  return Fetch<std::vector<std::string>>(*this, ctx, "GET", "/v1/history/tags");
}

Reply<std::vector<base::json::Value>> Client::HistoryAnnotations(const base::Context& ctx,
                                                                 std::string_view id) const {
  return Fetch<std::vector<base::json::Value>>(*this, ctx, "GET", ItemPath(id) + "/annotations");
}

base::Status Client::EnrichHistory(const base::Context& ctx, std::string_view id,
                                   std::string_view plugin_id, bool force) const {
  return internal::SendWith(*this, ctx, "POST", ItemPath(id) + "/enrich",
                            HistoryEnrichInput{std::string(plugin_id), force});
}

namespace {

struct ActionList {
  std::vector<Action> actions;
};
struct ActionItem {
  HistoryItem item;
};

}  // namespace
}  // namespace zuvi::api

namespace zuvi::base::json {
ZUVI_API_FIELDS(ActionList, Field("actions", &R::actions));
ZUVI_API_FIELDS(ActionItem, Field("item", &R::item));
}  // namespace zuvi::base::json

namespace zuvi::api {

Reply<std::vector<Action>> Client::Actions(const base::Context& ctx) const {
  Reply<ActionList> r = Fetch<ActionList>(*this, ctx, "GET", "/v1/actions");
  return {std::move(r.value.actions), std::move(r.status)};
}

Reply<HistoryItem> Client::RunAction(const base::Context& ctx, std::string_view id,
                                     std::string_view key) const {
  Reply<ActionItem> r =
      Fetch<ActionItem>(*this, ctx, "POST", ItemPath(id) + "/actions/" + std::string(key));
  return {std::move(r.value.item), std::move(r.status)};
}

Reply<ActionOutput> Client::ExecuteAction(const base::Context& ctx, std::string_view id,
                                          std::string_view key, const ActionInput& input) const {
  return FetchWith<ActionOutput>(*this, ctx, "POST", ItemPath(id) + "/actions/" + std::string(key),
                                 input);
}

Reply<HistorySearchPage> Client::SearchHistory(const base::Context& ctx,
                                               const HistorySearchRequest& request) const {
  return FetchWith<HistorySearchPage>(*this, ctx, "POST", "/v1/history/search", request);
}

Reply<base::json::Value> Client::ListHistorySearchCandidates(const base::Context& ctx,
                                                             std::string_view field,
                                                             std::string_view prefix,
                                                             std::string_view cursor,
                                                             int64_t limit) const {
  return FetchWith<base::json::Value>(
      *this, ctx, "POST", "/v1/history/search/candidates",
      HistorySearchCandidatesRequest{std::string(field), std::string(prefix), std::string(cursor),
                                     limit});
}

Reply<HistorySearchCounts> Client::CountHistorySearches(
    const base::Context& ctx, std::vector<base::json::Value> queries) const {
  return FetchWith<HistorySearchCounts>(*this, ctx, "POST", "/v1/history/search/counts",
                                        HistorySearchCountsRequest{std::move(queries)});
}

}  // namespace zuvi::api
