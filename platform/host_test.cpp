#include "platform/host.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace zuvi::platform {
namespace {

TEST(HostTest, HostNameIsTheSystemsName) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(HostName(), std::string(host));
}

}  // namespace
}  // namespace zuvi::platform
