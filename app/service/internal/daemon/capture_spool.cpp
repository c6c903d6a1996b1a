#include "app/service/internal/daemon/capture_spool.h"

#include <utility>

#include "base/fs.h"
#include "base/io.h"

namespace zuvi::daemon {
namespace {

constexpr std::string_view kPrefix = "part-";

void RemoveAll(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (!path.empty()) (void)base::Remove(path);
  }
}

// The file's bytes, read into out at the file's size.
base::Status ReadBack(const std::string& path, std::vector<uint8_t>& out) {
  ZUVI_ASSIGN_OR_RETURN(base::File f, base::File::Open(path, base::OpenMode::kRead));
  ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, f.Stat());
  out.resize(static_cast<size_t>(info.size));
  return base::ReadFull(f, out);
}

}  // namespace

base::Result<CaptureSpool> CaptureSpool::Open(std::string dir) {
  ZUVI_RETURN_IF_ERROR(base::EnsurePrivateDir(dir));
  // What a service that ended abruptly had set aside is gone with its queue.
  ZUVI_ASSIGN_OR_RETURN(std::vector<base::DirEntry> left, base::ReadDir(dir));
  for (const base::DirEntry& e : left) {
    if (e.name.starts_with(kPrefix)) (void)base::Remove(dir + "/" + e.name);
  }
  return CaptureSpool(std::move(dir));
}

base::Result<std::vector<std::string>> CaptureSpool::SetAside(
    std::vector<platform::clipboard::Part>& parts) {
  std::vector<std::string> paths(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].data.empty()) continue;
    base::Result<base::File> f = base::CreateStagingFile(dir_, kPrefix);
    if (!f) {
      RemoveAll(paths);
      return base::Err(std::move(f).error());
    }
    paths[i] = f->name();
    base::Status written = f->Write(parts[i].data);
    if (written) written = f->Close();
    if (!written) {
      RemoveAll(paths);
      return base::Err(std::move(written).error());
    }
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!paths[i].empty()) std::vector<uint8_t>().swap(parts[i].data);
  }
  return paths;
}

base::Status CaptureSpool::TakeBack(std::vector<platform::clipboard::Part>& parts,
                                    const std::vector<std::string>& paths) {
  base::Status first;
  for (size_t i = 0; i < parts.size() && i < paths.size(); ++i) {
    if (paths[i].empty()) continue;
    if (base::Status read = ReadBack(paths[i], parts[i].data); !read) {
      std::vector<uint8_t>().swap(parts[i].data);
      if (first) first = base::Err(base::Wrap(read.error(), "read back a spooled clipboard part"));
    }
  }
  RemoveAll(paths);
  return first;
}

}  // namespace zuvi::daemon
