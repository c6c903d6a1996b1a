#include "platform/crash_signals.h"

#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zuvi::platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
constexpr size_t kAltStackBytes = 256 * 1024;  // enough for symbolising deep stacks

std::atomic<CrashReportFn> report_fn{nullptr};
std::atomic<bool> reported{false};
struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];
void* alt_stack = nullptr;
bool installed = false;

uintptr_t FaultPC(void* context) {
#if defined(__x86_64__)
  if (context != nullptr) {
    return static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  }
#elif defined(__aarch64__)
  if (context != nullptr)
    return static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
  return 0;
}

void OnFatal(int sig, siginfo_t* info, void* context) {
  // SA_RESETHAND has already put back the default action: a fault inside the report kills the
  // process instead of looping here.
  if (!reported.exchange(true)) {
    if (CrashReportFn fn = report_fn.load()) fn(sig, info, FaultPC(context));
  }
  ::raise(sig);
}

}  // namespace

base::Status InstallCrashSignals(CrashReportFn report) {
  if (installed) return base::Err("crash signals are already installed");
  alt_stack = ::malloc(kAltStackBytes);
  if (alt_stack == nullptr) return base::Err("cannot allocate the crash signal stack");
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = kAltStackBytes;
  if (::sigaltstack(&ss, nullptr) != 0) {
    ::free(alt_stack);
    alt_stack = nullptr;
    return base::Err("cannot install the crash signal stack");
  }
  report_fn.store(report);
  struct sigaction sa {};
  sa.sa_sigaction = OnFatal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (::sigaction(kSignals[i], &sa, &previous[i]) != 0) {
      for (size_t j = 0; j < i; ++j) ::sigaction(kSignals[j], &previous[j], nullptr);
      return base::Err("cannot install the crash signal handlers");
    }
  }
  installed = true;
  return {};
}

void UninstallCrashSignals() {
  if (!installed) return;
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    ::sigaction(kSignals[i], &previous[i], nullptr);
  }
  report_fn.store(nullptr);
  stack_t ss{};
  ss.ss_flags = SS_DISABLE;
  ::sigaltstack(&ss, nullptr);
  ::free(alt_stack);
  alt_stack = nullptr;
  installed = false;
}

bool CrashReported() { return reported.load(); }
void MarkCrashReported() { reported.store(true); }

const char* CrashSignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGABRT:
      return "SIGABRT";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
  }
  return nullptr;
}

const char* CrashSignalDescription(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "segmentation violation";
    case SIGBUS:
      return "bus error";
    case SIGABRT:
      return "abort";
    case SIGFPE:
      return "floating-point exception";
    case SIGILL:
      return "illegal instruction";
  }
  return "fatal signal";
}

void SignalSafeWrite(int fd, const char* s, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, s, n);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return;
    }
    s += w;
    n -= static_cast<size_t>(w);
  }
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

}  // namespace zuvi::platform
