#include "app/service/internal/daemon/lan_landing.h"

#include <fmt/format.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "base/fs.h"

namespace zuvi::daemon {
namespace {

bool PlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// What a file's opens compare: the same inode with the same size and modification time.
std::string Version(const base::FileInfo& info) {
  return fmt::format("{}:{}:{}:{}", info.dev, info.ino, info.size, info.mtime_ns);
}

class FileStream final : public engine::ReadCloser {
 public:
  explicit FileStream(base::File f) : f_(std::move(f)) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override { return f_.Read(buf); }
  bool CanReadAt() const override { return true; }
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override {
    return f_.ReadAt(buf, offset);
  }
  base::Status Close() override { return f_.Close(); }

 private:
  base::File f_;
};

// A folder's own open carries no bytes.
class EmptyStream final : public engine::ReadCloser {
 public:
  base::Result<size_t> Read(std::span<uint8_t>) override { return base::Err(base::kErrEOF); }
  base::Status Close() override { return {}; }
};

// A regular file at rel beneath the landing folder.
class LandingFile final : public engine::PersistentFileSource {
 public:
  LandingFile(std::string dir, std::string rel) : dir_(std::move(dir)), rel_(std::move(rel)) {}

  base::Result<engine::OpenedFile> Open(const base::Context&) override {
    ZUVI_ASSIGN_OR_RETURN(base::RootedDir root, base::RootedDir::Open(dir_));
    ZUVI_ASSIGN_OR_RETURN(
        base::File f, root.OpenBeneath(rel_, base::OpenMode::kRead | base::OpenMode::kNoFollow));
    ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, f.Stat());
    if (!info.IsRegular()) return base::Err(fmt::format("{} is not a regular file", rel_));
    return engine::OpenedFile{std::make_unique<FileStream>(std::move(f)),
                              engine::FileMeta{info.size, Version(info)}};
  }
  std::string PersistentRef() const override { return std::string(kLanLandingRefPrefix) + rel_; }

 private:
  std::string dir_;
  std::string rel_;
};

// One entry of a folder walk with what its opens will be compared against.
struct Walked {
  engine::DirectoryEntry entry;
  std::string version;
};

// Walks the folder at rel beneath root depth first, entries in name order. Links and anything
// but files and folders are left out: nothing in a published tree is one.
base::Status Walk(base::RootedDir& root, const std::string& dir, const std::string& rel,
                  const std::string& path, std::vector<Walked>& out) {
  ZUVI_ASSIGN_OR_RETURN(std::vector<base::DirEntry> children, root.ReadDirBeneath(rel));
  for (const base::DirEntry& c : children) {
    const std::string child_rel = rel + "/" + c.name;
    const std::string child_path = path.empty() ? c.name : path + "/" + c.name;
    ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, root.LstatBeneath(child_rel));
    if (info.IsDir()) {
      out.push_back({{child_path, true, 0, nullptr}, Version(info)});
      ZUVI_RETURN_IF_ERROR(Walk(root, dir, child_rel, child_path, out));
    } else if (info.IsRegular()) {
      out.push_back({{child_path, false, info.size, std::make_shared<LandingFile>(dir, child_rel)},
                     Version(info)});
    }
  }
  return {};
}

base::Result<std::vector<Walked>> WalkTree(const std::string& dir, const std::string& name) {
  ZUVI_ASSIGN_OR_RETURN(base::RootedDir root, base::RootedDir::Open(dir));
  ZUVI_ASSIGN_OR_RETURN(base::FileInfo top, root.LstatBeneath(name));
  if (!top.IsDir()) return base::Err(fmt::format("{} is not a folder", name));
  std::vector<Walked> out;
  out.push_back({{"", true, 0, nullptr}, Version(top)});
  ZUVI_RETURN_IF_ERROR(Walk(root, dir, name, "", out));
  return out;
}

// A published folder directly inside the landing folder.
class LandingFolder final : public engine::DirectorySource {
 public:
  LandingFolder(std::string dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}

  base::Result<engine::OpenedFile> Open(const base::Context&) override {
    ZUVI_ASSIGN_OR_RETURN(base::RootedDir root, base::RootedDir::Open(dir_));
    ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, root.LstatBeneath(name_));
    if (!info.IsDir()) return base::Err(fmt::format("{} is not a folder", name_));
    return engine::OpenedFile{std::make_unique<EmptyStream>(), engine::FileMeta{0, Version(info)}};
  }
  std::string PersistentRef() const override { return std::string(kLanLandingRefPrefix) + name_; }
  base::Result<engine::DirectoryListing> ReadDirectory(const base::Context&) override {
    ZUVI_ASSIGN_OR_RETURN(std::vector<Walked> walked, WalkTree(dir_, name_));
    engine::DirectoryListing listing;
    std::vector<std::pair<std::string, std::string>> seen;
    for (Walked& w : walked) {
      seen.emplace_back(w.entry.path, w.version);
      listing.entries.push_back(std::move(w.entry));
    }
    // The tree must be as it was listed once every file was read.
    listing.verify = [dir = dir_, name = name_,
                      seen = std::move(seen)](const base::Context&) -> base::Status {
      ZUVI_ASSIGN_OR_RETURN(std::vector<Walked> now, WalkTree(dir, name));
      bool same = now.size() == seen.size();
      for (size_t i = 0; same && i < now.size(); ++i) {
        same = now[i].entry.path == seen[i].first && now[i].version == seen[i].second;
      }
      if (!same) return base::Err(fmt::format("the received folder {} changed", name));
      return {};
    };
    return listing;
  }

 private:
  std::string dir_;
  std::string name_;
};

std::string Absolute(std::string_view path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  return ec ? std::string(path) : abs.lexically_normal().string();
}

}  // namespace

std::string LanLandingDir(std::string_view state_dir) {
  return (std::filesystem::path(Absolute(state_dir)) / kLanLandingDirName).string();
}

std::shared_ptr<engine::PersistentFileSource> LanLandingSource(std::string dir, std::string name,
                                                               bool is_directory) {
  if (!PlainName(name)) return nullptr;
  if (is_directory) return std::make_shared<LandingFolder>(std::move(dir), std::move(name));
  return std::make_shared<LandingFile>(std::move(dir), std::move(name));
}

void WireLanLanding(std::string_view state_dir, engine::Options& eo) {
  const std::string dir = LanLandingDir(state_dir);
  eo.lan_direct_destination = [dir]() -> base::Result<engine::LanDirectDestination> {
    ZUVI_RETURN_IF_ERROR(base::EnsurePrivateDir(dir));
    // The folder itself, never a link to somewhere else.
    ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, base::Lstat(dir));
    if (!info.IsDir()) return base::Err(fmt::format("{} is not a folder", dir));
    engine::LanDirectDestination d;
    d.directory = dir;
    d.identity = info;
    d.adopt =
        [dir](const std::string& path,
              bool is_directory) -> base::Result<std::shared_ptr<engine::PersistentFileSource>> {
      const std::filesystem::path p(path);
      std::shared_ptr<engine::PersistentFileSource> src;
      if (p.parent_path() == std::filesystem::path(dir)) {
        src = LanLandingSource(dir, p.filename().string(), is_directory);
      }
      if (!src) return base::Err(fmt::format("{} is not in the landing folder", path));
      return src;
    };
    return d;
  };
  eo.resolve_file_ref = [dir](std::string_view ref) -> std::shared_ptr<engine::FileSource> {
    if (!ref.starts_with(kLanLandingRefPrefix)) return nullptr;
    const std::string name(ref.substr(kLanLandingRefPrefix.size()));
    if (!PlainName(name)) return nullptr;
    base::Result<base::RootedDir> root = base::RootedDir::Open(dir);
    if (!root) return nullptr;
    base::Result<base::FileInfo> info = root->LstatBeneath(name);
    if (!info || !(info->IsDir() || info->IsRegular())) return nullptr;
    return LanLandingSource(dir, name, info->IsDir());
  };
}

}  // namespace zuvi::daemon
