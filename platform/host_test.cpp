#include "platform/host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace zuvi::platform {
namespace {

TEST(HostTest, HostNameIsTheSystemsName) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(HostName(), std::string(host));
}

// The boot's ID is the kernel's, read the same every time.
TEST(HostTest, BootIdIsTheKernelsAndStable) {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  ASSERT_TRUE(std::getline(in, id));
  EXPECT_EQ(BootId(), id);
  EXPECT_EQ(BootId(), BootId());
}

}  // namespace
}  // namespace zuvi::platform
