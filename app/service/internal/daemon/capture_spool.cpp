#include "app/service/internal/daemon/capture_spool.h"

#include <fmt/format.h>

#include <cerrno>
#include <set>
#include <utility>

#include "base/io.h"
#include "base/random.h"
#include "base/rooted_dir.h"

namespace zuvi::daemon {
namespace {

constexpr std::string_view kPrefix = "part-";
constexpr std::string_view kHeld = "/held";
constexpr uint64_t kMiB = uint64_t{1} << 20;

class RealDisk final : public SpoolDisk {
 public:
  base::Result<uint64_t> FreeBytes(const std::string& dir) override {
    ZUVI_ASSIGN_OR_RETURN(base::RootedDir root, base::RootedDir::Open(dir));
    return root.FreeBytes();
  }
  base::Status Write(base::File& f, std::span<const uint8_t> data) override {
    return f.Write(data);
  }
};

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

// The copy a spool file belongs to: its name up to the end of the copy's key.
std::string_view CopyOf(std::string_view name) {
  const size_t end = name.find('-', kPrefix.size());
  return end == std::string_view::npos ? name : name.substr(0, end);
}

}  // namespace

std::shared_ptr<SpoolDisk> RealSpoolDisk() { return std::make_shared<RealDisk>(); }

CaptureSpool::CaptureSpool(CaptureSpool&& other) noexcept
    : dir_(std::move(other.dir_)),
      limits_(other.limits_),
      disk_(std::move(other.disk_)),
      leftovers_(other.leftovers_),
      bytes_(other.bytes_.load()) {}

base::Result<CaptureSpool> CaptureSpool::Open(std::string dir, SpoolLimits limits,
                                              std::shared_ptr<SpoolDisk> disk) {
  ZUVI_RETURN_IF_ERROR(base::EnsurePrivateDir(dir));
  ZUVI_RETURN_IF_ERROR(base::EnsurePrivateDir(dir + std::string(kHeld)));
  CaptureSpool spool(std::move(dir), limits, std::move(disk));
  // What a service that ended abruptly had set aside or held in memory went with its queue: the
  // files hold bytes, or mark copies, that no record names any more.
  std::set<std::string, std::less<>> copies;
  for (const std::string& in : {spool.dir_, spool.dir_ + std::string(kHeld)}) {
    ZUVI_ASSIGN_OR_RETURN(std::vector<base::DirEntry> left, base::ReadDir(in));
    const bool marks = in != spool.dir_;
    for (const base::DirEntry& e : left) {
      if (!e.name.starts_with(kPrefix) || e.type != base::FileType::kRegular) continue;
      const std::string path = in + "/" + e.name;
      if (base::Result<base::FileInfo> info = base::Lstat(path); info && !marks) {
        spool.leftovers_.bytes += static_cast<uint64_t>(info->size);
      }
      (void)base::Remove(path);
      copies.emplace(CopyOf(e.name));
      if (!marks) ++spool.leftovers_.files;
    }
  }
  spool.leftovers_.copies = copies.size();
  return spool;
}

base::Result<std::string> CaptureSpool::Mark() {
  std::string key = base::RandomHex(8);
  ZUVI_ASSIGN_OR_RETURN(base::File f, base::CreateExclusive(MarkPath(key)));
  ZUVI_RETURN_IF_ERROR(f.Close());
  return key;
}

void CaptureSpool::Unmark(const std::string& key) {
  if (!key.empty()) (void)base::Remove(MarkPath(key));
}

std::string CaptureSpool::MarkPath(std::string_view key) const {
  return dir_ + std::string(kHeld) + "/" + std::string(kPrefix) + std::string(key);
}

base::Result<SpooledCopy> CaptureSpool::SetAside(std::vector<platform::clipboard::Part>& parts,
                                                 uint64_t leave_free, const std::string& key) {
  SpooledCopy copy;
  for (const platform::clipboard::Part& p : parts) copy.bytes += p.data.size();
  if (bytes_.load() + copy.bytes > limits_.max_bytes) {
    return base::Err(base::Error(
        fmt::format("the spool holds its most, {} MiB, already", limits_.max_bytes / kMiB)));
  }
  ZUVI_ASSIGN_OR_RETURN(uint64_t free, disk_->FreeBytes(dir_));
  if (free < copy.bytes + limits_.keep_free + leave_free) {
    return base::Err(base::Error(
        kErrSpoolNoRoom,
        fmt::format("the disk has {} MiB free, and keeps {} MiB of it for the history to take in "
                    "the copies before it",
                    free / kMiB, (limits_.keep_free + leave_free) / kMiB)));
  }
  const std::string prefix = std::string(kPrefix) + (key.empty() ? base::RandomHex(8) : key) + "-";
  copy.paths.resize(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].data.empty()) continue;
    base::Result<base::File> f = base::CreateStagingFile(dir_, prefix);
    if (!f) {
      RemoveAll(copy.paths);
      return base::Err(std::move(f).error());
    }
    copy.paths[i] = f->name();
    base::Status written = disk_->Write(*f, parts[i].data);
    if (written) written = f->Close();
    if (!written) {
      RemoveAll(copy.paths);
      const int e = base::ErrnoOf(written.error());
      if (e == ENOSPC || e == EDQUOT) {
        return base::Err(base::WrapAs(kErrSpoolNoRoom, std::move(written).error(), "set aside"));
      }
      return base::Err(std::move(written).error());
    }
  }
  bytes_ += copy.bytes;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!copy.paths[i].empty()) std::vector<uint8_t>().swap(parts[i].data);
  }
  return copy;
}

base::Status CaptureSpool::TakeBack(std::vector<platform::clipboard::Part>& parts,
                                    const SpooledCopy& copy) {
  base::Status first;
  for (size_t i = 0; i < parts.size() && i < copy.paths.size(); ++i) {
    if (copy.paths[i].empty()) continue;
    if (base::Status read = ReadBack(copy.paths[i], parts[i].data); !read) {
      std::vector<uint8_t>().swap(parts[i].data);
      if (first) first = base::Err(base::Wrap(read.error(), "read back a spooled clipboard part"));
    }
  }
  Discard(copy);
  return first;
}

void CaptureSpool::Discard(const SpooledCopy& copy) {
  RemoveAll(copy.paths);
  bytes_ -= copy.bytes;
}

}  // namespace zuvi::daemon
