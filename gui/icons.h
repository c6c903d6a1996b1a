// Single-path icons: the kits name their glyphs as SVG path data on a 24x24 grid. An icon is a
// symbolic image (drawn in the current text colour, rendered by librsvg at the size it is shown
// and cached per size by the image).
//
// Thread safety: IconFromPath is a pure function; an IconSet belongs to one UI thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "gui/image.h"

namespace zuvi::gui {

inline constexpr float kIconGrid = 24;

// The glyph for SVG path data on a grid of `grid` units (filled, nonzero rule). Path data holds
// only path commands and numbers; anything else is refused (kErrBadImage) so that the text can
// never change the document around it.
base::Result<std::shared_ptr<const Image>> IconFromPath(std::string_view path_data,
                                                        float grid = kIconGrid);

// Icons made once per name.
class IconSet {
 public:
  // The icon registered under name, made from path_data on first use. The returned image is
  // shared; it lives as long as someone holds it.
  base::Result<std::shared_ptr<const Image>> Get(std::string_view name, std::string_view path_data);
  size_t size() const { return icons_.size(); }

 private:
  std::unordered_map<std::string, std::shared_ptr<const Image>> icons_;
};

}  // namespace zuvi::gui
