#include "engine/received/directory_manifest.h"

#include <array>
#include <string>

#include "engine/content/content_hash.h"
#include "engine/content/content_io.h"
#include "engine/content/content_reader.h"
#include "engine/core/error.h"
#include "engine/history/history_blobs.h"

namespace zuvi::engine {
namespace {

template <typename Obj, typename Part>
std::vector<Part*> CollectFileParts(Obj& c) {
  std::vector<Part*> out;
  for (auto& p : c.parts) {
    if (p.desc.kind == part_kinds::kFile) out.push_back(&p);
  }
  return out;
}

// Hashes the whole stream; false when it fails before its end.
bool HashAll(const base::Context& ctx, base::Reader& r, ContentSha256& h, int64_t& count) {
  CtxReader cr(ctx, r);
  std::array<uint8_t, 64 * 1024> buf;
  for (;;) {
    auto n = cr.Read(buf);
    if (!n) return n.error().Is(base::kErrEOF);
    h.Update(std::span<const uint8_t>(buf.data(), *n));
    count += static_cast<int64_t>(*n);
  }
}

}  // namespace

std::vector<const PartRec*> FileParts(const ContentObj& c) {
  return CollectFileParts<const ContentObj, const PartRec>(c);
}
std::vector<PartRec*> FileParts(ContentObj& c) { return CollectFileParts<ContentObj, PartRec>(c); }

base::Result<std::optional<directory::Manifest>> DirectoryManifest(const ContentObj& c) {
  std::vector<int64_t> sizes;
  const PartRec* manifest = nullptr;
  for (const PartRec& p : c.parts) {
    if (p.desc.kind == part_kinds::kFile) sizes.push_back(p.desc.size);
    if (p.desc.mime != kDirectoryManifestMIME) continue;
    if (manifest != nullptr) {
      return Fail(codes::kInvalidArgument, "duplicate directory manifest");
    }
    manifest = &p;
  }
  if (manifest == nullptr) return std::optional<directory::Manifest>();
  std::string stored;
  std::string_view bytes;
  if (manifest->data) {
    bytes = base::AsText(*manifest->data);
  } else {
    ZUVI_ASSIGN_OR_RETURN(stored, ReadBlob(manifest->path, manifest->desc.size));
    bytes = stored;
  }
  auto decoded = directory::Decode(bytes, sizes);
  if (!decoded) return Fail(codes::kInvalidArgument, "invalid directory manifest");
  return std::optional<directory::Manifest>(std::move(*decoded));
}

base::Status VerifyDirectory(const base::Context& ctx, const ContentObj& c) {
  ZUVI_ASSIGN_OR_RETURN(std::optional<directory::Manifest> m, DirectoryManifest(c));
  if (!m) return {};
  const std::vector<const PartRec*> files = FileParts(c);
  for (const directory::Entry& e : m->entries) {
    if (e.directory) continue;
    // Decode validated every file index against the file parts.
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<ReadCloser> rc,
                          OpenPart(ctx, *files[static_cast<size_t>(e.file)]));
    ContentSha256 h;
    int64_t count = 0;
    const bool read = HashAll(ctx, *rc, h, count);
    (void)rc->Close();
    if (!read || count != e.size || h.FinalHex() != e.sha256) {
      return Fail(codes::kInvalidArgument, "directory payload integrity failed");
    }
  }
  return {};
}

}  // namespace zuvi::engine
