// Staging of a plugin executable and the environment it runs with.
//
// The executable is copied into a private directory ("zuvi-plugin-" plus a random suffix, mode
// 0700, in the system temporary directory) while it is hashed; a copy whose SHA-256 differs from
// the pin is refused and removed. Only the staged copy ever runs, so the bytes that run are the
// bytes that were hashed. The copy is written under a temporary name and renamed into place
// once it is closed, so the file that is executed is never open for writing. The directory holds a
// lock file (".lock") locked for as long as the Staged value (or a copy of it) lives: a session
// keeps the copy until its process has exited (a script's interpreter reads it after the start),
// and RemoveStaleStaging removes the directories nobody holds any more, such as those a host
// killed while it staged or ran a plugin left behind.
//
// Thread safety: the functions are independent and may run concurrently.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_lock.h"

namespace zuvi::pluginproc {

struct Staged {
  std::string path;                          // the staged executable
  std::string dir;                           // its private directory, removed by Remove
  std::shared_ptr<platform::FileLock> lock;  // held until Remove
  // Removes the directory, then lets its lock go.
  void Remove() const;
};

// A staging directory left alone by RemoveStaleStaging while this young (it may be being made).
inline constexpr int64_t kStaleStagingAgeMs = 60'000;

// Removes the staging directories of tmp_dir (empty: the system temporary directory) that no
// process holds and that were last changed more than kStaleStagingAgeMs ago; the number removed.
// A directory that cannot be examined or removed is left as it is.
size_t RemoveStaleStaging(std::string_view tmp_dir = {});

// tmp_dir: where the private directory is made; empty means the system temporary directory.
base::Result<Staged> StageExecutable(std::string_view path, std::string_view sha256_hex,
                                     std::string_view plugin_id, std::string_view tmp_dir = {});

// The extension of a path's final element (from its last dot, dot included); both slash kinds end
// an element.
std::string ExtensionOf(std::string_view path);

// Whether an inherited variable may reach the child.
bool AllowInheritedEnv(bool windows, std::string_view name);

// The child's environment: allowed inherited entries, then extra, then (on Windows) TEMP and TMP,
// then ZUVI_PLUGIN_PROTOCOL=1 and ZUVI_PLUGIN_DIR.
std::vector<std::string> BuildEnv(std::string_view os, const std::vector<std::string>& inherited,
                                  const std::vector<std::string>& extra,
                                  std::string_view plugin_dir, std::string_view tmp_dir);

// The system temporary directory (TMPDIR, else /tmp).
std::string TempDir();

// This process's environment.
std::vector<std::string> CurrentEnv();

}  // namespace zuvi::pluginproc
