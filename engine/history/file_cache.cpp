#include "engine/history/file_cache.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/io.h"
#include "internal/localpaths/localpaths.h"
#include "internal/store/store.h"
#include "internal/wire/wire.h"

namespace zuvi::engine {
namespace {

bool LowerHexId(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string AbsolutePath(std::string_view path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  return ec ? std::string(path) : abs.lexically_normal().string();
}

std::string StripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

base::Result<std::unique_ptr<FileCache>> FileCache::Open(std::string_view dir_in, store::Store& st,
                                                         base::Clock& clock) {
  // The absolute path, which must not itself be a link.
  const std::string dir = StripTrailingSlash(AbsolutePath(dir_in));
  if (auto info = base::Lstat(dir); info && info->IsSymlink()) return base::Err(kErrCacheSymlink);
  // The directory, made when missing.
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(dir, 0700));
  // No link anywhere on the way.
  ZUVI_ASSIGN_OR_RETURN(std::string resolved, localpaths::EvalSymlinks(dir));
  if (StripTrailingSlash(AbsolutePath(resolved)) != dir) return base::Err(kErrCacheSymlink);
  // A rooted handle on it, and its identity, so that a replaced directory is noticed.
  ZUVI_ASSIGN_OR_RETURN(base::RootedDir root, base::RootedDir::Open(dir));
  ZUVI_ASSIGN_OR_RETURN(base::FileInfo identity, root.Stat());
  // The rows of the cached files, checked against the directory.
  ZUVI_ASSIGN_OR_RETURN(std::vector<store::CachedFile> rows, st.CachedFiles());
  std::unique_ptr<FileCache> cache(new FileCache(dir, std::move(root), identity, st, clock));
  int64_t bytes = 0;
  for (store::CachedFile& row : rows) {
    if (!LowerHexId(row.ID) || wire::SafeName(row.Name) != row.Name) {
      return base::Err(kErrCacheIdentity);
    }
    bytes += row.Size;
    std::string path = dir + "/" + row.ID + "/" + row.Name;
    std::string id = row.ID;
    cache->files_.emplace(std::move(id), Entry{std::move(row), std::move(path)});
  }
  cache->bytes_.store(bytes, std::memory_order_relaxed);
  return cache;
}

bool FileCache::SafeLocked() const {
  if (closed_) return false;
  auto info = base::Lstat(dir_);
  return info && info->IsDir() && !info->IsSymlink() && info->SameFile(identity_);
}

bool FileCache::IntactLocked(const Entry& e) {
  std::shared_lock<std::shared_mutex> root(root_mu_);
  auto info = root_.StatBeneath(e.row.ID + "/" + e.row.Name);
  return info && info->IsRegular() && info->size == e.row.Size;
}

std::optional<std::string> FileCache::Hold(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = files_.find(id);
  if (it == files_.end() || !it->second.row.Available || !SafeLocked() ||
      !IntactLocked(it->second)) {
    return std::nullopt;
  }
  ++held_[it->first];
  return it->second.path;
}

bool FileCache::Available(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = files_.find(id);
  return it != files_.end() && it->second.row.Available && SafeLocked() && IntactLocked(it->second);
}

std::optional<std::string> FileCache::PinPath(std::string_view path) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(files_.begin(), files_.end(),
                         [&](const auto& kv) { return kv.second.path == path; });
  if (it == files_.end() || !it->second.row.Available || !SafeLocked()) return std::nullopt;
  ++held_[it->first];
  return it->first;
}

void FileCache::DropHoldLocked(const std::string& id) {
  auto it = held_.find(id);
  if (it != held_.end() && --it->second < 1) held_.erase(it);
}

void FileCache::Release(std::span<const std::string> ids) {
  {
    std::lock_guard lock(mu_);
    for (const std::string& id : ids) DropHoldLocked(id);
  }
  Reap();
}

bool FileCache::Reserve(int64_t n) {
  std::lock_guard lock(mu_);
  if (defer_startup_ || !SafeLocked()) return false;
  reserved_ += n;
  return true;
}

void FileCache::Cancel(int64_t n) {
  std::lock_guard lock(mu_);
  reserved_ -= n;
}

Promoted FileCache::Promote(const std::string& staged_path, std::string_view name_in, int64_t size,
                            StagedFile how) {
  Promoted out;
  const std::string name = wire::SafeName(name_in);
  {
    std::lock_guard lock(mu_);
    if (!SafeLocked()) {
      out.status = base::Err(kErrCacheChanged);
      return out;
    }
    store::CachedFile row{wire::NewID(), name, size, clock_.Now(), false};
    if (base::Status put = st_.PutCachedFile(row); !put) {
      out.status = put;
      return out;
    }
    out.id = row.ID;
    std::string path = dir_ + "/" + row.ID + "/" + name;
    files_.emplace(out.id, Entry{std::move(row), std::move(path)});
    bytes_.fetch_add(size, std::memory_order_relaxed);
    reserved_ -= size;
    // The caller's hold, taken now: it keeps reaping away while the copy runs unlocked.
    ++held_[out.id];
  }

  base::Status st = CopyInto(out.id, name, staged_path, size, how);
  if (st) {
    std::lock_guard lock(mu_);
    bool entry_dir = false;
    if (!closed_) {
      std::shared_lock<std::shared_mutex> root(root_mu_);
      auto info = root_.LstatBeneath(out.id);
      entry_dir = info && info->IsDir();
    }
    if (!entry_dir || !SafeLocked()) {
      st = base::Err(kErrCacheChanged);
    } else {
      const int64_t now = clock_.Now();
      st = st_.PublishCachedFile(out.id, now);
      if (st) {
        Entry& e = files_.at(out.id);
        e.row.Available = true;
        e.row.CompletedMs = now;
        out.path = e.path;
        return out;
      }
    }
  }
  out.status = st;
  Unpromote(out.id, size);
  return out;
}

base::Status FileCache::CopyInto(const std::string& id, const std::string& name,
                                 const std::string& staged_path, int64_t size, StagedFile how) {
  std::shared_lock<std::shared_mutex> root(root_mu_);
  if (!root_.is_open()) return base::Err(kErrCacheChanged);
  ZUVI_RETURN_IF_ERROR(root_.MkdirBeneath(id, 0700));
  const std::string rel = id + "/" + name;
  bool moved = false;
  if (how == StagedFile::kMove) {
    ZUVI_ASSIGN_OR_RETURN(moved, MoveInLocked(rel, staged_path, size));
  }
  if (moved) {
    // Opened without following links: the name must still be the regular file of size bytes.
    ZUVI_ASSIGN_OR_RETURN(
        base::File dst, root_.OpenBeneath(rel, base::OpenMode::kRead | base::OpenMode::kNoFollow));
    auto info = dst.Stat();
    if (!info) return base::Err(info.error());
    if (!info->IsRegular() || info->size != size) return base::Err(base::kErrUnexpectedEOF);
    ZUVI_RETURN_IF_ERROR(dst.SetMode(0600));
    ZUVI_RETURN_IF_ERROR(dst.Sync());
    return dst.Close();
  }
  ZUVI_ASSIGN_OR_RETURN(base::File dst, root_.CreateBeneath(rel, 0600));
  {
    ZUVI_ASSIGN_OR_RETURN(base::File src, base::File::Open(staged_path, base::OpenMode::kRead));
    ZUVI_RETURN_IF_ERROR(base::CopyN(dst, src, static_cast<uint64_t>(size)));
    ZUVI_RETURN_IF_ERROR(src.Close());
  }
  ZUVI_RETURN_IF_ERROR(dst.Sync());
  return dst.Close();
}

base::Result<bool> FileCache::MoveInLocked(const std::string& rel, const std::string& staged_path,
                                           int64_t size) {
  const std::filesystem::path src(staged_path);
  auto from = base::RootedDir::Open(src.parent_path().string());
  if (!from) return false;
  const std::string base_name = src.filename().string();
  auto info = from->LstatBeneath(base_name);
  if (!info || !info->IsRegular() || info->size != size) return false;
  // Another file system (EXDEV) or a directory that refuses the move: copied instead.
  return from->RenameNoReplaceBeneath(base_name, root_, rel).has_value();
}

void FileCache::Unpromote(const std::string& id, int64_t size) {
  bool removed = false;
  {
    std::lock_guard lock(mu_);
    removed = SafeLocked();
  }
  if (removed) {
    std::shared_lock<std::shared_mutex> root(root_mu_);
    removed = root_.is_open() && root_.RemoveAllBeneath(id).has_value();
  }
  std::lock_guard lock(mu_);
  DropHoldLocked(id);
  if (removed && st_.ForgetCachedFile(id)) {
    files_.erase(id);
    bytes_.fetch_sub(size, std::memory_order_relaxed);
  }
  // Otherwise the unavailable row stays for a later reap.
}

void FileCache::Reap() {
  std::vector<std::pair<std::string, int64_t>> retired;
  {
    std::lock_guard lock(mu_);
    if (!SafeLocked()) return;
    for (auto& [id, e] : files_) {
      if (static_cast<int>(retired.size()) >= kReapBatch) break;
      if (held_.contains(id) || startup_held_.contains(id) || reaping_.contains(id)) continue;
      auto referenced = st_.CachedFileReferenced(id);
      if (!referenced || *referenced) continue;
      auto retire = st_.RetireUnreferencedCachedFile(id);
      if (!retire || !*retire) continue;
      e.row.Available = false;
      if (!SafeLocked()) break;
      reaping_.insert(id);
      retired.emplace_back(id, e.row.Size);
    }
  }
  if (retired.empty()) return;
  // Unavailable and marked as being reaped, these entries can no longer be held or pinned, so
  // their directories go without the lock.
  std::vector<bool> removed(retired.size(), false);
  {
    std::shared_lock<std::shared_mutex> root(root_mu_);
    for (size_t i = 0; i < retired.size(); ++i) {
      removed[i] = root_.is_open() && root_.RemoveAllBeneath(retired[i].first).has_value();
    }
  }
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < retired.size(); ++i) {
    const auto& [id, size] = retired[i];
    reaping_.erase(id);
    if (!removed[i] || !st_.ForgetCachedFile(id)) continue;  // the next reap tries again
    if (files_.erase(id) > 0) bytes_.fetch_sub(size, std::memory_order_relaxed);
  }
}

bool FileCache::Reclaimable(std::string_view id, const std::vector<std::string>& protected_tags) {
  std::lock_guard lock(mu_);
  if (!files_.contains(id) || !SafeLocked() || held_.contains(id) || startup_held_.contains(id)) {
    return false;
  }
  auto prot = st_.CachedFileProtected(id, protected_tags);
  return prot && !*prot;
}

void FileCache::DeferStartup() {
  std::lock_guard lock(mu_);
  defer_startup_ = true;
  for (const auto& [id, e] : files_) startup_held_.insert(id);
}

bool FileCache::Reconcile(std::span<const std::string> clipboard_paths) {
  std::lock_guard lock(mu_);
  startup_held_.clear();
  for (const auto& [id, e] : files_) {
    if (std::find(clipboard_paths.begin(), clipboard_paths.end(), e.path) !=
        clipboard_paths.end()) {
      startup_held_.insert(id);
    }
  }
  return std::exchange(defer_startup_, false);
}

FileCacheState FileCache::State() {
  std::lock_guard lock(mu_);
  FileCacheState out;
  out.stored_bytes = Bytes();
  out.reserved_bytes = reserved_;
  out.files.reserve(files_.size());
  for (const auto& [id, e] : files_) {  // the map keeps IDs in ascending byte order
    out.files.push_back(CacheFileState{id, e.row.Size, e.row.CompletedMs, e.row.Available,
                                       held_.contains(id) || startup_held_.contains(id)});
  }
  return out;
}

void FileCache::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  std::unique_lock<std::shared_mutex> root(root_mu_);
  root_.Close();
}

}  // namespace zuvi::engine
