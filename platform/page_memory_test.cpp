#include "platform/page_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace zuvi::platform {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// The fields of the mapping of /proc/self/smaps that holds address; nullopt when none does.
std::optional<std::string> MappingAt(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream in("/proc/self/smaps");
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > 20) {
      if (found) return found;
      if (start <= at && at < end) found = std::string();
      continue;
    }
    if (found) *found += line + "\n";
  }
  return found;
}

// The system's transparent huge page mode: "always", "madvise" or "never" (also when unknown).
std::string HugePageMode() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(in, modes);
  const size_t open = modes.find('['), close = modes.find(']');
  if (open == std::string::npos || close == std::string::npos) return "never";
  return modes.substr(open + 1, close - open - 1);
}

TEST(PageMemoryTest, ALargeMappingReadsZeroTakesWritesAndMayUseHugePages) {
  auto memory = PageMemory::Map(3 * kMiB + 5);
  ASSERT_TRUE(memory) << memory.error().message();
  std::span<uint8_t> bytes = memory->bytes();
  ASSERT_EQ(bytes.size(), 3 * kMiB + 5);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes.data()) % (2 * kMiB), 0u);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }));
  for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<uint8_t>(i >> 12);
  bytes.back() = 0xEE;
  EXPECT_EQ(bytes[2 * kMiB], static_cast<uint8_t>((2 * kMiB) >> 12));
  EXPECT_EQ(bytes.back(), 0xEE);
  const std::optional<std::string> mapping = MappingAt(bytes.data());
  ASSERT_TRUE(mapping);
  if (HugePageMode() != "never") {
    const size_t field = mapping->find("THPeligible:");
    ASSERT_NE(field, std::string::npos) << *mapping;
    EXPECT_EQ(std::stoi(mapping->substr(field + 12)), 1) << *mapping;
  }
}

TEST(PageMemoryTest, EndingOrMovingGivesTheMappingBackOnce) {
  EXPECT_FALSE(PageMemory::Map(0));
  for (size_t size : {size_t{100}, 4 * kMiB}) {
    SCOPED_TRACE(size);
    auto mapped = PageMemory::Map(size);
    ASSERT_TRUE(mapped);
    const uint8_t* at = mapped->bytes().data();
    mapped->bytes()[size - 1] = 1;
    PageMemory moved = std::move(*mapped);
    EXPECT_TRUE(mapped->bytes().empty());
    EXPECT_EQ(moved.bytes().data(), at);
    EXPECT_EQ(moved.bytes()[size - 1], 1);
    PageMemory other;
    other = std::move(moved);
    EXPECT_EQ(other.bytes().data(), at);
    other.Unmap();
    EXPECT_TRUE(other.bytes().empty());
    EXPECT_FALSE(MappingAt(at));
    other.Unmap();
  }
}

}  // namespace
}  // namespace zuvi::platform
