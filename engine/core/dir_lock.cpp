#include "engine/core/dir_lock.h"

#include <cerrno>
#include <filesystem>

#include "base/fs.h"

namespace zuvi::engine {
namespace {

std::string Join(std::string_view dir, std::string_view name) {
  return (std::filesystem::path(dir) / name).string();
}

// Creates the directory (with parents), refuses anything but a plain directory, narrows it to 0700.
base::Status PreparePlainDir(const std::string& path) {
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(path, 0700));
  ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, base::Lstat(path));
  if (!info.IsDir()) return base::Err(kErrNotPlainInstanceDir);
  return base::EnsurePrivateDir(path);
}

}  // namespace

base::Result<DirLock> LockDir(const std::string& path) {
  auto lock = std::make_unique<platform::FileLock>(path);
  if (base::Status st = lock->TryLock(); !st) {
    if (st.error().Is(platform::kErrLocked)) return base::Err(kErrDirLocked);
    return base::Err(std::move(st).error());
  }
  DirLock out;
  out.lock_ = std::move(lock);
  return out;
}

base::Status DirLock::Release() {
  if (lock_ == nullptr) return base::Err(base::SyscallError("close", EINVAL));
  base::Status st = lock_->Unlock();
  lock_.reset();  // closes the file
  return st;
}

base::Result<InstanceDir> OpenInstanceDir(const std::string& data_dir,
                                          std::string_view instance_id) {
  const std::string plugin_data = Join(data_dir, kPluginDataDirName);
  ZUVI_RETURN_IF_ERROR(PreparePlainDir(plugin_data));
  std::string dir = Join(plugin_data, instance_id);
  ZUVI_RETURN_IF_ERROR(PreparePlainDir(dir));
  const std::string lock_path = Join(dir, kInstanceLockName);
  if (auto info = base::Lstat(lock_path); info && !info->IsRegular()) {
    return base::Err(kErrRuntimeLockNotRegular);
  }
  ZUVI_ASSIGN_OR_RETURN(DirLock lock, LockDir(lock_path));
  return InstanceDir{std::move(dir), std::move(lock)};
}

}  // namespace zuvi::engine
