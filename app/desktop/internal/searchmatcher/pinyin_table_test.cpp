#include "app/desktop/internal/searchmatcher/pinyin_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/searchmatcher/pinyin_segments.h"
#include "app/desktop/internal/searchmatcher/pinyin_table_data.h"
#include "base/text.h"

namespace zuvi::searchmatcher {
namespace {

std::vector<std::string> Split(std::string_view readings) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= readings.size()) {
    size_t space = readings.find(' ', start);
    if (space == std::string_view::npos) space = readings.size();
    out.emplace_back(readings.substr(start, space - start));
    start = space + 1;
  }
  return out;
}

bool Typed(std::string_view reading) {
  if (reading.empty()) return false;
  for (char c : reading) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

TEST(PinyinTableTest, EveryEntryIsAHanCharacterWithDistinctTypedReadings) {
  const size_t n = HanReadingCharacterCount();
  ASSERT_GT(n, 40000u);
  char32_t previous = 0;
  for (size_t i = 0; i < n; ++i) {
    const char32_t c = HanReadingCharacter(i);
    ASSERT_GT(c, previous) << "not sorted at " << i;
    previous = c;
    ASSERT_TRUE(ContainsHan(base::EncodeRune(c))) << std::hex << uint32_t(c);
    const std::vector<std::string> readings = Split(HanReadings(c));
    ASSERT_FALSE(readings.empty());
    for (size_t j = 0; j < readings.size(); ++j) {
      ASSERT_TRUE(Typed(readings[j])) << std::hex << uint32_t(c) << ": " << HanReadings(c);
      for (size_t k = 0; k < j; ++k) ASSERT_NE(readings[k], readings[j]) << HanReadings(c);
    }
  }
}

TEST(PinyinTableTest, EveryGeneralStandardCharacterHasAReading) {
  ASSERT_GT(internal::kTghzCodePointCount, 8000u);
  for (size_t i = 0; i < internal::kTghzCodePointCount; ++i) {
    const char32_t c = internal::kTghzCodePoints[i];
    EXPECT_FALSE(HanReadings(c).empty()) << std::hex << uint32_t(c);
  }
}

TEST(PinyinTableTest, ReadingsOfKnownCharacters) {
  struct Case {
    char32_t c;
    std::string_view readings;
  };
  const Case cases[] = {
      {U'长', "zhang chang"},  // today's heteronyms, the usual reading first
      {U'行', "xing hang heng"},
      {U'地', "de di"},
      {U'绿', "lu lv"},  // ü typed as u and as v
      {U'女', "nu nv"},
      {U'不', "bu"},  // archaic readings of the big dictionary stay out (fou, fu)
      {U'个', "ge"},
      {U'\U000228F5', "chu"},  // only the big dictionary knows it
      {U'\u9FF4', "dong"},     // no Unihan reading: from the transliterator
      {U'\uF900', "qi kai"},   // compatibility ideograph: its canonical target's readings
      {U'\u8C48', "qi kai"},
      {U'\U0002F800', "li"},
      {U'々', ""},  // Han script, but no reading
      {U'a', ""},
      {U'あ', ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HanReadings(c.c), c.readings) << std::hex << uint32_t(c.c);
  }
}

}  // namespace
}  // namespace zuvi::searchmatcher
