#include "internal/observability/crash_output.h"

#include <backtrace.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "platform/crash_signals.h"
#include "platform/host.h"

namespace zuvi::observability {

namespace {

constexpr int kMaxStackAddresses = 64;

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string FileRole(std::string_view role) {
  return ProcessRole(role) ? std::string(role) : "vazez";
}

// ---- What the crash handlers use; everything below runs in signal or terminate context. ----

int crash_fd = -1;
backtrace_state* crash_state = nullptr;
std::terminate_handler previous_terminate = nullptr;

void Put(const char* s, size_t n) { platform::SignalSafeWrite(crash_fd, s, n); }
void Put(const char* s) { Put(s, std::strlen(s)); }
void PutUnsigned(uint64_t v, unsigned base) {
  char buf[24];
  size_t i = sizeof buf;
  do {
    buf[--i] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v != 0);
  Put(buf + i, sizeof buf - i);
}
void PutFile(const char* file) {
  if (const char* tail = OwnSourceTail(file)) {
    Put("zuvi/");
    Put(tail);
  } else {
    Put(file);
  }
}

void IgnoreError(void*, const char*, int) {}

struct SimpleFrames {
  uintptr_t pcs[kMaxStackAddresses];
  int n = 0;
};

int OnSimple(void* data, uintptr_t pc) {
  auto* f = static_cast<SimpleFrames*>(data);
  f->pcs[f->n++] = pc;
  return f->n >= kMaxStackAddresses ? 1 : 0;
}

struct PcWrite {
  uintptr_t pc;
  bool wrote;
};

int OnPcInfo(void* data, uintptr_t, const char* file, int line, const char* function) {
  auto* w = static_cast<PcWrite*>(data);
  if (function == nullptr && file == nullptr) return 0;
  Put(function != nullptr ? function : "?");
  Put("(...)\n\t");
  if (file != nullptr) {
    PutFile(file);
  } else {
    Put("?");
  }
  Put(":");
  PutUnsigned(line > 0 ? static_cast<uint64_t>(line) : 0, 10);
  Put(" +0x");
  PutUnsigned(w->pc, 16);
  Put("\n");
  w->wrote = true;
  return 0;
}

void OnSymInfo(void* data, uintptr_t, const char* symname, uintptr_t, uintptr_t) {
  auto* w = static_cast<PcWrite*>(data);
  if (symname == nullptr) return;
  Put(symname);
  Put("(...)\n\t?:0 +0x");
  PutUnsigned(w->pc, 16);
  Put("\n");
  w->wrote = true;
}

// ---- The symboliser's state ----
//
// The state is made at the install, which reads nothing; libbacktrace reads the modules' symbols
// and debug information the first time a report asks for a frame's name, in the handler (it
// allocates with mmap only and reads with plain system calls). So a process that never crashes
// never reads or keeps its debug information, which in a build that carries it is most of the
// executable.

void CreateSymbolizer() {
  if (crash_state == nullptr) {
    crash_state = backtrace_create_state(nullptr, 1, IgnoreError, nullptr);
  }
}

// The state to symbolise a report with, or nullptr when there is none to be had.
backtrace_state* SymbolizerForReport() { return crash_state; }

void PutThreadHeader() {
  Put("\nthread ");
  PutUnsigned(platform::CurrentThreadId(), 10);
  Put(" [crashed]:\n");
}

void PutStack(backtrace_state* symbolizer, const SimpleFrames& frames, int start) {
  for (int i = start; symbolizer != nullptr && i < frames.n; ++i) {
    PcWrite w{frames.pcs[i], false};
    backtrace_pcinfo(symbolizer, frames.pcs[i], OnPcInfo, IgnoreError, &w);
    if (!w.wrote) backtrace_syminfo(symbolizer, frames.pcs[i], OnSymInfo, IgnoreError, &w);
  }
  Put("\naddresses:");
  for (int i = start; i < frames.n; ++i) {
    Put(" 0x");
    PutUnsigned(frames.pcs[i], 16);
  }
  Put("\n");
}

void WriteSignalReport(int sig, const siginfo_t* info, uintptr_t pc) {
  if (crash_fd < 0) return;
  const char* name = platform::CrashSignalName(sig);
  Put(name != nullptr ? name : "SIGSEGV");
  Put(": ");
  Put(platform::CrashSignalDescription(sig));
  if ((sig == SIGSEGV || sig == SIGBUS) && info != nullptr) {
    Put(" at 0x");
    PutUnsigned(reinterpret_cast<uintptr_t>(info->si_addr), 16);
  }
  Put("\n");
  PutThreadHeader();
  if (crash_state == nullptr) return;
  SimpleFrames frames;
  backtrace_simple(crash_state, 0, OnSimple, IgnoreError, &frames);
  backtrace_state* symbolizer = SymbolizerForReport();
  // Start at the interrupted function: the frames before it are this handler's.
  int start = 0;
  for (int i = 0; i < frames.n; ++i) {
    if (pc != 0 && (frames.pcs[i] == pc || frames.pcs[i] + 1 == pc)) {
      start = i;
      break;
    }
  }
  PutStack(symbolizer, frames, start);
}

// Frames of the runtime's throw and terminate machinery, and of this handler.
bool TerminateMachinery(const char* fn) {
  if (fn == nullptr) return true;
  std::string_view f = fn;
  return f.starts_with("_ZN10__cxxabiv1") || f.starts_with("__cxa_") ||
         f.starts_with("_ZSt9terminate") || f.starts_with("__gxx_") || f.starts_with("_Unwind_") ||
         f.find("OnTerminate") != std::string_view::npos ||
         f.find("backtrace_") != std::string_view::npos;
}

struct TerminateWalk {
  SimpleFrames frames;
  int start = -1;
};

int OnTerminateFrame(void* data, uintptr_t pc, const char*, int, const char* function) {
  auto* t = static_cast<TerminateWalk*>(data);
  if (t->frames.n >= kMaxStackAddresses) return 1;
  // Inlined calls report one pc several times; keep each address once.
  if (t->frames.n > 0 && t->frames.pcs[t->frames.n - 1] == pc) {
    if (t->start < 0 && !TerminateMachinery(function)) t->start = t->frames.n - 1;
    return 0;
  }
  t->frames.pcs[t->frames.n] = pc;
  if (t->start < 0 && !TerminateMachinery(function)) t->start = t->frames.n;
  ++t->frames.n;
  return 0;
}

[[noreturn]] void OnTerminate() {
  if (crash_fd >= 0 && !platform::CrashReported()) {
    platform::MarkCrashReported();
    std::string message = ExceptionMessage(std::current_exception());
    if (message.empty()) message = "terminate called without an active exception";
    std::replace_if(
        message.begin(), message.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    Put("panic: ");
    Put(message.c_str());
    Put("\n");
    PutThreadHeader();
    if (backtrace_state* symbolizer = SymbolizerForReport()) {
      TerminateWalk walk;
      backtrace_full(symbolizer, 0, OnTerminateFrame, IgnoreError, &walk);
      PutStack(symbolizer, walk.frames, walk.start < 0 ? 0 : walk.start);
    } else if (crash_state != nullptr) {
      SimpleFrames frames;
      backtrace_simple(crash_state, 0, OnSimple, IgnoreError, &frames);
      PutStack(nullptr, frames, 0);
    }
  }
  std::abort();
}

bool TrimEnd(std::string_view& s, std::string_view suffix) {
  if (!s.ends_with(suffix)) return false;
  s.remove_suffix(suffix.size());
  return true;
}

std::vector<std::string_view> SplitDash(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  for (;;) {
    size_t dash = s.find('-', pos);
    if (dash == std::string_view::npos) {
      parts.push_back(s.substr(pos));
      return parts;
    }
    parts.push_back(s.substr(pos, dash - pos));
    pos = dash + 1;
  }
}

std::string_view TrimBlanks(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

base::Result<base::RootedDir> OpenLogs(const std::string& profile_dir) {
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(profile_dir + "/logs", 0700));
  return base::RootedDir::Open(profile_dir + "/logs");
}

}  // namespace

bool IsCrashFileName(std::string_view name) {
  return name.starts_with("crash-") && (name.ends_with(".txt") || name.ends_with(".json"));
}

int CountCrashFiles(base::RootedDir& logs) {
  auto entries = logs.ReadDirBeneath(".");
  if (!entries) return 0;
  return static_cast<int>(std::count_if(entries->begin(), entries->end(),
                                        [](const auto& e) { return IsCrashFileName(e.name); }));
}

int64_t CrashFilePID(std::string_view name) {
  std::string_view s = name;
  TrimEnd(s, ".txt");
  TrimEnd(s, ".json");
  std::vector<std::string_view> parts = SplitDash(s);
  if (parts.size() < 4) return 0;
  std::string_view p = parts[parts.size() - 2];
  if (p.empty() || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  return ec == std::errc() ? v : 0;
}

std::string CrashFileRole(std::string_view name) {
  std::string_view s = name;
  if (s.starts_with("crash-pending-")) {
    s.remove_prefix(14);
  } else if (s.starts_with("crash-")) {
    s.remove_prefix(6);
  }
  TrimEnd(s, ".txt");
  TrimEnd(s, ".json");
  std::vector<std::string_view> parts = SplitDash(s);
  if (parts.size() < 3) return "vazez";
  std::string role;
  for (size_t i = 0; i + 2 < parts.size(); ++i) {
    if (i > 0) role += "-";
    role += parts[i];
  }
  return ProcessRole(role) ? role : "vazez";
}

base::Result<std::function<void()>> InstallCrashOutput(const std::string& profile_dir,
                                                       std::string_view role) {
  if (profile_dir.empty()) return base::Err(kErrEmptyProfile);
  std::function<void()> nothing = [] {};
  ZUVI_ASSIGN_OR_RETURN(base::RootedDir logs, OpenLogs(profile_dir));
  if (CountCrashFiles(logs) >= kMaxCrashFiles) return nothing;
  std::string name = "crash-" + FileRole(role) + "-" + std::to_string(platform::CurrentPid()) +
                     "-" + std::to_string(NowNanos()) + ".txt";
  ZUVI_ASSIGN_OR_RETURN(base::File file, logs.CreateBeneath(name, 0600));
  CreateSymbolizer();
  crash_fd = file.fd();
  if (auto installed = platform::InstallCrashSignals(WriteSignalReport); !installed) {
    crash_fd = -1;
    (void)file.Close();
    (void)logs.RemoveBeneath(name);
    return base::Err(installed.error());
  }
  previous_terminate = std::set_terminate(OnTerminate);
  auto held = std::make_shared<base::File>(std::move(file));
  std::string dir = profile_dir + "/logs";
  return std::function<void()>([held, name, dir] {
    platform::UninstallCrashSignals();
    std::set_terminate(previous_terminate);
    crash_fd = -1;
    (void)held->Close();
    auto logs = base::RootedDir::Open(dir);
    if (!logs) return;
    auto info = logs->LstatBeneath(name);
    if (info && info->IsRegular() && info->size == 0) (void)logs->RemoveBeneath(name);
  });
}

base::Status WritePendingException(const std::string& profile_dir, const ExceptionReport& report) {
  if (profile_dir.empty()) return base::Err(kErrEmptyProfile);
  ExceptionReport r = SanitizeExceptionReport(report);
  if (r.timestamp.unix_nanos == 0) r.timestamp.unix_nanos = NowNanos();
  auto json = base::json::Marshal(r);
  if (!json || json->size() > 16384) return base::Err(kErrOversizeReport);
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(profile_dir + "/logs", 0700));
  ZUVI_ASSIGN_OR_RETURN(base::RootedDir logs, base::RootedDir::Open(profile_dir + "/logs"));
  if (CountCrashFiles(logs) >= kMaxCrashFiles) return {};
  std::string name = "crash-pending-" + (r.process_role.empty() ? "vazez" : r.process_role) + "-" +
                     std::to_string(platform::CurrentPid()) + "-" + std::to_string(NowNanos()) +
                     ".json";
  std::string tmp = "." + name;
  auto written = [&]() -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(base::File f, logs.CreateBeneath(tmp, 0600));
    ZUVI_RETURN_IF_ERROR(f.WriteAll(base::AsBytes(*json)));
    ZUVI_RETURN_IF_ERROR(f.Sync());
    ZUVI_RETURN_IF_ERROR(f.Close());
    return logs.RenameBeneath(tmp, name);
  }();
  (void)logs.RemoveBeneath(tmp);
  return written;
}

void ClearPendingCrashes(const std::string& profile_dir) {
  if (profile_dir.empty()) return;
  auto logs = base::RootedDir::Open(profile_dir + "/logs");
  if (!logs) return;
  auto entries = logs->ReadDirBeneath(".");
  if (!entries) return;
  for (const base::DirEntry& e : *entries) {
    if (!IsCrashFileName(e.name)) continue;
    if (e.name.ends_with(".txt") && CrashFilePID(e.name) == platform::CurrentPid()) continue;
    (void)logs->RemoveBeneath(e.name);
  }
}

void ScanPendingCrashes(const base::Context& ctx, const std::string& profile_dir,
                        std::string_view default_product, ExceptionLimiter& limiter, int64_t now_ms,
                        const std::function<void(const ExceptionReport&)>& enqueue,
                        const std::function<void()>& refused) {
  if (profile_dir.empty()) return;
  auto logs = base::RootedDir::Open(profile_dir + "/logs");
  if (!logs) return;
  auto entries = logs->ReadDirBeneath(".");
  if (!entries) return;
  std::vector<std::string> names;
  for (const base::DirEntry& e : *entries) {
    if (IsCrashFileName(e.name)) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  int read = 0;
  for (const std::string& name : names) {
    if (ctx.Done()) return;
    if (name.ends_with(".txt") && CrashFilePID(name) == platform::CurrentPid()) continue;
    auto info = logs->LstatBeneath(name);
    if (!info || !info->IsRegular()) continue;
    if (info->size == 0 || read >= kMaxCrashFiles) {
      (void)logs->RemoveBeneath(name);
      continue;
    }
    auto f = logs->OpenBeneath(name, base::OpenMode::kRead | base::OpenMode::kNoFollow);
    if (!f) continue;
    std::string content(65536, '\0');
    size_t got = 0;
    bool failed = false;
    while (got < content.size()) {
      auto n = f->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(content.data()) + got,
                                          content.size() - got));
      if (!n) {
        failed = !n.error().Is(base::kErrEOF);
        break;
      }
      got += *n;
    }
    content.resize(got);
    (void)f->Close();
    (void)logs->RemoveBeneath(name);
    if (failed || content.empty()) continue;
    ++read;
    std::optional<ExceptionReport> report;
    if (name.ends_with(".json")) {
      if (auto decoded = base::json::Unmarshal<ExceptionReport>(content)) {
        ExceptionReport r = SanitizeExceptionReport(*decoded);
        if (r.process_role.empty()) r.process_role = CrashFileRole(name);
        if (r.product.empty()) r.product = ProductOfRole(r.process_role, default_product);
        report = std::move(r);
      }
    } else {
      report = ParseCrashReport(content, default_product, CrashFileRole(name),
                                Timestamp{info->mtime_ns});
    }
    if (!report) continue;
    if (limiter.Allow(ComputeExceptionFingerprint(*report), now_ms)) {
      enqueue(*report);
    } else {
      refused();
    }
  }
}

std::optional<ExceptionReport> ParseCrashReport(std::string_view text,
                                                std::string_view default_product,
                                                std::string_view role, Timestamp time) {
  std::string_view all = text;
  size_t first = all.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return std::nullopt;
  all = all.substr(first, all.find_last_not_of(" \t\r\n\v\f") - first + 1);
  std::vector<std::string_view> lines;
  for (size_t pos = 0;;) {
    size_t nl = all.find('\n', pos);
    lines.push_back(all.substr(pos, nl == std::string_view::npos ? nl : nl - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  std::string type = "runtime.FatalCrash", value;
  for (std::string_view raw : lines) {
    std::string_view line = TrimBlanks(raw);
    if (line.empty()) continue;
    if (line.starts_with("panic:")) {
      type = "runtime.Panic";
      value = std::string(TrimBlanks(line.substr(6)));
    } else if (line.starts_with("fatal error:")) {
      type = "runtime.FatalError";
      value = std::string(line);
    } else if (line.starts_with("SIGSEGV:") || line.starts_with("SIGBUS:") ||
               line.starts_with("SIGABRT:") || line.starts_with("SIGFPE:") ||
               line.starts_with("SIGILL:")) {
      type = "runtime.Signal";
      value = std::string(line);
    }
    if (!value.empty()) break;
  }
  std::vector<ExceptionFrame> frames;
  bool in_block = false;
  for (size_t i = 0; i < lines.size() && frames.size() < 32; ++i) {
    std::string_view raw = lines[i];
    std::string_view line = TrimBlanks(raw);
    bool header = line.starts_with("thread ") && line.ends_with(":");
    if (!in_block) {
      in_block = header;
      continue;
    }
    if (header || line.empty() || line.starts_with("created by ")) break;
    if (raw.starts_with("\t") || raw.starts_with(" ")) continue;
    std::string_view function = line;
    if (size_t paren = function.rfind('('); paren != std::string_view::npos && paren != 0) {
      function = function.substr(0, paren);
    }
    if (i + 1 >= lines.size() ||
        !(lines[i + 1].starts_with("\t") || lines[i + 1].starts_with(" "))) {
      continue;
    }
    std::string_view location = TrimBlanks(lines[++i]);
    location = location.substr(0, location.find(' '));
    std::string_view file = location;
    int64_t lineno = 0;
    if (size_t colon = location.rfind(':'); colon != std::string_view::npos && colon > 0) {
      file = location.substr(0, colon);
      std::string_view digits = location.substr(colon + 1);
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), lineno);
      if (ec != std::errc() || ptr != digits.data() + digits.size()) lineno = 0;
    }
    ExceptionFrame f;
    f.function = SanitizeExceptionFunction(CleanFunctionName(function));
    f.filename = SanitizeExceptionFilename(file);
    f.lineno = lineno;
    f.in_app = f.filename.starts_with(kOwnSourcePrefix) || f.function.starts_with(kOwnSourcePrefix);
    f.platform = std::string(kOwnRuntimeTag);
    f.lang = std::string(kOwnRuntimeTag);
    frames.push_back(std::move(f));
  }
  if (value.empty() && frames.empty()) return std::nullopt;
  std::reverse(frames.begin(), frames.end());
  ExceptionReport r;
  r.product = ProductOfRole(role, default_product);
  r.process_role = std::string(role);
  r.type = type;
  r.value = value;
  r.frames = std::move(frames);
  r.handled = false;
  r.timestamp = time;
  return SanitizeExceptionReport(r);
}

}  // namespace zuvi::observability
