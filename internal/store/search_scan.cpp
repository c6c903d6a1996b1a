// ScanText: the terms of a search found in a large text read piece by piece.
#include <algorithm>
#include <cstring>

#include "internal/store/search_text.h"

namespace zuvi::store {
namespace {

// The bytes read per step.
constexpr size_t kScanPiece = size_t{1} << 20;
// The characters a preview shows before its match, and one more: a preview read from a point
// with fewer before the match would begin at that point as if it were the text's start.
constexpr int64_t kPreviewReach = 25;

// A character boundary of the text and the folded text: the raw byte offset and the characters
// before it; nul when a NUL byte comes before it.
struct Mark {
  int64_t byte = 0;
  int64_t chars = 0;
  bool nul = false;
};

int64_t CharsIn(std::string_view s) {
  return static_cast<int64_t>(std::count_if(
      s.begin(), s.end(), [](char b) { return (static_cast<unsigned char>(b) & 0xc0) != 0x80; }));
}

}  // namespace

base::Result<TextScan> ScanText(const TextReadAt& read, int64_t bytes,
                                std::span<const std::string> terms, bool check) {
  TextScan out;
  out.finds.resize(terms.size());
  size_t left = terms.size();
  size_t longest = 0;
  for (size_t k = 0; k < terms.size(); ++k) {
    if (terms[k].empty()) {
      out.finds[k].at = 1;
      --left;
    }
    longest = std::max(longest, terms[k].size());
  }
  TextFolder folder;
  std::string raw(kScanPiece, '\0');
  // The folded bytes searched: the end of the last piece's (where a term may begin that ends in
  // this piece) and this piece's.
  std::string buf;
  int64_t buf_chars = 0;  // characters before buf's first byte
  bool nul = false;       // a NUL byte among the folded bytes so far
  // Where the folded bytes of this piece and of the last one begin.
  Mark current, previous;
  int64_t offset = 0;
  bool ended = false;
  while (!ended && (left > 0 || check)) {
    // The text's bytes are read as far as its size; checked, one more tells a text that is
    // longer.
    const int64_t want =
        std::min<int64_t>(static_cast<int64_t>(raw.size()), bytes - offset + (check ? 1 : 0));
    size_t n = 0;
    if (want > 0) {
      ZUVI_ASSIGN_OR_RETURN(n,
                            read(offset, std::span<char>(raw.data(), static_cast<size_t>(want))));
    }
    ended = n == 0;
    const size_t kept = std::min(buf.size(), longest > 0 ? longest - 1 : 0);
    buf.erase(0, buf.size() - kept);
    previous = current;
    current = Mark{offset - static_cast<int64_t>(folder.held()), folder.chars(), nul};
    // The kept bytes are the last characters before this piece's.
    buf_chars = current.chars - CharsIn(buf);
    const size_t before = buf.size();
    if (ended) {
      folder.Finish(buf);
    } else {
      folder.Fold(std::string_view(raw.data(), n), buf);
    }
    nul = nul || std::memchr(buf.data() + before, 0, buf.size() - before) != nullptr;
    offset += static_cast<int64_t>(n);
    for (size_t k = 0; k < terms.size() && left > 0; ++k) {
      TextFind& f = out.finds[k];
      if (f.at != 0) continue;
      const void* hit = memmem(buf.data(), buf.size(), terms[k].data(), terms[k].size());
      if (hit == nullptr) continue;
      const auto pos = static_cast<size_t>(static_cast<const char*>(hit) - buf.data());
      const int64_t chars_before = buf_chars + CharsIn(std::string_view(buf).substr(0, pos));
      f.at = chars_before + 1;
      // The later mark with a preview's reach before the match and no NUL byte before it.
      for (const Mark& m : {current, previous}) {
        if (chars_before - m.chars >= kPreviewReach && !m.nul) {
          f.from_byte = m.byte;
          f.from_chars = m.chars;
          break;
        }
      }
      --left;
    }
  }
  // A text read to its end must have its size; checked, it must also be valid UTF-8.
  if ((ended && offset != bytes) || (check && !folder.valid())) {
    out.readable = false;
    for (TextFind& f : out.finds) f = TextFind{};
  }
  return out;
}

}  // namespace zuvi::store
