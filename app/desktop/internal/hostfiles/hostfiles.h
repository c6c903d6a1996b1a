// The main window's file operations that the host performs for it: the audit export into a
// chosen file, the settings backup written to a new file and read back, the default names the
// save dialogs propose, and opening folders in the system's file browser.
//
// Files written for the user are created exclusively (never over an existing file) with mode 0600,
// inside the destination's directory opened as a confined root, so that no path given later can
// lead out of it.
//
// Thread safety: every function may be called from any thread; they share no state.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace zuvi::hostfiles {

inline constexpr size_t kMaxBackupBytes = 262144;

// "zuvi-audit-YYYYMMDDTHHMMSSZ.<format>", "zuvi-preferences-YYYYMMDDTHHMMSS.json" and
// "zuvi-diagnostics-YYYYMMDDTHHMMSSZ.zip", the time in UTC.
std::string DefaultAuditName(std::string_view format, int64_t now_ms);
std::string DefaultBackupName(int64_t now_ms);
std::string DefaultDiagnosticsName(int64_t now_ms);

// Writes the service's export stream into a writer (the local API client's ExportAudit).
using AuditStream = std::function<base::Status(const base::Context& ctx, base::Writer& out)>;

// Streams the export into a temporary file beside dest and renames it over dest, which must be a
// regular file when it exists and must not change meanwhile. Returns the absolute path written.
// Nothing is left behind on failure.
base::Result<std::string> ExportAuditToPath(const base::Context& ctx, std::string_view dest,
                                            const AuditStream& stream);

// Writes 1 to kMaxBackupBytes bytes to a new file dest; never replaces an existing one.
base::Result<std::string> WritePortableSettingsBackup(const base::Context& ctx,
                                                      std::string_view dest,
                                                      std::span<const uint8_t> bytes);

// Reads the one chosen backup (no choice: no bytes and no error); a link, a non-regular file or
// one outside 1..kMaxBackupBytes bytes is refused.
base::Result<std::string> ReadPortableSettingsBackup(const base::Context& ctx,
                                                     std::span<const std::string> chosen);

// Starts a program with argv (no shell) and waits for it; a non-zero exit is an error.
using Runner = std::function<base::Status(const std::vector<std::string>& argv)>;
// Runs the real programs of this system.
base::Status RunProgram(const std::vector<std::string>& argv);

// Opens the "logs" folder of the profile directory ("local logs directory is unavailable" unless
// it is a directory and not a link).
base::Status OpenLogsFolder(const base::Context& ctx, std::string_view profile_dir,
                            const Runner& run = RunProgram);
// Opens the profile directory ("data directory is unavailable" unless absolute and a directory).
base::Status OpenProfileDirectory(std::string_view profile_dir, const Runner& run = RunProgram);

}  // namespace zuvi::hostfiles
