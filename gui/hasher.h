// A running FNV-1a hash of plain values, field by field where a struct has padding bytes: what the
// renderer's paint signatures and the layout's memory of unchanged subtrees are made of.
//
// Thread safety: a plain value; one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "gui/tree.h"

namespace zuvi::gui {

class Hasher {
 public:
  template <typename T>
  void Add(const T& v) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &v, sizeof(T));
    for (unsigned char b : bytes) {
      h_ ^= b;
      h_ *= 0x100000001b3ull;
    }
  }
  void Add(std::string_view s) { Add(TextHashOf(s)); }
  void Add(const Shadow& s) {
    Add(s.x), Add(s.y), Add(s.blur), Add(s.spread), Add(s.color), Add(s.inset);
  }
  void Add(const Span& s) {
    Add(s.begin), Add(s.end), Add(s.style.color), Add(s.style.background);
    Add(s.style.background_radius), Add(s.style.weight);
  }
  void Add(const TextProps& t) {
    Add(t.family), Add(t.language), Add(t.weight), Add(t.max_lines), Add(t.align);
    Add(t.size), Add(t.line_height), Add(t.letter_spacing), Add(t.color);
  }
  void Add(const Length& l) { Add(l.unit), Add(l.value); }
  void Add(const Insets& i) { Add(i.top), Add(i.right), Add(i.bottom), Add(i.left); }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xcbf29ce484222325ull;
};

// The content key of a painter (El::Paint) whose picture depends only on these values and the
// element's size.
template <typename... T>
uint64_t PaintKey(const T&... values) {
  Hasher h;
  (h.Add(values), ...);
  return h.value();
}

}  // namespace zuvi::gui
