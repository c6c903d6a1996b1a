#include "engine/content/content_open_path.h"

#include <filesystem>
#include <mutex>

namespace zuvi::engine {
namespace {

bool Absolute(const std::string& p) { return !p.empty() && std::filesystem::path(p).is_absolute(); }

// Separators collapsed, "." and ".." resolved, no trailing separator but for the root.
std::string Clean(const std::string& p) {
  std::string out = std::filesystem::path(p).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::string ContentOpenPath(ContentObj& c) {
  {
    std::lock_guard lock(c.tree_mu);
    if (!c.tree_paths.empty() && Absolute(c.tree_paths.front())) return Clean(c.tree_paths.front());
  }
  for (const PartRec& p : c.parts) {
    if (!p.tree_roots.empty() && Absolute(p.tree_roots.front())) return Clean(p.tree_roots.front());
    if (Absolute(p.path)) return Clean(p.path);
    if (const auto* src = dynamic_cast<const PersistentFileSource*>(p.src.get())) {
      if (std::string ref = src->PersistentRef(); Absolute(ref)) return Clean(ref);
    }
  }
  return "";
}

}  // namespace zuvi::engine
