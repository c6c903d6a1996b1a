#include "app/service/internal/daemon/installed_plugins.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/service/internal/daemon/lua_plugins.h"
#include "base/io.h"
#include "base/json.h"
#include "engine/core/error.h"
#include "engine/plugins/validate_spec.h"
#include "internal/pluginproc/process_plugin.h"
#include "plugin/plugin_json.h"

namespace zuvi::daemon {
namespace {

// Both files are a few lines; the bound only keeps a runaway file out of memory.
constexpr size_t kMaxManifestBytes = 256 << 10;

std::unexpected<base::Error> Refuse(std::string_view reason) {
  return engine::Fail(engine::codes::kInvalidArgument, "process plugin: " + std::string(reason));
}

base::Result<std::string> ReadSmall(base::RootedDir& dir, std::string_view name,
                                    std::string_view shown) {
  base::Result<std::string> text = ReadPluginMember(dir, name, shown, kMaxManifestBytes);
  if (!text) return Refuse(text.error().message());
  return std::move(*text);
}

}  // namespace
}  // namespace zuvi::daemon

namespace zuvi::base::json {
template <>
struct Fields<zuvi::daemon::ProcessManifest> {
  using M = zuvi::daemon::ProcessManifest;
  static constexpr auto kList =
      FieldList{Field("executable", &M::executable), Field("args", &M::args, kOmitEmpty),
                Field("spec", &M::spec)};
};
template <>
struct Fields<zuvi::daemon::InstallRecord> {
  using R = zuvi::daemon::InstallRecord;
  static constexpr auto kList =
      FieldList{Field("sha256", &R::sha256), Field("repository", &R::repository),
                Field("source", &R::source, kOmitEmpty)};
};
}  // namespace zuvi::base::json

namespace zuvi::daemon {

base::Result<std::string> ReadPluginMember(base::RootedDir& dir, std::string_view name,
                                           std::string_view shown, size_t max_bytes) {
  const std::string path = std::string(shown) + "/" + std::string(name);
  const auto refuse = [](std::string reason) {
    return engine::Fail(engine::codes::kInvalidArgument, std::move(reason));
  };
  base::Result<base::FileInfo> info = dir.StatBeneath(name);
  if (!info) return refuse("cannot read " + path + ": " + info.error().message());
  if (!info->IsRegular()) return refuse(path + " is not a regular file");
  base::Result<base::File> f = dir.OpenRegularBeneath(name);  // the stat above may be stale
  if (!f) return refuse("cannot read " + path + ": " + f.error().message());
  base::Result<std::string> text = base::ReadAll(*f, max_bytes);
  if (!text) return refuse("cannot read " + path + ": " + text.error().message());
  return std::move(*text);
}

base::Result<ProcessManifest> ReadProcessManifest(base::RootedDir& dir, std::string_view shown) {
  ZUVI_ASSIGN_OR_RETURN(std::string text, ReadSmall(dir, kProcessManifestFile, shown));
  base::Result<ProcessManifest> m =
      base::json::Unmarshal<ProcessManifest>(text, base::json::kStrict);
  if (!m) return Refuse(std::string(kProcessManifestFile) + ": " + m.error().message());
  if (!PlainFileName(m->executable)) {
    return Refuse(std::string(kProcessManifestFile) +
                  ": executable must name a file of the plugin's directory");
  }
  if (!engine::plugins::ValidPluginID(m->spec.id) || m->spec.id.starts_with("builtin.")) {
    return Refuse(std::string(kProcessManifestFile) + ": spec.id must be a valid plugin ID");
  }
  return std::move(*m);
}

base::Result<InstallRecord> ReadInstallRecord(base::RootedDir& dir, std::string_view shown) {
  ZUVI_ASSIGN_OR_RETURN(std::string text, ReadSmall(dir, kInstallRecordFile, shown));
  base::Result<InstallRecord> r = base::json::Unmarshal<InstallRecord>(text, base::json::kStrict);
  if (!r) return Refuse(std::string(kInstallRecordFile) + ": " + r.error().message());
  return std::move(*r);
}

base::Result<std::string> InstallRecordText(const InstallRecord& record) {
  return base::json::Marshal(record);
}

base::Result<engine::plugins::PluginInstance> InstalledProcess(const config::Config& cfg,
                                                               std::string_view state_dir,
                                                               std::string_view id) {
  const std::string missing = "process plugin " + std::string(id) + " is not installed";
  // The ID pattern admits no separators and no "..", so the name stays one directory level.
  if (!engine::plugins::ValidPluginID(id)) return engine::Fail(engine::codes::kNotFound, missing);
  const std::string path =
      std::string(state_dir) + "/" + std::string(kProcessPluginsDir) + "/" + std::string(id);
  const std::string shown = std::string(kProcessPluginsDir) + "/" + std::string(id);
  base::Result<base::RootedDir> dir = base::RootedDir::Open(path);
  if (!dir) {
    if (dir.error().Is(base::kErrNotExist)) return engine::Fail(engine::codes::kNotFound, missing);
    return Refuse("cannot open " + shown + ": " + dir.error().message());
  }
  ZUVI_ASSIGN_OR_RETURN(ProcessManifest manifest, ReadProcessManifest(*dir, shown));
  ZUVI_ASSIGN_OR_RETURN(InstallRecord record, ReadInstallRecord(*dir, shown));
  if (manifest.spec.id != id) {
    return Refuse(shown + ": the plugin declares the ID \"" + manifest.spec.id + "\"");
  }
  engine::plugins::PluginInstance inst;
  inst.id = std::string(id);
  engine::plugins::PluginProcess proc;
  proc.path = path + "/" + manifest.executable;
  proc.sha256 = record.sha256;
  proc.args = std::move(manifest.args);
  // A channel backend's directory is the engine's; any other plugin runs in its own.
  if (!manifest.spec.external_channels) proc.dir = path;
  proc.spec = std::move(manifest.spec);
  inst.process = std::move(proc);
  const config::Config::ProcessorSetting settings = cfg.ProcessorSettings(id);
  if (settings.config) inst.config = settings.config->values;
  inst.on_error = settings.on_error;
  inst.disabled = !cfg.PluginEnabled(id);
  return inst;
}

base::Status TryProcessPlugin(const base::Context& ctx,
                              const engine::plugins::PluginInstance& inst) {
  const engine::plugins::PluginProcess& proc = *inst.process;
  base::Status st = pluginproc::TryLaunch(
      ctx, engine::plugins::ProcessSpec(proc, proc.dir, inst.events), proc.options);
  if (st) return {};
  return engine::Fail(engine::codes::kInvalidArgument,
                      "the plugin's program does not start: " + st.error().message());
}

void LogStderrTail(engine::plugins::PluginInstance& inst, base::Logger* logger) {
  if (logger == nullptr || !inst.process) return;
  inst.process->options.on_stderr_tail = [logger](std::string_view id, int exit_code,
                                                  const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text.append(line).append("\n");
    logger->Warn("plugin process ended",
                 {{"plugin", id}, {"exit_code", int64_t{exit_code}}, {"stderr", text}});
  };
}

void LogStartFailures(engine::plugins::PluginInstance& inst, base::Logger* logger) {
  if (logger == nullptr || !inst.process) return;
  inst.process->options.on_start_failure = [logger](std::string_view id, const base::Error& cause,
                                                    bool retrying) {
    logger->Warn(retrying ? "plugin start failed; it is started again after a pause"
                          : "plugin start failed; it stays stopped until it is restarted",
                 {{"plugin", id}, {"reason", cause.message()}});
  };
}

base::Status CheckProcessDeclaration(const plugin::Spec& spec) {
  engine::plugins::PluginInstance inst;
  inst.process = engine::plugins::PluginProcess{};
  inst.process->spec = spec;
  pluginproc::Spec proc;
  proc.expected = spec;
  // A proxy only: nothing is started until the engine starts it.
  std::unique_ptr<plugin::Plugin> proxy = pluginproc::New(std::move(proc), {});
  return engine::plugins::ValidateSpec(spec, inst, *proxy);
}

base::Result<std::vector<engine::plugins::PluginInstance>> ReadProcessPlugins(
    const config::Config& cfg, std::string_view state_dir, const std::set<std::string>& skip,
    const std::function<void(std::string_view id, const base::Error& why)>& refused) {
  std::vector<engine::plugins::PluginInstance> out;
  for (const std::string& id : cfg.plugins.order) {
    // Further instances of a backend run the executable of the instance they name.
    if (skip.contains(id) || id.starts_with("builtin.") || cfg.PluginImplementation(id) != id) {
      continue;
    }
    base::Result<engine::plugins::PluginInstance> inst = InstalledProcess(cfg, state_dir, id);
    if (!inst) {
      if (engine::ErrorOf(inst.error()).code == engine::codes::kNotFound) continue;
      return base::Err(inst.error());
    }
    if (base::Status valid = CheckProcessDeclaration(inst->process->spec); !valid) {
      if (refused) refused(id, valid.error());
      continue;
    }
    // A plugin that does not start is left out with its error; the service starts without it.
    inst->set_aside_on_failure = true;
    out.push_back(std::move(*inst));
  }
  return out;
}

namespace {

// Where the plugin in dir was installed from, by its installation record; without one (or with
// one that cannot be read) it stays a local plugin.
void TakeInstallRecord(base::RootedDir& dir, std::string_view shown, InstalledPlugin& p) {
  base::Result<InstallRecord> record = ReadInstallRecord(dir, shown);
  if (!record) return;
  p.repository = std::move(record->repository);
  if (record->source == kSourceMarketplace) p.source = std::string(kSourceMarketplace);
}

}  // namespace

std::vector<InstalledPlugin> ListInstalledPlugins(std::string_view state_dir) {
  std::vector<InstalledPlugin> out;
  const std::string lua_root = std::string(state_dir) + "/" + std::string(kLuaPluginsDir);
  if (base::Result<base::RootedDir> root = base::RootedDir::Open(lua_root)) {
    base::Result<std::vector<base::DirEntry>> entries = root->ReadDirBeneath();
    for (const base::DirEntry& e : entries ? *entries : std::vector<base::DirEntry>{}) {
      if (e.type != base::FileType::kDirectory || !engine::plugins::ValidPluginID(e.name)) continue;
      base::Result<base::RootedDir> dir = root->OpenDirBeneath(e.name);
      if (!dir) continue;
      std::string script;
      base::Result<engine::plugins::LuaPluginSpec> lua =
          ReadLuaPluginDir(*dir, e.name, std::string(kLuaPluginsDir) + "/" + e.name, &script);
      if (!lua) continue;
      InstalledPlugin p;
      p.id = e.name;
      p.kind = "lua";
      p.spec = LuaDeclaration(*lua);
      TakeInstallRecord(*dir, std::string(kLuaPluginsDir) + "/" + e.name, p);
      out.push_back(std::move(p));
    }
  }
  const std::string proc_root = std::string(state_dir) + "/" + std::string(kProcessPluginsDir);
  base::Result<std::vector<base::DirEntry>> entries = base::ReadDir(proc_root);
  for (const base::DirEntry& e : entries ? *entries : std::vector<base::DirEntry>{}) {
    if (e.type != base::FileType::kDirectory || !engine::plugins::ValidPluginID(e.name)) continue;
    base::Result<engine::plugins::PluginInstance> inst =
        InstalledProcess(config::Default(), state_dir, e.name);
    if (!inst) continue;
    InstalledPlugin p;
    p.id = e.name;
    p.kind = "process";
    p.spec = inst->process->spec;
    if (base::Result<base::RootedDir> dir = base::RootedDir::Open(proc_root + "/" + e.name)) {
      TakeInstallRecord(*dir, std::string(kProcessPluginsDir) + "/" + e.name, p);
    }
    out.push_back(std::move(p));
  }
  std::sort(out.begin(), out.end(),
            [](const InstalledPlugin& a, const InstalledPlugin& b) { return a.id < b.id; });
  return out;
}

std::string InstalledPluginDir(std::string_view kind, std::string_view id) {
  return std::string(kind == "lua" ? kLuaPluginsDir : kProcessPluginsDir) + "/" + std::string(id);
}

}  // namespace zuvi::daemon
