#include "platform/mounts.h"

#include <gtest/gtest.h>

#include "base/fs.h"

namespace zuvi::platform {
namespace {

// A noexec mount needs privileges or a namespace to make; the plugin process tests check that case
// inside one.
TEST(MountsTest, AnOrdinaryDirectoryRunsProgramsAndAMissingOneIsAnError) {
  base::Result<bool> here = MountedNoExec(::testing::TempDir());
  ASSERT_TRUE(here) << here.error().message();
  EXPECT_FALSE(*here) << "the test directory lets programs run";
  const std::string missing = ::testing::TempDir() + "zuvi-" + base::UniqueName("missing-");
  auto gone = MountedNoExec(missing);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(base::kErrNotExist)) << gone.error().message();
  EXPECT_NE(gone.error().message().find(missing), std::string::npos) << gone.error().message();
}

}  // namespace
}  // namespace zuvi::platform
