// Text shaping, measurement and drawing with Pango: font families with fallback (CJK by the
// context language, emoji through fallback), weights, sizes, fixed line heights (the layout sets
// each line's height, not the fonts on the line), letter spacing, single line, line limits with an
// ellipsis, and rich spans with their own colours and rounded backgrounds. Layouts are cached by
// text and what of the style and spans moves glyphs: spans that only colour text or its background
// (a search's marks) are applied as the text is drawn, so moving them reuses the shaped layout
// (except in a layout that may end in an ellipsis, which takes its colour from the text).
//
// Thread safety: a TextEngine is used from one UI thread only (Pango contexts are not shared).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "gui/layout.h"
#include "gui/tree.h"

typedef struct _cairo cairo_t;

namespace zuvi::gui {

// Registers `alias` as a family name standing for `families` (a comma-separated fallback list) in
// every text engine of the process, so elements can name a kit's UI font by one name. Fails
// (kErrFontMissing) when the first family of the list is not installed. Registering an alias again
// replaces it. Thread safety: callable from any thread.
inline const base::ErrorKind kErrFontMissing{"font family not installed"};
base::Status RegisterFontFamily(std::string_view alias, std::string_view families);

class TextEngine final : public TextMeasurer, public TextHitTester {
 public:
  // How many shaped layouts an engine keeps by default: every text of a busy window several
  // times over.
  static constexpr size_t kDefaultCacheCapacity = 4096;

  // Keeps at most cache_capacity shaped layouts (at least one), dropping the least recently used.
  explicit TextEngine(size_t cache_capacity = kDefaultCacheCapacity);
  ~TextEngine() override;
  TextEngine(const TextEngine&) = delete;
  TextEngine& operator=(const TextEngine&) = delete;

  // The family and language tables the nodes' indexes refer to (the window's); the engine keeps
  // the pointers until the next call. REQUIRES: they outlive the frames measured with them.
  void SetTables(const std::vector<std::string>* families,
                 const std::vector<std::string>* languages);

  TextMetrics Measure(const Tree& tree, const Node& node, float max_width) override;
  float LongestWordWidth(const Tree& tree, const Node& node) override;
  size_t IndexAtX(const Tree& tree, const Node& node, float x) override;
  size_t IndexAt(const Tree& tree, const Node& node, float x, float y) override;
  Rect CaretAt(const Tree& tree, const Node& node, size_t byte) override;

  // Draws the node's text in its box at (x, y) of the current user space, with the node's
  // resolved colour (spans may override it).
  void Draw(cairo_t* cr, const Tree& tree, const Node& node, float x, float y, float width);
  // The bytes [first, second) of the node's text that its box shows as laid out at its width:
  // all of it, but for what an ellipsis stands for at its end or, where a kept span
  // (SpanStyle::keep_shown) needed the room, at its beginning.
  std::pair<size_t, size_t> ShownBytes(const Tree& tree, const Node& node);
  // What Draw's glyphs cover for a box of that width at (0, 0), padding included; it may reach
  // past the box. Empty for a node without text.
  Rect InkBounds(const Tree& tree, const Node& node, float width);

  // Tells the engine the device scale painting uses; the layout cache is kept while it is the same.
  void SetDeviceScale(cairo_t* cr, float scale);

  // How many shaped layouts are kept (never more than the capacity).
  size_t cache_size() const;
  // The bytes of text handed to Pango to shape so far (a text that ends in an ellipsis is shaped
  // only as far as it shows).
  uint64_t shaped_bytes() const;
  // Drops cached layouts not used in the last `frames` frames, once the cache holds 2048 or more.
  void EndFrame(int frames = 120);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuvi::gui
