// Flexbox layout over a finished element tree: rows and columns with gap, padding, margin, grow,
// shrink, basis, wrap, align (baseline included), justify, min and max sizes, percentages and
// absolute insets. Text leaves are sized through a measure callback.
//
// Thread safety: UI thread of the owning window only (it writes the tree's geometry).
#pragma once

#include "gui/tree.h"

namespace zuvi::gui {

struct TextMetrics {
  float width = 0;
  float height = 0;
  float baseline = 0;  // first line's baseline from the top
  int lines = 0;
};

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // Size of the text node's content for a width limit (negative: none). Called many times per
  // frame with the same arguments: an implementation caches.
  virtual TextMetrics Measure(const Tree& tree, const Node& node, float max_width) = 0;
};

// Maps a point on a laid-out text node to the byte offset of the nearest grapheme boundary.
class TextHitTester {
 public:
  virtual ~TextHitTester() = default;
  // x from the left of the node's content box, on its first line.
  virtual size_t IndexAtX(const Tree& tree, const Node& node, float x) = 0;
  // (x, y) from the top left of the node's content box, over all its lines: above the first line
  // gives 0, below the last the end of the text.
  virtual size_t IndexAt(const Tree& tree, const Node& node, float x, float y) {
    (void)y;
    return IndexAtX(tree, node, x);
  }
  // The caret before byte offset `byte` of the node's text: x and the top of its line from the top
  // left of the content box, zero width, the line's height. A caret at a line's end is on that
  // line; an offset past the text is taken as its end.
  virtual Rect CaretAt(const Tree& tree, const Node& node, size_t byte) = 0;
};

// Resolves inherited text properties, lays out every node from the root (whose size the builder
// set to the window's), and fills each node's geometry (x, y, w, h, baseline, content size and its
// window rectangle before transforms).
void LayoutTree(Tree& tree, TextMeasurer& measurer);

}  // namespace zuvi::gui
