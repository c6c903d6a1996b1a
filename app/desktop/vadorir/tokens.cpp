#include "app/desktop/vadorir/tokens.h"

#include "app/desktop/vadorir/fatal.h"
#include "app/desktop/vadorir/tokens_gen.h"

namespace zuvi::vadorir {
namespace {

const std::map<std::string, TypeStyle, std::less<>>& Types() {
  static const auto* table = [] {
    auto* m = new std::map<std::string, TypeStyle, std::less<>>;
    for (const gen::TypeRow& r : gen::Types()) {
      (*m)[std::string(r.name)] =
          TypeStyle{std::string(r.name), r.size, r.line_height, r.letter_spacing, r.weight};
    }
    return m;
  }();
  return *table;
}

const std::map<std::string, Metrics, std::less<>>& GeometryTable() {
  static const auto* table = [] {
    auto* m = new std::map<std::string, Metrics, std::less<>>;
    for (const gen::GeometryRow& r : gen::Geometry()) {
      (*m)[std::string(r.key)] = Metrics{r.height,    r.radius, r.padding_x,   r.padding_y,
                                         r.icon_size, r.gap,    r.border_width};
    }
    return m;
  }();
  return *table;
}

const std::map<std::string, float, std::less<>>& Numbers() {
  static const auto* table = [] {
    auto* m = new std::map<std::string, float, std::less<>>;
    for (const gen::NumberRow& r : gen::Numbers()) (*m)[std::string(r.name)] = r.value;
    return m;
  }();
  return *table;
}

ShadowStyles BuildShadows(bool dark) {
  ShadowStyles s;
  for (const gen::ShadowRow& r : gen::Shadows()) {
    if (r.dark != dark) continue;
    s[std::string(r.style)].push_back(
        Shadow{r.x, r.y, r.blur, r.spread, gui::Color::Rgba(r.color), r.inset});
  }
  return s;
}

}  // namespace

const TypeStyle& Typography(std::string_view name) {
  auto it = Types().find(name);
  if (it == Types().end()) Fatal("vadorir: unknown typography ", name);
  return it->second;
}

const Metrics& Geometry(std::string_view control, std::string_view size) {
  std::string key = std::string(control) + "/" + std::string(size);
  auto it = GeometryTable().find(key);
  if (it == GeometryTable().end()) Fatal("vadorir: unknown geometry ", key);
  return it->second;
}

float NumberOf(std::string_view name) {
  auto it = Numbers().find(name);
  if (it == Numbers().end()) Fatal("vadorir: unknown number ", name);
  return it->second;
}

const ShadowStyles& ShadowTable(bool dark) {
  static const ShadowStyles light = BuildShadows(false);
  static const ShadowStyles darkStyles = BuildShadows(true);
  return dark ? darkStyles : light;
}

const std::vector<Shadow>& ShadowLayers(bool dark, std::string_view style) {
  const ShadowStyles& t = ShadowTable(dark);
  auto it = t.find(style);
  if (it == t.end()) Fatal("vadorir: unknown shadow ", style);
  return it->second;
}

}  // namespace zuvi::vadorir
