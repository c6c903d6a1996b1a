#include "platform/std_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/fs.h"

namespace zuvi::platform {
namespace {

TEST(StandardInputTest, ReadsTheFileWhileRedirectedAndTheOriginalAfterwards) {
  const std::string path = ::testing::TempDir() + "zuvi-stdin-" + base::UniqueName("");
  ASSERT_TRUE(base::AtomicReplace(path, std::string_view("from the file")));
  auto before = base::File(::dup(STDIN_FILENO), "stdin").Stat();
  {
    auto redirect = StandardInputRedirect::FromFile(path);
    ASSERT_TRUE(redirect) << redirect.error().message();
    char buf[64];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "from the file");
  }
  auto after = base::File(::dup(STDIN_FILENO), "stdin").Stat();
  (void)base::Remove(path);
  ASSERT_TRUE(before && after);
  EXPECT_TRUE(after->SameFile(*before));

  auto missing = StandardInputRedirect::FromFile(path);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(base::kErrNotExist)) << missing.error().message();
  auto still = base::File(::dup(STDIN_FILENO), "stdin").Stat();
  ASSERT_TRUE(still);
  EXPECT_TRUE(still->SameFile(*before)) << "a failed redirect leaves standard input alone";
}

}  // namespace
}  // namespace zuvi::platform
