#include "app/desktop/internal/desktopui/live/live_search.h"

#include <algorithm>
#include <optional>
#include <set>

#include "app/desktop/internal/desktopui/live/device_roster.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/searchmatcher/pinyin_segments.h"
#include "app/desktop/vadorir/fatal.h"

namespace zuvi::desktopui {
namespace {

constexpr std::string_view kDimensions[] = {"tag", "source", "extension"};
constexpr int64_t kCandidateLimit = 200;

using CandidateMap = std::map<std::string, std::vector<HistorySearchCandidate>>;
using CompleteMap = std::map<std::string, bool>;

struct CandidatePage {
  std::vector<HistorySearchCandidate> candidates;
  std::string next_cursor;
};

base::Result<CandidatePage> ReadCandidates(const LiveClient& client, const base::Context& ctx,
                                           std::string_view field, std::string_view prefix) {
  api::Reply<base::json::Value> reply =
      client.ListHistorySearchCandidates(ctx, field, prefix, "", kCandidateLimit);
  if (!reply.ok()) return base::Err(reply.error());
  CandidatePage page;
  if (const base::json::Value* list = reply->Find("candidates");
      list && list->kind() == base::json::Value::Kind::kArray) {
    for (const base::json::Value& c : list->items()) {
      HistorySearchCandidate hc;
      if (base::Status decoded = base::json::Decode(c, hc); !decoded) {
        // The rest of the list still serves; the record the service sent is what is wrong.
        vadorir::LogOnce("desktopui: search candidate left out, it does not decode: ",
                         decoded.error().message());
        continue;
      }
      page.candidates.push_back(std::move(hc));
    }
  }
  if (const base::json::Value* next = reply->Find("next_cursor");
      next && next->kind() == base::json::Value::Kind::kString) {
    page.next_cursor = next->string_value();
  }
  return page;
}

// The word being edited: the operator word under the cursor, else the last committed operator
// word. The search model owns the text once it has taken it over; before that (and in views
// without a search field) the query is the text, its cursor clamped to it.
std::optional<SearchWord> EditedWord(const ViewState& v) {
  const HistorySearchRequest s = CurrentSearch(v);
  const std::string& text = s.text;
  int length = RuneLength(text);
  if (std::optional<SearchWord> w =
          ActiveSearchWord(text, std::min(s.start, length), std::min(s.end, length))) {
    return w;
  }
  std::optional<SearchWord> trailing;
  for (SearchWord& w : SearchWords(text)) {
    if (!w.dimension.empty() && w.committed) trailing = std::move(w);
  }
  return trailing;
}

std::string CountsKey(const std::vector<HistorySearchQuery>& queries, uint64_t serial) {
  std::string key = "{\"queries\":[";
  for (size_t i = 0; i < queries.size(); ++i) {
    if (i > 0) key += ",";
    key += SearchQueryKey(queries[i]);
  }
  key += "],\"serial\":" + std::to_string(serial) + "}";
  return key;
}

std::map<std::string, uint64_t> CountsByKey(const std::vector<HistorySearchQuery>& queries,
                                            const std::vector<int64_t>& counts) {
  std::map<std::string, uint64_t> out;
  for (size_t i = 0; i < queries.size() && i < counts.size(); ++i) {
    if (counts[i] < 0) continue;  // not counted
    out[SearchQueryKey(queries[i])] = static_cast<uint64_t>(counts[i]);
  }
  return out;
}

// One count request on its own thread, asked in calls of at most kMaxCountQueries queries whose
// counts are put together (any failed call fails it); apply gets the outcome on the UI thread.
void StartCountRequest(LiveState& live, std::vector<HistorySearchQuery> queries,
                       std::function<void(ViewState&, api::Reply<api::HistorySearchCounts>)> apply,
                       base::CancelFunc* cancel_slot) {
  std::shared_ptr<LiveCore> core = live.core;
  auto [ctx, cancel] = base::WithTimeout(core->ctx, kCountTimeoutMs);
  (*cancel_slot)();
  *cancel_slot = cancel;
  core->tasks.Spawn([core, ctx, cancel, queries = std::move(queries), apply = std::move(apply)] {
    api::Reply<api::HistorySearchCounts> reply;
    for (size_t at = 0; at < queries.size(); at += kMaxCountQueries) {
      std::vector<base::json::Value> values;
      for (size_t i = at; i < queries.size() && i < at + kMaxCountQueries; ++i) {
        values.push_back(SearchQueryValue(queries[i]));
      }
      api::Reply<api::HistorySearchCounts> part = core->client->CountHistorySearches(ctx, values);
      if (!part.ok()) {
        reply = std::move(part);
        break;
      }
      reply.value.history_revision = part->history_revision;
      reply.value.evaluated_at_ms = part->evaluated_at_ms;
      // A short answer leaves the queries after it uncounted, not counted by the next call's.
      part->counts.resize(values.size(), -1);
      reply.value.counts.insert(reply.value.counts.end(), part->counts.begin(), part->counts.end());
    }
    core->Post(core->ctx, [apply, reply = std::move(reply)](ViewState& v) mutable {
      apply(v, std::move(reply));
    });
    cancel();
  });
}

// Segments the pinyin of the labels the search offers for lists (tags by their value, sources by
// their label), on the thread that read them, so that no keystroke has to.
void PrepareCandidateLabels(const CandidateMap& lists) {
  std::vector<std::string> labels;
  for (const auto& [dim, candidates] : lists) {
    if (dim != "tag" && dim != "source") continue;
    for (const HistorySearchCandidate& c : candidates) {
      labels.push_back(dim == "tag" ? c.value : c.label);
    }
  }
  searchmatcher::PreparePinyinSegments(labels);
}

}  // namespace

int SearchTokenKind(std::string_view dimension) {
  if (dimension == "tag") return 1;
  if (dimension == "source") return 2;
  if (dimension == "time") return 3;
  if (dimension == "type") return 4;
  if (dimension == "favorite" || dimension == "extension") return 5;
  return 0;
}

std::vector<HistorySearchCandidate> MergeSearchCandidates(
    const std::vector<HistorySearchCandidate>& base,
    const std::vector<HistorySearchCandidate>& extra) {
  std::vector<HistorySearchCandidate> out = base;
  if (extra.empty()) return out;
  std::set<std::string> seen;
  for (const HistorySearchCandidate& c : out) seen.insert(c.value);
  for (const HistorySearchCandidate& c : extra) {
    if (seen.insert(c.value).second) out.push_back(c);
  }
  return out;
}

std::vector<SearchCandidate> LiveSearchValues(const ViewState& v) {
  std::vector<SearchCandidate> out;
  auto add = [&](std::string_view dim, std::string value, std::string label) {
    out.push_back({std::string(dim), std::move(value), std::move(label), SearchTokenKind(dim)});
  };
  add("type", "text", "文本");
  add("type", "richtext", "富文本");
  add("type", "image", "图片");
  add("type", "file", "文件");
  add("type", "folder", "文件夹");
  add("favorite", "favorite", "已收藏");
  const LiveState& live = *v.live;
  std::set<std::string> tags, sources;
  for (std::string_view dim : kDimensions) {
    auto it = live.catalogue.find(std::string(dim));
    if (it == live.catalogue.end()) continue;
    for (const HistorySearchCandidate& c : it->second) {
      if (dim == "tag") {
        tags.insert(c.value);
        add(dim, c.value, c.value);
      } else if (dim == "extension") {
        add(dim, c.value, "." + c.value);
      } else {
        sources.insert(c.value);
        add(dim, c.value, c.label);
      }
    }
  }
  for (const TagInfo& t : v.live->history_rows.tags) {
    if (!tags.contains(t.id)) add("tag", t.id, t.name.empty() ? t.id : t.name);
  }
  // The paired devices, before anything came from them: the catalogue names only the sources of
  // items, and "@" followed by a device's name is to find that device as the empty page's chip
  // and the filter popover do.
  for (const Device& d : LiveRoster(v).devices) {
    if (!d.id.empty() && sources.insert(d.id).second) add("source", d.id, d.DisplayName());
  }
  add("time", "today", "今天");
  add("time", "yesterday", "昨天");
  add("time", "day_before_yesterday", "前天");
  add("time", "last_7d", "最近 7 天");
  add("time", "last_30d", "最近 30 天");
  add("time", "this_week", "本周");
  add("time", "last_week", "上周");
  add("time", "this_month", "本月");
  add("time", "last_month", "上月");
  return out;
}

std::string CatalogueRevision(const LiveState& live) {
  return live.service_id + "@" + std::to_string(live.history_revision);
}

void InvalidateSearch(LiveState& live) {
  ++live.load_generation;
  live.search_cancel();
  live.loading = false;
  live.foreground_loading = false;
  live.loading_since = 0;
  live.count_key.clear();
  live.counts.clear();
  live.count_cancel();
}

bool ShowForegroundLoading(const LiveState& live) {
  return live.foreground_loading && live.loading_since != 0 &&
         live.Now() - live.loading_since >= kBusyThresholdMs;
}

void LoadCatalogue(ViewState& v) {
  LiveState& live = *v.live;
  // The lists belong to one service's history revision: before the first page names them, a
  // read would be superseded as soon as it arrives.
  if (live.service_id.empty()) return;
  std::optional<SearchWord> word = EditedWord(v);
  std::string field, prefix;
  if (word &&
      (word->dimension == "tag" || word->dimension == "source" || word->dimension == "extension")) {
    field = word->dimension;
    prefix = word->partial;
  }
  const std::string revision = CatalogueRevision(live);
  bool read_base = !live.catalogue_base || live.catalogue_base_revision != revision;
  bool incomplete = false;
  if (!field.empty() && !prefix.empty() && live.catalogue_complete) {
    auto it = live.catalogue_complete->find(field);
    incomplete = it == live.catalogue_complete->end() || !it->second;
  } else if (!field.empty() && !prefix.empty()) {
    incomplete = true;
  }
  if (!read_base && !incomplete) return;
  base::json::Value key_value = base::json::Value::Array(
      {base::json::Value::Bool(read_base), base::json::Value::String(field),
       base::json::Value::String(prefix), base::json::Value::String(revision)});
  std::string key = key_value.ToJson();
  if (key == live.catalogue_key) return;
  live.catalogue_key = key;
  std::shared_ptr<LiveCore> core = live.core;
  auto [ctx, cancel] = base::WithTimeout(core->ctx, kCatalogueTimeoutMs);
  live.catalogue_cancel();
  live.catalogue_cancel = cancel;
  auto old_base = live.catalogue_base;
  auto old_complete = live.catalogue_complete;
  core->tasks.Spawn(
      [core, ctx, cancel, read_base, field, prefix, key, revision, old_base, old_complete] {
        auto base_lists = std::make_shared<CandidateMap>();
        auto complete = std::make_shared<CompleteMap>();
        CandidateMap offered;
        for (std::string_view dim : kDimensions) {
          std::string d(dim);
          if (read_base) {
            base::Result<CandidatePage> page = ReadCandidates(*core->client, ctx, d, "");
            if (!page) {
              cancel();
              return;
            }
            (*complete)[d] = page->next_cursor.empty();
            (*base_lists)[d] = std::move(page->candidates);
          } else {
            if (old_base && old_base->contains(d)) (*base_lists)[d] = old_base->at(d);
            if (old_complete && old_complete->contains(d)) (*complete)[d] = old_complete->at(d);
          }
          offered[d] = (*base_lists)[d];
          if (!(*complete)[d] && d == field && !prefix.empty()) {
            base::Result<CandidatePage> page = ReadCandidates(*core->client, ctx, d, prefix);
            if (!page) {
              cancel();
              return;
            }
            offered[d] = MergeSearchCandidates((*base_lists)[d], page->candidates);
          }
        }
        PrepareCandidateLabels(offered);
        core->Post(core->ctx, [key, revision, base_lists, complete,
                               offered = std::move(offered)](ViewState& v) mutable {
          LiveState& l = *v.live;
          if (l.catalogue_key != key) return;
          l.catalogue_base = base_lists;
          l.catalogue_complete = complete;
          l.catalogue_base_revision = revision;
          l.catalogue = std::move(offered);
          ++l.suggestion_sources_revision;
        });
        cancel();
      });
}

void RequestCounts(ViewState& v, std::vector<HistorySearchQuery> queries) {
  LiveState& live = *v.live;
  if (queries.size() > kMaxCountQueries) queries.resize(kMaxCountQueries);
  std::string key = CountsKey(queries, live.applied_serial);
  if (key == live.count_key) return;
  if (key == live.count_failed_key && live.Now() < live.count_retry_at) return;
  live.count_key = key;
  std::vector<HistorySearchQuery> copy = queries;
  StartCountRequest(
      live, std::move(queries),
      [key, copy](ViewState& view, api::Reply<api::HistorySearchCounts> reply) {
        LiveState& l = *view.live;
        if (l.count_key != key) return;
        if (!reply.ok()) {
          // Not kept as the previous request, so that it is asked again shortly.
          l.count_key.clear();
          l.count_failed_key = key;
          l.count_retry_at = l.Now() + kCountRetryMs;
          return;
        }
        l.count_failed_key.clear();
        l.count_retry_at = 0;
        l.counts = CountsByKey(copy, reply->counts);
      },
      &live.count_cancel);
}

namespace {

// Keeps the counts of queries in the cache at slot current (see CountCache).
void KeepCounts(ViewState& v, CountCache LiveState::*slot,
                std::vector<HistorySearchQuery> queries) {
  LiveState& live = *v.live;
  // The counts belong to one service's history revision, which the first page names.
  if (live.service_id.empty()) return;
  CountCache& cache = live.*slot;
  std::string key = "{\"service\":" + base::json::Value::String(live.service_id).ToJson() +
                    ",\"revision\":" + std::to_string(live.history_revision) +
                    ",\"q\":" + CountsKey(queries, 0) + "}";
  if (key == cache.key) return;
  if (key == cache.failed_key && live.Now() < cache.retry_at) return;
  cache.key = key;
  std::vector<HistorySearchQuery> copy = queries;
  StartCountRequest(
      live, std::move(queries),
      [slot, key, copy](ViewState& view, api::Reply<api::HistorySearchCounts> reply) {
        CountCache& c = (*view.live).*slot;
        if (c.key != key) return;
        if (!reply.ok()) {
          // Not kept as the previous request, so that it is asked again shortly.
          c.key.clear();
          c.failed_key = key;
          c.retry_at = view.live->Now() + kCountRetryMs;
          return;
        }
        c.failed_key.clear();
        c.retry_at = 0;
        c.counts = CountsByKey(copy, reply->counts);
      },
      &cache.cancel);
}

}  // namespace

void LoadSidebarCounts(ViewState& v) {
  std::vector<HistorySearchQuery> queries{AllHistoryQuery(), FavoriteHistoryQuery()};
  for (const TagInfo& t : v.live->history_rows.tags) {
    if (queries.size() >= kMaxCountQueries) break;
    if (t.sidebar) queries.push_back(TagHistoryQuery(t.id));
  }
  KeepCounts(v, &LiveState::sidebar, std::move(queries));
}

void RequestHeadingCounts(ViewState& v, std::vector<HistorySearchQuery> queries) {
  if (queries.size() > kMaxCountQueries) queries.resize(kMaxCountQueries);
  KeepCounts(v, &LiveState::heading, std::move(queries));
}

void RequestTagCounts(ViewState& v) {
  std::vector<HistorySearchQuery> queries;
  for (const TagInfo& t : v.live->history_rows.tags) queries.push_back(TagHistoryQuery(t.id));
  if (queries.empty()) return;
  KeepCounts(v, &LiveState::tags, std::move(queries));
}

std::pair<uint64_t, bool> CountFor(const LiveState& live, const HistorySearchQuery& q) {
  std::string key = SearchQueryKey(q);
  for (const std::map<std::string, uint64_t>* counts :
       {&live.sidebar.counts, &live.heading.counts, &live.tags.counts, &live.counts}) {
    if (auto it = counts->find(key); it != counts->end()) return {it->second, true};
  }
  return {0, false};
}

}  // namespace zuvi::desktopui
