#include "app/service/internal/daemon/lua_plugins.h"

#include <toml++/toml.h>

#include <string>
#include <utility>

#include "base/fs.h"
#include "base/io.h"
#include "base/rooted_dir.h"
#include "engine/core/error.h"
#include "internal/localconfig/toml_read.h"

namespace zuvi::daemon {
namespace {

using engine::plugins::LuaPluginSpec;

// spec.toml is a few lines; a script over the Lua host's source limit is refused by the host with
// its own resource error, so the read limit only has to keep a runaway file out of memory.
constexpr size_t kMaxSpecBytes = 64 << 10;
constexpr size_t kMaxScriptBytes = 4 << 20;

// "Lua plugin <id>", or "Lua plugin" for one whose ID is not known yet.
std::string Named(std::string_view id) {
  return id.empty() ? std::string("Lua plugin") : "Lua plugin " + std::string(id);
}

std::unexpected<base::Error> Refuse(std::string_view id, std::string_view reason) {
  return engine::Fail(engine::codes::kInvalidArgument, Named(id) + ": " + std::string(reason));
}

std::unexpected<base::Error> Missing(std::string_view id, std::string_view path) {
  if (id.empty()) {
    return engine::Fail(engine::codes::kNotFound,
                        Named(id) + ": " + std::string(path) + " is missing");
  }
  return engine::Fail(engine::codes::kNotFound,
                      Named(id) + " is not installed (" + std::string(path) + " is missing)");
}

// Reads rel beneath dir, which must be a regular file no larger than max_bytes.
base::Result<std::string> ReadBeneath(base::RootedDir& dir, std::string_view id,
                                      std::string_view rel, std::string_view shown,
                                      size_t max_bytes) {
  base::Result<base::FileInfo> info = dir.StatBeneath(rel);
  if (!info) {
    if (info.error().Is(base::kErrNotExist)) return Missing(id, shown);
    if (info.error().Is(base::kErrEscapes)) {
      return Refuse(id, std::string(shown) + " leads out of the plugin's directory");
    }
    return Refuse(id, "cannot read " + std::string(shown) + ": " + info.error().message());
  }
  if (!info->IsRegular()) return Refuse(id, std::string(shown) + " is not a regular file");
  base::Result<base::File> f = dir.OpenRegularBeneath(rel);  // the stat above may be stale
  if (!f) return Refuse(id, "cannot read " + std::string(shown) + ": " + f.error().message());
  base::Result<std::string> text = base::ReadAll(*f, max_bytes);
  if (!text) {
    if (text.error().Is(base::kErrTooLarge)) {
      return Refuse(
          id, std::string(shown) + " is larger than " + std::to_string(max_bytes >> 10) + " KiB");
    }
    return Refuse(id, "cannot read " + std::string(shown) + ": " + text.error().message());
  }
  return std::move(*text);
}

base::Result<std::vector<std::string>> Strings(std::string_view id, const toml::node& n,
                                               std::string_view key) {
  const toml::array* a = n.as_array();
  if (a == nullptr) return Refuse(id, "spec.toml: " + std::string(key) + " must be an array");
  std::vector<std::string> out;
  for (const toml::node& e : *a) {
    const auto* s = e.as_string();
    if (s == nullptr) {
      return Refuse(id, "spec.toml: " + std::string(key) + " must hold only strings");
    }
    out.push_back(s->get());
  }
  return out;
}

base::Result<std::string> String(std::string_view id, const toml::node& n, std::string_view key) {
  const auto* s = n.as_string();
  if (s == nullptr) return Refuse(id, "spec.toml: " + std::string(key) + " must be a string");
  return s->get();
}

// The declaration in spec.toml; every key is known and of its type, and the ID is the listed one
// (with no listed ID, any valid plugin ID).
base::Result<LuaPluginSpec> ParseSpec(std::string_view id, std::string_view text,
                                      std::string* script) {
  base::Result<toml::table> parsed = config::ReadToml(text);
  if (!parsed) {
    std::string why = parsed.error().message();
    if (why.starts_with("toml: ")) why.erase(0, 6);  // named by the file instead
    return Refuse(id, "spec.toml: " + why);
  }
  toml::table root = std::move(*parsed);
  LuaPluginSpec spec;
  bool has_id = false;
  for (auto&& [key, node] : root) {
    const std::string_view k = key.str();
    if (k == "id") {
      ZUVI_ASSIGN_OR_RETURN(spec.id, String(id, node, k));
      has_id = true;
    } else if (k == "version") {
      ZUVI_ASSIGN_OR_RETURN(spec.version, String(id, node, k));
    } else if (k == "api_version") {
      const auto* v = node.as_integer();
      if (v == nullptr) return Refuse(id, "spec.toml: api_version must be an integer");
      spec.api_version = v->get();
    } else if (k == "capabilities") {
      ZUVI_ASSIGN_OR_RETURN(spec.capabilities, Strings(id, node, k));
    } else if (k == "processor_stage") {
      ZUVI_ASSIGN_OR_RETURN(spec.processor_stage, String(id, node, k));
    } else if (k == "events") {
      ZUVI_ASSIGN_OR_RETURN(spec.events, Strings(id, node, k));
    } else if (k == "script") {
      ZUVI_ASSIGN_OR_RETURN(*script, String(id, node, k));
    } else {
      return Refuse(id, "spec.toml: unknown key " + std::string(k));
    }
  }
  if (id.empty()) {
    if (!has_id || !engine::plugins::ValidPluginID(spec.id)) {
      return Refuse(id, "spec.toml: id must be a valid plugin ID");
    }
  } else if (!has_id || spec.id != id) {
    return Refuse(id, "spec.toml: id must be the plugin's ID \"" + std::string(id) + "\"");
  }
  return spec;
}

base::Result<LuaPluginSpec> ReadOne(base::RootedDir& root, const config::Config& cfg,
                                    std::string_view id) {
  // The ID pattern admits no separators and no "..", so the name stays one directory level.
  if (!engine::plugins::ValidPluginID(id)) return Refuse(id, "not a valid plugin ID");
  const std::string dir_shown = std::string(kLuaPluginsDir) + "/" + std::string(id);
  base::Result<base::RootedDir> dir = root.OpenDirBeneath(id);
  if (!dir) {
    if (dir.error().Is(base::kErrNotExist)) return Missing(id, dir_shown);
    if (dir.error().Is(base::kErrEscapes)) {
      return Refuse(id, dir_shown + " leads out of " + std::string(kLuaPluginsDir));
    }
    return Refuse(id, "cannot open " + dir_shown + ": " + dir.error().message());
  }
  std::string script;
  ZUVI_ASSIGN_OR_RETURN(LuaPluginSpec spec, ReadLuaPluginDir(*dir, id, dir_shown, &script));
  config::Config::ProcessorSetting settings = cfg.ProcessorSettings(id);
  if (settings.config) spec.config = settings.config->values;
  spec.on_error = settings.on_error;
  return spec;
}

}  // namespace

bool PlainFileName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

base::Result<LuaPluginSpec> ReadLuaPluginDir(base::RootedDir& dir, std::string_view id,
                                             std::string_view shown, std::string* script) {
  const std::string dir_shown(shown);
  ZUVI_ASSIGN_OR_RETURN(std::string spec_text,
                        ReadBeneath(dir, id, kLuaSpecFile,
                                    dir_shown + "/" + std::string(kLuaSpecFile), kMaxSpecBytes));
  *script = std::string(kDefaultLuaScript);
  ZUVI_ASSIGN_OR_RETURN(LuaPluginSpec spec, ParseSpec(id, spec_text, script));
  if (!PlainFileName(*script)) {
    return Refuse(id, "spec.toml: script must name a file of the plugin's directory");
  }
  ZUVI_ASSIGN_OR_RETURN(spec.source,
                        ReadBeneath(dir, id, *script, dir_shown + "/" + *script, kMaxScriptBytes));
  return spec;
}

base::Result<std::vector<LuaPluginSpec>> ReadLuaPlugins(const config::Config& cfg,
                                                        std::string_view state_dir) {
  std::vector<LuaPluginSpec> out;
  if (cfg.plugins.lua.empty()) return out;
  const std::string root_path = std::string(state_dir) + "/" + std::string(kLuaPluginsDir);
  base::Result<base::RootedDir> root = base::RootedDir::Open(root_path);
  if (!root) {
    const std::string& first = cfg.plugins.lua.front();
    if (root.error().Is(base::kErrNotExist)) {
      return Missing(first, std::string(kLuaPluginsDir) + "/" + first);
    }
    return Refuse(first,
                  "cannot open " + std::string(kLuaPluginsDir) + ": " + root.error().message());
  }
  for (const std::string& id : cfg.plugins.lua) {
    ZUVI_ASSIGN_OR_RETURN(LuaPluginSpec spec, ReadOne(*root, cfg, id));
    out.push_back(std::move(spec));
  }
  return out;
}

plugin::Spec LuaDeclaration(const engine::plugins::LuaPluginSpec& lua) {
  plugin::Spec spec;
  spec.id = lua.id;
  spec.version = lua.version;
  spec.api_version = lua.api_version;
  spec.capabilities = lua.capabilities;
  spec.processor_stage = lua.processor_stage;
  return spec;
}

}  // namespace zuvi::daemon
