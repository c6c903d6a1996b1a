// The external API token over the socket: none until asked for, kept across restarts, replaced
// by a rotation, private to the profile's owner.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/service/internal/daemon/service_test_util.h"

namespace zuvi::daemon {
namespace {

namespace fs = std::filesystem;

using ExternalAPIRoutesTest = testing::ServiceTest;

TEST_F(ExternalAPIRoutesTest, TokenIsCreatedOnceKeptAndRotated) {
  auto none = client_.ExternalAPIToken(ctx_);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_EQ(none.value, "");

  auto made = client_.EnsureExternalAPIToken(ctx_);
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(made->size(), 64u);
  const std::string path = dir_ + "/home/external-api-token";
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(client_.EnsureExternalAPIToken(ctx_).value, made.value);
  EXPECT_EQ(client_.ExternalAPIToken(ctx_).value, made.value);

  auto rotated = client_.RotateExternalAPIToken(ctx_);
  ASSERT_TRUE(rotated.ok()) << rotated.error().message();
  EXPECT_NE(rotated.value, made.value);
  EXPECT_EQ(client_.ExternalAPIToken(ctx_).value, rotated.value);

  // A damaged file holds no token; asking for one replaces it.
  std::ofstream(path, std::ios::trunc) << "short";
  EXPECT_EQ(client_.ExternalAPIToken(ctx_).value, "");
  auto fresh = client_.EnsureExternalAPIToken(ctx_);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh->size(), 64u);
  EXPECT_NE(fresh.value, rotated.value);
}

}  // namespace
}  // namespace zuvi::daemon
