#include "engine/v1import/shortcuts.h"

#include <algorithm>

#include "base/fs.h"
#include "base/text.h"
#include "engine/v1import/preferences.h"
#include "engine/v1import/toml_document.h"
#include "internal/desktopkeys/desktopkeys.h"
#include "internal/localconfig/manager.h"
#include "internal/v1migration/encoding.h"

namespace zuvi::v1migration {

namespace json = base::json;

namespace {

constexpr std::string_view kConflictActions[] = {"nav.allHistory",
                                                 "nav.favorites",
                                                 "nav.devices",
                                                 "nav.plugins",
                                                 "nav.audit",
                                                 "clipboard.toggleLayout",
                                                 "clipboard.editTags",
                                                 "clipboard.actions",
                                                 "clipboard.send",
                                                 "quickPanel.favorite",
                                                 "quickPanel.favoritesFilter",
                                                 "quickPanel.actions",
                                                 "quickPanel.clear"};

std::span<const desktopkeys::Action> Table() {
  return desktopkeys::ActionTable(desktopkeys::Platform::kLinux);
}

bool CollidesWithExplicit(const desktopkeys::Action& candidate,
                          const desktopkeys::Overrides& shortcuts) {
  for (const desktopkeys::Action& other : Table()) {
    auto it = shortcuts.find(other.id);
    if (it == shortcuts.end()) continue;
    for (const std::string& def : candidate.defaults) {
      auto canon = desktopkeys::Normalize(def);
      if (!canon) continue;
      for (const std::string& b : it->second) {
        if (desktopkeys::Overlap(candidate.scope, desktopkeys::Physical(*canon), other.scope,
                                 desktopkeys::Physical(b))) {
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

base::Result<LegacyShortcutSettings> ReadLegacyShortcuts(const std::string& root) {
  struct Layout {
    const char* file;
    const char* bindings;
    const char* panel;
    const char* tap;
  };
  static constexpr Layout kLayouts[] = {
      {"desktop-settings.json", "keyboardShortcuts", "quickPanel", "doubleTapModifier"},
      {"settings.json", "keyboard_shortcuts", "quick_panel", "double_tap_modifier"}};
  LegacyShortcutSettings out;
  const Layout* chosen = nullptr;
  for (const Layout& l : kLayouts) {
    auto info = base::Lstat(root + "/" + l.file);
    if (info || !info.error().Is(base::kErrNotExist)) {
      chosen = &l;
      break;
    }
  }
  if (chosen == nullptr) return out;
  auto bytes = ReadBounded(root + "/" + chosen->file, kMaxPreferenceFileBytes);
  if (!bytes) return base::Err(base::Wrap(bytes.error(), "read v1 shortcut settings"));
  auto doc = ParseJSON(bytes->span());
  if (!doc || doc->kind() != json::Value::Kind::kObject) {
    return base::Err("invalid v1 shortcut settings document");
  }
  if (const json::Value* b = doc->Find(chosen->bindings); b != nullptr) {
    if (b->kind() != json::Value::Kind::kObject) return base::Err("invalid v1 shortcut settings");
    for (const auto& m : b->members()) out.bindings[m.key] = m.value;
  }
  if (const json::Value* p = doc->Find(chosen->panel); p != nullptr) {
    if (p->kind() != json::Value::Kind::kObject) {
      return base::Err("invalid v1 quick panel settings");
    }
    if (const json::Value* e = p->Find("enabled"); e && e->kind() == json::Value::Kind::kBool) {
      out.enabled = e->bool_value();
    }
    if (const json::Value* t = p->Find(chosen->tap); t && t->kind() == json::Value::Kind::kString) {
      out.modifier = t->string_value();
    }
  }
  return out;
}

base::Status ImportShortcuts(const std::string& source_root, const std::string& target,
                             Report& report) {
  ZUVI_ASSIGN_OR_RETURN(LegacyShortcutSettings legacy, ReadLegacyShortcuts(source_root));
  if (legacy.bindings.empty() && !legacy.enabled && legacy.modifier.empty()) return {};
  const std::string path = target + "/config.toml";
  ZUVI_ASSIGN_OR_RETURN(auto manager, config::Manager::Open(path));
  const config::State state = manager->State();
  desktopkeys::Overrides working = state.config.desktop.shortcuts;
  ZUVI_ASSIGN_OR_RETURN(std::string bytes, base::ReadFile(path, 64 << 20));
  auto doc = ParseTomlDocument(bytes);
  if (!doc) return base::Err("migrate v1 shortcuts: cannot decode config.toml");
  const toml::table* desktop_in = doc->get_as<toml::table>("desktop");
  const bool explicit_panel = desktop_in != nullptr && desktop_in->contains("quick_panel_shortcut");
  const bool panel_off = legacy.enabled.has_value() && !*legacy.enabled;
  if (panel_off)
    legacy.bindings[std::string(desktopkeys::kToggleQuickPanel)] = json::Value::Array({});

  int64_t written = 0;
  for (const auto& [id, value] : legacy.bindings) {  // a std::map: ascending byte order
    if (working.contains(id) || (id == desktopkeys::kToggleQuickPanel && explicit_panel)) continue;
    if (desktopkeys::FindAction(id, Table()) == nullptr) {
      ++report.shortcuts_skipped;
      continue;
    }
    if (value.is_null()) continue;
    std::vector<std::string> strings;
    if (value.kind() == json::Value::Kind::kString) {
      strings.push_back(value.string_value());
    } else if (value.kind() == json::Value::Kind::kArray &&
               std::all_of(value.items().begin(), value.items().end(), [](const json::Value& v) {
                 return v.kind() == json::Value::Kind::kString;
               })) {
      for (const json::Value& v : value.items()) strings.push_back(v.string_value());
    } else {
      ++report.shortcuts_skipped;
      continue;
    }
    std::vector<std::string> list;
    bool any_text = false;
    for (const std::string& s : strings) {
      if (base::TrimSpace(s).empty()) continue;
      any_text = true;
      auto canon = desktopkeys::Normalize(s);
      if (!canon || desktopkeys::Physical(*canon).empty()) {
        ++report.shortcuts_skipped;
        continue;
      }
      if (std::find(list.begin(), list.end(), *canon) == list.end()) list.push_back(*canon);
    }
    if (list.empty() && any_text) continue;
    if (id == desktopkeys::kToggleQuickPanel && list.empty() && !panel_off) continue;
    working[id] = std::move(list);
    ++written;
  }

  std::string modifier = state.config.desktop.quick_panel_double_tap;
  const bool explicit_tap = desktop_in != nullptr && desktop_in->contains("quick_panel_double_tap");
  if (!explicit_tap &&
      (legacy.modifier == "alt" || legacy.modifier == "control" || legacy.modifier == "meta")) {
    modifier = legacy.modifier;
  }

  config::Config next = state.config;
  next.desktop.shortcuts = working;
  next.desktop.quick_panel_double_tap = modifier;
  if (!next.Validate()) {
    for (std::string_view id : kConflictActions) {
      if (working.contains(std::string(id))) continue;
      for (const desktopkeys::Action& a : Table()) {
        if (a.id == id && CollidesWithExplicit(a, working)) working[a.id] = {};
      }
    }
    next.desktop.shortcuts = working;
  }
  if (written == 0 && modifier == state.config.desktop.quick_panel_double_tap) return {};
  if (auto st = next.Validate(); !st) {
    return base::Err(base::Wrap(st.error(), "migrate v1 shortcuts"));
  }
  toml::table& desktop = SubTable(*doc, "desktop");
  if (written > 0) {
    toml::table table;
    for (const auto& [id, list] : working) {
      toml::array arr;
      for (const std::string& b : list) arr.push_back(b);
      table.insert(id, std::move(arr));
    }
    desktop.insert_or_assign("shortcuts", std::move(table));
  }
  if (modifier != state.config.desktop.quick_panel_double_tap) {
    desktop.insert_or_assign("quick_panel_double_tap", modifier);
  }
  ZUVI_ASSIGN_OR_RETURN(std::string text, EncodeTomlDocument(*doc));
  ZUVI_RETURN_IF_ERROR(manager->Replace(state.revision, text));
  report.shortcuts_imported = written;
  return {};
}

}  // namespace zuvi::v1migration
