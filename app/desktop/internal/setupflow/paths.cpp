#include "app/desktop/internal/setupflow/paths.h"

#include <filesystem>
#include <system_error>

#include "base/fs.h"

namespace zuvi::setupflow::internal {

base::Result<std::string> Absolute(std::string_view dir) {
  if (dir.empty()) return base::Err("invalid profile directory");
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(dir), ec);
  if (ec) return base::Err(base::PathError("abs", dir, ec.value()));
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string Join(std::string_view dir, std::string_view name) {
  std::string p(dir);
  p += '/';
  p += name;
  return p;
}

}  // namespace zuvi::setupflow::internal
