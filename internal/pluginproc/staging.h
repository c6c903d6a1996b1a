// Staging of a plugin executable and the environment it runs with.
//
// The executable is copied into a private directory ("zuvi-plugin-" plus a random suffix, mode
// 0700, in the system temporary directory) while it is hashed; a copy whose SHA-256 differs from
// the pin is refused and removed. Only the staged copy ever runs, so the bytes that run are the
// bytes that were hashed. The copy is written under a temporary name and renamed into place
// once it is closed, so the file that is executed is never open for writing. A session removes the
// copy as soon as its process has started.
//
// Thread safety: the functions are independent and may run concurrently.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::pluginproc {

struct Staged {
  std::string path;  // the staged executable
  std::string dir;   // its private directory, removed by Remove
  void Remove() const;
};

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
