// Crash files: a process opens "crash-<role>-<pid>-<nanos>.txt" in the profile's `logs` at start
// and has its fatal-error report written into it (a fatal signal, or an exception nobody caught);
// a normal exit removes the empty file again, so a crash file with content is the trace of a
// crash. A role that recovers from a failure but cannot hand the report to the service writes it
// as a pending report "crash-pending-<role>-<pid>-<nanos>.json" instead.
//
// Report text, as the writer makes it and ParseCrashReport reads it:
//
//   SIGSEGV: segmentation violation at 0x0            (or "panic: <message>" for an exception)
//
//   thread 4242 [crashed]:
//   zuvi::clip::Parse(...)
//   	zuvi/internal/clip/parse.cpp:120 +0x5581e2a4
//   main(...)
//   	zuvi/app/desktop/cmd/duvi-rererid/main.cpp:12 +0x5581e100
//
//   addresses: 0x5581e2a4 0x5581e100 ...
//
// In the signal handler only async-signal-safe work is done: the headline is written first, then
// the stack is symbolised with libbacktrace, which allocates with mmap only and reads the modules'
// symbols and debug information only then, when a report needs them (a process that never
// crashes never reads them); the raw addresses follow the frames, so a report stays useful if
// symbolising fails.
//
// Thread safety: InstallCrashOutput and its cleanup are called once each, from the main thread;
// the other functions may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/rooted_dir.h"
#include "internal/observability/exceptions.h"

namespace zuvi::observability {

inline const base::ErrorKind kErrEmptyProfile{"empty profile directory"};
inline const base::ErrorKind kErrOversizeReport{"oversize exception report"};

inline constexpr int kMaxCrashFiles = 8;

// Installs the crash output of role (a role outside the table is written "vazez"). Returns the
// cleanup to run at normal exit; with 8 or more crash files present nothing is installed and the
// cleanup does nothing.
base::Result<std::function<void()>> InstallCrashOutput(const std::string& profile_dir,
                                                       std::string_view role);

// Writes a sanitised report as a pending crash file (its zero timestamp set to now).
base::Status WritePendingException(const std::string& profile_dir, const ExceptionReport& report);

// Removes the crash files of other processes and every pending report.
void ClearPendingCrashes(const std::string& profile_dir);

bool IsCrashFileName(std::string_view name);
int CountCrashFiles(base::RootedDir& logs);
int64_t CrashFilePID(std::string_view name);
std::string CrashFileRole(std::string_view name);

// The service's scan of the crash files when its analytics start: every crash file except this
// process's own live crash output is removed; the first 8 read (in name order) become reports
// which, when limiter allows them at now_ms, go to enqueue, else to refused. Entries that cannot be
// examined or opened (a directory named like a crash file among them) are left in place.
void ScanPendingCrashes(const base::Context& ctx, const std::string& profile_dir,
                        std::string_view default_product, ExceptionLimiter& limiter, int64_t now_ms,
                        const std::function<void(const ExceptionReport&)>& enqueue,
                        const std::function<void()>& refused);

// The report a crash text describes, or nullopt when it holds neither a headline nor a frame.
std::optional<ExceptionReport> ParseCrashReport(std::string_view text,
                                                std::string_view default_product,
                                                std::string_view role, Timestamp time);

}  // namespace zuvi::observability
