#include "engine/history/history_blobs.h"

#include <vector>

#include "base/fs.h"
#include "base/random.h"
#include "engine/content/content_io.h"
#include "engine/content/content_reader.h"
#include "engine/core/error.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kStoreFailed = "cannot store the history item";

// Forces a file or directory to stable storage.
base::Status SyncPath(const std::string& path, base::OpenMode kind) {
  ZUVI_ASSIGN_OR_RETURN(base::File f, base::File::Open(path, base::OpenMode::kRead | kind));
  ZUVI_RETURN_IF_ERROR(f.Sync());
  return f.Close();
}

// Gives the blob file at dest the inode of a file the engine stored itself (the part's staged or
// stored copy, a private regular file of exactly size bytes, mode 0600, never written again), so
// that its bytes are not copied a second time; false when the part has no such file or the link
// is refused (another file system, for one), and the caller copies instead.
bool LinkStoredFile(const PartRec& part, const std::string& dest, int64_t size) {
  if (part.path.empty() || part.data || part.src) return false;
  auto info = base::Lstat(part.path);
  if (!info || !info->IsRegular() || info->size != size || info->mode != 0600) return false;
  if (!base::Link(part.path, dest)) return false;
  // The name may have been replaced between the look and the link: keep only what was looked at.
  auto linked = base::Lstat(dest);
  if (linked && linked->SameFile(*info) && linked->size == size) return true;
  (void)base::Remove(dest);
  return false;
}

}  // namespace

base::Result<std::string> WriteBlobFrom(const base::Context& ctx, const History& hist,
                                        std::string_view file_name, base::Reader& src, int64_t size,
                                        const BlobCopier& copy_in) {
  const std::string name = base::RandomHex(16);
  const std::string tmp = hist.Dir() + "/" + std::string(kBlobTempPrefix) + name;
  const std::string final_dir = hist.BlobDir(name);
  // The parent must exist: the history directory is made when the history opens.
  if (!base::Mkdir(tmp, 0700)) return Fail(codes::kUnavailable, kStoreFailed);

  const std::string file = tmp + "/" + std::string(file_name);
  if (auto copied = copy_in(ctx, file, src, size); !copied) {
    (void)base::RemoveAll(tmp);
    const Error* e = FindError(copied.error());
    if (e != nullptr && e->code == codes::kInvalidArgument) {
      return Fail(codes::kSourceChanged, "the file changed while it was saved");
    }
    return base::Err(copied.error());
  }
  // The record that will name this blob must never reach the disk ahead of its bytes: flush the
  // file and its directory before the rename commits the blob, and the rename itself after.
  if (!SyncPath(file, base::OpenMode::kRead) || !SyncPath(tmp, base::OpenMode::kDirectory)) {
    (void)base::RemoveAll(tmp);
    return Fail(codes::kUnavailable, kStoreFailed);
  }
  if (!base::Rename(tmp, final_dir)) {
    (void)base::RemoveAll(tmp);
    return Fail(codes::kUnavailable, kStoreFailed);
  }
  if (!SyncPath(hist.Dir(), base::OpenMode::kDirectory)) {
    (void)base::RemoveAll(final_dir);
    return Fail(codes::kUnavailable, kStoreFailed);
  }
  return name;
}

base::Result<std::string> WriteBlob(const base::Context& ctx, const History& hist,
                                    const PartRec& part, std::string_view file_name) {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<ReadCloser> rc, OpenPart(ctx, part));
  const BlobCopier link_or_copy = [&part](const base::Context& c, const std::string& dest,
                                          base::Reader& src, int64_t size) {
    if (LinkStoredFile(part, dest, size)) return base::Status{};
    return CopyIn(c, dest, src, size);
  };
  auto name = WriteBlobFrom(ctx, hist, file_name, *rc, part.desc.size, link_or_copy);
  (void)rc->Close();
  return name;
}

base::Result<std::string> ReadBlob(std::string_view path, int64_t size) {
  auto file = base::File::Open(path, base::OpenMode::kRead);
  if (!file) return Fail(codes::kResourceExpired, "the stored content is gone");
  if (size < 0) return Fail(codes::kResourceExpired, "the stored content is damaged");
  std::string out(static_cast<size_t>(size), '\0');
  auto read =
      base::ReadFull(*file, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
  if (!read) return Fail(codes::kResourceExpired, "the stored content is damaged");
  return out;
}

}  // namespace zuvi::engine
