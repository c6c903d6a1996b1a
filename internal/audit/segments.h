// The segmented store: the catalog database and the directory of segment databases of one
// profile's audit trail, with batch routing, cross-segment queries, clearing and pruning.
//
// Thread safety: one read-write lock (mu_) guards the segment list and the generation. Writers of
// the trail (ApplyBatch, Clear, SetRetention, Prune, Close) take it exclusively; queries share it.
// Only the recorder's writer task writes. After Close every operation fails with kErrStoreClosed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/audit/db_file.h"
#include "internal/audit/ops.h"
#include "internal/audit/records.h"

namespace zuvi::audit {

inline const base::ErrorKind kErrStoreClosed{"audit store closed"};
inline const base::ErrorKind kErrMissingDir{"missing audit profile directory"};
inline const base::ErrorKind kErrInvalidSegmentDir{"invalid audit segment directory"};
inline const base::ErrorKind kErrSegmentsWithoutCatalog{"existing audit segments have no catalog"};
inline const base::ErrorKind kErrInvalidSegmentID{"invalid audit segment ID"};
inline const base::ErrorKind kErrInvalidSegmentGeneration{"invalid audit segment generation"};
inline const base::ErrorKind kErrSegmentGenerationMismatch{
    "audit segment generation does not match its registration"};
inline const base::ErrorKind kErrInitialCheckpointBusy{"initial audit segment checkpoint is busy"};
inline const base::ErrorKind kErrCheckpointBusy{"audit checkpoint is busy"};
inline const base::ErrorKind kErrReceiptMissing{"audit clear receipt missing"};

inline constexpr const char* kCatalogFileName = "audit-catalog.sqlite";
inline constexpr const char* kSegmentDirName = "audit-segments";
inline constexpr size_t kMaxSegments = 128;

bool ValidAuditSegmentID(std::string_view id);
// The segment ID of a directory entry that is a segment member file.
std::optional<std::string> AuditSegmentFileID(std::string_view name);
// Fails with kErrInvalidFile when a member of the family exists and is not a regular file.
base::Status AuditRegularFiles(const std::string& path);
base::Status CreateAuditFile(const std::string& path);
// Deletes "-journal", "-shm", "-wal", then the main file.
base::Status RemoveAuditFiles(const std::string& path);
// TRUNCATE checkpoint without waiting; restores the connection's busy time-out afterwards.
base::Status CheckpointSegment(const base::Context& ctx, sqldb::Conn& conn);

struct AuditSegment {
  std::string id;
  int64_t createdMs = 0;
  std::unique_ptr<Store> file;
};

// One file as the queries see it.
struct SegmentReader {
  Store* file = nullptr;
  QueryReader* db = nullptr;
};
using ReaderList = std::vector<SegmentReader>;

// A catalogued segment whose main file had disappeared when the store was opened: its row was
// dropped so that the rest of the trail stays usable, and the recorder records the loss as a gap.
struct LostSegment {
  std::string id;
  int64_t createdMs = 0;
};

struct BatchResult {
  size_t durable = 0;  // leading operations written (or skipped without destination)
  base::Status status;
};

class SegmentedStore {
 public:
  static base::Result<std::unique_ptr<SegmentedStore>> Open(const std::string& dir,
                                                            int64_t max_steps,
                                                            int64_t max_meta_bytes,
                                                            int64_t max_disk_bytes,
                                                            base::Clock& clock);
  ~SegmentedStore();
  SegmentedStore(const SegmentedStore&) = delete;
  SegmentedStore& operator=(const SegmentedStore&) = delete;

  // Closes every handle; later calls fail with kErrStoreClosed. A second Close does nothing.
  base::Status Close();

  // Writes a batch; operations may be rewritten in place (references resolved).
  BatchResult ApplyBatch(std::vector<WriteOp>& ops);

  base::Result<std::pair<std::vector<TraceSummary>, std::string>> List(const base::Context& ctx,
                                                                       const ListQuery& q);
  // How many traces of every file match q's filters (its cursor and limit aside).
  base::Result<int64_t> Count(const base::Context& ctx, const ListQuery& q);
  base::Result<std::optional<TraceDetail>> Detail(const base::Context& ctx,
                                                  std::string_view trace_id);
  base::Result<std::pair<std::vector<TraceDetail>, std::string>> Export(const base::Context& ctx,
                                                                        int64_t generation,
                                                                        const ListQuery& q);
  base::Result<std::vector<GapWindow>> Gaps(const base::Context& ctx, int64_t limit);
  std::optional<std::string> FindHistory(const base::Context& ctx, std::string_view history_id);

  base::Result<TraceDetail> Clear(const base::Context& ctx, int64_t generation);
  base::Status SetRetention(const base::Context& ctx, int64_t days, int64_t cutoff_ms);
  std::pair<int64_t, base::Status> Prune(int64_t now_ms, int64_t retention_ms);

  // Bytes of the whole trail's member files (orphans included) and the first failure.
  std::pair<int64_t, base::Status> MeasureDiskBytes() const;

  // Runs fn under the shared lock with the segments (oldest first) and the current generation.
  template <typename Fn>
  auto WithSegments(Fn&& fn) {
    std::shared_lock lock(mu_);
    return fn(closed_, segments_, generation_);
  }

  Store& catalog() { return *catalog_; }
  int64_t max_disk_bytes() const { return max_disk_; }
  std::vector<LostSegment> TakeLostSegments() { return std::move(lost_); }

 private:
  struct Batch;
  SegmentedStore(std::string catalog_path, std::string segment_dir, int64_t max_steps,
                 int64_t max_meta_bytes, int64_t max_disk, base::Clock& clock);

  int64_t SegmentBudget() const;
  ReaderList BuildReadersLocked();

  // Catalog and files (REQUIRES: mu_ held exclusively or the store not shared yet).
  base::Status PrepareCatalogLayout();
  base::Result<std::vector<std::pair<std::string, int64_t>>> CatalogSegments();
  base::Status OpenActiveSegments(const std::vector<std::pair<std::string, int64_t>>& list);
  base::Result<AuditSegment*> CreateSegment(int64_t now_ms);
  base::Status RetireSegments(const std::vector<std::string>& ids);
  base::Status DetachSegments(const std::vector<std::string>& ids);
  base::Status CleanupOrphans();
  std::string SegmentPath(std::string_view id) const;

  // Routing (REQUIRES: mu_ held exclusively).
  // The newest segment when it may take fresh writes (reused set), else a new one.
  base::Result<Store*> WritableSegment(int64_t now_ms, bool& reused);
  // A new segment, retiring the oldest ones while the cap leaves no room for it.
  base::Result<Store*> FreshSegment(int64_t now_ms);
  base::Result<bool> ReuseLatestSegment(int64_t now_ms);
  base::Result<sqldb::Conn> ReserveSegmentWrite(const base::Context& ctx, Store& file);
  base::Status PrepareSegmentWrite(const base::Context& ctx, Store& file, sqldb::Conn& conn);
  struct Dest {
    Store* file = nullptr;
    std::string id;
  };
  base::Result<Dest> ResolveBatchDest(const base::Context& ctx, Batch& b, ReaderList& readers,
                                      WriteOp& op, size_t i, size_t& durable);

  // Pruning (REQUIRES: mu_ held exclusively).
  std::pair<int64_t, base::Status> PruneBefore(const base::Context& ctx, int64_t cutoff_ms);
  std::pair<int64_t, base::Status> PrunePartial(const base::Context& ctx, Store& file,
                                                int64_t cutoff_ms);

  mutable std::shared_mutex mu_;
  std::unique_ptr<Store> catalog_;
  std::vector<AuditSegment> segments_;  // GUARDED_BY(mu_), oldest first
  int64_t generation_ = 0;              // GUARDED_BY(mu_)
  bool closed_ = false;                 // GUARDED_BY(mu_)
  std::vector<LostSegment> lost_;
  const std::string catalog_path_;
  const std::string segment_dir_;
  const int64_t max_steps_;
  const int64_t max_meta_;
  const int64_t max_disk_;
  base::Clock& clock_;
};

// Trace references of the reader list (shared by routing and the cross-segment queries).
struct HistoryHit {
  Store* file = nullptr;
  std::string traceID;
  int64_t createdMs = 0;
};
base::Result<HistoryHit> HistorySegment(const base::Context& ctx, const ReaderList& readers,
                                        int64_t generation, std::string_view history_id);

}  // namespace zuvi::audit
