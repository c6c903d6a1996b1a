#include <filesystem>
#include <string>

#include "base/fs.h"
#include "internal/nativeboard/source_app.h"
#include "platform/paths.h"

namespace zuvi::nativeboard {
namespace {

constexpr size_t kMaxEntryBytes = 64 << 10;
constexpr size_t kMaxEntries = 8192;  // desktop files looked at in one search
constexpr int kMaxDepth = 3;          // applications/ and two levels of vendor folders

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct Parsed {
  DesktopEntry entry;
  std::string exec;      // the program of Exec
  std::string try_exec;  // TryExec
  bool hidden = false;
};

// The program of an Exec line: its first word (quotes removed), after an "env" with its
// assignments.
std::string ExecProgram(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (size_t i = 0; i < line.size() && words.size() < 16; ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '\\' && i + 1 < line.size()) {
        word.push_back(line[++i]);
      } else if (c == '"') {
        quoted = false;
      } else {
        word.push_back(c);
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ' || c == '\t') {
      if (any || !word.empty()) words.push_back(std::move(word));
      word.clear();
      any = false;
    } else {
      word.push_back(c);
      any = true;
    }
  }
  if (any || !word.empty()) words.push_back(std::move(word));
  size_t i = 0;
  if (i < words.size() && BaseName(words[i]) == "env") {
    ++i;
    while (i < words.size() && words[i].find('=') != std::string::npos) ++i;
  }
  return i < words.size() ? words[i] : std::string();
}

std::optional<Parsed> Parse(const std::string& file) {
  base::Result<std::string> text = base::ReadFile(file, kMaxEntryBytes);
  if (!text) return std::nullopt;
  Parsed p;
  p.entry.file = file;
  bool in_entry = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    std::string value(Trim(line.substr(eq + 1)));
    if (key == "Name") {
      p.entry.name = value;
    } else if (key == "Icon") {
      p.entry.icon = value;
    } else if (key == "Exec") {
      p.exec = ExecProgram(value);
    } else if (key == "TryExec") {
      p.try_exec = value;
    } else if (key == "Hidden") {
      p.hidden = value == "true";
    }
  }
  return p;
}

// Whether program (an Exec or TryExec value) runs the executable exe_path.
bool Runs(std::string_view program, std::string_view exe_path) {
  if (program.empty()) return false;
  if (program.find('/') == std::string_view::npos) return program == BaseName(exe_path);
  if (program == exe_path) return true;
  base::Result<std::string> real = base::Canonical(program);
  return real && *real == exe_path;
}

void Collect(const std::string& dir, int depth, std::vector<std::string>& out) {
  base::Result<std::vector<base::DirEntry>> entries = base::ReadDir(dir);
  if (!entries) return;
  for (const base::DirEntry& e : *entries) {
    if (out.size() >= kMaxEntries) return;
    std::string path = dir + "/" + e.name;
    if (e.name.ends_with(".desktop") && e.type != base::FileType::kDirectory) {
      out.push_back(path);
    } else if (e.type == base::FileType::kDirectory && depth + 1 < kMaxDepth) {
      Collect(path, depth + 1, out);
    }
  }
}

bool SafeIconName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name.find('/') == std::string_view::npos &&
         name != "." && name != "..";
}

bool IsFile(const std::string& path) {
  base::Result<base::FileInfo> info = base::Stat(path);
  return info && info->IsRegular();
}

}  // namespace

std::vector<std::string> DataDirs() {
  std::vector<std::string> dirs;
  if (base::Result<std::string> home = platform::UserDataDir()) dirs.push_back(*home);
  std::string system = platform::GetEnv("XDG_DATA_DIRS");
  if (system.empty()) system = "/usr/local/share:/usr/share";
  std::string_view rest = system;
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view d = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (d.starts_with('/')) dirs.emplace_back(d);
  }
  return dirs;
}

std::optional<DesktopEntry> FindDesktopEntry(std::string_view exe_path,
                                             const std::vector<std::string>& data_dirs) {
  if (exe_path.empty()) return std::nullopt;
  std::string stem = std::string(BaseName(exe_path)) + ".desktop";
  std::optional<DesktopEntry> by_name;
  for (const std::string& dir : data_dirs) {
    std::vector<std::string> files;
    Collect(dir + "/applications", 0, files);
    for (const std::string& file : files) {
      std::optional<Parsed> p = Parse(file);
      if (!p || p->hidden) continue;
      if (Runs(p->exec, exe_path) || Runs(p->try_exec, exe_path)) return std::move(p->entry);
      if (!by_name && BaseName(file) == stem) by_name = std::move(p->entry);
    }
  }
  return by_name;
}

std::string FindThemeIcon(std::string_view icon, const std::vector<std::string>& data_dirs) {
  if (icon.starts_with('/')) {
    std::string path(icon);
    return icon.ends_with(".png") && IsFile(path) ? path : std::string();
  }
  if (!SafeIconName(icon)) return {};
  static constexpr int kSizes[] = {64, 96, 128, 256, 512, 48, 32, 24, 22, 16};
  std::string file = std::string(icon) + ".png";
  for (int size : kSizes) {
    std::string folder = std::to_string(size) + "x" + std::to_string(size);
    for (const std::string& dir : data_dirs) {
      std::string path = dir + "/icons/hicolor/" + folder + "/apps/" + file;
      if (IsFile(path)) return path;
    }
  }
  for (const std::string& dir : data_dirs) {
    std::string path = dir + "/pixmaps/" + file;
    if (IsFile(path)) return path;
  }
  return {};
}

}  // namespace zuvi::nativeboard
