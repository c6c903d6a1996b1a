// The listening port without a "listen" setting: the well-known one while it is free, else the
// one this instance kept, else any free one, which is then kept.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "app/p2p/listen_port.h"
#include "base/fs.h"

namespace zuvi::p2p {
namespace {

class ListenPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zuvi-p2p-port-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // A port of our own stands in for the well-known one, so no other test can hold it.
    auto held = platform::TcpListener::Listen("127.0.0.1", 0);
    ASSERT_TRUE(held) << held.error().message();
    well_known_ = held->port();
    held_.emplace(std::move(*held));
    opts_.listen_host = "127.0.0.1";
    opts_.listen_port = well_known_;
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }

  std::string Kept() {
    auto text = base::ReadFile(dir_ + "/listen-port", 16);
    return text ? *text : "";
  }

  std::string dir_;
  uint16_t well_known_ = 0;
  std::optional<platform::TcpListener> held_;
  TransportOptions opts_;
};

TEST_F(ListenPortTest, ATakenWellKnownPortFallsBackToTheKeptOne) {
  uint16_t first = 0;
  {
    auto l = ListenForPeers(opts_, dir_);
    ASSERT_TRUE(l) << l.error().message();
    first = l->port();
    EXPECT_NE(first, well_known_);
    EXPECT_EQ(Kept(), std::to_string(first));
  }
  // After a restart the same port is taken again while the well-known one is still held.
  auto again = ListenForPeers(opts_, dir_);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->port(), first);
  // Once the well-known port is free it is used, and the kept note stays for the next time.
  again->Close();
  held_->Close();
  held_.reset();
  auto free = ListenForPeers(opts_, dir_);
  ASSERT_TRUE(free) << free.error().message();
  EXPECT_EQ(free->port(), well_known_);
  EXPECT_EQ(Kept(), std::to_string(first));
}

TEST_F(ListenPortTest, AKeptPortInUseOrUnreadableGivesAnyFreePort) {
  for (const std::string& note :
       std::vector<std::string>{std::to_string(well_known_), "garbage", "0", "70000"}) {
    ASSERT_TRUE(base::AtomicReplace(dir_ + "/listen-port", note));
    auto l = ListenForPeers(opts_, dir_);
    ASSERT_TRUE(l) << note << ": " << l.error().message();
    EXPECT_NE(l->port(), well_known_) << note;
    EXPECT_EQ(Kept(), std::to_string(l->port())) << note;
  }
}

TEST_F(ListenPortTest, AGivenListenSettingIsUsedAsItStands) {
  opts_.listen_set = true;
  auto taken = ListenForPeers(opts_, dir_);
  EXPECT_FALSE(taken);
  EXPECT_EQ(Kept(), "");
  opts_.listen_port = 0;
  auto any = ListenForPeers(opts_, dir_);
  ASSERT_TRUE(any) << any.error().message();
  EXPECT_EQ(Kept(), "");
}

}  // namespace
}  // namespace zuvi::p2p
