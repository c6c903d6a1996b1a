#include "app/service/internal/daemon/plugin_catalogue.h"

#include <filesystem>
#include <set>

#include "base/fs.h"
#include "base/json.h"
#include "engine/core/error.h"

namespace zuvi::daemon {
namespace {

base::Error Unavailable(std::string message) {
  return engine::NewErr(engine::codes::kUnavailable, message);
}

// Why an entry cannot be offered, or empty.
std::string EntryProblem(const api::MarketplaceEntry& e) {
  if (e.id.empty()) return "no id";
  if (e.name.empty()) return "no name";
  if (e.repository.empty()) return "no repository";
  if (e.icon_png.size() > kMaxCatalogueIconBytes) return "icon too large";
  return "";
}

std::string Resolve(const std::string& repository, std::string_view dir) {
  std::filesystem::path p(repository);
  if (repository.find("://") != std::string::npos || p.is_absolute()) return repository;
  return (std::filesystem::path(dir) / p).lexically_normal().string();
}

}  // namespace

base::Result<api::PluginMarketplace> ParsePluginCatalogue(std::string_view text,
                                                          std::string_view dir) {
  ZUVI_ASSIGN_OR_RETURN(base::json::Value doc, base::json::Parse(text));
  if (doc.kind() != base::json::Value::Kind::kObject) {
    return engine::Fail(engine::codes::kInvalidArgument, "plugin catalogue: not a JSON object");
  }
  const base::json::Value* list = doc.Find("plugins");
  if (!list || list->kind() != base::json::Value::Kind::kArray) {
    return engine::Fail(engine::codes::kInvalidArgument, "plugin catalogue: no plugins list");
  }
  api::PluginMarketplace out;
  if (const base::json::Value* v = doc.Find("version")) (void)base::json::Decode(*v, out.version);
  if (const base::json::Value* v = doc.Find("source")) (void)base::json::Decode(*v, out.source);
  if (const base::json::Value* v = doc.Find("updated_at")) {
    (void)base::json::Decode(*v, out.updated_at);
  }
  if (out.source.empty()) out.source = "local";
  std::vector<std::string> dropped;
  std::set<std::string> seen;
  size_t index = 0;
  for (const base::json::Value& item : list->items()) {
    std::string name = "#" + std::to_string(index++);
    if (out.plugins.size() >= kMaxCatalogueEntries) {
      dropped.push_back(name + " (too many entries)");
      continue;
    }
    api::MarketplaceEntry e;
    base::Status st = base::json::Decode(item, e);
    if (!e.id.empty()) name = e.id;
    std::string problem = st.has_value() ? EntryProblem(e) : "malformed";
    if (problem.empty() && !seen.insert(e.id).second) problem = "duplicate id";
    if (!problem.empty()) {
      dropped.push_back(name + " (" + problem + ")");
      continue;
    }
    e.repository = Resolve(e.repository, dir);
    out.plugins.push_back(std::move(e));
  }
  if (!dropped.empty()) {
    out.warning = "plugin catalogue entries left out: ";
    for (size_t i = 0; i < dropped.size(); ++i) out.warning += (i ? ", " : "") + dropped[i];
  }
  return out;
}

base::Result<api::PluginMarketplace> PluginCatalogue::Get(bool refresh) {
  if (dir_.empty()) {
    return base::Err(Unavailable("no plugin catalogue is configured (" +
                                 std::string(kPluginCatalogueEnv) + " is not set)"));
  }
  std::lock_guard l(mu_);
  if (loaded_ && !refresh) return *loaded_;
  std::string path = (std::filesystem::path(dir_) / "catalogue.json").string();
  base::Result<std::string> text = base::ReadFile(path, kMaxCatalogueBytes);
  if (!text) {
    return base::Err(Unavailable("no plugin catalogue at " + path + ": " + text.error().message()));
  }
  base::Result<api::PluginMarketplace> parsed = ParsePluginCatalogue(*text, dir_);
  if (!parsed) {
    return base::Err(Unavailable("the plugin catalogue " + path +
                                 " cannot be read: " + parsed.error().message()));
  }
  loaded_ = *parsed;
  return *loaded_;
}

}  // namespace zuvi::daemon
