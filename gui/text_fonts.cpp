// Font family aliases: a kit's UI font named by one name standing for a fallback list.
#include "gui/text_fonts.h"

#include <pango/pangocairo.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "gui/text.h"

namespace zuvi::gui {
namespace {

std::mutex& AliasMu() {
  static std::mutex mu;
  return mu;
}
std::unordered_map<std::string, std::string>& Aliases() {
  static auto* m = new std::unordered_map<std::string, std::string>;
  return *m;
}

}  // namespace

namespace textlayout {

std::string ExpandFamilies(std::string_view fam) {
  std::lock_guard lock(AliasMu());
  if (Aliases().empty()) return std::string(fam);
  std::string out;
  size_t start = 0;
  while (start <= fam.size()) {
    size_t comma = fam.find(',', start);
    if (comma == std::string_view::npos) comma = fam.size();
    std::string_view part = fam.substr(start, comma - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) {
      if (!out.empty()) out += ", ";
      auto it = Aliases().find(std::string(part));
      out += it == Aliases().end() ? std::string(part) : it->second;
    }
    start = comma + 1;
  }
  return out;
}

}  // namespace textlayout

base::Status RegisterFontFamily(std::string_view alias, std::string_view families) {
  std::string_view first = families.substr(0, families.find(','));
  while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoFontFamily** list = nullptr;
  int n = 0;
  pango_font_map_list_families(map, &list, &n);
  bool found = false;
  for (int i = 0; i < n && !found; ++i) {
    found = first == pango_font_family_get_name(list[i]);
  }
  g_free(list);
  if (!found) return base::Err(kErrFontMissing, "font family not installed: " + std::string(first));
  std::lock_guard lock(AliasMu());
  Aliases()[std::string(alias)] = std::string(families);
  return {};
}

}  // namespace zuvi::gui
