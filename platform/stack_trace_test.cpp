#include "platform/stack_trace.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zuvi::platform {
namespace {

TEST(StackTraceTest, NamesSeveralFramesOneALineWithinTheLimit) {
  const std::string text = CallStackText(1 << 20);
  ASSERT_FALSE(text.empty());
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find("[0x"), std::string::npos) << "each frame has its address: " << text;
  for (size_t limit : {size_t{0}, size_t{1}, size_t{40}}) {
    EXPECT_LE(CallStackText(limit).size(), limit);
  }
}

}  // namespace
}  // namespace zuvi::platform
