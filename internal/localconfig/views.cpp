// The read-only views of a Config in the engine's and the plugin hosts' terms.
#include "internal/localconfig/views.h"

#include <algorithm>

#include "internal/enginerecords/settings.h"
#include "internal/localconfig/plugin_tables.h"

namespace zuvi::config {
namespace {

const Instance* Find(const Config& cfg, std::string_view id) {
  auto it = cfg.plugins.instances.find(std::string(id));
  return it == cfg.plugins.instances.end() ? nullptr : &it->second;
}

}  // namespace

bool ExplicitlyDisabled(const Config& cfg, std::string_view id) {
  const Instance* inst = Find(cfg, id);
  return inst != nullptr && inst->enabled == std::optional<bool>(false);
}

bool IsExternalPluginID(std::string_view id) {
  return !id.starts_with("builtin.") && id.find('.') != std::string_view::npos;
}

bool IsDormantExternal(const Config& cfg, std::string_view id) {
  return IsExternalPluginID(id) && ExplicitlyDisabled(cfg, id);
}

bool MatchesPluginIDPattern(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  if (!lower(id[i++])) return false;
  while (i < id.size() && (lower(id[i]) || digit(id[i]))) ++i;
  int groups = 0;
  while (i < id.size()) {
    if (id[i++] != '.') return false;
    if (i >= id.size() || !lower(id[i++])) return false;
    while (i < id.size() && (lower(id[i]) || digit(id[i]) || id[i] == '_' || id[i] == '-')) ++i;
    ++groups;
  }
  return groups > 0;
}

enginerecords::Settings Config::Settings() const {
  enginerecords::Settings s;
  s.storage.max_bytes = storage.max_bytes;
  s.history.auto_cleanup = history.auto_cleanup;
  s.history.retention_days = history.retention_days;
  s.history.max_items = history.max_items;
  s.history.excluded_tags = history.excluded_tags;
  s.file_cache.max_bytes = 0;
  s.device_name = device_name;
  s.rendezvous_url = rendezvous_url;
  s.limits.max_file_bytes = kGiB;
  s.limits.max_total_bytes = 4 * kGiB;
  s.sync.cross_network_file_max_bytes = sync.cross_network_file_max_bytes;
  s.sync.lan_direct.enabled = sync.lan_direct.enabled;
  s.sync.directories.automatic = sync.directories.automatic;
  s.sync.relay.enabled = sync.relay.enabled;
  s.sync.relay.url = sync.relay.url;
  s.sync.relay.access_key = sync.relay.access_key;
  s.sync.relay.max_bytes = sync.relay.max_bytes;
  s.sync.enabled = sync.enabled;
  s.sync.automatic = sync.automatic;
  s.sync.on_restore = sync.on_restore;
  s.sync.files = sync.files;
  s.sync.introductions = sync.introductions;
  s.backend_policies = BackendPolicies();
  return s;
}

enginerecords::BackendSyncPolicy Config::BackendPolicy(std::string_view id) const {
  BackendSync sync_table;
  if (const Instance* inst = Find(*this, id)) sync_table = inst->sync;
  enginerecords::BackendSyncPolicy p;
  p.text = sync_table.text.value_or(true);
  p.images = sync_table.images.value_or(true);
  p.files = sync_table.files.value_or(true);
  p.auto_file_max_bytes = sync_table.auto_file_max_bytes;
  return p;
}

std::map<std::string, enginerecords::BackendSyncPolicy> Config::BackendPolicies() const {
  std::map<std::string, enginerecords::BackendSyncPolicy> out;
  if (!ExplicitlyDisabled(*this, kBuiltinP2P)) {
    out[std::string(kBuiltinP2P)] = BackendPolicy(kBuiltinP2P);
  }
  for (const std::string& id : ExternalPlugins()) {
    const Instance* inst = Find(*this, id);
    if (ExplicitlyDisabled(*this, id) || inst == nullptr || !inst->sync.IsSet()) continue;
    out[id] = BackendPolicy(id);
  }
  return out;
}

std::vector<std::string> Config::ExternalPlugins() const {
  std::vector<std::string> out;
  for (const std::string& id : plugins.lua) {
    if (!ExplicitlyDisabled(*this, id)) out.push_back(id);
  }
  for (const std::string& id : plugins.order) {
    if (id.starts_with("builtin.") || ExplicitlyDisabled(*this, id)) continue;
    if (std::find(out.begin(), out.end(), id) != out.end()) continue;
    out.push_back(id);
  }
  return out;
}

bool Config::PluginEnabled(std::string_view id) const {
  const Instance* inst = Find(*this, id);
  return inst == nullptr || inst->enabled.value_or(true);
}

std::string Config::PluginImplementation(std::string_view id) const {
  const Instance* inst = Find(*this, id);
  return inst != nullptr && !inst->implementation.empty() ? inst->implementation : std::string(id);
}

Config::ProcessorSetting Config::ProcessorSettings(std::string_view id) const {
  ProcessorSetting out;
  const Instance* inst = Find(*this, id);
  if (inst != nullptr && !inst->on_error.empty()) {
    out.on_error = inst->on_error;
  } else if (!plugins.on_error.empty()) {
    out.on_error = plugins.on_error;
  } else {
    out.on_error = "continue";
  }
  if (inst != nullptr) out.config = inst->config;
  return out;
}

bool Config::CueLocalCopyAllowed(std::string_view id) const {
  const Instance* inst = Find(*this, id);
  if (inst != nullptr && inst->cue_allow_local_copy) return *inst->cue_allow_local_copy;
  return desktop.cue.allow_local_copy.value_or(false);
}

ObservabilityConfig Config::Observability() const { return {logging, telemetry}; }

std::map<std::string, Instance> Config::ProcessorSettingsKey() const {
  std::vector<std::string> ids = {std::string(kBuiltinSecurity), std::string(kBuiltinClassify),
                                  std::string(kBuiltinPreview)};
  for (std::string& id : ExternalPlugins()) ids.push_back(std::move(id));
  std::map<std::string, Instance> out;
  for (const std::string& id : ids) {
    Instance inst;
    const Instance* have = Find(*this, id);
    Instance configured = have != nullptr ? *have : Instance{};
    inst.implementation = configured.implementation;
    inst.on_error = id == kBuiltinPreview ? std::string() : ProcessorSettings(id).on_error;
    inst.config = configured.config;
    inst.rules = configured.rules;
    inst.disabled_default_tags = configured.disabled_default_tags;
    std::sort(inst.disabled_default_tags.begin(), inst.disabled_default_tags.end());
    inst.enabled_optional_tags = configured.enabled_optional_tags;
    std::sort(inst.enabled_optional_tags.begin(), inst.enabled_optional_tags.end());
    if (id == kBuiltinPreview) {
      inst.preview = NormalizedPreview(configured.preview.value_or(PreviewSettings{}));
    } else if (id == kBuiltinSecurity) {
      inst.security = NormalizedSecurity(configured.security.value_or(SecuritySettings{}));
    }
    out[id] = std::move(inst);
  }
  return out;
}

}  // namespace zuvi::config
