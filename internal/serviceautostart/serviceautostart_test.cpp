#include "internal/serviceautostart/serviceautostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <filesystem>

#include "base/fs.h"

namespace zuvi::serviceautostart {
namespace {

class ServiceAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-autostart-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }
  std::string Record() const { return dir_ + "/vazez-login-instance"; }
  std::string dir_;
};

TEST_F(ServiceAutostartTest, ReusedComparesTheWholeRecordAndNeverFollowsLinks) {
  EXPECT_FALSE(Reused(dir_, "svc-1"));
  ASSERT_TRUE(base::AtomicReplace(Record(), "svc-1"));
  EXPECT_TRUE(Reused(dir_, "svc-1"));
  EXPECT_FALSE(Reused(dir_, "svc-"));
  EXPECT_FALSE(Reused(dir_, "svc-12"));
  ASSERT_TRUE(base::AtomicReplace(Record(), "svc-1\n"));
  EXPECT_FALSE(Reused(dir_, "svc-1"));
  ASSERT_TRUE(base::Remove(Record()));
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/elsewhere", "svc-1"));
  std::filesystem::create_symlink(dir_ + "/elsewhere", Record());
  EXPECT_FALSE(Reused(dir_, "svc-1"));
}

TEST_F(ServiceAutostartTest, InspectSaysItCannotReadTheRegistrationHere) {
  auto r = Inspect(base::Context::Background(), dir_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kErrUnsupported));
  auto [ended, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto c = Inspect(ended, dir_);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(base::kCanceled));
}

TEST_F(ServiceAutostartTest, LabelHashesTheLowerCasedDirectory) {
  // The digest computed independently with sha256sum.
  EXPECT_EQ(Label("/HOME/A/Zuvi"), "app.riraderidide.vazez.b131ba37062f1cb737bca5ce");
}

}  // namespace
}  // namespace zuvi::serviceautostart
