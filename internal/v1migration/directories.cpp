#include "internal/v1migration/directories.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/fs.h"
#include "internal/v1migration/errors.h"

namespace zuvi::v1migration {

namespace fs = std::filesystem;

base::Result<std::string> CanonicalDirectory(std::string_view path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) return base::Err(kErrSourceFormat);
  p = p.lexically_normal();
  std::vector<fs::path> missing;
  while (true) {
    auto resolved = base::Canonical(p.string());
    if (resolved) {
      fs::path out(*resolved);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) out /= *it;
      return out.lexically_normal().string();
    }
    if (base::ErrnoOf(resolved.error()) != ENOENT) return base::Err(kErrSourceFormat);
    fs::path parent = p.parent_path();
    if (parent == p || p.filename().empty()) return base::Err(kErrSourceFormat);
    missing.push_back(p.filename());
    p = parent;
  }
}

bool ContainsDirectory(std::string_view parent, std::string_view child) {
  const fs::path rel = fs::path(child).lexically_relative(fs::path(parent));
  if (rel.empty()) return false;
  const std::string r = rel.string();
  if (r == ".") return true;
  if (r == "..") return false;
  return !r.starts_with("../");
}

base::Status ValidateDirectories(std::string_view source, std::string_view target) {
  if (source.empty()) return base::Err(kErrSourceFormat);
  if (target.empty()) return base::Err(kErrTargetRequired);
  ZUVI_ASSIGN_OR_RETURN(std::string s, CanonicalDirectory(source));
  ZUVI_ASSIGN_OR_RETURN(std::string t, CanonicalDirectory(target));
  if (ContainsDirectory(s, t) || ContainsDirectory(t, s)) return base::Err(kErrNotSeparate);
  return {};
}

}  // namespace zuvi::v1migration
