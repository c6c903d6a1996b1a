#include "internal/directory/directory.h"

#include <unordered_map>

#include "base/text.h"

namespace zuvi::directory {

namespace {

bool IsLowerHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool ValidPath(std::string_view path) {
  if (path.size() > kMaxPathBytes) return false;
  size_t elements = 0;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string_view element = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (++elements > kMaxPathElements) return false;
    if (!ValidName(element)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string EntryKey(int64_t root, std::string_view path) {
  std::string key = std::to_string(root);
  key.push_back('/');
  key += Key(path);
  return key;
}

}  // namespace

bool IsReservedDeviceName(std::string_view name) {
  const std::string_view stem = name.substr(0, name.find('.'));
  // Trailing spaces of the stem are ignored by the platform that reserves these names.
  std::string upper;
  upper.reserve(stem.size());
  for (char c : stem) upper.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
  while (!upper.empty() && upper.back() == ' ') upper.pop_back();
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$") {
    return true;
  }
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view digit = std::string_view(upper).substr(3);
  // A digit, or superscript one, two or three (which the platform takes as digits here).
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00b9" ||
         digit == "\u00b2" || digit == "\u00b3";
}

bool IsUnsafeNameRune(char32_t rune) {
  if (base::IsControl(rune)) return true;
  return rune == 0x061C || rune == 0x200E || rune == 0x200F || (rune >= 0x202A && rune <= 0x202E) ||
         (rune >= 0x2066 && rune <= 0x2069);
}

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
  if (!base::ValidUTF8(name)) return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  for (size_t i = 0; i < name.size();) {
    const auto [rune, size] = base::DecodeRune(name.substr(i));
    i += size;
    if (IsUnsafeNameRune(rune)) return false;
    switch (rune) {
      case '/':
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        return false;
      default:
        break;
    }
  }
  return !IsReservedDeviceName(name);
}

std::string Key(std::string_view path) { return base::CaseFold(base::NFC(path)); }

base::Status Validate(const Manifest& m, std::span<const int64_t> sizes) {
  const auto bad = [] { return base::Err(kErrInvalidStructure); };
  if (m.roots.empty() || m.roots.size() > kMaxRoots) return bad();
  if (m.entries.empty() || m.entries.size() > kMaxEntries) return bad();
  if (sizes.size() > kMaxFiles) return bad();
  for (const Root& r : m.roots) {
    if (!ValidName(r.name)) return bad();
  }

  // Entry key -> whether it is a folder, and the entry's own spelling: a child must spell its
  // parent exactly so, or a view built from each entry's path would split one folder in two
  // on a case-sensitive file system.
  struct Seen {
    bool directory;
    std::string_view path;
  };
  std::unordered_map<std::string, Seen> seen;
  seen.reserve(m.entries.size());
  std::vector<bool> root_used(m.roots.size());
  std::vector<bool> file_used(sizes.size());
  for (const Entry& e : m.entries) {
    if (e.root < 0 || static_cast<size_t>(e.root) >= m.roots.size()) return bad();
    if (!e.path.empty() && !ValidPath(e.path)) return bad();
    if (e.path.size() > kMaxPathBytes) return bad();
    std::string key = EntryKey(e.root, e.path);
    if (seen.contains(key)) return bad();
    if (e.path.empty()) {
      root_used[e.root] = true;
      if (e.directory != m.roots[e.root].directory) return bad();
    } else {
      const size_t slash = e.path.rfind('/');
      const std::string_view parent = slash == std::string::npos
                                          ? std::string_view()
                                          : std::string_view(e.path).substr(0, slash);
      const auto it = seen.find(EntryKey(e.root, parent));
      if (it == seen.end() || !it->second.directory) return bad();
      if (it->second.path != parent) return bad();
    }
    seen.emplace(std::move(key), Seen{e.directory, e.path});
    if (e.directory) {
      if (e.size != 0 || !e.sha256.empty()) return bad();
      continue;
    }
    if (e.file < 0 || static_cast<size_t>(e.file) >= sizes.size() || file_used[e.file])
      return bad();
    if (e.size < 0 || e.size != sizes[e.file]) return bad();
    if (!IsLowerHex64(e.sha256)) return bad();
    file_used[e.file] = true;
  }
  for (bool used : root_used) {
    if (!used) return bad();
  }
  for (bool used : file_used) {
    if (!used) return bad();
  }
  return {};
}

}  // namespace zuvi::directory
