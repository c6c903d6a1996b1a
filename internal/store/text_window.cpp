// FirstMatch and CharWindow: SQLite's instr and substr over a value read piece by piece.
#include "internal/store/text_window.h"

#include <algorithm>
#include <vector>

namespace zuvi::store::internal {
namespace {

bool Continuation(char b) { return (static_cast<unsigned char>(b) & 0xc0) == 0x80; }

}  // namespace

base::Result<int64_t> FirstMatch(const ReadAtFn& read, std::string_view term) {
  if (term.empty()) return 1;
  // instr tries the positions where its walk stops: the first byte, then every byte that does not
  // continue a character. A term that starts with a continuation byte can only match there.
  const bool only_first = Continuation(term.front());
  std::string buf;     // the bytes of the value from `base` on
  int64_t base = 0;    // offset of buf's first byte in the value
  int64_t before = 0;  // character starts at offsets [1, base)
  std::vector<char> chunk(std::max(kTextWindowChunk, term.size()));
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(size_t n, read(base + static_cast<int64_t>(buf.size()), chunk));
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
  std::vector<char> chunk(kTextWindowChunk);
  int64_t offset = 0;
  int64_t chars = 0;   // characters begun so far
  bool lead = false;   // the current character began with a lead byte
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(size_t n, read(offset, chunk));
    if (n == 0) return out;
    offset += static_cast<int64_t>(n);
    size_t run = chars >= start ? 0 : n;  // where this chunk's bytes of the window begin
    for (size_t i = 0; i < n; ++i) {
      const char b = chunk[i];
      if (lead && Continuation(b)) continue;
      lead = false;
      // substr ends at a NUL byte; a character after the window ends it too.
      if (b == '\0' || chars == last) {
        if (run < i) out.append(chunk.data() + run, i - run);
        return out;
      }
      ++chars;
      if (chars == start) run = i;
      lead = static_cast<unsigned char>(b) >= 0xc0;
    }
    if (run < n) out.append(chunk.data() + run, n - run);
  }
}

}  // namespace zuvi::store::internal
