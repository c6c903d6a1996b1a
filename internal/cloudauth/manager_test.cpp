#include "internal/cloudauth/manager.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "base/random.h"
#include "platform/file_lock.h"
#include "platform/forked_child.h"

namespace zuvi::cloudauth {
namespace {

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ::testing::TempDir() + "cloudauth-mgr-" + base::RandomHex(8); }
  void TearDown() override { (void)base::RemoveAll(dir_); }

  static Session Active(std::string refresh = "rt") {
    Session s;
    s.state = "other";
    s.cloud_url = "https://cloud.example.com/";
    s.refresh_token = std::move(refresh);
    return s;
  }

  std::string dir_;
};

TEST_F(ManagerTest, SetSessionStoresAndReloadReadsBack) {
  auto m = NewManager({.profile_dir = " " + dir_ + " "});
  auto stored = m->SetSession(base::Context::Background(), Active());
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->state, "active");
  auto other = NewManager({.profile_dir = dir_});
  auto loaded = other->Reload(base::Context::Background());
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->present);
  EXPECT_EQ(loaded->session.cloud_url, "https://cloud.example.com");
  EXPECT_EQ(loaded->session.refresh_token, "rt");
  EXPECT_TRUE(base::Stat(SessionLockPath(dir_)));

  Session bad = Active();
  bad.cloud_url = "http://cloud.example.com";
  EXPECT_FALSE(m->SetSession(base::Context::Background(), bad));
  EXPECT_EQ(other->Reload(base::Context::Background())->session.refresh_token, "rt");
}

TEST_F(ManagerTest, AnInMemoryManagerKeepsTheSessionInItsSnapshot) {
  auto m = NewManager({});
  auto empty = m->Reload(base::Context::Background());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->present);
  ASSERT_TRUE(m->SetSession(base::Context::Background(), Active("mem")));
  auto loaded = m->Reload(base::Context::Background());
  EXPECT_TRUE(loaded->present);
  EXPECT_EQ(loaded->session.refresh_token, "mem");
  EXPECT_EQ(loaded->session.state, "active");
}

TEST_F(ManagerTest, AnotherProcessHoldingTheLockMakesTheManagerWait) {
  ASSERT_TRUE(base::MkdirAll(dir_, 0700));
  const std::string lock_path = SessionLockPath(dir_);
  auto child = platform::ForkedChild::Start([&](platform::ChildLink& link) -> int {
    platform::FileLock lock(lock_path);
    link.Report(lock.TryLock().has_value());
    link.AwaitRelease();
    return 0;
  });
  ASSERT_TRUE(child);
  ASSERT_TRUE((*child)->WaitReport().value_or(false));

  auto m = NewManager({.profile_dir = dir_});
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 100);
  auto blocked = m->SetSession(ctx, Active());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().Is(base::kDeadlineExceeded)) << blocked.error().message();
  EXPECT_FALSE(base::Stat(SessionPath(dir_)));

  ASSERT_TRUE((*child)->Release());
  ASSERT_EQ((*child)->Wait().value_or(-1), 0);
  EXPECT_TRUE(m->SetSession(base::Context::Background(), Active()));
}

TEST_F(ManagerTest, TwoManagersOfOneProcessExcludeEachOther) {
  ASSERT_TRUE(base::MkdirAll(dir_, 0700));
  platform::FileLock held(SessionLockPath(dir_));
  ASSERT_TRUE(held.TryLock());
  auto m = NewManager({.profile_dir = dir_});
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 50);
  EXPECT_FALSE(m->Reload(ctx));
  ASSERT_TRUE(held.Unlock());
  EXPECT_TRUE(m->Reload(base::Context::Background()));
}

}  // namespace
}  // namespace zuvi::cloudauth
