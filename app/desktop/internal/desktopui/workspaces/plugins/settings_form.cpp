#include "app/desktop/internal/desktopui/workspaces/plugins/settings_form.h"

#include <utility>

#include "app/desktop/internal/desktopui/workspaces/plugins/settings_fields_settle.h"

namespace zuvi::desktopui::plugins {

namespace ps = plugin::settings;

base::Status PluginSettingsForm::Load(const api::PluginSettings& answer) {
  base::Result<ps::Definition> def = ps::Parse(answer.schema.text);
  if (!def) return base::Err(def.error());
  base::Result<std::map<std::string, base::json::Value>> decoded =
      ps::DecodeValues(answer.values.text);
  if (!decoded) return base::Err(decoded.error());
  base::Result<std::string> saved = ps::EncodeValues(*decoded);
  state = answer;
  schema = std::move(def->root);
  values = std::move(*decoded);
  saved_values = saved ? std::move(*saved) : std::string();
  ready = true;
  touched.clear();
  message.clear();
  return {};
}

bool PluginSettingsForm::IsDirty() const {
  if (!ready) return false;
  base::Result<std::string> now = ps::EncodeValues(values);
  return !now || *now != saved_values;
}

std::optional<std::string> SaveBytes(const PluginSettingsForm& form) {
  base::Result<std::string> bytes = ps::EncodeValues(WithShownRequired(form.schema, form.values));
  if (!bytes || bytes->size() > kMaxSettingsBytes) return std::nullopt;
  return std::move(*bytes);
}

std::string NextSuggestedInstanceID(std::string_view implementation,
                                    const std::vector<api::PluginInfo>& plugins) {
  std::set<std::string_view> taken;
  for (const api::PluginInfo& p : plugins) taken.insert(p.id);
  for (int n = 2; n <= 99; ++n) {
    std::string id = std::string(implementation) + "." + std::to_string(n);
    if (!taken.contains(id)) return id;
  }
  return std::string(implementation) + ".extra";
}

}  // namespace zuvi::desktopui::plugins
