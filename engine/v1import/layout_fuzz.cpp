// Mutated tag layout files: parsing never crashes, and an accepted layout only holds valid,
// lower-case colours and a sidebar entry for every tag.
#include <gtest/gtest.h>

#include "base/fuzz.h"
#include "base/io.h"
#include "base/text.h"
#include "engine/v1import/preferences.h"
#include "internal/v1migration/errors.h"

namespace zuvi::v1migration {
namespace {

TEST(TagLayoutFuzz, ParseSurvivesMutations) {
  const std::map<std::string, std::string> tags = {{"t1", "work"}, {"t2", "work"}, {"t3", "home"}};
  const std::vector<std::string> corpus = {
      R"({"version":1,"sidebar":["t1","code"],"colors":{"t1":"#A1b2C3","link":"orange"}})",
      R"({"version":1,"sidebar":[],"colors":{}})",
      R"({"version":1,"sidebar":["directory","t3"],"colors":{"t2":"gray","image":"#000000"}})"};
  base::fuzz::Options opt;
  opt.iterations = 3000;
  opt.max_size = 1 << 12;
  opt.dictionary = {"\"version\"", "\"sidebar\"", "\"colors\"", "\"t1\"", "\"code\"", "#", "null"};
  base::fuzz::Run(corpus, opt, [&](std::string_view in) {
    auto got = ParseTagLayout(base::AsBytes(in), tags);
    if (!got) {
      EXPECT_TRUE(got.error().Is(kErrTags));
      return;
    }
    for (const auto& [name, color] : got->colors) {
      EXPECT_TRUE(ValidTagColor(color)) << color;
      EXPECT_EQ(color, base::AsciiLower(color));
    }
    ASSERT_TRUE(got->sidebar);
    EXPECT_EQ(got->sidebar->size(), 6u);  // four built-in tags, "work" and "home"
  });
}

}  // namespace
}  // namespace zuvi::v1migration
