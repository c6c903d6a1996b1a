#include "gui/icons.h"

#include <fmt/format.h>

namespace zuvi::gui {
namespace {

bool PathChar(char c) {
  if ((c >= '0' && c <= '9') || c == ' ' || c == ',' || c == '.' || c == '-' || c == '+' ||
      c == '\t' || c == '\n' || c == '\r') {
    return true;
  }
  switch (c) {
    case 'M':
    case 'm':
    case 'L':
    case 'l':
    case 'H':
    case 'h':
    case 'V':
    case 'v':
    case 'C':
    case 'c':
    case 'S':
    case 's':
    case 'Q':
    case 'q':
    case 'T':
    case 't':
    case 'A':
    case 'a':
    case 'Z':
    case 'z':
    case 'e':
    case 'E':
      return true;
    default:
      return false;
  }
}

}  // namespace

base::Result<std::shared_ptr<const Image>> IconFromPath(std::string_view path_data, float grid) {
  if (path_data.empty() || !(grid > 0))
    return base::Err(kErrBadImage, "gui: bad image: empty icon path");
  for (char c : path_data) {
    if (!PathChar(c))
      return base::Err(kErrBadImage, "gui: bad image: icon path holds more than path data");
  }
  std::string doc = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{0}\" "
      "viewBox=\"0 0 {0} {0}\"><path fill=\"#000\" d=\"{1}\"/></svg>",
      grid, path_data);
  return Image::FromSvg(doc, true);
}

base::Result<std::shared_ptr<const Image>> IconSet::Get(std::string_view name,
                                                        std::string_view path_data) {
  std::string key(name);
  if (auto it = icons_.find(key); it != icons_.end()) return it->second;
  ZUVI_ASSIGN_OR_RETURN(auto icon, IconFromPath(path_data));
  icons_.emplace(std::move(key), icon);
  return icon;
}

}  // namespace zuvi::gui
