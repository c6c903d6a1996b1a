#include "app/desktop/internal/cue/request_id.h"

#include <set>

#include <gtest/gtest.h>

namespace zuvi::cue {
namespace {

TEST(RequestIDTest, PrefixThenTwentyFourLowerHexDigitsAndNoRepeats) {
  std::set<std::string> seen;
  for (const char* prefix : {"helper-cue-", "cue-trigger-", ""}) {
    for (int i = 0; i < 50; ++i) {
      const std::string id = NewRequestID(prefix);
      const std::string p(prefix);
      ASSERT_EQ(id.size(), p.size() + 24) << id;
      EXPECT_EQ(id.substr(0, p.size()), p);
      for (char c : id.substr(p.size())) {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
      }
      EXPECT_TRUE(seen.insert(id.substr(p.size())).second) << "repeated " << id;
    }
  }
}

}  // namespace
}  // namespace zuvi::cue
