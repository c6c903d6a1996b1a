#include "app/service/internal/daemon/folder_source.h"

#include <fmt/format.h>
#include <optional>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/rooted_dir.h"

namespace zuvi::daemon {
namespace {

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

class RootedFile final : public engine::PersistentFileSource {
 public:
  RootedFile(std::string dir, std::string rel, std::string ref_prefix)
      : dir_(std::move(dir)), rel_(std::move(rel)), ref_prefix_(std::move(ref_prefix)) {}

  base::Result<engine::OpenedFile> Open(const base::Context&) override {
    ZUVI_ASSIGN_OR_RETURN(base::RootedDir root, base::RootedDir::Open(dir_));
    // Never through a link, and a FIFO or device put in the file's place is refused unopened.
    ZUVI_ASSIGN_OR_RETURN(base::File f, root.OpenRegularBeneath(rel_));
    ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, f.Stat());
    return engine::OpenedFile{std::make_unique<FileStream>(std::move(f)),
                              engine::FileMeta{info.size, Version(info)}};
  }
  std::string PersistentRef() const override { return ref_prefix_ + rel_; }

 private:
  std::string dir_;
  std::string rel_;
  std::string ref_prefix_;
};

// One entry of a folder walk with what its opens will be compared against.
struct Walked {
  engine::DirectoryEntry entry;
  std::string version;
};

// Where a walk goes: the parent folder it is rooted in, and how its files are referred to.
struct Tree {
  const std::string& dir;
  const std::string& ref_prefix;
  size_t limit;  // the entries kept beyond the root before the walk stops
  bool truncated = false;
};

// Walks the folder at rel beneath root depth first, entries in name order, until tree.limit
// entries were kept.
base::Status Walk(base::RootedDir& root, Tree& tree, const std::string& rel,
                  const std::string& path, std::vector<Walked>& out) {
  ZUVI_ASSIGN_OR_RETURN(std::vector<base::DirEntry> children, root.ReadDirBeneath(rel));
  for (const base::DirEntry& c : children) {
    const std::string child_rel = rel + "/" + c.name;
    const std::string child_path = path.empty() ? c.name : path + "/" + c.name;
    ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, root.LstatBeneath(child_rel));
    if (!info.IsDir() && !info.IsRegular()) continue;
    if (out.size() > tree.limit) {
      tree.truncated = true;
      return {};
    }
    if (info.IsDir()) {
      out.push_back({{child_path, true, 0, nullptr}, Version(info)});
      ZUVI_RETURN_IF_ERROR(Walk(root, tree, child_rel, child_path, out));
      if (tree.truncated) return {};
    } else {
      out.push_back({{child_path, false, info.size,
                      std::make_shared<RootedFile>(tree.dir, child_rel, tree.ref_prefix)},
                     Version(info)});
    }
  }
  return {};
}

// The folder name beneath tree.dir and its tree, the folder itself first with an empty path.
base::Result<std::vector<Walked>> WalkTree(Tree& tree, const std::string& name) {
  ZUVI_ASSIGN_OR_RETURN(base::RootedDir root, base::RootedDir::Open(tree.dir));
  ZUVI_ASSIGN_OR_RETURN(base::FileInfo top, root.LstatBeneath(name));
  if (!top.IsDir()) return base::Err(fmt::format("{} is not a folder", name));
  std::vector<Walked> out;
  out.push_back({{"", true, 0, nullptr}, Version(top)});
  ZUVI_RETURN_IF_ERROR(Walk(root, tree, name, "", out));
  return out;
}

base::Result<std::vector<Walked>> WalkWhole(const std::string& dir, const std::string& name,
                                            const std::string& ref_prefix) {
  Tree tree{dir, ref_prefix, SIZE_MAX - 1};
  return WalkTree(tree, name);
}

class RootedFolder final : public ListableFolderSource {
 public:
  RootedFolder(std::string dir, std::string name, std::string ref_prefix)
      : dir_(std::move(dir)), name_(std::move(name)), ref_prefix_(std::move(ref_prefix)) {}

  base::Result<engine::OpenedFile> Open(const base::Context&) override {
    ZUVI_ASSIGN_OR_RETURN(base::RootedDir root, base::RootedDir::Open(dir_));
    ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, root.LstatBeneath(name_));
    if (!info.IsDir()) return base::Err(fmt::format("{} is not a folder", name_));
    return engine::OpenedFile{std::make_unique<EmptyStream>(), engine::FileMeta{0, Version(info)}};
  }
  std::string PersistentRef() const override { return ref_prefix_ + name_; }

  base::Result<engine::DirectoryListing> ReadDirectory(const base::Context&) override {
    ZUVI_ASSIGN_OR_RETURN(std::vector<Walked> walked, WalkWhole(dir_, name_, ref_prefix_));
    engine::DirectoryListing listing;
    std::vector<std::pair<std::string, std::string>> seen;
    for (Walked& w : walked) {
      seen.emplace_back(w.entry.path, w.version);
      listing.entries.push_back(std::move(w.entry));
    }
    // The tree must be as it was listed once every file was read.
    listing.verify = [dir = dir_, name = name_, prefix = ref_prefix_,
                      seen = std::move(seen)](const base::Context&) -> base::Status {
      ZUVI_ASSIGN_OR_RETURN(std::vector<Walked> now, WalkWhole(dir, name, prefix));
      bool same = now.size() == seen.size();
      for (size_t i = 0; same && i < now.size(); ++i) {
        same = now[i].entry.path == seen[i].first && now[i].version == seen[i].second;
      }
      if (!same) return base::Err(fmt::format("the folder {} changed", name));
      return {};
    };
    return listing;
  }

  base::Result<engine::FolderListing> ListFolder(const base::Context&, int64_t limit) override {
    Tree tree{dir_, ref_prefix_, static_cast<size_t>(std::max<int64_t>(limit, 0))};
    ZUVI_ASSIGN_OR_RETURN(std::vector<Walked> walked, WalkTree(tree, name_));
    engine::FolderListing listing;
    listing.truncated = tree.truncated;
    for (size_t i = 1; i < walked.size(); ++i) {
      const engine::DirectoryEntry& e = walked[i].entry;
      listing.entries.push_back({e.path, e.directory, e.size});
    }
    return listing;
  }

 private:
  std::string dir_;
  std::string name_;
  std::string ref_prefix_;
};

}  // namespace

std::shared_ptr<engine::PersistentFileSource> RootedFileSource(std::string dir, std::string rel,
                                                               std::string ref_prefix) {
  return std::make_shared<RootedFile>(std::move(dir), std::move(rel), std::move(ref_prefix));
}

std::shared_ptr<ListableFolderSource> RootedFolderSource(std::string dir, std::string name,
                                                         std::string ref_prefix) {
  return std::make_shared<RootedFolder>(std::move(dir), std::move(name), std::move(ref_prefix));
}

base::Result<std::shared_ptr<ListableFolderSource>> CopiedFolderSource(std::string_view path) {
  ZUVI_ASSIGN_OR_RETURN(std::string real, base::Canonical(path));
  const std::filesystem::path p(real);
  if (!p.is_absolute() || !p.has_filename() || p.parent_path() == p) {
    return base::Err(fmt::format("{} cannot be referred to as a folder", real));
  }
  ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, base::Lstat(real));
  if (!info.IsDir()) return base::Err(fmt::format("{} is not a folder", real));
  std::string parent = p.parent_path().string();
  std::string prefix = parent == "/" ? parent : parent + "/";
  return RootedFolderSource(std::move(parent), p.filename().string(), std::move(prefix));
}

std::optional<std::string> CopiedPathOfRef(std::string_view ref) {
  if (!ref.starts_with('/')) return std::nullopt;
  // Only what CopiedFolderSource made: a resolved path, so nothing in it is a link.
  base::Result<std::string> real = base::Canonical(ref);
  if (!real || *real != ref) return std::nullopt;
  return std::move(*real);
}

std::shared_ptr<engine::FileSource> ResolveCopiedFolder(std::string_view ref) {
  if (!CopiedPathOfRef(ref)) return nullptr;
  base::Result<std::shared_ptr<ListableFolderSource>> src = CopiedFolderSource(ref);
  return src ? std::move(*src) : nullptr;
}

}  // namespace zuvi::daemon
