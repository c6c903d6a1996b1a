// Fatal-signal handling for crash reports: SIGSEGV, SIGBUS, SIGABRT, SIGFPE and SIGILL run one
// report function once, on an alternate signal stack for the installing thread (so that a stack
// overflow there is reported too; other threads run it on their own stack),
// and then the signal is raised again with its default action so the process still dies of it.
//
// The report function runs inside a signal handler: it must be async-signal-safe (no malloc, no
// locks, no stdio); write(2) to an already open descriptor is fine.
//
// Thread safety: Install and Uninstall are called once each, from the main thread at start and at
// normal exit; the handler may run on any thread.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "base/error.h"

namespace zuvi::platform {

// sig, the faulting context's instruction pointer (0 when unknown).
using CrashReportFn = void (*)(int sig, const siginfo_t* info, uintptr_t pc);

// Installs the handlers with report as their function; a second Install fails.
base::Status InstallCrashSignals(CrashReportFn report);
// Restores the previous handlers and frees the alternate stack of the calling thread.
void UninstallCrashSignals();
// True once a report ran in this process (a report already written, e.g. by a terminate handler,
// can set it with MarkCrashReported so that the abort that follows writes nothing more).
bool CrashReported();
void MarkCrashReported();
// Writes all of s (n bytes) to the open descriptor fd, retrying interrupted and short writes and
// giving up on an error. Async-signal-safe, for report functions.
void SignalSafeWrite(int fd, const char* s, size_t n);
// The kernel's ID of the calling thread (the process ID on the main thread). Async-signal-safe.
uint64_t CurrentThreadId();

// "segmentation violation", "bus error", "abort", "floating-point exception", "illegal
// instruction".
const char* CrashSignalDescription(int sig);
// "SIGSEGV", ... or nullptr for another signal.
const char* CrashSignalName(int sig);

}  // namespace zuvi::platform
