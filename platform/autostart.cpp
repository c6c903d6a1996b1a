#include "platform/autostart.h"

#include <algorithm>

#include "base/fs.h"

namespace zuvi::platform {

base::Result<std::string> AutostartPath(std::string_view id, const EnvLookup& env) {
  ZUVI_ASSIGN_OR_RETURN(std::string config, UserConfigDir(env));
  return config + "/autostart/" + std::string(id) + ".desktop";
}

base::Result<bool> AutostartEnabled(const std::string& path) {
  base::Result<base::FileInfo> info = base::Lstat(path);
  if (!info) {
    if (info.error().Is(base::kErrNotExist)) return false;
    return base::Err(std::move(info).error());
  }
  if (!info->IsRegular()) return false;
  ZUVI_ASSIGN_OR_RETURN(std::string text, base::ReadFile(path, 64 * 1024));
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    pos = end + 1;
  }
  return true;
}

std::string AutostartExecLine(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& a : argv) {
    if (!out.empty()) out += ' ';
    const bool plain =
        !a.empty() && a.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos;
    if (plain) {
      out += a;
      continue;
    }
    out += '"';
    for (char c : a) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      if (c == '%') out += '%';
      out += c;
    }
    out += '"';
  }
  // The key file format gives a backslash its own escape on top of the quoting above.
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

base::Status SetAutostart(const AutostartEntry& entry, bool enabled) {
  if (!enabled) {
    base::Status removed = base::Remove(entry.path);
    if (!removed && !removed.error().Is(base::kErrNotExist)) return removed;
    return {};
  }
  const size_t slash = entry.path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    ZUVI_RETURN_IF_ERROR(base::MkdirAll(entry.path.substr(0, slash), 0700));
  }
  std::vector<std::string> argv = entry.argv;
  argv.emplace_back(kLoginMarker);
  std::string name = entry.name;
  std::replace(name.begin(), name.end(), '\n', ' ');
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + name +
                           "\nExec=" + AutostartExecLine(argv) +
                           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return base::AtomicReplace(entry.path, text, 0600);
}

bool StripLoginMarker(std::vector<std::string>& args) {
  const auto it = std::remove(args.begin(), args.end(), std::string(kLoginMarker));
  const bool found = it != args.end();
  args.erase(it, args.end());
  return found;
}

}  // namespace zuvi::platform
