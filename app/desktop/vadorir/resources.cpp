// The UI font and the base icons.
#include <map>
#include <mutex>
#include <string>

#include "app/desktop/vadorir/fatal.h"
#include "app/desktop/vadorir/icons_gen.h"
#include "app/desktop/vadorir/kit.h"
#include "gui/icons.h"
#include "gui/text.h"

namespace zuvi::vadorir {
namespace {

using IconMap = std::map<std::string, std::shared_ptr<const gui::Image>, std::less<>>;

IconMap ParseAll(std::span<const gen::IconPath> table, const char* what) {
  IconMap m;
  for (const gen::IconPath& p : table) {
    float grid = p.name == "chevron-down" ? 16 : gui::kIconGrid;
    auto icon = gui::IconFromPath(p.path, grid);
    if (!icon) {
      Fatal(std::string("vadorir: ") + what + " " + std::string(p.name) + ": " +
            icon.error().message());
    }
    m[std::string(p.name)] = *icon;
  }
  return m;
}

}  // namespace

base::Status LoadFonts() {
  static const base::Status result =
      gui::RegisterFontFamily(kUiFamily, "Inter, Noto Sans CJK SC");
  return result;
}

std::shared_ptr<const gui::Image> IconSVG(std::string_view name) {
  static const IconMap icons = ParseAll(gen::BaseIcons(), "icon");
  auto it = icons.find(name);
  if (it == icons.end()) Fatal("vadorir: unknown icon ", name);
  return it->second;
}

std::shared_ptr<const gui::Image> StatusIconSVG(std::string_view status) {
  static const IconMap icons = ParseAll(gen::StatusIcons(), "notification icon");
  auto it = icons.find(status);
  return it == icons.end() ? icons.at("neutral") : it->second;
}

std::shared_ptr<const gui::Image> DefaultAnnouncementIcon() {
  // A shield (clockwise) holding a star cut out of it (counter-clockwise).
  static constexpr std::string_view kPath =
      "M12 2 L20 5 V11 C20 16 16.5 20 12 22 C7.5 20 4 16 4 11 V5 Z "
      "M12 7 L10.88 10.06 L7.63 10.18 L10.19 12.19 L9.3 15.32 L12 13.5 L14.7 15.32 L13.81 12.19 "
      "L16.37 10.18 L13.12 10.06 Z";
  static const std::shared_ptr<const gui::Image> icon = [] {
    auto parsed = gui::IconFromPath(kPath);
    if (!parsed) Fatal("vadorir: announcement default icon: ", parsed.error().message());
    return *parsed;
  }();
  return icon;
}

}  // namespace zuvi::vadorir
