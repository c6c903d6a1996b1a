#include "platform/proc_stat.h"

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

#include "base/fs.h"

namespace zuvi::platform {

namespace {

std::string ProcPath(int pid, std::string_view file) {
  return (pid <= 0 ? std::string("/proc/self/") : "/proc/" + std::to_string(pid) + "/") +
         std::string(file);
}

// The value of "<key>:  <n> kB" (or without unit) in a /proc status-like text.
bool FieldValue(std::string_view text, std::string_view key, uint64_t& out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    std::string_view rest = line.substr(key.size() + 1);
    size_t digits = rest.find_first_of("0123456789");
    if (digits == std::string_view::npos) return false;
    rest = rest.substr(digits);
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out);
    if (ec != std::errc()) return false;
    if (std::string_view(ptr, rest.data() + rest.size()).find("kB") != std::string_view::npos) {
      out *= 1024;
    }
    return true;
  }
  return false;
}

bool ReadCpu(int pid, double& seconds) {
  if (pid <= 0) {
    rusage ru{};
    if (::getrusage(RUSAGE_SELF, &ru) != 0) return false;
    seconds = static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6 +
              static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6;
    return true;
  }
  auto text = base::ReadFile(ProcPath(pid, "stat"), 4096);
  if (!text) return false;
  // The command name may hold blanks and parentheses: fields are counted after its last ')'.
  size_t close = text->rfind(')');
  if (close == std::string::npos) return false;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  uint64_t utime = 0, stime = 0;
  int field = 2;  // the field after the name is the third
  size_t pos = 0;
  while (pos < rest.size() && field < 15) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    size_t end = rest.find(' ', pos);
    if (end == std::string_view::npos) end = rest.size();
    ++field;
    std::string_view token = rest.substr(pos, end - pos);
    if (field == 14 || field == 15) {
      uint64_t& out = field == 14 ? utime : stime;
      auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
      if (ec != std::errc()) return false;
    }
    pos = end;
  }
  if (field < 15) return false;
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return false;
  seconds = static_cast<double>(utime) / ticks + static_cast<double>(stime) / ticks;
  return true;
}

}  // namespace

ProcessCounters ReadProcessCounters(int pid) {
  ProcessCounters out;
  out.cpu_ok = ReadCpu(pid, out.cpu_seconds);
  if (auto rollup = base::ReadFile(ProcPath(pid, "smaps_rollup"), 8192)) {
    uint64_t clean = 0, dirty = 0;
    if (FieldValue(*rollup, "Private_Clean", clean) &&
        FieldValue(*rollup, "Private_Dirty", dirty)) {
      out.private_bytes = clean + dirty;
      out.private_ok = true;
    }
  }
  if (auto status = base::ReadFile(ProcPath(pid, "status"), 16384)) {
    uint64_t voluntary = 0, involuntary = 0;
    if (FieldValue(*status, "voluntary_ctxt_switches", voluntary) &&
        FieldValue(*status, "nonvoluntary_ctxt_switches", involuntary)) {
      out.context_switches = voluntary + involuntary;
      out.switches_ok = true;
    }
    out.resident_ok = FieldValue(*status, "VmRSS", out.resident_bytes);
  }
  return out;
}

int64_t BootElapsedNanos() {
  timespec ts{};
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t MonotonicNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

uint64_t OwnHeapBytes() {
  struct mallinfo2 info = ::mallinfo2();
  return static_cast<uint64_t>(info.uordblks) + static_cast<uint64_t>(info.fordblks);
}

void ReturnFreeHeap() { ::malloc_trim(0); }

void ReturnLargeBlocksOnFree(size_t bytes) { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes)); }

void LimitHeapArenas(int n) { ::mallopt(M_ARENA_MAX, n); }

}  // namespace zuvi::platform
