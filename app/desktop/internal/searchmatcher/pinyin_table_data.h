// The arrays of the generated reading table (see gen_pinyin_table.cpp); read them through
// pinyin_table.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuvi::searchmatcher::internal {

// The distinct reading lists back to back; list i is kReadingText[kReadingListStart[i]] up to
// kReadingListStart[i + 1], its readings separated by single spaces.
extern const char kReadingText[];
extern const uint32_t kReadingListStart[];
extern const size_t kReadingListCount;

// The characters with readings, in ascending order, and the index of each one's list.
extern const uint32_t kHanCodePoints[];
extern const uint16_t kHanReadingList[];
extern const size_t kHanCodePointCount;

// The characters of the kTGHZ2013 field (the general standard list), for the tests.
extern const uint32_t kTghzCodePoints[];
extern const size_t kTghzCodePointCount;

}  // namespace zuvi::searchmatcher::internal
