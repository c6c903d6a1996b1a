#include <map>
#include <mutex>
#include <string>

#include "app/desktop/internal/cue/pill.h"
#include "base/text.h"
#include "gui/image.h"

namespace zuvi::cue {

namespace {

// Stroked 24x24 glyphs; drawn as masks in the element's text colour.
std::string Svg(std::string_view body, std::string_view width = "2") {
  return std::string(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"24\" "
             "height=\"24\" fill=\"none\" stroke=\"#000\" stroke-linecap=\"round\" "
             "stroke-linejoin=\"round\" stroke-width=\"") +
         std::string(width) + "\">" + std::string(body) + "</svg>";
}

const std::map<std::string, std::string, std::less<>>& Sources() {
  static const auto* const sources = [] {
    const std::string link =
        Svg("<path d=\"M14 4h6v6\"/><path d=\"M20 4l-9 9\"/>"
            "<path d=\"M18 14v4a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4\"/>");
    return new std::map<std::string, std::string, std::less<>>{
        {"link", link},
        {"external-link", link},
        {"globe", Svg("<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M3 12h18\"/>"
                      "<path d=\"M12 3a14 14 0 0 1 0 18a14 14 0 0 1 0-18z\"/>")},
        {"app-window", Svg("<rect x=\"3\" y=\"4\" width=\"18\" height=\"16\" rx=\"2\"/>"
                           "<path d=\"M3 9h18\"/><path d=\"M7 13h4\"/><path d=\"M7 16h7\"/>")},
        {"folder", Svg("<path d=\"M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 "
                       "2H5a2 2 0 0 1-2-2z\"/>")},
        {"file", Svg("<path d=\"M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z\"/>"
                     "<path d=\"M14 3v5h5\"/>")},
        {"mail", Svg("<rect x=\"3\" y=\"5\" width=\"18\" height=\"14\" rx=\"2\"/>"
                     "<path d=\"M3 7l9 6l9-6\"/>")},
        {"share", Svg("<path d=\"M4 12v7a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-7\"/>"
                      "<path d=\"M12 3v12\"/><path d=\"M8 7l4-4l4 4\"/>")},
        {"qr", Svg("<rect x=\"3\" y=\"3\" width=\"7\" height=\"7\" rx=\"1\"/>"
                   "<rect x=\"14\" y=\"3\" width=\"7\" height=\"7\" rx=\"1\"/>"
                   "<rect x=\"3\" y=\"14\" width=\"7\" height=\"7\" rx=\"1\"/>"
                   "<path d=\"M14 14h3v3h-3z\"/><path d=\"M20 14v.01\"/><path d=\"M20 20h-3\"/>"
                   "<path d=\"M14 20v.01\"/>")},
        {"text", Svg("<path d=\"M5 5h14\"/><path d=\"M12 5v14\"/><path d=\"M9 19h6\"/>")},
        {"code", Svg("<path d=\"M8 7l-5 5l5 5\"/><path d=\"M16 7l5 5l-5 5\"/>")},
        {"copy", Svg("<rect x=\"8\" y=\"8\" width=\"13\" height=\"13\" rx=\"2\"/>"
                     "<path d=\"M16 8V5a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h3\"/>")},
        {"close", Svg("<path d=\"M6 6l12 12\"/><path d=\"M18 6L6 18\"/>", "2.2")},
        {"download",
         Svg("<path d=\"M12 4v11\"/><path d=\"M7 10l5 5l5-5\"/><path d=\"M5 20h14\"/>", "2.1")},
        {"check", Svg("<path d=\"M5 12.5l4.5 4.5L19 7\"/>", "2.4")},
        {"alert", Svg("<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M12 7.5v5.5\"/>"
                      "<path d=\"M12 16.5v.01\"/>",
                      "2.1")},
    };
  }();
  return *sources;
}

std::shared_ptr<const gui::Image> Icon(const std::string& name) {
  static std::mutex mu;
  static auto* const parsed = new std::map<std::string, std::shared_ptr<const gui::Image>>();
  std::lock_guard lock(mu);
  if (parsed->empty()) {
    for (const auto& [key, svg] : Sources()) {
      base::Result<std::shared_ptr<const gui::Image>> image = gui::Image::FromSvg(svg, true);
      if (image) (*parsed)[key] = *image;
    }
  }
  auto it = parsed->find(name);
  return it == parsed->end() ? nullptr : it->second;
}

}  // namespace

std::string ActionIconName(std::string_view name) {
  const std::string key = base::AsciiLower(base::TrimSpace(name));
  if (Sources().contains(key)) return key;
  if (key == "file-text") return "file";
  if (key == "folder-open") return "folder";
  if (key == "app") return "app-window";
  return "link";
}

std::shared_ptr<const gui::Image> ActionIconSVG(std::string_view name) {
  return Icon(ActionIconName(name));
}

std::shared_ptr<const gui::Image> ReceiveStatusIconSVG(ReceivePhase phase) {
  switch (phase) {
    case ReceivePhase::kCommitted:
      return Icon("check");
    case ReceivePhase::kFailed:
      return Icon("alert");
    default:
      return Icon("download");
  }
}

}  // namespace zuvi::cue
