// Flexbox layout over a finished element tree: rows and columns with gap, padding, margin, grow,
// shrink, basis, wrap, align (baseline included), justify, min and max sizes, percentages and
// absolute insets. Text leaves are sized through a measure callback.
//
// Thread safety: UI thread of the owning window only (it writes the tree's geometry).
#pragma once

#include <cstdint>
#include <memory>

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
  // The width of the text node's widest word (its content, without padding): the narrowest it
  // wraps to without breaking inside a word. 0 (the default) lets a text shrink to any width.
  virtual float LongestWordWidth(const Tree& tree, const Node& node) {
    (void)tree;
    (void)node;
    return 0;
  }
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

// What a window's layouts keep from one frame to the next: each node's inputs (its subtree as
// built: kinds, flags, layout styles, texts and their fonts, picture sizes) with the room it was
// placed in and the boxes it got, and the measurements that were made. A subtree built as it was
// and given the same room keeps its boxes without being laid out again, and its measurements
// answer from the last layout. Without memory, every layout starts afresh.
class LayoutMemory {
 public:
  LayoutMemory();
  ~LayoutMemory();
  LayoutMemory(const LayoutMemory&) = delete;
  LayoutMemory& operator=(const LayoutMemory&) = delete;

  // The next layout starts afresh (the text engine measures differently: another scale).
  void Forget();
  // Of the latest layout: how many nodes were laid out afresh, and whether node (an index in its
  // tree) kept its boxes from the layout before.
  uint32_t laid_out() const;
  bool Kept(uint32_t node) const;

  struct State;  // defined by the layout

 private:
  friend void LayoutTree(Tree& tree, TextMeasurer& measurer, LayoutMemory* memory);
  std::unique_ptr<State> state_;
  // The state before the last, kept for its memory: the next layout fills it in place.
  std::unique_ptr<State> spare_;
};

// Resolves inherited text properties, lays out every node from the root (whose size the builder
// set to the window's), and fills each node's geometry (x, y, w, h, baseline, content size and its
// window rectangle before transforms). memory: what the last layout of this window kept, read and
// then replaced by this one's (none: lay out everything).
void LayoutTree(Tree& tree, TextMeasurer& measurer, LayoutMemory* memory = nullptr);

}  // namespace zuvi::gui
