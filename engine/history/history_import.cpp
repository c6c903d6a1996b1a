#include "engine/history/history_import.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "base/fs.h"
#include "base/random.h"
#include "base/text.h"
#include "engine/content/content_image.h"
#include "engine/content/content_import.h"
#include "engine/content/content_io.h"
#include "engine/core/error.h"
#include "engine/core/tags.h"
#include "engine/history/history.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_items.h"
#include "engine/history/search_documents.h"
#include "internal/clip/clip.h"
#include "internal/store/store.h"
#include "internal/wire/wire.h"

namespace zuvi::engine {
namespace {

constexpr size_t kMaxImportKeyBytes = 256;
constexpr size_t kMaxImportParts = 4096;
constexpr int64_t kMaxInlineBytes = 262144;
constexpr uint64_t kMaxImportBytes = uint64_t{4} << 30;
constexpr std::string_view kDefaultFileMIME = "application/octet-stream";
// Imports commit without waiting for the disk, every kDurableImportEvery-th one with it: a crash
// loses at most the records imported since the last durable one, which the next run imports
// again (their blobs, named by no record, go when the history opens). Closing the engine makes
// every import durable, or fails when it cannot.
constexpr int kDurableImportEvery = 64;
// Favourites are shown on their own; the tag list leaves the tag out.
constexpr std::string_view kFavoriteTag = "favorite";

// The representation formats an import accepts besides the original images.
constexpr std::array<std::string_view, 3> kPlainFormats = {"text/plain", "text/html", "image/png"};

// The largest size of a supported format, or 0 when the format is not supported.
int64_t FormatLimit(std::string_view mime) {
  if (clip::IsOriginalImage(mime)) return kMaxOriginalImageBytes;
  if (std::find(kPlainFormats.begin(), kPlainFormats.end(), mime) != kPlainFormats.end()) {
    return kMaxRepresentationBytes;
  }
  return 0;
}

bool IsImageMIME(std::string_view mime) {
  return mime == "image/png" || clip::IsOriginalImage(mime);
}

// Blob directories an import made, removed unless the import commits.
class MadeBlobs {
 public:
  explicit MadeBlobs(const History& hist) : hist_(hist) {}
  MadeBlobs(const MadeBlobs&) = delete;
  MadeBlobs& operator=(const MadeBlobs&) = delete;
  ~MadeBlobs() {
    if (committed_) return;
    for (const std::string& name : names_) (void)base::RemoveAll(hist_.BlobDir(name));
  }
  // A new blob directory (0700); unavailable "cannot prepare imported content" when it cannot be
  // made.
  base::Result<std::string> Make() {
    std::string name = base::RandomHex(16);
    if (!base::MkdirAll(hist_.BlobDir(name), 0700)) {
      return Fail(codes::kUnavailable, "cannot prepare imported content");
    }
    names_.push_back(name);
    return name;
  }
  void Commit() { committed_ = true; }
  bool empty() const { return names_.empty(); }

 private:
  const History& hist_;
  std::vector<std::string> names_;
  bool committed_ = false;
};

// Flushes a file or a directory to stable storage: every blob file, then its directory, and the
// history directory once for all of an item's blobs, so that the row naming a blob never reaches
// the disk ahead of the bytes it names.
base::Status Flush(const std::string& path, base::OpenMode mode) {
  auto f = base::File::Open(path, mode);
  if (!f || !f->Sync() || !f->Close()) {
    return Fail(codes::kUnavailable, "cannot persist imported content");
  }
  return {};
}

base::Status PersistBlob(const History& hist, std::string_view blob, const std::string& path) {
  ZUVI_RETURN_IF_ERROR(Flush(path, base::OpenMode::kReadWrite));
  return Flush(hist.BlobDir(blob), base::OpenMode::kDirectory);
}

// A representation as the import checked it.
struct CheckedRep {
  std::string mime;
  int64_t size = 0;
  base::Reader* reader = nullptr;
};

base::Result<std::vector<CheckedRep>> CheckRepresentations(const ContentInput& content) {
  std::vector<CheckedRep> out;
  out.reserve(content.representations.size());
  for (const RepresentationInput& r : content.representations) {
    std::string mime = base::AsciiLower(base::TrimSpace(r.mime));
    const int64_t limit = FormatLimit(mime);
    const bool repeated =
        std::any_of(out.begin(), out.end(), [&](const CheckedRep& c) { return c.mime == mime; });
    if (limit == 0 || repeated || r.size <= 0 || r.size > limit || r.reader == nullptr) {
      return Fail(codes::kInvalidArgument, "invalid imported representation");
    }
    out.push_back({std::move(mime), r.size, r.reader});
  }
  return out;
}

base::Status CheckFiles(const ContentInput& content) {
  for (const FileInput& f : content.files) {
    if (f.reader == nullptr || f.source != nullptr || f.name.empty() ||
        f.name.size() > kMaxFileNameBytes || static_cast<uint64_t>(f.size) > kMaxImportBytes) {
      return Fail(codes::kInvalidArgument, "invalid imported file");
    }
  }
  return {};
}

}  // namespace

base::Result<std::optional<std::string>> HistoryImporter::Lookup(
    const base::Context& ctx, std::string_view source, std::string_view record_id) const {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kAny));
  auto id = db_.LookupHistoryImport(source, record_id);
  if (!id) return base::Err(HistoryStoreErr(id.error()));
  return std::move(*id);
}

base::Result<std::vector<std::string>> HistoryImporter::ListTags(const base::Context& ctx) const {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kAny));
  auto tags = db_.ListHistoryTags(ctx);
  if (!tags)
    return base::Err(ctx.Done() ? CtxErr(ctx.Err().error()) : HistoryStoreErr(tags.error()));
  std::erase(*tags, kFavoriteTag);
  return std::move(*tags);
}

base::Status HistoryImporter::ImportTags(const base::Context& ctx,
                                         const std::vector<std::string>& tags) const {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        gate_.Enter(ctx, HistoryAccess::kCreatedOrRunning));
  if (!migration_mode_) {
    return Fail(codes::kInvalidState, "tag import requires an offline migration session");
  }
  ZUVI_ASSIGN_OR_RETURN(std::vector<std::string> names, NormalizeTags(tags));
  std::lock_guard lock(hist_.mu());
  if (auto st = db_.ImportHistoryTags(names); !st) {
    return base::Err(HistoryStoreErr(st.error()));
  }
  return {};
}

base::Result<HistoryImportResult> HistoryImporter::Import(const base::Context& ctx,
                                                         const HistoryImportRequest& req) const {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard,
                        gate_.Enter(ctx, HistoryAccess::kCreatedOrRunning));
  if (!migration_mode_) {
    return Fail(codes::kInvalidState, "history import requires an offline migration session");
  }
  if (req.source.empty() || req.source.size() > kMaxImportKeyBytes || req.record_id.empty() ||
      req.record_id.size() > kMaxImportKeyBytes || req.created_at_ms < 0 || req.updated_at_ms < 0) {
    return Fail(codes::kInvalidArgument, "invalid history import metadata");
  }
  store::Store& db = db_;
  History& hist = hist_;
  {
    auto known = db.LookupHistoryImport(req.source, req.record_id);
    if (!known) return base::Err(HistoryStoreErr(known.error()));
    if (*known) return HistoryImportResult{std::move(**known), true};
  }
  ZUVI_ASSIGN_OR_RETURN(std::vector<std::string> tags, NormalizeTags(req.tags));
  const ContentInput& content = req.content;
  const size_t parts = content.representations.size() + content.files.size();
  if (parts < 1 || parts > kMaxImportParts) {
    return Fail(codes::kLimitExceeded, "invalid number of imported parts");
  }

  store::HistoryItem item;
  item.ID = base::RandomHex(16);
  ZUVI_ASSIGN_OR_RETURN(std::vector<CheckedRep> reps, CheckRepresentations(content));
  ZUVI_RETURN_IF_ERROR(CheckFiles(content));
  uint64_t total = 0;
  for (const CheckedRep& r : reps) total += static_cast<uint64_t>(r.size);
  for (const FileInput& f : content.files) total += static_cast<uint64_t>(f.size);
  if (total > kMaxImportBytes) return Fail(codes::kLimitExceeded, "imported history is too large");

  // The parts are copied with no lock held: the streams are the caller's and may be slow.
  MadeBlobs blobs(hist);
  item.Parts.reserve(parts);
  for (const CheckedRep& r : reps) {
    if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
    store::HistoryPart& part = item.Parts.emplace_back();
    part.Kind = "rep";
    part.MIME = r.mime;
    part.Size = r.size;
    const bool original = clip::IsOriginalImage(r.mime);
    if (!original && r.size <= kMaxInlineBytes) {
      part.Inline.resize(static_cast<size_t>(r.size));
      CtxReader in(ctx, *r.reader);
      if (auto st = base::ReadFull(in, part.Inline); !st) {
        return base::Err(InputErr(ctx, st.error()));
      }
      ZUVI_RETURN_IF_ERROR(ExpectEOF(ctx, *r.reader));
      continue;
    }
    ZUVI_ASSIGN_OR_RETURN(part.Blob, blobs.Make());
    const std::string path = hist.BlobPath(part.Blob, kBlobDataFile);
    if (original) {
      ZUVI_ASSIGN_OR_RETURN(part.Version, CopyOriginalImage(ctx, path, r.mime, r.size, *r.reader));
    } else {
      ZUVI_RETURN_IF_ERROR(CopyIn(ctx, path, *r.reader, r.size));
    }
    ZUVI_RETURN_IF_ERROR(PersistBlob(hist, part.Blob, path));
  }
  for (const FileInput& f : content.files) {
    if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
    store::HistoryPart& part = item.Parts.emplace_back();
    part.Kind = "file";
    part.MIME = f.mime.empty() ? std::string(kDefaultFileMIME) : f.mime;
    part.Name = wire::SafeName(f.name);
    part.Size = f.size;
    ZUVI_ASSIGN_OR_RETURN(part.Blob, blobs.Make());
    const std::string path = hist.BlobPath(part.Blob, part.Name);
    ZUVI_RETURN_IF_ERROR(CopyIn(ctx, path, *f.reader, f.size));
    ZUVI_RETURN_IF_ERROR(PersistBlob(hist, part.Blob, path));
  }
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  if (!blobs.empty()) ZUVI_RETURN_IF_ERROR(Flush(hist.Dir(), base::OpenMode::kDirectory));

  if (!content.files.empty()) {
    item.Kind = history_kinds::kFiles;
  } else if (std::any_of(reps.begin(), reps.end(),
                         [](const CheckedRep& r) { return IsImageMIME(r.mime); })) {
    item.Kind = history_kinds::kImage;
  } else {
    item.Kind = history_kinds::kText;
  }
  item.OriginKind = origin_kinds::kMigration;
  item.CreatedMs = req.created_at_ms;
  item.UpdatedMs = std::max(req.created_at_ms, req.updated_at_ms);
  item.SyncState = "not_requested";
  item.TotalBytes = static_cast<int64_t>(total);
  item.Tags = std::move(tags);
  item.ImportSource = req.source;
  item.ImportRecord = req.record_id;
  PrepareSearch(item, hist.Dir(), hist.SearchBudget());

  {
    std::lock_guard lock(hist.mu());
    // Another import of the same key may have committed while this one copied.
    auto known = db.LookupHistoryImport(req.source, req.record_id);
    if (!known) return base::Err(HistoryStoreErr(known.error()));
    if (*known) return HistoryImportResult{std::move(**known), true};
    const bool durable = ++deferred_ >= kDurableImportEvery;
    auto ins =
        db.InsertHistory(item, durable ? store::Durability::kNow : store::Durability::kDeferred);
    if (durable && ins) deferred_ = 0;
    if (!ins) return base::Err(HistoryStoreErr(ins.error()));
    blobs.Commit();
    // Only the new item's share is read: re-reading the whole history after every record would
    // make an import of n records cost n^2. A failed read keeps the previous figure.
    (void)hist.AddItemBytes(db, ins->Seq);
  }
  gate_.Changed(std::span<const std::string>(&item.ID, 1));
  return HistoryImportResult{std::move(item.ID), false};
}

}  // namespace zuvi::engine
