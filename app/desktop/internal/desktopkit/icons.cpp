#include <cmath>
#include <map>
#include <string>

#include "app/desktop/internal/desktopkit/icons_gen.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/vadorir/fatal.h"
#include "gui/icons.h"

namespace zuvi::desktopkit {
namespace {

// Icon names whose glyph has another name; the rest draw the glyph of their own name.
const std::map<std::string, std::string, std::less<>>& IconTable() {
  static const auto* table = [] {
    auto* m = new std::map<std::string, std::string, std::less<>>;
    const char* same[] = {"check",     "chevronDown", "chevronRight", "copy",    "desktop",
                          "devices",   "download",    "filter",       "folder",  "globe",
                          "grid",      "history",     "info",         "keyboard", "list",
                          "lock",      "maximize",    "merge",        "moon",    "more",
                          "osAndroid", "osIOS",       "osLinux",      "osMacOS", "osWindows",
                          "phone",     "pin",         "retry",        "search",  "shield",
                          "sidebar",   "sun",         "tablet",       "tag",     "unknown",
                          "warning"};
    for (const char* n : same) (*m)[n] = n;
    const std::pair<const char*, const char*> other[] = {
        {"add", "plus"},         {"back", "chevronLeft"},   {"chat", "message"},
        {"code", "codeBrackets"}, {"delete", "trash"},       {"dismiss", "close"},
        {"edit", "pencil"},      {"file", "doc"},           {"gear", "cog"},
        {"image", "picture"},    {"link", "chain"},         {"package", "box"},
        {"plugins", "puzzle"},   {"quickPanel", "flash"},   {"remove", "minus"},
        {"send", "arrowRight"},  {"settings", "gear"},      {"text", "textLines"},
        {"unlock", "lockOpen"},  {"update", "arrowUpCircle"}};
    for (auto [k, v] : other) (*m)[k] = v;
    return m;
  }();
  return *table;
}

const std::map<std::string, std::shared_ptr<const gui::Image>, std::less<>>& Glyphs() {
  static const auto* glyphs = [] {
    auto* m = new std::map<std::string, std::shared_ptr<const gui::Image>, std::less<>>;
    for (const gen::IconPath& g : gen::Glyphs()) {
      auto img = gui::IconFromPath(g.path);
      if (!img) {
        vadorir::Fatal("desktopkit: invalid generated Remix glyph " + std::string(g.name) + ": " +
                       img.error().message());
      }
      (*m)[std::string(g.name)] = *img;
    }
    return m;
  }();
  return *glyphs;
}

}  // namespace

std::string_view IconGlyph(IconName name) {
  auto it = IconTable().find(name);
  return it == IconTable().end() ? std::string_view() : std::string_view(it->second);
}

std::shared_ptr<const gui::Image> GlyphSVG(std::string_view glyph) {
  auto it = Glyphs().find(glyph);
  if (it == Glyphs().end()) vadorir::Fatal("desktopkit: unknown glyph ", glyph);
  return it->second;
}

gui::El Kit::Glyph(gui::Ui& ui, std::string_view glyph, float size, gui::Key key) const {
  gui::El el = ui.Image(GlyphSVG(glyph), key);
  el.Size(size, size).Shrink(0).AccessibilityHidden();
  return el;
}

gui::El Kit::Icon(gui::Ui& ui, IconName name, float size, gui::Key key) const {
  if (!name.empty()) {
    auto it = IconTable().find(name);
    if (it != IconTable().end()) return Glyph(ui, it->second, size, key);
    LogOnce("desktopkit: unknown icon, drawn empty", name);
  }
  gui::El el = ui.Box(key);
  el.Size(size, size).Shrink(0).AccessibilityHidden();
  return el;
}

gui::El Kit::Spinner(gui::Ui& ui, float size, gui::Color color, gui::Key key) const {
  return Base().Spinner(ui, size, color, key);
}

}  // namespace zuvi::desktopkit
