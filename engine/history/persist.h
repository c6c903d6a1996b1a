// Persisting a processed content object as a history item: the budget checks with eviction, the
// blob writes, one store transaction for the item (and an optional receive-deduplication entry),
// the count and retention cleanup with the new item protected, and the "history" change.
//
// Thread safety: any number of calls may run at once on any threads; callers hold the read side of
// the commit gate. HistoryWriter holds no lock of its own. The blob writes and search preparation
// run with no lock; the history lock (rank 40) covers the second budget check, the insert and the
// cleanup; the content store's lock is taken only briefly inside it. Call with no history,
// engine, content store or cache lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/content/content_store.h"
#include "engine/core/hooks.h"
#include "engine/history/disk_full.h"
#include "internal/store/records.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

// Where a pipeline item came from.
struct PipelineOrigin {
  std::string kind;  // HistoryOriginKind
  std::string device_id;
  std::string plugin_id;
};

// The processing pipeline's item, as persisting reads it.
struct PipelineItem {
  std::string type;  // "files", "image", "directory", "directory_reference"; anything else is text
  PipelineOrigin origin;
};

// What the processors decided for the item.
struct PipelinePolicy {
  bool sync = true;               // false: the item is barred from synchronisation
  std::vector<std::string> tags;  // written back normalised by a successful persist
  int64_t expire_after_ms = 0;    // > 0: the item expires that long after it is stored
};

// The output of processing: the content object (the caller holds a reference), the item and the
// policy.
struct ProcessedContent {
  std::shared_ptr<ContentObj> c;
  PipelineItem item;
  PipelinePolicy policy;
};

// Representations in memory up to this size are kept inside the record.
inline constexpr int64_t kMaxInlinePartBytes = 262144;

// The persistent reference of a file part: "cache:<id>" for a received-file cache entry, else the
// PersistentRef of a persistent host source, else empty.
std::string PersistentRef(const PartRec& part);

class FileCache;
class History;
class HistoryAudit;
class HistoryCleanup;
class HistoryGate;
class HistoryNeighbours;
class StorageBudget;

class HistoryWriter {
 public:
  // Every reference must outlive the writer.
  HistoryWriter(store::Store& db, History& hist, ContentStore& content, StorageBudget& budget,
                HistoryCleanup& cleanup, HistoryAudit& audit, HistoryGate& gate,
                HistoryNeighbours& neighbours, const Hooks& hooks);
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // The received-file cache, once it is open (before the engine is shared); it must outlive the
  // writer. Without one, the cache counts nothing against the budget and nothing reaps.
  void AttachCache(FileCache* cache) { cache_ = cache; }

  // Stores pc as a new history item and returns its ID. dedup is recorded in the same
  // transaction (receive paths). With keep_in_use the content object stays in use: its
  // representations stored as blobs read from those blobs afterwards, their bytes in memory
  // dropped, and the blobs are held until the object is released; no reader of the object may be
  // open during the call. Cleanup removals are recorded under audit_generation. Errors:
  // resource_exhausted ("the item is larger than the history allows"; "not enough storage for
  // this history item", retryable; "history storage budget exhausted"), tag errors, blob write
  // errors, the context's end, and store errors as HistoryStoreErr. After a failure no blob of
  // the call remains and nothing was inserted. An item lost because the disk is full is logged
  // with that reason and sets the disk-full state (a "history" change is published as it is set);
  // the next item kept clears it.
  base::Result<std::string> Persist(const base::Context& ctx, ProcessedContent& pc,
                                    const std::optional<store::Dedup>& dedup, bool keep_in_use,
                                    uint64_t audit_generation);

  // Whether new items are being lost because the disk is full.
  const DiskFullState& disk_full() const { return disk_full_; }
  // A copy was lost for lack of space before it reached the writer.
  void LostForSpace();

 private:
  // Persist, but for the disk-full state: set by the caller, cleared here before the new item is
  // published so that whoever reads the state on hearing of it finds it cleared.
  base::Result<std::string> Write(const base::Context& ctx, ProcessedContent& pc,
                                  const std::optional<store::Dedup>& dedup, bool keep_in_use,
                                  uint64_t audit_generation);
  struct Room;
  // Whether an item of m bytes fits, c's own staged bytes moving into the history.
  Room CheckRoom(const ContentObj& c, int64_t m) const;
  // The kept object's representations stored as blobs read from those blobs from now on and
  // drop their bytes in memory; the object takes over the holds, so releasing it releases them.
  void KeepReadingFromBlobs(ContentObj& c, const std::vector<size_t>& parts,
                            const std::vector<std::string>& blobs);

  store::Store& db_;
  History& hist_;
  ContentStore& content_;
  StorageBudget& budget_;
  HistoryCleanup& cleanup_;
  HistoryAudit& audit_;
  HistoryGate& gate_;
  HistoryNeighbours& neighbours_;
  const Hooks& hooks_;
  DiskFullState disk_full_;
  FileCache* cache_ = nullptr;
};

}  // namespace zuvi::engine
