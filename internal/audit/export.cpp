// Queries across the catalog and every segment: merged pages, trace details with parent and
// children from any file, export batches, recent gaps and the first trace of a history item.
#include <algorithm>
#include <unordered_set>

#include "internal/audit/segments.h"

namespace zuvi::audit {
namespace {

struct TraceKey {
  std::string id;
  int64_t created = 0;
};

int CompareKeys(const TraceKey& a, const TraceKey& b) {
  if (a.created != b.created) return a.created < b.created ? -1 : 1;
  int c = a.id.compare(b.id);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Read-only transactions on every file of the list; rolled back when this ends.
struct SegmentReads {
  std::vector<sqldb::Tx> txs;
  base::Status Begin(const base::Context& ctx, ReaderList& readers) {
    txs.reserve(readers.size());
    for (SegmentReader& r : readers) {
      ZUVI_ASSIGN_OR_RETURN(sqldb::Tx tx, r.file->read_db().Begin(ctx, {.read_only = true}));
      txs.push_back(std::move(tx));
    }
    for (size_t i = 0; i < readers.size(); ++i) readers[i].db = &txs[i];
    return {};
  }
};

ReaderList PoolReaders(Store& catalog, std::vector<AuditSegment>& segments) {
  ReaderList r;
  r.reserve(segments.size() + 1);
  r.push_back(SegmentReader{&catalog, &catalog.read_db()});
  for (AuditSegment& s : segments) r.push_back(SegmentReader{s.file.get(), &s.file->read_db()});
  return r;
}

base::Result<std::pair<std::vector<TraceSummary>, std::string>> ListSegmentPage(
    const base::Context& ctx, const ReaderList& readers, int64_t mode, ListQuery q) {
  const int64_t page = q.Limit < 1 ? 50 : std::min<int64_t>(q.Limit, 200);
  q.Limit = page;
  std::vector<TraceSummary> all;
  bool more = false;
  for (const SegmentReader& r : readers) {
    ZUVI_ASSIGN_OR_RETURN(auto part, r.file->ListTraces(ctx, *r.db, mode, q));
    more = more || !part.second.empty();
    for (TraceSummary& t : part.first) all.push_back(std::move(t));
  }
  const bool by_created = mode > 0;
  std::stable_sort(all.begin(), all.end(), [&](const TraceSummary& a, const TraceSummary& b) {
    const int64_t ka = by_created ? a.CreatedMs : a.UpdatedMs;
    const int64_t kb = by_created ? b.CreatedMs : b.UpdatedMs;
    if (ka != kb) return ka > kb;
    return a.TraceID > b.TraceID;
  });
  std::unordered_set<std::string> seen;
  std::vector<TraceSummary> unique;
  unique.reserve(all.size());
  for (TraceSummary& t : all) {
    if (seen.insert(t.TraceID).second) unique.push_back(std::move(t));
  }
  if (!more && static_cast<int64_t>(unique.size()) <= page) {
    return std::pair{std::move(unique), std::string()};
  }
  if (static_cast<int64_t>(unique.size()) > page) unique.resize(static_cast<size_t>(page));
  std::string cursor;
  if (!unique.empty()) {
    const TraceSummary& last = unique.back();
    cursor = std::to_string(by_created ? last.CreatedMs : last.UpdatedMs) + ":" + last.TraceID;
  }
  return std::pair{std::move(unique), std::move(cursor)};
}

base::Result<std::optional<TraceDetail>> ReadSegmentDetail(const base::Context& ctx,
                                                           const ReaderList& readers,
                                                           std::string_view trace_id) {
  std::optional<TraceDetail> found;
  for (const SegmentReader& r : readers) {
    ZUVI_ASSIGN_OR_RETURN(found, r.file->GetTrace(ctx, *r.db, trace_id));
    if (found) break;
  }
  if (!found) return found;
  TraceDetail& d = *found;
  std::vector<TraceKey> children;
  for (const SegmentReader& r : readers) {
    if (!d.Trace.ParentTraceID.empty() && !d.ParentTraceAvailable) {
      ZUVI_ASSIGN_OR_RETURN(
          int64_t n, r.db->QueryInt64(ctx, "SELECT COUNT(*) FROM audit_traces WHERE trace_id = ?",
                                      d.Trace.ParentTraceID));
      d.ParentTraceAvailable = n > 0;
    }
    ZUVI_ASSIGN_OR_RETURN(sqldb::Rows rows, r.db->Query(ctx, R"sql(
SELECT trace_id, created_ms FROM audit_traces WHERE parent_trace_id = ? AND parent_trace_id <> ''
ORDER BY created_ms, trace_id LIMIT 65)sql",
                                                        trace_id));
    while (rows.Next()) children.push_back(TraceKey{std::string(rows.Text(0)), rows.Int64(1)});
    ZUVI_RETURN_IF_ERROR(rows.Close());
  }
  std::sort(children.begin(), children.end(),
            [](const TraceKey& a, const TraceKey& b) { return CompareKeys(a, b) < 0; });
  std::unordered_set<std::string_view> taken;
  for (const TraceKey& c : children) {
    if (taken.contains(c.id)) continue;
    if (d.ChildTraceIDs.size() >= 64) {
      d.Trace.Incomplete = true;
      if (d.Trace.IncompleteReason.empty()) d.Trace.IncompleteReason = "detail_limit";
      break;
    }
    taken.insert(c.id);
    d.ChildTraceIDs.push_back(c.id);
  }
  return found;
}

}  // namespace

base::Result<HistoryHit> HistorySegment(const base::Context& ctx, const ReaderList& readers,
                                        int64_t generation, std::string_view history_id) {
  HistoryHit best;
  if (history_id.empty()) return best;
  for (const SegmentReader& r : readers) {
    auto row = r.db->QueryRow(ctx, R"sql(
SELECT trace_id, created_ms FROM audit_traces
WHERE history_id = ? AND history_id <> '' AND generation = ?
ORDER BY created_ms, trace_id LIMIT 1)sql",
                              history_id, generation);
    if (!row) {
      if (row.error().Is(sqldb::kErrNoRows)) continue;
      return base::Err(row.error());
    }
    TraceKey key{std::string(row->Text(0)), row->Int64(1)};
    if (best.traceID.empty() || CompareKeys(key, TraceKey{best.traceID, best.createdMs}) < 0) {
      best = HistoryHit{r.file, std::move(key.id), key.created};
    }
  }
  return best;
}

base::Result<std::pair<std::vector<TraceSummary>, std::string>> SegmentedStore::List(
    const base::Context& ctx, const ListQuery& q) {
  std::shared_lock lock(mu_);
  if (closed_) return base::Err(kErrStoreClosed);
  return ListSegmentPage(ctx, PoolReaders(*catalog_, segments_), 0, q);
}

base::Result<int64_t> SegmentedStore::Count(const base::Context& ctx, const ListQuery& q) {
  std::shared_lock lock(mu_);
  if (closed_) return base::Err(kErrStoreClosed);
  ReaderList readers = PoolReaders(*catalog_, segments_);
  // One snapshot of every file, as a page reads them.
  SegmentReads reads;
  ZUVI_RETURN_IF_ERROR(reads.Begin(ctx, readers));
  int64_t n = 0;
  for (const SegmentReader& r : readers) {
    ZUVI_ASSIGN_OR_RETURN(int64_t part, r.file->CountTraces(ctx, *r.db, q));
    n += part;
  }
  return n;
}

base::Result<std::optional<TraceDetail>> SegmentedStore::Detail(const base::Context& ctx,
                                                                std::string_view trace_id) {
  std::shared_lock lock(mu_);
  if (closed_) return base::Err(kErrStoreClosed);
  ReaderList readers = PoolReaders(*catalog_, segments_);
  SegmentReads reads;
  ZUVI_RETURN_IF_ERROR(reads.Begin(ctx, readers));
  return ReadSegmentDetail(ctx, readers, trace_id);
}

base::Result<std::pair<std::vector<TraceDetail>, std::string>> SegmentedStore::Export(
    const base::Context& ctx, int64_t generation, const ListQuery& q) {
  std::shared_lock lock(mu_);
  if (closed_) return base::Err(kErrStoreClosed);
  if (generation != generation_) return base::Err(kErrGenerationChanged);
  ReaderList readers = PoolReaders(*catalog_, segments_);
  SegmentReads reads;
  ZUVI_RETURN_IF_ERROR(reads.Begin(ctx, readers));
  ListQuery page_query = q;
  page_query.Limit = 8;
  ZUVI_ASSIGN_OR_RETURN(auto page, ListSegmentPage(ctx, readers, generation, page_query));
  std::vector<TraceDetail> out;
  out.reserve(page.first.size());
  for (const TraceSummary& t : page.first) {
    ZUVI_ASSIGN_OR_RETURN(std::optional<TraceDetail> d, ReadSegmentDetail(ctx, readers, t.TraceID));
    if (d) out.push_back(std::move(*d));
  }
  return std::pair{std::move(out), std::move(page.second)};
}

base::Result<std::vector<GapWindow>> SegmentedStore::Gaps(const base::Context& ctx, int64_t limit) {
  if (limit <= 0) limit = 20;
  std::shared_lock lock(mu_);
  if (closed_) return base::Err(kErrStoreClosed);
  std::vector<GapWindow> all;
  ZUVI_ASSIGN_OR_RETURN(std::vector<GapWindow> part, catalog_->ListGaps(ctx, limit));
  all = std::move(part);
  for (AuditSegment& s : segments_) {
    ZUVI_ASSIGN_OR_RETURN(std::vector<GapWindow> more, s.file->ListGaps(ctx, limit));
    for (GapWindow& g : more) all.push_back(std::move(g));
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const GapWindow& a, const GapWindow& b) { return a.EndedMs > b.EndedMs; });
  if (static_cast<int64_t>(all.size()) > limit) all.resize(static_cast<size_t>(limit));
  return all;
}

std::optional<std::string> SegmentedStore::FindHistory(const base::Context& ctx,
                                                       std::string_view history_id) {
  std::shared_lock lock(mu_);
  if (closed_) return std::nullopt;
  auto hit = HistorySegment(ctx, PoolReaders(*catalog_, segments_), generation_, history_id);
  if (!hit || hit->traceID.empty()) return std::nullopt;
  return std::move(hit->traceID);
}

}  // namespace zuvi::audit
