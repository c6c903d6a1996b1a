// FirstMatch and CharWindow: SQLite's instr and substr over a value read piece by piece.
#include "internal/store/text_window.h"

#include <algorithm>
#include <vector>

namespace zuvi::store::internal {
namespace {

bool Continuation(char b) { return (static_cast<unsigned char>(b) & 0xc0) == 0x80; }

// The value's bytes one at a time, read a piece ahead.
class ByteCursor {
 public:
  explicit ByteCursor(const ReadAtFn& read) : read_(read), buf_(kTextWindowChunk) {}

  // The next byte without taking it; false at the end of the value.
  base::Result<bool> Peek(char& b) {
    if (pos_ == end_) {
      ZUVI_ASSIGN_OR_RETURN(size_t n, read_(offset_, buf_));
      offset_ += static_cast<int64_t>(n);
      pos_ = 0;
      end_ = n;
      if (n == 0) return false;
    }
    b = buf_[pos_];
    return true;
  }
  void Take() { ++pos_; }

 private:
  const ReadAtFn& read_;
  std::vector<char> buf_;
  int64_t offset_ = 0;  // of the byte after the buffer's last
  size_t pos_ = 0;
  size_t end_ = 0;
};

// Takes one character as substr counts them (a byte, and when it leads a multi-byte sequence the
// continuation bytes after it), appending it to out when out is not null. False at the end of
// the value or at a NUL byte, where substr stops.
base::Result<bool> TakeChar(ByteCursor& c, std::string* out) {
  char b = 0;
  ZUVI_ASSIGN_OR_RETURN(bool some, c.Peek(b));
  if (!some || b == '\0') return false;
  c.Take();
  if (out != nullptr) out->push_back(b);
  if (static_cast<unsigned char>(b) < 0xc0) return true;
  for (;;) {
    ZUVI_ASSIGN_OR_RETURN(bool more, c.Peek(b));
    if (!more || !Continuation(b)) return true;
    c.Take();
    if (out != nullptr) out->push_back(b);
  }
}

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
  ByteCursor c(read);
  for (int64_t k = 1; k < start; ++k) {
    ZUVI_ASSIGN_OR_RETURN(bool more, TakeChar(c, nullptr));
    if (!more) return std::string();
  }
  std::string out;
  for (int64_t k = 0; k < count; ++k) {
    ZUVI_ASSIGN_OR_RETURN(bool more, TakeChar(c, &out));
    if (!more) break;
  }
  return out;
}

}  // namespace zuvi::store::internal
