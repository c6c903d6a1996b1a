// The parts of a stored search text a search hit's preview needs, read from the front of the
// value so that a long text is read only as far as the preview reaches.
//
// Both functions give exactly what SQLite's own functions give over the whole value, so that a
// preview is the same whichever way it is computed:
//   FirstMatch(r, term)        == instr(text, term)
//   CharWindow(r, start, n)    == substr(text, start, n)     (start >= 1, n >= 0)
// including SQLite's idea of a character on texts that are not valid UTF-8, and substr's end at
// the first NUL byte. A window therefore never ends inside a character: the continuation bytes of
// its last character are part of it.
//
// Thread safety: run on the thread that holds the reader's connection.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/sqldb/blob.h"

namespace zuvi::store::internal {

// The bytes read from the value per step.
inline constexpr size_t kTextWindowChunk = 4096;

// How many of the eight bytes' high bits are set in marks, which holds no other bits (a multiply
// in place of std::popcount, which without the POPCNT instruction is a library call).
inline int CountByteMarks(uint64_t marks) {
  return static_cast<int>(((marks >> 7) * 0x0101010101010101ULL) >> 56);
}

// Reads bytes of the value from offset into out and gives how many (0 at the end), as
// sqldb::BlobReader::ReadAt does.
using ReadAtFn = std::function<base::Result<size_t>(int64_t offset, std::span<char> out)>;
inline ReadAtFn ReadingFrom(sqldb::BlobReader& r) {
  return [&r](int64_t offset, std::span<char> out) { return r.ReadAt(offset, out); };
}

// Reads from a text in memory, which must outlive the function.
inline ReadAtFn ReadingText(std::string_view text) {
  return [text](int64_t offset, std::span<char> out) -> base::Result<size_t> {
    const auto at = static_cast<size_t>(std::max<int64_t>(0, offset));
    if (at >= text.size()) return size_t{0};
    return text.copy(out.data(), out.size(), at);
  };
}

// 1 + the characters before the first occurrence of term, 1 for an empty term, 0 when term does
// not occur. Reads the value up to the end of that occurrence (all of it when there is none).
base::Result<int64_t> FirstMatch(const ReadAtFn& read, std::string_view term);

// The count characters from the start-th (1-based) on. Reads the value up to the window's end.
base::Result<std::string> CharWindow(const ReadAtFn& read, int64_t start, int64_t count);

}  // namespace zuvi::store::internal
