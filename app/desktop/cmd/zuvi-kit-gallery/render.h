// Painting the gallery headless: the settled picture of one appearance and scale.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace zuvi::gallery {

// "gallery-light-1x.png" and the like.
// page: "controls" (gallery-...), "lists" (gallery-lists-...) or "grid" (gallery-grid-...).
std::string PictureName(bool dark, float scale, const std::string& page = "controls");
// Paints the gallery on a manual clock until its motion has settled and writes it as PNG.
base::Status RenderPicture(bool dark, float scale, const std::string& language,
                           const std::filesystem::path& to,
                           const std::string& page = "controls");

}  // namespace zuvi::gallery
