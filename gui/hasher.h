// A running multiply-rotate hash of plain values, field by field where a struct has padding bytes:
// what the renderer's paint signatures and the layout's memory of unchanged subtrees are made of.
//
// Thread safety: a plain value; one thread at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "gui/tree.h"

namespace zuvi::gui {

class Hasher {
 public:
  // Eight bytes at a time: the layout and the renderer hash every node's style every frame.
  template <typename T>
  void Add(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    size_t n = sizeof(T);
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      Mix(w);
    }
    if (n > 0) {
      uint64_t w = 0;
      std::memcpy(&w, p, n);
      Mix(w ^ (uint64_t{n} << 56));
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
  uint64_t value() const {
    uint64_t h = h_ ^ (h_ >> 33);
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 33);
  }

 private:
  void Mix(uint64_t w) { h_ = (std::rotl(h_, 5) ^ w) * 0x517cc1b727220a95ull; }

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
