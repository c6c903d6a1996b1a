#include "platform/x11/process_identity.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "base/fs.h"

namespace zuvi::platform::x11 {

std::optional<uint64_t> ParseStatStartTicks(std::string_view line) {
  size_t close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  // After the command name: state (field 3) ... starttime (field 22), the 20th field here.
  int field = 0;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (start == i) break;
    if (++field == 20) {
      uint64_t value = 0;
      auto [end, ec] = std::from_chars(rest.data() + start, rest.data() + i, value);
      if (ec != std::errc() || end != rest.data() + i) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

base::Result<ProcessIdentity> IdentifyProcess(int pid) {
  if (pid <= 0) return base::Err(base::Error("invalid process ID " + std::to_string(pid)));
  std::string dir = "/proc/" + std::to_string(pid);
  ZUVI_ASSIGN_OR_RETURN(std::string stat, base::ReadFile(dir + "/stat", 4096));
  std::optional<uint64_t> start = ParseStatStartTicks(stat);
  if (!start) return base::Err(base::Error("malformed " + dir + "/stat"));
  ProcessIdentity id;
  id.pid = pid;
  id.start_ticks = *start;
  if (auto comm = base::ReadFile(dir + "/comm", 256)) {
    id.name = std::move(*comm);
    while (!id.name.empty() && id.name.back() == '\n') id.name.pop_back();
  }
  std::string exe(4096, '\0');
  ssize_t n = ::readlink((dir + "/exe").c_str(), exe.data(), exe.size());
  if (n > 0 && static_cast<size_t>(n) < exe.size()) {
    exe.resize(static_cast<size_t>(n));
    id.exe_path = std::move(exe);
  }
  // The process may have ended between the reads; a second look at its start time tells.
  ZUVI_ASSIGN_OR_RETURN(std::string again, base::ReadFile(dir + "/stat", 4096));
  if (ParseStatStartTicks(again) != start) {
    return base::Err(base::Error("process " + std::to_string(pid) + " changed while it was read"));
  }
  return id;
}

}  // namespace zuvi::platform::x11
