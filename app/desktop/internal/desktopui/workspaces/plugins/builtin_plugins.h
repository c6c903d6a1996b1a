// The fixed table of the built-in plugins, shared by the plugin hub, the pipeline order and the
// audit performance pages (which name built-in plugins by it).
//
// Thread safety: the table is constant.
#pragma once

#include <span>
#include <string_view>

namespace zuvi::desktopui::plugins {

struct BuiltinPluginEntry {
  std::string_view id;
  std::string_view name;         // a translation key
  std::string_view description;  // a translation key
  std::string_view icon;         // a kit icon name
  std::string_view tone;         // colour tone of the icon tile
  std::string_view stage;        // pipeline stage shown on the detail page, not translated
  bool zero_config = false;      // the plugin needs no settings
  std::span<const std::string_view> capabilities;  // translation keys
  std::span<const std::string_view> events;
};

// The five built-in plugins in their fixed order.
std::span<const BuiltinPluginEntry> BuiltinPlugins();
// The entry with this ID, or nullptr.
const BuiltinPluginEntry* FindBuiltinPlugin(std::string_view id);
// Whether a plugin the service lists is an external one: the service lists its built-in instances
// too (of kind "builtin", and the peer transport as a process of its own).
bool IsExternalPluginRecord(std::string_view kind, std::string_view id);

}  // namespace zuvi::desktopui::plugins
