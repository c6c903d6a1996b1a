// FoldSearchText and TextFolder: the lowering that search terms and texts share.
#include <unicode/uchar.h>

#include <array>
#include <bitset>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "internal/store/search_text.h"

namespace zuvi::store {
namespace {

// The characters of the Basic Multilingual Plane that lowering changes, so that a text in a
// script without case (CJK, for one) is copied without asking ICU for each of its characters.
const std::bitset<0x10000>& LoweringChanges() {
  static const std::unique_ptr<std::bitset<0x10000>> changes = [] {
    auto set = std::make_unique<std::bitset<0x10000>>();
    for (UChar32 c = 0; c < 0x10000; ++c) {
      if (u_tolower(c) != c) set->set(static_cast<size_t>(c));
    }
    return set;
  }();
  return *changes;
}

constexpr uint64_t kHigh = 0x8080808080808080ULL;
constexpr uint64_t kOnes = 0x0101010101010101ULL;

// Appends the folded form of s, which ends at a character boundary or with an invalid byte.
// Adds to chars the characters of s (each invalid byte one).
void FoldInto(std::string_view s, std::string& out, bool& valid, int64_t& chars) {
  const std::bitset<0x10000>& changes = LoweringChanges();
  const size_t start = out.size();
  out.resize(start + s.size());
  char* dst = out.data() + start;
  size_t o = 0;
  size_t i = 0;
  size_t continuing = 0;  // bytes that continue a character
  while (i < s.size()) {
    // A run of ASCII is lowered without decoding, eight bytes at a time while it lasts.
    for (; i + 8 <= s.size(); i += 8, o += 8) {
      uint64_t w = 0;
      std::memcpy(&w, s.data() + i, sizeof w);
      if ((w & kHigh) != 0) break;
      // The high bit of each byte from 'A' on, and of each byte past 'Z': both for 'A' to 'Z'.
      const uint64_t from_a = w + kOnes * (0x80 - 'A');
      const uint64_t past_z = w + kOnes * (0x80 - 'Z' - 1);
      w |= ((from_a ^ past_z) & kHigh) >> 2;
      std::memcpy(dst + o, &w, sizeof w);
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) {
      dst[o++] = base::AsciiLower(s[i++]);
    }
    if (i == s.size()) break;
    const base::DecodedRune r = base::DecodeRune(s.substr(i));
    continuing += r.size - 1;
    const auto rune = static_cast<UChar32>(r.rune);
    if (r.rune == base::kRuneError && r.size == 1) {
      valid = false;
      dst[o++] = s[i];
    } else if (rune < 0x10000 && !changes.test(static_cast<size_t>(rune))) {
      for (size_t k = 0; k < r.size; ++k) dst[o++] = s[i + k];
    } else {
      // Lowering may change the length of the character's encoding: the rest is appended.
      out.resize(start + o);
      base::AppendRune(out, static_cast<char32_t>(u_tolower(rune)));
      const size_t grown = out.size() - start;
      out.resize(start + grown + (s.size() - i - r.size));
      dst = out.data() + start;
      o = grown;
    }
    i += r.size;
  }
  out.resize(start + o);
  chars += static_cast<int64_t>(s.size() - continuing);
}

// The bytes of the sequence that lead byte b begins (1 for any other byte).
size_t SequenceLength(unsigned char b) { return b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1; }

// The bytes of s from its last character on when that character is cut short (a lead byte
// followed by fewer continuation bytes than it needs); 0 otherwise.
size_t CutTail(std::string_view s) {
  const size_t n = s.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(s[n - back]);
    if ((b & 0xc0) == 0x80) continue;  // a continuation byte: look further back
    return b >= 0xc0 && b < 0xf8 && SequenceLength(b) > back ? back : 0;
  }
  return 0;
}

}  // namespace

std::string FoldSearchText(std::string_view text) {
  std::string out;
  bool valid = true;
  int64_t chars = 0;
  FoldInto(text, out, valid, chars);
  return out;
}

void TextFolder::Fold(std::string_view piece, std::string& out) {
  if (!held_.empty()) {
    // The held character takes the continuation bytes it still needs; whether it is then complete
    // or invalid, it folds as it would inside the whole text.
    const size_t need = SequenceLength(static_cast<unsigned char>(held_[0]));
    size_t take = 0;
    while (held_.size() + take < need && take < piece.size() &&
           (static_cast<unsigned char>(piece[take]) & 0xc0) == 0x80) {
      ++take;
    }
    held_.append(piece.substr(0, take));
    piece.remove_prefix(take);
    if (held_.size() < need && piece.empty()) return;
    FoldInto(held_, out, valid_, chars_);
    held_.clear();
  }
  const size_t tail = CutTail(piece);
  FoldInto(piece.substr(0, piece.size() - tail), out, valid_, chars_);
  held_.assign(piece.substr(piece.size() - tail));
}

void TextFolder::Finish(std::string& out) {
  if (held_.empty()) return;
  FoldInto(held_, out, valid_, chars_);
  held_.clear();
}

}  // namespace zuvi::store
