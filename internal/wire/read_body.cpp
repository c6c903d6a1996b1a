#include "base/fs.h"
#include "base/rooted_dir.h"
#include "internal/wire/image.h"
#include "internal/wire/wire.h"

namespace zuvi::wire {

namespace {

constexpr std::string_view kStagingPrefix = "clip-";
constexpr std::string_view kFileDirPrefix = "f-";

// Creates a new, uniquely named 0700 directory inside parent.
base::Result<std::string> MakeUniqueDir(const std::string& parent, std::string_view prefix) {
  ZUVI_ASSIGN_OR_RETURN(base::RootedDir root, base::RootedDir::Open(parent));
  for (int attempt = 0;; ++attempt) {
    std::string name = base::UniqueName(prefix);
    auto st = root.MkdirBeneath(name, 0700);
    if (st) return (std::filesystem::path(parent) / name).string();
    if (!st.error().Is(base::kErrExist) || attempt >= 8) return base::Err(st.error());
  }
}

// Moves a body held in a file of its own to path; it must arrive as a regular file of size bytes.
base::Status AdoptBody(const std::string& held, const std::string& path, int64_t size) {
  ZUVI_RETURN_IF_ERROR(base::Rename(held, path));
  auto info = base::Lstat(path);
  if (!info) return base::Err(info.error());
  if (!info->IsRegular() || info->size != size) return base::Err(base::kErrEOF);
  return {};
}

base::Status ReadParts(base::Reader& body, const Clip& header, const std::filesystem::path& root,
                       clip::Snapshot& snapshot, std::string& staging, const StagedBodies& staged) {
  for (size_t index = 0; index < header.parts.size(); ++index) {
    const PartMeta& part = header.parts[index];
    if (part.kind == kKindFmt) {
      // The size was checked against the header limits before this allocation.
      clip::Part p;
      p.format = part.name;
      p.data.resize(static_cast<size_t>(part.size));
      ZUVI_RETURN_IF_ERROR(base::ReadFull(body, p.data));
      snapshot.parts.push_back(std::move(p));
      continue;
    }
    if (staging.empty()) {
      ZUVI_RETURN_IF_ERROR(base::MkdirAll(root.string(), 0700));
      ZUVI_ASSIGN_OR_RETURN(staging, MakeUniqueDir(root.string(), kStagingPrefix));
    }
    if (part.kind == kKindImage) {
      clip::Part p;
      ZUVI_RETURN_IF_ERROR(ReadOriginalImage(staging, part, body, p));
      snapshot.parts.push_back(std::move(p));
      continue;
    }
    // A "file" part: each in a directory of its own, so equal names never collide.
    const std::string name = SafeName(part.name);
    ZUVI_ASSIGN_OR_RETURN(std::string dir, MakeUniqueDir(staging, kFileDirPrefix));
    const std::string path = (std::filesystem::path(dir) / name).string();
    if (auto held = staged.find(index); held != staged.end()) {
      ZUVI_RETURN_IF_ERROR(AdoptBody(held->second, path, part.size));
      snapshot.files.push_back(clip::File{name, path, part.size, false});
      continue;
    }
    ZUVI_ASSIGN_OR_RETURN(base::File file, base::CreateExclusive(path, 0600));
    if (auto st = base::CopyN(file, body, static_cast<uint64_t>(part.size)); !st) {
      (void)file.Close();
      // A file body cut short reads as the end of the stream, however much of it arrived.
      if (st.error().Is(base::kErrUnexpectedEOF)) return base::Err(base::kErrEOF);
      return base::Err(st.error());
    }
    ZUVI_RETURN_IF_ERROR(file.Close());
    snapshot.files.push_back(clip::File{name, path, part.size, false});
  }
  return {};
}

}  // namespace

base::Result<std::filesystem::path> ReadClipBody(base::Reader& body, const Clip& header,
                                                 const std::filesystem::path& root,
                                                 clip::Snapshot& snapshot, const Limits& limits,
                                                 const StagedBodies& staged) {
  snapshot.source_application = sourceapp::Clone(header.source_application);
  ZUVI_RETURN_IF_ERROR(header.Validate());
  ZUVI_RETURN_IF_ERROR(Fits(header, limits));
  std::string staging;
  if (auto st = ReadParts(body, header, root, snapshot, staging, staged); !st) {
    if (!staging.empty()) (void)base::RemoveAll(staging);
    return base::Err(st.error());
  }
  return std::filesystem::path(staging);
}

}  // namespace zuvi::wire
