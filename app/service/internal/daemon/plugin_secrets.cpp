#include "app/service/internal/daemon/plugin_secrets.h"

#include <utility>

#include "app/service/internal/daemon/installed_plugins.h"
#include "app/service/internal/daemon/plugin_settings.h"
#include "engine/core/error.h"
#include "platform/sealed_value.h"

namespace zuvi::daemon {
namespace {

using base::json::Value;
using platform::kErrSealedUnreadable;
using platform::LooksSealed;
using platform::OpenSealedText;
using platform::SealText;
using plugin::settings::Schema;

// What a sealed value is bound to: its plugin and where it sits in the plugin's settings.
std::string SealContext(std::string_view id, std::string_view pointer) {
  std::string out = "zuvi plugin secret";
  out.push_back('\0');
  out.append(id);
  out.push_back('\0');
  out.append(pointer);
  return out;
}

bool IsSealedValue(const Value& v) {
  return v.kind() == Value::Kind::kString && LooksSealed(v.string_value());
}

bool IsClearSecret(const Value& v) { return !v.is_null() && !IsSealedValue(v); }

// Calls visit(pointer, value) for each write-only property at or below prop that holds a value,
// going down through object properties as the settings form does.
template <typename Visit>
void VisitSecrets(const Schema& prop, const std::string& at, Value& value, Visit& visit) {
  if (prop.write_only) {
    visit(at, value);
    return;
  }
  if (value.kind() != Value::Kind::kObject) return;
  for (Value::Member& m : value.mutable_members()) {
    auto child = prop.properties.find(m.key);
    if (child != prop.properties.end()) {
      VisitSecrets(child->second, plugin::settings::Pointer(at, m.key), m.value, visit);
    }
  }
}

template <typename Visit>
void ForEachStoredSecret(const Schema& root, plugin::Config& values, Visit visit) {
  for (auto& [key, value] : values) {
    auto prop = root.properties.find(key);
    if (prop != root.properties.end()) {
      VisitSecrets(prop->second, plugin::settings::Pointer("", key), value, visit);
    }
  }
}

// Opens every sealed string below value (at pointer), wherever it sits: the binding to the
// pointer keeps a sealed value from opening anywhere else.
void RevealValue(const platform::SecretKey* key, std::string_view id, const std::string& pointer,
                 Value& value, std::vector<std::string>* unreadable) {
  if (IsSealedValue(value)) {
    base::Result<std::string> plain =
        key == nullptr ? base::Result<std::string>(base::Err(kErrSealedUnreadable))
                       : OpenSealedText(*key, SealContext(id, pointer), value.string_value());
    base::Result<Value> parsed = plain ? base::json::Parse(*plain, base::json::kStrict)
                                       : base::Result<Value>(base::Err(plain.error()));
    if (parsed) {
      value = std::move(*parsed);
    } else if (unreadable != nullptr) {
      unreadable->push_back(pointer);
    }
    return;
  }
  if (value.kind() != Value::Kind::kObject) return;
  for (Value::Member& m : value.mutable_members()) {
    RevealValue(key, id, plugin::settings::Pointer(pointer, m.key), m.value, unreadable);
  }
}

}  // namespace

PluginSecrets PluginSecrets::Open(std::string_view state_dir) {
  base::Result<platform::SecretKey> key =
      platform::OpenSecretKey(std::string(state_dir) + "/" + std::string(kPluginSecretsKeyFile));
  if (!key) return PluginSecrets(base::Wrap(key.error(), "plugin secrets key"));
  return PluginSecrets(std::move(*key));
}

base::Result<plugin::Config> PluginSecrets::Seal(const plugin::settings::Definition& def,
                                                 std::string_view id,
                                                 const plugin::Config& values) const {
  plugin::Config out = values;
  std::optional<base::Error> failed;
  ForEachStoredSecret(def.root, out, [&](const std::string& pointer, Value& v) {
    if (failed || !IsClearSecret(v)) return;
    if (!key_) {
      failed = base::Error("cannot store the secret: " + error_->message());
      return;
    }
    base::Result<std::string> sealed = SealText(*key_, SealContext(id, pointer), v.ToJson());
    if (!sealed) {
      failed = sealed.error();
      return;
    }
    v = Value::String(std::move(*sealed));
  });
  if (failed) return engine::Fail(engine::codes::kUnavailable, failed->message());
  return out;
}

plugin::Config PluginSecrets::Reveal(std::string_view id, const plugin::Config& stored,
                                     std::vector<std::string>* unreadable) const {
  plugin::Config out = stored;
  const platform::SecretKey* key = key_ ? &*key_ : nullptr;
  for (auto& [name, value] : out) {
    RevealValue(key, id, plugin::settings::Pointer("", name), value, unreadable);
  }
  return out;
}

config::Config PluginSecrets::Reveal(const config::Config& cfg,
                                     std::vector<std::string>* unreadable) const {
  config::Config out = cfg;
  for (auto& [id, inst] : out.plugins.instances) {
    if (!inst.config) continue;
    std::vector<std::string> sealed;
    inst.config->values = Reveal(id, inst.config->values, &sealed);
    if (unreadable != nullptr) {
      for (const std::string& p : sealed) unreadable->push_back(id + " " + p);
    }
  }
  return out;
}

bool HoldsClearSecrets(const plugin::settings::Definition& def, const plugin::Config& values) {
  bool clear = false;
  plugin::Config copy = values;
  ForEachStoredSecret(def.root, copy, [&](const std::string&, const Value& v) {
    clear = clear || IsClearSecret(v);
  });
  return clear;
}

base::Result<std::optional<config::Config>> SealInstalledSecrets(const config::Config& cfg,
                                                                 std::string_view state_dir,
                                                                 const PluginSecrets& secrets) {
  std::optional<config::Config> out;
  for (const InstalledPlugin& p : ListInstalledPlugins(state_dir)) {
    auto inst = cfg.plugins.instances.find(p.id);
    if (inst == cfg.plugins.instances.end() || !inst->second.config) continue;
    base::Result<std::optional<plugin::settings::Definition>> def =
        InstalledSettingsSchema(state_dir, p);
    if (!def || !*def || !HoldsClearSecrets(**def, inst->second.config->values)) continue;
    ZUVI_ASSIGN_OR_RETURN(plugin::Config sealed,
                          secrets.Seal(**def, p.id, inst->second.config->values));
    if (!out) out = cfg;
    out->plugins.instances[p.id].config->values = std::move(sealed);
  }
  return out;
}

}  // namespace zuvi::daemon
