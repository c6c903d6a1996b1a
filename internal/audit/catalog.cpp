// The catalog of segments and the segment files: layout, opening, creation, retirement, orphan
// clean-up and disk measurement.

#include <cerrno>
#include <set>

#include "base/fs.h"
#include "internal/audit/segments.h"
#include "internal/audit/vocab.h"

namespace zuvi::audit {
namespace {

constexpr const char* kMembers[] = {"", "-wal", "-shm", "-journal"};

base::Status JoinAll(std::vector<base::Error> errs) {
  if (errs.empty()) return {};
  if (errs.size() == 1) return base::Err(std::move(errs.front()));
  return base::Err(base::Join(std::move(errs)));
}

// The names in dir (without "." and ".."), unsorted.
base::Result<std::vector<std::string>> ListDir(const std::string& dir) {
  ZUVI_ASSIGN_OR_RETURN(std::vector<base::DirEntry> entries, base::ReadDir(dir));
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (base::DirEntry& e : entries) out.push_back(std::move(e.name));
  return out;
}

base::Status SetFull(Store& file) {
  const base::Context ctx = base::Context::Background();
  ZUVI_ASSIGN_OR_RETURN(sqldb::Conn conn, file.write_db().Acquire(ctx));
  return conn.SetSynchronous(ctx, sqldb::Synchronous::kFull);
}

}  // namespace

bool ValidAuditSegmentID(std::string_view id) {
  if (id.size() != 28 || id.substr(0, 4) != "seg_") return false;
  for (char c : id.substr(4)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> AuditSegmentFileID(std::string_view name) {
  size_t cut = name.find(".sqlite");
  if (cut == std::string_view::npos) return std::nullopt;
  std::string_view id = name.substr(0, cut);
  std::string_view rest = name.substr(cut + 7);
  if (!ValidAuditSegmentID(id)) return std::nullopt;
  if (!(rest.empty() || rest == "-wal" || rest == "-shm" || rest == "-journal")) {
    return std::nullopt;
  }
  return std::string(id);
}

base::Status AuditRegularFiles(const std::string& path) {
  for (const char* m : kMembers) {
    ZUVI_RETURN_IF_ERROR(AuditFileBytes(path + m));
  }
  return {};
}

base::Status CreateAuditFile(const std::string& path) {
  ZUVI_ASSIGN_OR_RETURN(base::File f, base::CreateExclusive(path, 0600));
  std::vector<base::Error> errs;
  if (auto s = f.Sync(); !s) errs.push_back(s.error());
  if (auto s = f.Close(); !s) errs.push_back(s.error());
  return JoinAll(std::move(errs));
}

base::Status RemoveAuditFiles(const std::string& path) {
  ZUVI_RETURN_IF_ERROR(AuditRegularFiles(path));
  for (const char* m : {"-journal", "-shm", "-wal", ""}) {
    const std::string member = path + m;
    if (base::Status removed = base::Remove(member);
        !removed && !removed.error().Is(base::kErrNotExist)) {
      return base::Err(base::Wrap(removed.error(), "remove retired audit file"));
    }
  }
  return {};
}

base::Status CheckpointSegment(const base::Context& ctx, sqldb::Conn& conn) {
  const int64_t old = conn.BusyTimeoutMs();
  conn.SetBusyTimeoutMs(0);
  auto r = conn.WalCheckpointTruncate(ctx);
  conn.SetBusyTimeoutMs(old);
  if (!r) return base::Err(r.error());
  if (r->busy != 0) return base::Err(kErrCheckpointBusy);
  return {};
}

SegmentedStore::SegmentedStore(std::string catalog_path, std::string segment_dir, int64_t max_steps,
                               int64_t max_meta_bytes, int64_t max_disk, base::Clock& clock)
    : catalog_path_(std::move(catalog_path)),
      segment_dir_(std::move(segment_dir)),
      max_steps_(max_steps),
      max_meta_(max_meta_bytes),
      max_disk_(max_disk),
      clock_(clock) {}

SegmentedStore::~SegmentedStore() { (void)Close(); }

std::string SegmentedStore::SegmentPath(std::string_view id) const {
  std::string p = segment_dir_;
  p += '/';
  p += id;
  p += ".sqlite";
  return p;
}

base::Result<std::unique_ptr<SegmentedStore>> SegmentedStore::Open(const std::string& dir,
                                                                   int64_t max_steps,
                                                                   int64_t max_meta_bytes,
                                                                   int64_t max_disk_bytes,
                                                                   base::Clock& clock) {
  if (dir.empty()) return base::Err(kErrMissingDir);
  std::unique_ptr<SegmentedStore> s(new SegmentedStore(dir + "/" + kCatalogFileName,
                                                       dir + "/" + kSegmentDirName, max_steps,
                                                       max_meta_bytes, max_disk_bytes, clock));
  ZUVI_RETURN_IF_ERROR(s->PrepareCatalogLayout());
  ZUVI_ASSIGN_OR_RETURN(s->catalog_,
                        Store::Open(s->catalog_path_, max_steps, max_meta_bytes, clock.Now()));
  auto fail = [&](base::Error err) -> base::Result<std::unique_ptr<SegmentedStore>> {
    (void)s->Close();
    return base::Err(std::move(err));
  };
  const base::Context ctx = base::Context::Background();
  if (auto st = SetFull(*s->catalog_); !st) return fail(st.error());
  if (auto st = s->catalog_->write_db().Exec(ctx, R"sql(
CREATE TABLE IF NOT EXISTS audit_segments (
  id TEXT PRIMARY KEY,
  generation INTEGER NOT NULL,
  created_ms INTEGER NOT NULL
))sql");
      !st) {
    return fail(st.error());
  }
  auto settings = s->catalog_->Settings(ctx, 30 * kDayMs);
  if (!settings) return fail(settings.error());
  s->generation_ = settings->first;
  auto list = s->CatalogSegments();
  if (!list) return fail(list.error());
  (void)s->CleanupOrphans();  // best effort: the open goes on
  if (auto st = s->OpenActiveSegments(*list); !st) return fail(st.error());
  return s;
}

base::Status SegmentedStore::PrepareCatalogLayout() {
  if (base::Status made = base::Mkdir(segment_dir_, 0700);
      !made && !made.error().Is(base::kErrExist)) {
    return base::Err(made.error());
  }
  ZUVI_ASSIGN_OR_RETURN(base::FileInfo dir_info, base::Lstat(segment_dir_));
  if (!dir_info.IsDir()) return base::Err(kErrInvalidSegmentDir);
  ZUVI_RETURN_IF_ERROR(AuditRegularFiles(catalog_path_));
  if (base::Result<base::FileInfo> catalog = base::Lstat(catalog_path_); catalog) {
    return {};
  } else if (!catalog.error().Is(base::kErrNotExist)) {
    return base::Err(catalog.error());
  }
  ZUVI_ASSIGN_OR_RETURN(std::vector<std::string> names, ListDir(segment_dir_));
  for (const std::string& n : names) {
    if (AuditSegmentFileID(n)) return base::Err(kErrSegmentsWithoutCatalog);
  }
  return CreateAuditFile(catalog_path_);
}

base::Result<std::vector<std::pair<std::string, int64_t>>> SegmentedStore::CatalogSegments() {
  const base::Context ctx = base::Context::Background();
  ZUVI_ASSIGN_OR_RETURN(
      sqldb::Rows rows,
      catalog_->write_db().Query(
          ctx, "SELECT id, generation, created_ms FROM audit_segments ORDER BY rowid"));
  std::vector<std::pair<std::string, int64_t>> out;
  while (rows.Next()) {
    if (!ValidAuditSegmentID(rows.Text(0))) {
      (void)rows.Close();
      return base::Err(kErrInvalidSegmentID);
    }
    if (rows.Int64(1) != generation_) {
      (void)rows.Close();
      return base::Err(kErrInvalidSegmentGeneration);
    }
    out.emplace_back(std::string(rows.Text(0)), rows.Int64(2));
  }
  ZUVI_RETURN_IF_ERROR(rows.Close());
  return out;
}

base::Status SegmentedStore::OpenActiveSegments(
    const std::vector<std::pair<std::string, int64_t>>& list) {
  const base::Context ctx = base::Context::Background();
  for (const auto& [id, created] : list) {
    const std::string path = SegmentPath(id);
    ZUVI_RETURN_IF_ERROR(AuditRegularFiles(path));
    if (base::Result<base::FileInfo> seg = base::Lstat(path); !seg) {
      if (!seg.error().Is(base::kErrNotExist)) return base::Err(seg.error());
      // The file is gone (deleted by hand or by a failing disk). Refusing to open would make the
      // whole trail unusable; drop its registration instead and let the recorder report the
      // loss as a gap. Its leftover members become orphans.
      ZUVI_RETURN_IF_ERROR(catalog_->write_db().Exec(
          ctx, "DELETE FROM audit_segments WHERE id = ? AND generation = ?", id, generation_));
      (void)RemoveAuditFiles(path);
      lost_.push_back(LostSegment{id, created});
      continue;
    }
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Store> file,
                          Store::Open(path, max_steps_, max_meta_, clock_.Now()));
    auto settings = file->Settings(ctx, 30 * kDayMs);
    if (!settings || settings->first != generation_) {
      (void)file->Close();
      if (!settings) {
        return base::Err(
            base::Join({base::Error(kErrSegmentGenerationMismatch), settings.error()}));
      }
      return base::Err(kErrSegmentGenerationMismatch);
    }
    segments_.push_back(AuditSegment{id, created, std::move(file)});
  }
  return {};
}

base::Result<AuditSegment*> SegmentedStore::CreateSegment(int64_t now_ms) {
  const base::Context ctx = base::Context::Background();
  const std::string id = NewID("seg_");
  const std::string path = SegmentPath(id);
  ZUVI_RETURN_IF_ERROR(CreateAuditFile(path));
  auto file = Store::Open(path, max_steps_, max_meta_, now_ms);
  if (!file) {
    (void)RemoveAuditFiles(path);
    return base::Err(file.error());
  }
  auto early_fail = [&](base::Error err) -> base::Result<AuditSegment*> {
    (void)(*file)->Close();
    (void)RemoveAuditFiles(path);
    return base::Err(std::move(err));
  };
  if (auto st = SetFull(**file); !st) return early_fail(st.error());
  if (auto st = (*file)->write_db().Exec(ctx, "UPDATE audit_meta SET v = ? WHERE k = 'generation'",
                                         std::to_string(generation_));
      !st) {
    return early_fail(st.error());
  }
  {
    auto cp = (*file)->write_db().WalCheckpointTruncate(ctx);
    if (!cp) return early_fail(cp.error());
    if (cp->busy != 0) return early_fail(kErrInitialCheckpointBusy);
  }
  if (auto st = catalog_->write_db().Exec(
          ctx, "INSERT INTO audit_segments(id, generation, created_ms) VALUES (?, ?, ?)", id,
          generation_, now_ms);
      !st) {
    // The member files stay: the orphan clean-up removes them if no row was written.
    (void)(*file)->Close();
    return base::Err(st.error());
  }
  segments_.push_back(AuditSegment{id, now_ms, std::move(*file)});
  return &segments_.back();
}

base::Status SegmentedStore::RetireSegments(const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  const base::Context ctx = base::Context::Background();
  ZUVI_RETURN_IF_ERROR(catalog_->write_db().WithTx(ctx, [&](sqldb::Tx& tx) -> base::Status {
    for (const std::string& id : ids) {
      ZUVI_RETURN_IF_ERROR(tx.Exec(
          ctx, "DELETE FROM audit_segments WHERE id = ? AND generation = ?", id, generation_));
    }
    return {};
  }));
  std::vector<base::Error> errs;
  if (auto s = DetachSegments(ids); !s) errs.push_back(s.error());
  if (auto s = CleanupOrphans(); !s) errs.push_back(s.error());
  return JoinAll(std::move(errs));
}

base::Status SegmentedStore::DetachSegments(const std::vector<std::string>& ids) {
  std::vector<base::Error> errs;
  std::vector<AuditSegment> kept;
  kept.reserve(segments_.size());
  for (AuditSegment& seg : segments_) {
    if (std::find(ids.begin(), ids.end(), seg.id) != ids.end()) {
      if (auto s = seg.file->Close(); !s) errs.push_back(s.error());
    } else {
      kept.push_back(std::move(seg));
    }
  }
  segments_ = std::move(kept);
  return JoinAll(std::move(errs));
}

base::Status SegmentedStore::CleanupOrphans() {
  ZUVI_ASSIGN_OR_RETURN(auto catalogued, CatalogSegments());
  std::set<std::string> known;
  for (auto& [id, created] : catalogued) known.insert(id);
  ZUVI_ASSIGN_OR_RETURN(std::vector<std::string> names, ListDir(segment_dir_));
  std::set<std::string> done;
  std::vector<base::Error> errs;
  for (const std::string& n : names) {
    std::optional<std::string> id = AuditSegmentFileID(n);
    if (!id || known.contains(*id) || !done.insert(*id).second) continue;
    if (auto s = RemoveAuditFiles(SegmentPath(*id)); !s) errs.push_back(s.error());
  }
  return JoinAll(std::move(errs));
}

std::pair<int64_t, base::Status> SegmentedStore::MeasureDiskBytes() const {
  int64_t total = 0;
  for (const char* m : kMembers) {
    auto n = AuditFileBytes(catalog_path_ + m);
    if (!n) return {total, base::Err(n.error())};
    total += *n;
  }
  auto names = ListDir(segment_dir_);
  if (!names) return {total, base::Err(names.error())};
  for (const std::string& n : *names) {
    if (!AuditSegmentFileID(n)) continue;
    auto b = AuditFileBytes(segment_dir_ + "/" + n);
    if (!b) return {total, base::Err(b.error())};
    total += *b;
  }
  return {total, {}};
}

base::Status SegmentedStore::Close() {
  std::unique_lock lock(mu_);
  if (closed_) return {};
  closed_ = true;
  std::vector<base::Error> errs;
  for (AuditSegment& seg : segments_) {
    if (auto s = seg.file->Close(); !s) errs.push_back(s.error());
  }
  segments_.clear();
  if (catalog_) {
    if (auto s = catalog_->Close(); !s) errs.push_back(s.error());
  }
  return JoinAll(std::move(errs));
}

ReaderList SegmentedStore::BuildReadersLocked() {
  ReaderList r;
  r.reserve(segments_.size() + 1);
  r.push_back(SegmentReader{catalog_.get(), &catalog_->read_db()});
  for (AuditSegment& seg : segments_) {
    r.push_back(SegmentReader{seg.file.get(), &seg.file->read_db()});
  }
  return r;
}

int64_t SegmentedStore::SegmentBudget() const {
  return std::min<int64_t>(max_disk_ / 4, 16 * kMiB);
}

}  // namespace zuvi::audit
