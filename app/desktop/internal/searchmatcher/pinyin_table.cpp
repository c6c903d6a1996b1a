#include "app/desktop/internal/searchmatcher/pinyin_table.h"

#include <algorithm>
#include <cstdint>

#include "app/desktop/internal/searchmatcher/pinyin_table_data.h"

namespace zuvi::searchmatcher {

std::string_view HanReadings(char32_t c) {
  using namespace internal;
  const uint32_t* end = kHanCodePoints + kHanCodePointCount;
  const uint32_t* at = std::lower_bound(kHanCodePoints, end, static_cast<uint32_t>(c));
  if (at == end || *at != static_cast<uint32_t>(c)) return {};
  const uint16_t list = kHanReadingList[at - kHanCodePoints];
  const uint32_t start = kReadingListStart[list];
  return std::string_view(kReadingText + start, kReadingListStart[list + 1] - start);
}

size_t HanReadingCharacterCount() { return internal::kHanCodePointCount; }

char32_t HanReadingCharacter(size_t index) {
  return index < internal::kHanCodePointCount ? internal::kHanCodePoints[index] : 0;
}

}  // namespace zuvi::searchmatcher
