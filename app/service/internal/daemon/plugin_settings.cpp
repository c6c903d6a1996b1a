#include "app/service/internal/daemon/plugin_settings.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "app/service/internal/daemon/installed_plugins.h"
#include "base/encoding.h"
#include "engine/core/error.h"
#include "engine/plugins/config_digest.h"

namespace zuvi::daemon {
namespace {

using base::json::Value;
using plugin::settings::Schema;

// A schema is at most 262144 bytes in canonical form; the file may carry more white space.
constexpr size_t kMaxSchemaFileBytes = 1 << 20;

std::string Sha256Hex(std::string_view bytes) {
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return base::EncodeHex(std::span<const uint8_t>(digest));
}

std::unexpected<base::Error> Refuse(std::string reason) {
  return engine::Fail(engine::codes::kInvalidArgument, std::move(reason));
}

Value ObjectOf(const plugin::Config& values) {
  std::vector<Value::Member> members;
  for (const auto& [key, value] : values) members.push_back(Value::Member{key, value});
  return Value::Object(std::move(members));
}

Value* Member(Value& object, std::string_view name) {
  for (Value::Member& m : object.mutable_members()) {
    if (m.key == name) return &m.value;
  }
  return nullptr;
}

const Value* Member(const Value& object, std::string_view name) {
  for (const Value::Member& m : object.members()) {
    if (m.key == name) return &m.value;
  }
  return nullptr;
}

// Takes the secrets' values out of value (an object under node) and names each one that held a
// value in *secrets.
void StripSecrets(const Schema& node, Value& value, const std::string& path,
                  std::map<std::string, bool>* secrets) {
  if (value.kind() != Value::Kind::kObject) return;
  std::vector<Value::Member>& members = value.mutable_members();
  for (const auto& [name, prop] : node.properties) {
    const std::string at = plugin::settings::Pointer(path, name);
    if (prop.write_only) {
      const auto held = [&](const Value::Member& m) { return m.key == name; };
      if (std::any_of(members.begin(), members.end(),
                      [&](const Value::Member& m) { return held(m) && !m.value.is_null(); })) {
        (*secrets)[at] = true;
      }
      std::erase_if(members, held);
    } else if (Value* child = Member(value, name)) {
      StripSecrets(prop, *child, at, secrets);
    }
  }
}

// Brings the stored secrets into edited (an object under node): a secret the edit leaves out
// keeps its stored value, a null one is removed.
void MergeSecrets(const Schema& node, const Value& stored, Value& edited) {
  if (edited.kind() != Value::Kind::kObject) return;
  for (const auto& [name, prop] : node.properties) {
    Value* now = Member(edited, name);
    const Value* before = stored.kind() == Value::Kind::kObject ? Member(stored, name) : nullptr;
    if (prop.write_only) {
      if (now == nullptr && before != nullptr) {
        edited.mutable_members().push_back(Value::Member{name, *before});
      } else if (now != nullptr && now->is_null()) {
        std::erase_if(edited.mutable_members(),
                      [&](const Value::Member& m) { return m.key == name; });
      }
    } else if (now != nullptr && before != nullptr) {
      MergeSecrets(prop, *before, *now);
    }
  }
}

}  // namespace

base::Result<std::optional<plugin::settings::Definition>> ReadSettingsSchema(
    base::RootedDir& dir, std::string_view shown, std::string_view kind, const plugin::Spec& spec) {
  const std::string path = std::string(shown) + "/" + std::string(kSettingsSchemaFile);
  base::Result<base::FileInfo> info = dir.LstatBeneath(kSettingsSchemaFile);
  if (!info) {
    if (!info.error().Is(base::kErrNotExist)) {
      return Refuse("cannot read " + path + ": " + info.error().message());
    }
    if (!spec.settings_sha256.empty()) {
      return Refuse(path + " is missing (the plugin declares a settings schema)");
    }
    return std::optional<plugin::settings::Definition>();
  }
  if (!info->IsRegular()) return Refuse(path + " is not a regular file");
  ZUVI_ASSIGN_OR_RETURN(std::string text,
                        ReadPluginMember(dir, kSettingsSchemaFile, shown, kMaxSchemaFileBytes));
  if (kind == "process" && spec.settings_sha256.empty()) {
    return Refuse(path + " is not declared (the plugin's settings_sha256 is empty)");
  }
  if (!spec.settings_sha256.empty() && Sha256Hex(text) != spec.settings_sha256) {
    return Refuse(path + " does not match the plugin's settings_sha256");
  }
  base::Result<plugin::settings::Definition> def = plugin::settings::Parse(text);
  if (!def) return Refuse(path + ": " + def.error().message());
  return std::optional<plugin::settings::Definition>(std::move(*def));
}

base::Result<std::optional<plugin::settings::Definition>> InstalledSettingsSchema(
    std::string_view state_dir, const InstalledPlugin& p) {
  const std::string rel = InstalledPluginDir(p.kind, p.id);
  base::Result<base::RootedDir> dir = base::RootedDir::Open(std::string(state_dir) + "/" + rel);
  if (!dir) {
    return engine::Fail(engine::codes::kUnavailable,
                        "cannot open " + rel + ": " + dir.error().message());
  }
  return ReadSettingsSchema(*dir, rel, p.kind, p.spec);
}

std::string SettingsRevision(const plugin::Config& stored) {
  // Stored values come from the configuration file, whose numbers are always finite.
  base::Result<std::string> canonical = engine::plugins::CanonicalConfigJSON(stored);
  return Sha256Hex(canonical ? *canonical : std::string());
}

api::PluginSettings SettingsState(const plugin::settings::Definition& def,
                                  const plugin::Config& stored) {
  api::PluginSettings out;
  out.revision = SettingsRevision(stored);
  out.schema.text = def.data;
  Value values = ObjectOf(stored);
  StripSecrets(def.root, values, "", &out.secrets);
  out.values.text = values.ToJson();
  return out;
}

bool NeedsSettings(const plugin::settings::Definition& def, const plugin::Config& stored) {
  return !plugin::settings::ValidateField(def.root, ObjectOf(stored));
}

base::Result<plugin::Config> ApplySettingsEdit(const plugin::settings::Definition& def,
                                               const plugin::Config& stored,
                                               std::string_view values) {
  base::Result<plugin::Config> decoded = plugin::settings::DecodeValues(values);
  if (!decoded) return Refuse(decoded.error().message());
  Value edited = ObjectOf(*decoded);
  MergeSecrets(def.root, ObjectOf(stored), edited);
  if (base::Status valid = plugin::settings::ValidateField(def.root, edited); !valid) {
    return Refuse(valid.error().message());
  }
  plugin::Config out;
  for (Value::Member& m : edited.mutable_members()) out[m.key] = std::move(m.value);
  return out;
}

}  // namespace zuvi::daemon
