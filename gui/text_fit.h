// The texts of a laid-out frame that do not fit their boxes, for checks that walk every page: a
// one-line text wider than its box (cut or ended with an ellipsis), or a wrapped one with more
// lines than it may show or a word wider than its box.
//
// Thread safety: reads the tree; the measurer is used as layout uses it (UI thread).
#pragma once

#include <string>
#include <vector>

#include "gui/layout.h"
#include "gui/text.h"
#include "gui/tree.h"

namespace zuvi::gui {

struct CutText {
  std::string text;
  float needed = 0;  // the width (one line) or the lines the whole text takes
  float room = 0;    // the width or the lines its box gives it
};

// The visible text nodes of the tree (inside the window, not fully transparent) whose text
// needs more than their content box; text inputs, which scroll their text, are left out.
std::vector<CutText> CutTexts(const Tree& tree, TextMeasurer& measurer);

struct ShownText {
  std::string text;   // the node's whole text
  std::string shown;  // the part its box shows (TextEngine::ShownBytes)
  Rect box;           // the node's box, window coordinates
};

// The visible text nodes of the tree, each with the part of its text it shows; text inputs are
// left out.
std::vector<ShownText> ShownTexts(const Tree& tree, TextEngine& engine);

}  // namespace zuvi::gui
