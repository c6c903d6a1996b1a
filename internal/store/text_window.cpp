// FirstMatch and CharWindow: SQLite's instr and substr over a value read piece by piece.
#include "internal/store/text_window.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zuvi::store::internal {
namespace {

bool Continuation(char b) { return (static_cast<unsigned char>(b) & 0xc0) == 0x80; }

// The bytes FirstMatch reads first.
constexpr size_t kFirstMatchRead = 256;

// Counts the 8 * kWords bytes at p into chars and lead at once when that gives what counting them
// one by one would, and no character among them begins at the marks (chars == mark before it
// begins): when they hold no NUL byte and every continuation byte among them continues a character
// (none follows an ASCII byte, nor starts the run when no character is open). Their characters are
// then the bytes that are no continuation. Gives false, counting nothing, otherwise.
template <int kWords>
bool SkipWords(const char* p, int64_t mark_a, int64_t mark_b, int64_t& chars, bool& lead) {
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  static_assert(std::endian::native == std::endian::little);
  static_assert(kWords >= 1 && kWords <= 31);  // each byte of `marks` counts up to kWords
  uint64_t bad = 0;
  uint64_t marks = 0;  // per byte position, the continuation bytes at it among the words
  // The high bit of the byte before the word: set when it leads or continues an open character.
  uint64_t carry = lead ? 0x80U : 0U;
#pragma GCC unroll 8
  for (int k = 0; k < kWords; ++k) {
    uint64_t w = 0;
    std::memcpy(&w, p + 8 * k, sizeof w);  // byte j of the text is byte j of w (little-endian)
    const uint64_t cont = w & ~(w << 1) & kHigh;  // 10xxxxxx
    const uint64_t before = (w << 8) | carry;     // each byte's predecessor
    bad |= cont & ~before;                        // one follows an ASCII byte
    bad |= (w - kOnes) & ~w;                      // a NUL byte
    marks += cont >> 7;
    carry = (w >> 56) & 0x80U;
  }
  if ((bad & kHigh) != 0) return false;
  const bool open = carry != 0;
  const int64_t count = 8 * kWords - static_cast<int64_t>((marks * kOnes) >> 56);
  const auto within = [&](int64_t mark) { return mark >= chars && mark < chars + count; };
  if (within(mark_a) || within(mark_b)) return false;
  chars += count;
  lead = open;
  return true;
}

// The words SkipWords takes at once in the body of a window, where the marks lie further on.
constexpr int kRunWords = 4;

}  // namespace

base::Result<int64_t> FirstMatch(const ReadAtFn& read, std::string_view term) {
  if (term.empty()) return 1;
  // instr tries the positions where its walk stops: the first byte, then every byte that does not
  // continue a character. A term that starts with a continuation byte can only match there.
  const bool only_first = Continuation(term.front());
  std::string buf;     // the bytes of the value from `base` on
  int64_t base = 0;    // offset of buf's first byte in the value
  int64_t before = 0;  // character starts at offsets [1, base)
  std::array<char, kTextWindowChunk> fixed;
  std::vector<char> large(term.size() > fixed.size() ? term.size() : 0);
  const std::span<char> chunk = large.empty() ? std::span<char>(fixed) : std::span<char>(large);
  // A common term is found near the front: the first read is short, and each next one longer.
  size_t want = std::min(chunk.size(), std::max(kFirstMatchRead, term.size()));
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(size_t n,
                          read(base + static_cast<int64_t>(buf.size()), chunk.first(want)));
    want = std::min(chunk.size(), 2 * want);
    buf.append(chunk.data(), n);
    const size_t at = buf.find(term);
    if (at != std::string::npos && (!only_first || base + static_cast<int64_t>(at) == 0)) {
      const int64_t h = base + static_cast<int64_t>(at);
      if (h == 0) return 1;
      const size_t skip = base == 0 ? 1 : 0;  // offset 0 always starts a character
      const int64_t starts = before + std::count_if(buf.begin() + static_cast<ptrdiff_t>(skip),
                                                    buf.begin() + static_cast<ptrdiff_t>(at),
                                                    [](char b) { return !Continuation(b); });
      return starts + 2;  // the character at 0, those before h, and h's own
    }
    if (n == 0 || only_first) return 0;
    // Keep the bytes a match could still start in.
    const size_t keep = std::min(buf.size(), term.size() - 1);
    const size_t drop = buf.size() - keep;
    const size_t skip = base == 0 ? std::min<size_t>(1, drop) : 0;
    before += std::count_if(buf.begin() + static_cast<ptrdiff_t>(skip),
                            buf.begin() + static_cast<ptrdiff_t>(drop),
                            [](char b) { return !Continuation(b); });
    buf.erase(0, drop);
    base += static_cast<int64_t>(drop);
  }
}

base::Result<std::string> CharWindow(const ReadAtFn& read, int64_t start, int64_t count) {
  // Characters as substr counts them: a byte, and when it leads a multi-byte sequence (0xc0 and
  // above) the continuation bytes after it. The window is characters [start, last]; the value is
  // read a chunk at a time and the window's bytes are appended a run at a time.
  const int64_t last = start - 1 + count;
  std::string out;
  // Seldom more than three bytes a character.
  out.reserve(static_cast<size_t>(
      std::clamp<int64_t>(3 * count, 0, static_cast<int64_t>(kTextWindowChunk))));
  std::array<char, kTextWindowChunk> chunk;
  int64_t offset = 0;
  int64_t chars = 0;  // characters begun so far
  bool lead = false;  // the current character began with a lead byte
  for (;;) {
    // The window's characters still to come take at least a byte each and seldom more than
    // three: reading about that much, rather than a whole chunk, leaves the value's pages past
    // the window unread.
    const int64_t left = std::max<int64_t>(0, last - chars);
    const auto want = static_cast<size_t>(
        std::clamp<int64_t>(3 * left + 8, 64, static_cast<int64_t>(chunk.size())));
    ZUVI_ASSIGN_OR_RETURN(size_t n, read(offset, std::span<char>(chunk).first(want)));
    if (n == 0) return out;
    offset += static_cast<int64_t>(n);
    size_t run = chars >= start ? 0 : n;  // where this chunk's bytes of the window begin
    for (size_t i = 0; i < n; ++i) {
      // A run of words at once while neither mark can begin among its characters (at most one
      // per byte), else a word.
      constexpr int64_t kRun = 8 * kRunWords;
      const bool clear = (start - 1 < chars || start - 1 >= chars + kRun) && last >= chars + kRun;
      if (clear && i + kRun <= n &&
          SkipWords<kRunWords>(chunk.data() + i, start - 1, last, chars, lead)) {
        i += kRun - 1;
        continue;
      }
      if (i + 8 <= n && SkipWords<1>(chunk.data() + i, start - 1, last, chars, lead)) {
        i += 7;
        continue;
      }
      const auto b = static_cast<unsigned char>(chunk[i]);
      // Whether the byte begins a character, computed without a branch: in mixed scripts which
      // bytes continue a character is too irregular to predict.
      const unsigned continues = lead ? static_cast<unsigned>((b & 0xc0) == 0x80) : 0U;
      lead = (continues | static_cast<unsigned>(b >= 0xc0)) != 0;
      const unsigned ends = static_cast<unsigned>(b == 0) | static_cast<unsigned>(chars == last);
      // substr ends at a NUL byte; a character after the window ends it too. Both are rare, as
      // is the window's start, so the one branch per byte is predicted.
      if (((ends | static_cast<unsigned>(chars + 1 == start)) & (continues ^ 1U)) != 0) {
        if (ends != 0) {
          if (run < i) out.append(chunk.data() + run, i - run);
          return out;
        }
        run = i;
      }
      chars += continues ^ 1U;
    }
    if (run < n) out.append(chunk.data() + run, n - run);
  }
}

}  // namespace zuvi::store::internal
