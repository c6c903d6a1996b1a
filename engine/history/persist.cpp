#include "engine/history/persist.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "base/fs.h"
#include "base/json.h"
#include "base/random.h"
#include "engine/core/error.h"
#include "engine/core/tags.h"
#include "engine/history/file_cache.h"
#include "engine/history/history.h"
#include "engine/history/history_audit.h"
#include "engine/history/history_blobs.h"
#include "engine/history/history_cleanup.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_items.h"
#include "engine/history/search_documents.h"
#include "engine/history/storage_budget.h"
#include "internal/clip/clip.h"
#include "internal/store/store.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kCachePrefix = "cache:";

std::string KindOf(std::string_view type) {
  for (std::string_view k : {history_kinds::kFiles, history_kinds::kImage,
                             history_kinds::kDirectory, history_kinds::kDirectoryReference}) {
    if (type == k) return std::string(k);
  }
  return std::string(history_kinds::kText);
}

bool IsFilePart(const PartRec& p) { return p.desc.kind == part_kinds::kFile; }

// Blob directories written by one call, removed unless the insert committed.
class WrittenBlobs {
 public:
  explicit WrittenBlobs(const History& hist) : hist_(hist) {}
  WrittenBlobs(const WrittenBlobs&) = delete;
  WrittenBlobs& operator=(const WrittenBlobs&) = delete;
  ~WrittenBlobs() {
    if (committed_) return;
    for (const std::string& name : names_) (void)base::RemoveAll(hist_.BlobDir(name));
  }
  void Add(const std::string& name) { names_.push_back(name); }
  void Commit() { committed_ = true; }

 private:
  const History& hist_;
  std::vector<std::string> names_;
  bool committed_ = false;
};

}  // namespace

std::string PersistentRef(const PartRec& part) {
  if (!part.cache.empty()) return std::string(kCachePrefix) + part.cache;
  if (const auto* p = dynamic_cast<const PersistentFileSource*>(part.src.get()); p != nullptr) {
    return p->PersistentRef();
  }
  return "";
}

struct HistoryWriter::Room {
  bool fits = false;
  bool history_alone = false;  // the history budget alone is satisfied
  int64_t budget = 0;          // the stored-content budget B
};

HistoryWriter::Room HistoryWriter::CheckRoom(const ContentObj& c, int64_t m) const {
  const int64_t staged = content_.Reserved();
  const int64_t hist = hist_.Bytes();
  const int64_t cache = cache_ != nullptr ? cache_->Bytes() : 0;
  Room r;
  r.budget = budget_.Budget();
  r.history_alone = hist_.MaxBytes() >= m + hist;
  r.fits = r.budget >= hist + staged + cache + m - c.owned && r.history_alone;
  return r;
}

// The caller guarantees that no reader of these parts is open (the object is not shared yet); the
// store lock guards the object's blob list.
void HistoryWriter::KeepReadingFromBlobs(ContentObj& c, const std::vector<size_t>& parts,
                                         const std::vector<std::string>& blobs) {
  for (size_t k = 0; k < parts.size(); ++k) {
    PartRec& p = c.parts[parts[k]];
    p.path = hist_.BlobPath(blobs[k], kBlobDataFile);
    p.data.reset();
    p.src.reset();
  }
  std::lock_guard content_lock(content_.mu());
  c.blobs.insert(c.blobs.end(), blobs.begin(), blobs.end());
  c.hist = &hist_.Blobs();
}

HistoryWriter::HistoryWriter(store::Store& db, History& hist, ContentStore& content,
                             StorageBudget& budget, HistoryCleanup& cleanup, HistoryAudit& audit,
                             HistoryGate& gate, HistoryNeighbours& neighbours, const Hooks& hooks)
    : db_(db),
      hist_(hist),
      content_(content),
      budget_(budget),
      cleanup_(cleanup),
      audit_(audit),
      gate_(gate),
      neighbours_(neighbours),
      hooks_(hooks),
      disk_full_(hist.Dir()) {}

void HistoryWriter::LostForSpace() {
  if (disk_full_.Lost()) gate_.DiskFull();
}

base::Result<std::string> HistoryWriter::Persist(const base::Context& ctx, ProcessedContent& pc,
                                                 const std::optional<store::Dedup>& dedup,
                                                 bool keep_in_use, uint64_t audit_generation) {
  base::Result<std::string> id = Write(ctx, pc, dedup, keep_in_use, audit_generation);
  if (!id && IsDiskFullErr(id.error())) {
    hooks_.Logf(base::LogLevel::kWarn, "history item lost",
                {{"reason", ErrorOf(id.error()).message},
                 {"origin", pc.item.origin.kind},
                 {"kind", KindOf(pc.item.type)}});
    if (disk_full_.Lost()) gate_.DiskFull();
  }
  return id;
}

base::Result<std::string> HistoryWriter::Write(const base::Context& ctx, ProcessedContent& pc,
                                               const std::optional<store::Dedup>& dedup,
                                               bool keep_in_use, uint64_t audit_generation) {
  History& hist = hist_;
  store::Store& db = db_;
  const ContentObj& c = *pc.c;

  // The item's size, without the files the history only refers to, against the history budget.
  const std::string source_app = sourceapp::Encode(c.source);
  std::vector<std::string> refs(c.parts.size());
  int64_t m = static_cast<int64_t>(source_app.size());
  for (size_t i = 0; i < c.parts.size(); ++i) {
    if (IsFilePart(c.parts[i])) refs[i] = PersistentRef(c.parts[i]);
    if (refs[i].empty()) m += c.parts[i].desc.size;
  }
  if (m > hist.MaxBytes()) {
    return Fail(codes::kResourceExhausted, "the item is larger than the history allows");
  }

  // Room before any byte is written, evicting one stored item at a time.
  Room room = CheckRoom(c, m);
  while (!room.fits) {
    if (!cleanup_.EvictStored(room.history_alone)) {
      return base::Err(
          NewRetryableErr(codes::kResourceExhausted, "not enough storage for this history item"));
    }
    room = CheckRoom(c, m);
  }

  // The history record.
  ZUVI_ASSIGN_OR_RETURN(std::vector<std::string> tags, NormalizeTags(pc.policy.tags));
  store::HistoryItem item;
  item.ID = base::RandomHex(16);
  item.Kind = KindOf(pc.item.type);
  item.OriginKind = pc.item.origin.kind;
  item.DeviceID = pc.item.origin.device_id;
  item.PluginID = pc.item.origin.plugin_id;
  item.SourceApplication.assign(source_app.begin(), source_app.end());
  item.TotalBytes = c.total;
  item.Tags = tags;
  item.SyncBlocked = !pc.policy.sync;

  // The parts; large ones go to blobs, written without any lock.
  WrittenBlobs written(hist);
  std::vector<std::string> rep_blobs;
  std::vector<size_t> rep_blob_parts;  // the content part each of rep_blobs holds
  item.Parts.reserve(c.parts.size());
  for (size_t i = 0; i < c.parts.size(); ++i) {
    const PartRec& p = c.parts[i];
    store::HistoryPart& part = item.Parts.emplace_back();
    part.MIME = p.desc.mime;
    part.Size = p.desc.size;
    if (IsFilePart(p)) {
      part.Kind = "file";
      part.Name = p.desc.name;
      if (!refs[i].empty()) {
        part.Ref = refs[i];
        part.Version = p.meta.version;
      } else {
        ZUVI_ASSIGN_OR_RETURN(part.Blob, WriteBlob(ctx, hist, p, p.desc.name));
        written.Add(part.Blob);
      }
    } else {
      part.Kind = "rep";
      if (clip::IsOriginalImage(p.desc.mime)) part.Version = p.sha256;
      if (p.data && p.desc.size <= kMaxInlinePartBytes) {
        part.Inline = *p.data;
      } else {
        ZUVI_ASSIGN_OR_RETURN(part.Blob, WriteBlob(ctx, hist, p, kBlobDataFile));
        written.Add(part.Blob);
        rep_blobs.push_back(part.Blob);
        rep_blob_parts.push_back(i);
      }
    }
    if (!p.tree_roots.empty()) {
      part.Ref = base::json::Marshal(p.tree_roots).value_or(std::string("[]"));
    }
  }

  // Search documents; a context that ended stops here.
  PrepareSearch(item, hist.Dir(), std::min({room.budget, hist.MaxBytes(), kMaxSearchBudget}));
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));

  // Under the history lock: check the room again, insert the record (deduplicated), keep the
  // blobs the content still uses and clean up what the new item pushes out, as one change.
  CleanupRemovals removed;
  std::optional<base::Error> refused;
  {
    std::lock_guard lock(hist.mu());
    if (!CheckRoom(c, m).fits) {
      return Fail(codes::kResourceExhausted, "history storage budget exhausted");
    }
    // Stamped under the lock, so that no move of the items' times falls between the stamp and
    // the insert.
    item.CreatedMs = cleanup_.StampLocked();
    item.UpdatedMs = item.CreatedMs;
    item.ExpiresMs = pc.policy.expire_after_ms > 0 ? item.CreatedMs + pc.policy.expire_after_ms : 0;
    auto ins = db.InsertHistoryDedup(dedup, item);
    if (!ins) refused = std::move(ins).error();
    if (!refused) {
      written.Commit();
      if (keep_in_use && !rep_blobs.empty()) hist.Blobs().Hold(rep_blobs);
      // The new item's share is added and each removal's taken off: a commit reads no other row.
      (void)hist.AddItemBytes(db, ins->Seq);
      removed = cleanup_.CleanupLocked(ins->Seq);
    }
  }
  cleanup_.PublishRetimed();
  if (refused) {
    // A copy refused for a damaged file is the history's change: its state now says so, and
    // whoever shows the history reads it again (nothing else would tell them).
    if (refused->Is(store::kErrDamaged)) gate_.Damaged();
    return base::Err(HistoryStoreErr(*refused));
  }
  disk_full_.Kept();
  if (keep_in_use && !rep_blobs.empty()) KeepReadingFromBlobs(*pc.c, rep_blob_parts, rep_blobs);
  if (cache_ != nullptr) cache_->Reap();
  // The audit trail is written with no lock held.
  audit_.Cleanup(audit_generation, removed);
  const std::vector<std::string>& deleted = removed.ids;

  // Publish the new item and the removed ones, and tell the observing plugins of the removals.
  std::vector<std::string> changed;
  changed.reserve(deleted.size() + 1);
  changed.push_back(item.ID);
  changed.insert(changed.end(), deleted.begin(), deleted.end());
  gate_.Changed(changed);
  if (!deleted.empty()) neighbours_.NotifyObservers("clipboard.deleted", deleted);
  pc.policy.tags = std::move(tags);
  return std::move(item.ID);
}

}  // namespace zuvi::engine
