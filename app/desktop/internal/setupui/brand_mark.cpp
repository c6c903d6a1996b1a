// The brand mark: a pixel-stepped cat's head, white on a black square of 1254 units, with the
// inner ears, the eyes and the nose cut out by the even-odd rule.
#include <array>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "app/desktop/internal/setupui/kit.h"

namespace zuvi::setupui {

namespace {

struct Pt {
  int x, y;
};

constexpr int kCanvas = 1254;

// The left half of the outline, from the crown's left end over the left ear to the chin's left
// end; the right half is its mirror image.
constexpr std::array<Pt, 22> kLeftOutline{{
    {537, 460}, {537, 398}, {487, 398}, {487, 336}, {425, 336}, {425, 274}, {313, 274}, {313, 590},
    {247, 590}, {247, 663}, {313, 663}, {313, 725}, {186, 725}, {186, 785}, {313, 785}, {313, 843},
    {247, 843}, {247, 909}, {313, 909}, {313, 931}, {376, 931}, {376, 952},
}};

// The holes: inner ears, eyes, nose and mouth.
const std::vector<std::vector<Pt>>& Holes() {
  static const auto* holes = new std::vector<std::vector<Pt>>{
      {{392, 460}, {457, 460}, {457, 523}, {392, 523}},
      {{797, 460}, {862, 460}, {862, 523}, {797, 523}},
      {{454, 634}, {521, 634}, {521, 742}, {454, 742}},
      {{733, 634}, {801, 634}, {801, 742}, {733, 742}},
      {{565, 779},
       {689, 779},
       {689, 829},
       {653, 829},
       {653, 875},
       {601, 875},
       {601, 829},
       {565, 829}},
  };
  return *holes;
}

const std::vector<Pt>& Outline() {
  static const auto* outline = [] {
    auto* out = new std::vector<Pt>(kLeftOutline.rbegin(), kLeftOutline.rend());
    // Now from the chin's left end up to the crown; the mirror continues over the right ear.
    for (const Pt& p : kLeftOutline) out->push_back({kCanvas - p.x, p.y});
    return out;
  }();
  return *outline;
}

void AppendPath(std::string& d, std::span<const Pt> poly) {
  for (size_t i = 0; i < poly.size(); ++i) {
    d += (i == 0 ? "M" : "L") + std::to_string(poly[i].x) + " " + std::to_string(poly[i].y);
  }
  d += "Z";
}

std::string Document() {
  std::string d;
  AppendPath(d, Outline());
  for (const auto& hole : Holes()) AppendPath(d, hole);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1254 1254\" width=\"1254\" "
         "height=\"1254\" role=\"img\" aria-label=\"Zuvi\"><rect width=\"1254\" height=\"1254\" "
         "fill=\"#000\"/><path fill=\"#fff\" fill-rule=\"evenodd\" d=\"" +
         d + "\"/></svg>";
}

// Crossings of a rightward ray from (x, y) with the polygon's edges.
int Crossings(std::span<const Pt> poly, double x, double y) {
  int n = 0;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const double yi = poly[i].y, yj = poly[j].y;
    if ((yi > y) == (yj > y)) continue;
    const double cross = poly[j].x + (y - yj) * (poly[i].x - poly[j].x) / (yi - yj);
    if (x < cross) ++n;
  }
  return n;
}

}  // namespace

bool BrandMarkCovers(double x, double y) {
  int n = Crossings(Outline(), x, y);
  for (const auto& hole : Holes()) n += Crossings(hole, x, y);
  return n % 2 == 1;
}

std::shared_ptr<const gui::Image> BrandMark() {
  static std::once_flag once;
  static std::shared_ptr<const gui::Image>* mark = nullptr;
  std::call_once(once, [] {
    base::Result<std::shared_ptr<const gui::Image>> parsed = gui::Image::FromSvg(Document(), false);
    if (!parsed)
      desktopkit::LogOnce("setupui: brand mark does not parse: ", parsed.error().message());
    mark = new std::shared_ptr<const gui::Image>(parsed ? *parsed : nullptr);
  });
  return *mark;
}

}  // namespace zuvi::setupui
