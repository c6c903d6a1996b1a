#include "platform/unix_socket.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/fs.h"
#include "base/io.h"
#include "platform/host.h"
#include "platform/proc_control.h"

namespace zuvi::platform {
namespace {

class UnixSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-sock-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }
  std::string dir_;
  base::Context ctx_ = base::Context::Background();
};

std::string ReadLine(UnixConn& c) {
  std::string out;
  uint8_t b[1];
  while (out.empty() || out.back() != '\n') {
    if (!c.Read(b)) break;
    out += static_cast<char>(b[0]);
  }
  return out;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Serves one connection at path: answers the first line with "re: " + line.
void EchoOnce(UnixListener& l) {
  auto c = l.Accept();
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->peer().pid, CurrentPid());
  EXPECT_EQ((*c)->peer().uid, CurrentUid());
  ASSERT_TRUE((*c)->Write(base::AsBytes("re: " + ReadLine(**c))));
}

TEST_F(UnixSocketTest, ExchangesBytesAndReportsThePeerAtShortAndLongPaths) {
  std::string long_dir = dir_;
  while (long_dir.size() < 150) long_dir += "/deeper-directory-name";
  ASSERT_TRUE(base::MkdirAll(long_dir, 0700));
  for (const std::string& path : {dir_ + "/s", long_dir + "/role.sock"}) {
    SCOPED_TRACE(path);
    auto l = UnixListener::Listen(path);
    ASSERT_TRUE(l) << l.error().message();
    std::thread server([&] { EchoOnce(**l); });
    auto c = UnixConn::Dial(ctx_, path);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ((*c)->peer().pid, CurrentPid());
    ASSERT_TRUE((*c)->Write(base::AsBytes("hello\n")));
    EXPECT_EQ(ReadLine(**c), "re: hello\n");
    server.join();
    auto info = base::Lstat(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mode & 0777, 0600u);
  }
}

TEST_F(UnixSocketTest, DialingNothingFailsAtOnceWithThePath) {
  auto c = UnixConn::Dial(ctx_, dir_ + "/missing");
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().message().find(dir_ + "/missing"), std::string::npos);
  // A socket file whose server is gone refuses.
  auto l = UnixListener::Listen(dir_ + "/stale");
  ASSERT_TRUE(l);
  ASSERT_TRUE(base::Rename(dir_ + "/stale", dir_ + "/moved"));
  (*l).reset();
  EXPECT_FALSE(UnixConn::Dial(ctx_, dir_ + "/moved"));
}

TEST_F(UnixSocketTest, ListenReplacesAStaleSocketButNoOtherFile) {
  auto first = UnixListener::Listen(dir_ + "/s");
  ASSERT_TRUE(first);
  auto second = UnixListener::Listen(dir_ + "/s");
  ASSERT_TRUE(second) << second.error().message();
  // The first listener's close leaves the name that the second one owns now.
  (*first)->Close();
  EXPECT_TRUE(base::Lstat(dir_ + "/s"));
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/file", "x"));
  EXPECT_FALSE(UnixListener::Listen(dir_ + "/file"));
}

TEST_F(UnixSocketTest, DeadlineAndCloseEndBlockedReads) {
  auto l = UnixListener::Listen(dir_ + "/s");
  ASSERT_TRUE(l);
  auto c = UnixConn::Dial(ctx_, dir_ + "/s");
  ASSERT_TRUE(c);
  auto served = (*l)->Accept();
  ASSERT_TRUE(served);
  (*c)->SetDeadline(NowMs() + 20);
  uint8_t b[1];
  auto r = (*c)->Read(b);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrSocketTimeout));
  (*c)->SetDeadline(0);
  std::thread closer([&] { (*c)->Close(); });
  r = (*c)->Read(b);
  closer.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrSocketClosed) || r.error().Is(base::kErrEOF));
  // The server sees the end of the stream.
  r = (*served)->Read(b);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kErrEOF));
  std::thread stopper([&] { (*l)->Close(); });
  auto a = (*l)->Accept();
  stopper.join();
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().Is(kErrSocketClosed));
  EXPECT_FALSE(base::Lstat(dir_ + "/s"));
}

}  // namespace
}  // namespace zuvi::platform
