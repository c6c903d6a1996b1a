#include "engine/history/history_content.h"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "engine/content/stored_digest.h"
#include "engine/core/error.h"
#include "engine/history/file_cache.h"
#include "engine/history/history.h"
#include "engine/history/history_gate.h"
#include "engine/history/history_items.h"
#include "internal/clip/clip.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kStoredFileKind = "file";

bool IsLowerHex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char ch) {
           return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
         });
}

// A part whose host reference still has to be resolved once the history lock is released.
struct PendingRef {
  size_t part = 0;
  std::string ref;
};

// What the locked phase built: the object, or the error with the pins to give back.
struct Built {
  std::shared_ptr<ContentObj> c;
  std::vector<PendingRef> refs;
};

// The stored representation blob at path: gone, damaged, or (for an original image) of the wrong
// size or without a digest.
base::Status CheckBlobFile(const std::string& path, const store::HistoryPart& sp) {
  auto info = base::Stat(path);
  if (!info) return Fail(codes::kResourceExpired, "the stored content is gone");
  if (info->size < sp.Size) return Fail(codes::kResourceExpired, "the stored content is damaged");
  if (clip::IsOriginalImage(sp.MIME) && (info->size != sp.Size || !IsLowerHex64(sp.Version))) {
    return Fail(codes::kResourceExpired, "the stored image is damaged");
  }
  return {};
}

// Adds the part record of stored part sp, the item's part number index (0-based), to c. A host
// reference to resolve once the history lock is released is added to refs. REQUIRES: the history
// lock held. A cache pin taken is recorded in c.cached even on failure, for the caller to give
// back.
base::Status BuildPart(ContentObj& c, const store::HistoryPart& sp, size_t index, History& hist,
                       CachePins* cache, std::vector<PendingRef>& refs) {
  PartRec p;
  p.desc.id = fmt::format("p{}", index + 1);
  p.desc.kind = std::string(part_kinds::kRepresentation);
  p.desc.mime = sp.MIME;
  p.desc.size = sp.Size;
  if (sp.Kind == kStoredFileKind) {
    p.desc.kind = std::string(part_kinds::kFile);
    p.desc.name = sp.Name;
    if (sp.Ref.starts_with(kCacheRefPrefix)) {
      const std::string id = sp.Ref.substr(kCacheRefPrefix.size());
      std::optional<std::string> path = cache != nullptr ? cache->Hold(id) : std::nullopt;
      if (!path) return Fail(codes::kResourceExpired, "cached file content is unavailable");
      p.cache = id;
      p.path = std::move(*path);
      c.cached.push_back(id);
    } else if (!sp.Ref.empty()) {
      p.desc.referenced = true;
      p.meta = FileMeta{sp.Size, sp.Version};
      refs.push_back({c.parts.size(), sp.Ref});
    } else {
      p.path = hist.BlobPath(sp.Blob, sp.Name);
      c.blobs.push_back(sp.Blob);
    }
  } else if (!sp.Blob.empty()) {
    p.path = hist.BlobPath(sp.Blob, kBlobDataFile);
    ZUVI_RETURN_IF_ERROR(CheckBlobFile(p.path, sp));
    if (clip::IsOriginalImage(sp.MIME)) {
      p.sha256 = sp.Version;
      p.stored_digest = std::make_shared<StoredDigest>(sp.Version);
    }
    c.blobs.push_back(sp.Blob);
  } else {
    p.data = sp.Inline;
  }
  if (sp.MIME == kDirectoryManifestMIME && !sp.Ref.empty()) {
    auto roots = base::json::Unmarshal<std::vector<std::string>>(sp.Ref);
    if (!roots) return Fail(codes::kInvalidArgument, "invalid stored directory roots");
    p.tree_roots = std::move(*roots);
  }
  c.parts.push_back(std::move(p));
  return {};
}

// Builds the object's parts from the stored record: every part, or with part set only the one
// the record holds (the store read that part alone), numbered as in the whole item.
// REQUIRES: the history lock held.
base::Status BuildParts(ContentObj& c, const store::HistoryItem& item, std::optional<size_t> part,
                        History& hist, CachePins* cache, std::vector<PendingRef>& refs) {
  if (part) return BuildPart(c, item.Parts.at(0), *part, hist, cache, refs);
  c.parts.reserve(item.Parts.size());
  for (size_t i = 0; i < item.Parts.size(); ++i) {
    ZUVI_RETURN_IF_ERROR(BuildPart(c, item.Parts[i], i, hist, cache, refs));
  }
  return {};
}

}  // namespace

base::Result<OpenedFile> MissingSource::Open(const base::Context&) {
  return base::Err(base::PathError("open", "", ENOENT));
}

base::Result<std::shared_ptr<ContentObj>> HistoryContentLoader::Load(
    std::string_view history_id, bool refuse_sync_blocked) const {
  return LoadItem(nullptr, history_id, std::nullopt, refuse_sync_blocked);
}

base::Result<std::shared_ptr<ContentObj>> HistoryContentLoader::Load(
    const base::Context& ctx, std::string_view history_id, bool refuse_sync_blocked) const {
  return LoadItem(&ctx, history_id, std::nullopt, refuse_sync_blocked);
}

base::Result<std::shared_ptr<ContentObj>> HistoryContentLoader::LoadPart(
    const base::Context& ctx, std::string_view history_id, size_t part,
    bool refuse_sync_blocked) const {
  return LoadItem(&ctx, history_id, part, refuse_sync_blocked);
}

base::Result<store::HistoryItem> HistoryContentLoader::ReadItem(const base::Context* ctx,
                                                                std::string_view history_id,
                                                                std::optional<size_t> part) const {
  const int64_t now = clock_.Now();
  auto item = part  ? db_.GetHistoryPart(*ctx, history_id, *part, now)
              : ctx ? db_.GetHistory(*ctx, history_id, now, true)
                    : db_.GetHistory(history_id, now, true);
  if (item) return item;
  if (ctx && ctx->Done()) return base::Err(CtxErr(ctx->Err().error()));
  if (item.error().Is(store::kErrNoHistoryPart)) return Fail(codes::kNotFound, "no such part");
  return base::Err(HistoryStoreErr(item.error()));
}

base::Result<std::shared_ptr<ContentObj>> HistoryContentLoader::LoadItem(
    const base::Context* ctx, std::string_view history_id, std::optional<size_t> part,
    bool refuse_sync_blocked) const {
  ContentStore& cs = content_;
  History& hist = hist_;
  auto c = std::make_shared<ContentObj>();
  std::vector<PendingRef> refs;
  base::Status built;
  {
    std::lock_guard lock(hist.mu());
    ZUVI_ASSIGN_OR_RETURN(store::HistoryItem item, ReadItem(ctx, history_id, part));
    if (refuse_sync_blocked && item.SyncBlocked) {
      return Fail(codes::kSyncDisabled, "history synchronization is prohibited");
    }
    c->id = cs.NewID();
    c->source = sourceapp::Decode(base::AsText(item.SourceApplication));
    // One part's object declares that part's size alone.
    c->total = part ? item.Parts.at(0).Size : item.TotalBytes;
    c->refs = 1;
    c->hist = &hist.Blobs();
    built = BuildParts(*c, item, part, hist, cs.cache(), refs);
    // Held before the lock goes: a deletion from now on only dooms these blobs.
    if (built) hist.Blobs().Hold(c->blobs);
  }
  if (!built) {
    if (!c->cached.empty()) cs.cache()->Release(c->cached);
    return base::Err(built.error());
  }
  // The host's hook runs with no lock held; nobody else can reach the object yet.
  const FileRefResolver& resolve = cs.resolve_file_ref();
  for (PendingRef& r : refs) {
    std::shared_ptr<FileSource> src = resolve ? resolve(r.ref) : nullptr;
    c->parts[r.part].src = src ? std::move(src) : std::make_shared<MissingSource>();
  }
  cs.Register(c);
  return c;
}

base::Result<ContentHandle> HistoryContentLoader::Retain(const base::Context& ctx,
                                                         std::string_view history_id,
                                                         bool for_send) const {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kSettled));
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<ContentObj> c, Load(ctx, history_id, for_send));
  return content_.LeaseHeld(c);
}

base::Result<ContentHandle> HistoryContentLoader::RetainPart(const base::Context& ctx,
                                                             std::string_view history_id,
                                                             size_t part, bool for_send) const {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx, HistoryAccess::kSettled));
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<ContentObj> c, LoadPart(ctx, history_id, part, for_send));
  return content_.LeaseHeld(c);
}

void HistoryContentLoader::RollbackReceived(std::string_view history_id,
                                            const store::DedupKey& key) const {
  History& hist = hist_;
  store::Store& st = db_;
  bool deleted = false;
  {
    std::lock_guard lock(hist.mu());
    auto res = st.RollbackHistoryDedup(history_id, key);
    if (!res) return;
    deleted = res->Revision != 0;
    if (deleted) {
      hist.DropUnreferenced(st, res->Blobs);
      (void)hist.DropItemBytes(st, res->Bytes);
    }
  }
  if (!deleted) return;
  if (CachePins* cache = content_.cache()) cache->Reap();
  const std::string id(history_id);
  gate_.Changed(std::span<const std::string>(&id, 1));
}

}  // namespace zuvi::engine
