#include "engine/received/received_files.h"

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "engine/content/content_reader.h"
#include "engine/core/error.h"
#include "engine/history/file_cache.h"
#include "engine/received/directory_manifest.h"

namespace zuvi::engine {
namespace {

// Closes a part reader on every way out.
struct CloseOnExit {
  std::unique_ptr<ReadCloser>& rc;
  ~CloseOnExit() {
    if (rc) (void)rc->Close();
  }
};

base::Result<StoredFile> StoreReceivedFileUnguarded(const ReceivedStorageHooks& hooks,
                                                    const base::Context& ctx, const PartRec& part) {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<ReadCloser> rc, OpenPart(ctx, part));
  CloseOnExit close_part{rc};
  base::LimitedReader limited(*rc, static_cast<uint64_t>(part.desc.size));
  auto stored = hooks.store_file(ctx, {part.desc.name, part.desc.mime, part.desc.size, &limited});
  if (!stored) return Fail(codes::kUnavailable, "host file storage failed");
  if (limited.remaining() != 0) {
    return Fail(codes::kInvalidArgument, "host file storage did not consume the received file");
  }
  std::shared_ptr<PersistentFileSource> src = std::move(*stored);
  if (src == nullptr) return Fail(codes::kUnavailable, "host file storage failed");
  const std::string ref = src->PersistentRef();
  if (ref.empty() || ref.size() > kMaxPersistentRefBytes || ref.starts_with(kCacheRefPrefix)) {
    return Fail(codes::kInvalidArgument, "host file storage returned an invalid reference");
  }
  auto opened = src->Open(ctx);
  if (!opened || !opened->reader) {
    return Fail(codes::kUnavailable, "host file storage returned unreadable content");
  }
  (void)opened->reader->Close();
  if (opened->meta.size != part.desc.size) {
    return Fail(codes::kInvalidArgument, "host file storage returned the wrong size");
  }
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  return StoredFile{std::move(src), std::move(opened->meta)};
}

}  // namespace

std::optional<std::string> PathBelow(const std::string& base, const std::string& target) {
  if (base.empty()) return std::nullopt;
  const std::filesystem::path rel =
      std::filesystem::path(target).lexically_normal().lexically_relative(
          std::filesystem::path(base).lexically_normal());
  if (rel.empty() || rel == "." || rel.is_absolute()) return std::nullopt;
  for (const auto& el : rel) {
    if (el == "..") return std::nullopt;
  }
  return rel.string();
}

base::Status ReceivedFiles::StoreDirectoryUnguarded(const base::Context& ctx, ContentObj& c,
                                                    const directory::Manifest& manifest) {
  const ReceivedStorageHooks& hooks = hooks_;
  if (!hooks.store_directory) {
    return Fail(codes::kUnsupported, "host cannot store directories");
  }
  const std::vector<PartRec*> files = FileParts(c);
  PartRec* manifest_part = nullptr;
  for (PartRec& p : c.parts) {
    if (p.desc.mime == kDirectoryManifestMIME) {
      manifest_part = &p;
      break;
    }
  }
  ReceivedDirectory dir;
  dir.manifest = manifest;
  dir.open_file = [&ctx, &files](int64_t index) -> base::Result<std::unique_ptr<ReadCloser>> {
    if (index < 0 || static_cast<size_t>(index) >= files.size()) {
      return Fail(codes::kInvalidArgument, "invalid directory member");
    }
    return OpenPart(ctx, *files[static_cast<size_t>(index)]);
  };
  const auto failed = [] { return Fail(codes::kUnavailable, "custom directory storage failed"); };
  auto stored = hooks.store_directory(ctx, dir);
  if (!stored || stored->files.size() != files.size() ||
      stored->roots.size() != manifest.roots.size()) {
    return failed();
  }
  auto roots_json = base::json::Marshal(stored->roots);
  if (!roots_json) return failed();
  if (roots_json->size() > kMaxStoredRootsJSONBytes) {
    return Fail(codes::kLimitExceeded, "custom directory roots exceed limit");
  }
  std::vector<FileMeta> metas;
  metas.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const std::shared_ptr<PersistentFileSource>& src = stored->files[i];
    if (src == nullptr || src->PersistentRef().empty()) return failed();
    auto opened = src->Open(ctx);
    if (!opened) return failed();
    if (opened->reader) (void)opened->reader->Close();
    if (opened->meta.size != files[i]->desc.size) {
      return Fail(codes::kSourceChanged, "custom directory member changed");
    }
    metas.push_back(std::move(opened->meta));
  }
  int64_t finalised = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    PartRec& p = *files[i];
    p.src = stored->files[i];
    p.meta = std::move(metas[i]);
    p.path.clear();
    p.desc.referenced = true;
    finalised += p.desc.size;
  }
  if (manifest_part != nullptr) manifest_part->tree_roots = stored->roots;
  c.owned -= finalised;
  content_.ReturnReserved(finalised);
  return {};
}

// Moves one staged file into the received-file cache. A file staged by this transfer (below its
// staging directory, which goes once the files are final) is moved in rather than copied.
base::Status ReceivedFiles::PromoteToCache(ContentObj& c, PartRec& p) {
  if (cache_ == nullptr) return Fail(codes::kUnavailable, "cannot retain received file");
  const StagedFile how = PathBelow(c.dir, p.path) ? StagedFile::kMove : StagedFile::kCopy;
  Promoted promoted = cache_->Promote(p.path, p.desc.name, p.desc.size, how);
  p.cache = promoted.id;
  if (!promoted.status) return Fail(codes::kUnavailable, "cannot retain received file");
  p.path = std::move(promoted.path);
  c.cached.push_back(std::move(promoted.id));
  return {};
}

base::Result<StoredFile> StoreReceivedFile(const ReceivedStorageHooks& hooks,
                                           const base::Context& ctx, const PartRec& part) {
  try {
    return StoreReceivedFileUnguarded(hooks, ctx, part);
  } catch (...) {
    return Fail(codes::kUnavailable, "host file storage failed");
  }
}

base::Status ReceivedFiles::StoreDirectory(const base::Context& ctx, ContentObj& c,
                                           const directory::Manifest& manifest) {
  try {
    return StoreDirectoryUnguarded(ctx, c, manifest);
  } catch (...) {
    return Fail(codes::kUnavailable, "custom directory storage failed");
  }
}

base::Status ReceivedFiles::Finalize(const base::Context& ctx, ContentObj& c) {
  ZUVI_ASSIGN_OR_RETURN(std::optional<directory::Manifest> manifest, DirectoryManifest(c));
  const ReceivedStorageHooks& hooks = hooks_;
  if (manifest && hooks.store_file) return StoreDirectory(ctx, c, *manifest);
  for (PartRec* p : FileParts(c)) {
    if (hooks.store_file) {
      ZUVI_ASSIGN_OR_RETURN(StoredFile stored, StoreReceivedFile(hooks, ctx, *p));
      p->src = std::move(stored.source);
      p->meta = std::move(stored.meta);
      p->path.clear();
      p->desc.referenced = true;
    } else {
      ZUVI_RETURN_IF_ERROR(PromoteToCache(c, *p));
    }
    // From here the bytes are the cache's or the host's, no longer this object's.
    c.owned -= p->desc.size;
    content_.ReturnReserved(p->desc.size);
  }
  return {};
}

}  // namespace zuvi::engine
