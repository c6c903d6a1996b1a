// Routing write batches to the files of the trail: destination per operation, reference
// resolution, one transaction per run of operations for the same file, page ceilings and the disk
// cap.
#include <fmt/format.h>

#include "internal/audit/segments.h"
#include "internal/audit/vocab.h"

namespace zuvi::audit {
namespace {

// The file (and bare ID) that holds a trace or reference in generation g.
struct Resolved {
  std::string id;
  Store* file = nullptr;
};

base::Result<Resolved> ResolveSegmentReference(const base::Context& ctx, const ReaderList& readers,
                                               int64_t g, std::string_view ref) {
  if (ref.empty()) return Resolved{};
  TraceRefParts p = ParseTraceRef(ref);
  if (p.generation != 0 && p.generation != g) return Resolved{};
  if (p.prefix == kHistoryRefPrefix) {
    ZUVI_ASSIGN_OR_RETURN(HistoryHit hit, HistorySegment(ctx, readers, g, p.id));
    return Resolved{std::move(hit.traceID), hit.file};
  }
  Resolved out;
  out.id = std::string(p.generation != 0 ? p.id : ref);
  for (auto it = readers.rbegin(); it != readers.rend(); ++it) {
    auto n = it->db->QueryInt64(
        ctx, "SELECT COUNT(*) FROM audit_traces WHERE trace_id = ? AND generation = ?", out.id, g);
    if (!n) {
      out.file = it->file;
      return base::Err(n.error());
    }
    if (*n > 0) {
      out.file = it->file;
      return out;
    }
  }
  return out;
}

base::Status ResolveIfRef(const base::Context& ctx, const ReaderList& readers, int64_t g,
                          std::string& value) {
  if (ParseTraceRef(value).generation == 0) return {};
  ZUVI_ASSIGN_OR_RETURN(Resolved r, ResolveSegmentReference(ctx, readers, g, value));
  value = std::move(r.id);
  return {};
}

base::Status NormalizeSegmentOp(const base::Context& ctx, const ReaderList& readers, int64_t g,
                                WriteOp& op, const std::string& resolved) {
  switch (op.kind) {
    case OpKind::kUpsertTrace:
      return ResolveIfRef(ctx, readers, g, op.trace.ParentTraceID);
    case OpKind::kUpdateTrace:
      op.traceUpdate.TraceID = resolved;
      return ResolveIfRef(ctx, readers, g, op.traceUpdate.Update.ParentTraceID);
    case OpKind::kAppendStep:
      op.step.TraceID = resolved;
      if (op.step.Step.Meta) {
        ZUVI_RETURN_IF_ERROR(ResolveIfRef(ctx, readers, g, op.step.Step.Meta->ParentTraceID));
        ZUVI_RETURN_IF_ERROR(ResolveIfRef(ctx, readers, g, op.step.Step.Meta->ChildTraceID));
      }
      return {};
    case OpKind::kUpsertAttempt:
      op.attempt.TraceID = resolved;
      return {};
    case OpKind::kUpsertTarget:
      op.target.TraceID = resolved;
      return {};
    case OpKind::kMarkIncomplete:
      op.traceID = resolved;
      return {};
    default:
      return {};
  }
}

bool TakesFreshWrites(OpKind k) {
  return k == OpKind::kUpsertTrace || k == OpKind::kGap || k == OpKind::kPerfSample ||
         k == OpKind::kPerfSession;
}

}  // namespace

// One running batch: the writable segment once chosen, and the open transaction.
struct SegmentedStore::Batch {
  Store* writable = nullptr;
  bool writable_reused = false;  // the writable segment is the newest one, taken over
  Store* current = nullptr;
  std::optional<sqldb::Conn> conn;
  std::optional<sqldb::Tx> tx;  // declared after conn: destroyed first

  SegmentReader* ReaderOf(ReaderList& readers, Store* f) {
    for (SegmentReader& r : readers) {
      if (r.file == f) return &r;
    }
    return nullptr;
  }
  base::Status Begin(const base::Context& ctx, SegmentedStore& st, Store& dest,
                     ReaderList& readers) {
    ZUVI_ASSIGN_OR_RETURN(sqldb::Conn c, st.ReserveSegmentWrite(ctx, dest));
    conn.emplace(std::move(c));
    ZUVI_ASSIGN_OR_RETURN(sqldb::Tx t, conn->Begin(ctx));
    tx.emplace(std::move(t));
    current = &dest;
    if (SegmentReader* r = ReaderOf(readers, &dest)) r->db = &*tx;
    return {};
  }
  base::Status Commit(ReaderList& readers) {
    if (!tx) return {};
    if (SegmentReader* r = ReaderOf(readers, current)) r->db = &current->read_db();
    base::Status s = tx->Commit();
    tx.reset();
    conn.reset();
    current = nullptr;
    return s;
  }
  void Rollback() {
    if (tx) (void)tx->Rollback();
    tx.reset();
    conn.reset();
    current = nullptr;
  }
};

base::Result<SegmentedStore::Dest> SegmentedStore::ResolveBatchDest(const base::Context& ctx,
                                                                    Batch& b, ReaderList& readers,
                                                                    WriteOp& op, size_t i,
                                                                    size_t& durable) {
  if (op.kind == OpKind::kUpsertTrace && op.ensureHistory) {
    ZUVI_ASSIGN_OR_RETURN(HistoryHit hit,
                          HistorySegment(ctx, readers, generation_, op.trace.HistoryID));
    if (!hit.traceID.empty()) return Dest{};
  }
  ZUVI_ASSIGN_OR_RETURN(Resolved r,
                        ResolveSegmentReference(ctx, readers, generation_, op.AssociatedTraceID()));
  if (r.file != nullptr) return Dest{r.file, std::move(r.id)};
  if (!TakesFreshWrites(op.kind)) return Dest{};
  if (b.writable == nullptr) {
    ZUVI_RETURN_IF_ERROR(b.Commit(readers));
    durable = i;
    ZUVI_ASSIGN_OR_RETURN(b.writable, WritableSegment(clock_.Now(), b.writable_reused));
    readers = BuildReadersLocked();
  }
  return Dest{b.writable, std::move(r.id)};
}

BatchResult SegmentedStore::ApplyBatch(std::vector<WriteOp>& ops) {
  std::unique_lock lock(mu_);
  if (closed_) return {0, base::Err(kErrStoreClosed)};
  const base::Context ctx = base::Context::Background();
  ReaderList readers = BuildReadersLocked();
  Batch b;
  size_t durable = 0;
  auto fail = [&](size_t n, base::Error err) {
    b.Rollback();
    return BatchResult{n, base::Err(std::move(err))};
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    WriteOp& op = ops[i];
    if (op.generation != generation_) continue;
    auto dest = ResolveBatchDest(ctx, b, readers, op, i, durable);
    if (!dest) return fail(durable, dest.error());
    if (dest->file == nullptr) continue;
    if (auto s = NormalizeSegmentOp(ctx, readers, generation_, op, dest->id); !s) {
      return fail(durable, s.error());
    }
    if (dest->file != b.current) {
      if (auto s = b.Commit(readers); !s) return fail(durable, s.error());
      auto begun = b.Begin(ctx, *this, *dest->file, readers);
      if (!begun && begun.error().Is(kErrDiskCap) && dest->file == b.writable &&
          b.writable_reused && TakesFreshWrites(op.kind)) {
        // The newest segment can no longer grow within the cap. Failing every batch on it
        // while nothing is retired would leave the trail stuck at its cap: start a fresh
        // segment instead, retiring the oldest ones to make room.
        b.Rollback();
        b.writable_reused = false;
        auto fresh = FreshSegment(clock_.Now());
        if (!fresh) return fail(i, fresh.error());
        b.writable = *fresh;
        dest->file = *fresh;
        readers = BuildReadersLocked();
        begun = b.Begin(ctx, *this, *dest->file, readers);
      }
      if (!begun) return fail(i, begun.error());
      durable = i;
    }
    if (auto s = dest->file->ApplyOpTx(ctx, *b.tx, op); !s) return fail(durable, s.error());
  }
  if (auto s = b.Commit(readers); !s) return fail(durable, s.error());
  return {ops.size(), {}};
}

base::Result<Store*> SegmentedStore::WritableSegment(int64_t now_ms, bool& reused) {
  ZUVI_ASSIGN_OR_RETURN(reused, ReuseLatestSegment(now_ms));
  if (reused) return segments_.back().file.get();
  return FreshSegment(now_ms);
}

base::Result<Store*> SegmentedStore::FreshSegment(int64_t now_ms) {
  const int64_t budget = SegmentBudget();
  while (true) {
    auto [used, err] = MeasureDiskBytes();
    if (!err) return base::Err(err.error());
    if (segments_.size() < kMaxSegments) {
      if (max_disk_ >= used + 2 * budget + 2 * kMiB) {
        ZUVI_ASSIGN_OR_RETURN(AuditSegment * seg, CreateSegment(now_ms));
        return seg->file.get();
      }
      if (segments_.empty()) return base::Err(kErrDiskCap);
    }
    ZUVI_RETURN_IF_ERROR(RetireSegments({segments_.front().id}));
  }
}

base::Result<bool> SegmentedStore::ReuseLatestSegment(int64_t now_ms) {
  if (segments_.empty()) return false;
  AuditSegment& newest = segments_.back();
  if (newest.createdMs / kDayMs != now_ms / kDayMs) return false;
  const int64_t threshold = SegmentBudget() * 3 / 4;
  if (newest.file->DiskBytes() < threshold) return true;
  const base::Context ctx = base::Context::Background();
  ZUVI_ASSIGN_OR_RETURN(
      int64_t pages,
      newest.file->read_db().QueryInt64(
          ctx, "SELECT page_size * page_count FROM pragma_page_size(), pragma_page_count()"));
  if (pages >= threshold) return false;
  ZUVI_ASSIGN_OR_RETURN(sqldb::Conn conn, ReserveSegmentWrite(ctx, *newest.file));
  if (auto s = CheckpointSegment(ctx, conn); !s) {
    return base::Err(base::Join({base::Error(kErrDiskCap), s.error()}));
  }
  return true;
}

base::Result<sqldb::Conn> SegmentedStore::ReserveSegmentWrite(const base::Context& ctx,
                                                              Store& file) {
  ZUVI_ASSIGN_OR_RETURN(sqldb::Conn conn, file.write_db().Acquire(ctx));
  ZUVI_RETURN_IF_ERROR(PrepareSegmentWrite(ctx, file, conn));
  return conn;
}

base::Status SegmentedStore::PrepareSegmentWrite(const base::Context& ctx, Store& file,
                                                 sqldb::Conn& conn) {
  const bool is_catalog = &file == catalog_.get();
  ZUVI_ASSIGN_OR_RETURN(const int64_t page, conn.PageSize(ctx));
  ZUVI_ASSIGN_OR_RETURN(const int64_t count, conn.PageCount(ctx));
  if (page <= 0) return base::Err(kErrInvalidFile);
  const int64_t ceiling =
      is_catalog ? std::max(count, 2 * kMiB / (4 * page)) : std::max(count, SegmentBudget() / page);
  ZUVI_ASSIGN_OR_RETURN(const int64_t got, conn.SetMaxPageCount(ctx, ceiling));
  if (got != ceiling) {
    return base::Err(fmt::format("could not set audit segment page ceiling to {}", ceiling));
  }
  ZUVI_RETURN_IF_ERROR(conn.SetCacheSpill(ctx, false));
  ZUVI_RETURN_IF_ERROR(conn.SetTempStore(ctx, sqldb::TempStore::kMemory));
  const int64_t k = ceiling + 65536 / (page + 24) + 1;
  const int64_t wal = (page + 24) * k + (k / 4000 + 1) * 32768;
  const int64_t available = is_catalog ? max_disk_ : max_disk_ - 2 * kMiB;
  auto projected = [&](int64_t size) -> base::Result<int64_t> {
    auto [used, err] = MeasureDiskBytes();
    if (!err) return base::Err(err.error());
    ZUVI_ASSIGN_OR_RETURN(int64_t main, AuditFileBytes(file.path()));
    return used + std::max<int64_t>(0, size - main);
  };
  ZUVI_ASSIGN_OR_RETURN(int64_t full, projected(page * ceiling));
  if (full + wal + 32 <= available) return {};
  ZUVI_ASSIGN_OR_RETURN(int64_t now, projected(page * count));
  if (now > available) return base::Err(kErrDiskCap);
  if (auto s = CheckpointSegment(ctx, conn); !s) {
    return base::Err(base::Join({base::Error(kErrDiskCap), s.error()}));
  }
  ZUVI_ASSIGN_OR_RETURN(full, projected(page * ceiling));
  if (full + wal + 32 <= available) return {};
  return base::Err(kErrDiskCap);
}

}  // namespace zuvi::audit
