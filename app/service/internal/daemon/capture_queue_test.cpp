#include "app/service/internal/daemon/capture_queue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"
#include "base/fs.h"

namespace zuvi::daemon {
namespace {

namespace xc = platform::clipboard;
namespace fs = std::filesystem;

xc::Snapshot Copy(std::string id, size_t size, char fill) {
  xc::Snapshot s;
  s.copy_id = std::move(id);
  s.parts.push_back(xc::Part{"text/plain", std::vector<uint8_t>(size, static_cast<uint8_t>(fill))});
  s.parts.push_back(xc::Part{"text/html", {}});
  return s;
}

size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

class CaptureQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(base::MkdirAll(dir_)); }
  void TearDown() override { fs::remove_all(dir_); }
  CaptureSpool Spool() {
    auto spool = CaptureSpool::Open(dir_ + "/spool");
    EXPECT_TRUE(spool) << spool.error().message();
    return std::move(*spool);
  }
  // Waits until the queue holds at most bytes in memory.
  static bool WaitHeld(const CaptureQueue& q, size_t bytes) {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30'000);
    while (q.HeldBytes() > bytes) {
      if (!ctx.SleepFor(2)) return false;
    }
    return true;
  }

  const std::string dir_ = ::testing::TempDir() + base::UniqueName("zuvi-capture-queue-");
  testing::LinesLogger log_;
};

// While one copy is taken in, the copies after it go to the spool past the bound; every copy
// comes back whole and in order, and no file is left behind.
TEST_F(CaptureQueueTest, ABurstPastTheBoundWaitsOnDiskAndComesBackWhole) {
  constexpr size_t kCopy = 1000;
  CaptureQueue q(Spool(), log_, 1500);
  q.Push(Copy("a", kCopy, 'a'));
  auto first = q.Pop(base::Context::Background());
  ASSERT_TRUE(first) << first.error().message();
  // "a" is in flight: "b", "c" and "d" pass the bound and are set aside, newest first.
  q.Push(Copy("b", kCopy, 'b'));
  q.Push(Copy("c", kCopy, 'c'));
  q.Push(Copy("d", kCopy, 'd'));
  ASSERT_TRUE(WaitHeld(q, 500)) << q.HeldBytes();
  EXPECT_EQ(q.HeldBytes(), 0u);
  EXPECT_EQ(FilesIn(dir_ + "/spool"), 3u);  // the empty parts have no file
  q.Done();
  std::vector<xc::Snapshot> got = {std::move(*first)};
  for (int i = 0; i < 3; ++i) {
    auto s = q.Pop(base::Context::Background());
    ASSERT_TRUE(s) << s.error().message();
    got.push_back(std::move(*s));
    q.Done();
  }
  for (size_t i = 0; i < got.size(); ++i) {
    const char fill = static_cast<char>('a' + i);
    SCOPED_TRACE(fill);
    EXPECT_EQ(got[i].copy_id, std::string(1, fill));
    ASSERT_EQ(got[i].parts.size(), 2u);
    EXPECT_TRUE(got[i].parts[0].data == std::vector<uint8_t>(kCopy, static_cast<uint8_t>(fill)));
    EXPECT_EQ(got[i].parts[1].format, "text/html");
    EXPECT_TRUE(got[i].parts[1].data.empty());
    EXPECT_TRUE(got[i].failed.empty());
  }
  EXPECT_EQ(FilesIn(dir_ + "/spool"), 0u);
}

// Within the bound, or with nothing taken in, copies wait in memory.
TEST_F(CaptureQueueTest, WithinTheBoundCopiesStayInMemory) {
  CaptureQueue q(Spool(), log_, 1500);
  q.Push(Copy("a", 1000, 'a'));
  q.Push(Copy("b", 400, 'b'));
  auto a = q.Pop(base::Context::Background());
  ASSERT_TRUE(a);
  q.Done();
  auto b = q.Pop(base::Context::Background());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->copy_id, "b");
  EXPECT_EQ(FilesIn(dir_ + "/spool"), 0u);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_FALSE(q.Pop(ctx)) << "an empty queue waits until the context ends";
}

// A part whose file is gone is left out as not delivered, and logged; the rest comes back.
TEST_F(CaptureQueueTest, APartThatCannotBeReadBackIsLeftOutAndLogged) {
  CaptureQueue q(Spool(), log_, 100);
  q.Push(Copy("a", 50, 'a'));
  auto a = q.Pop(base::Context::Background());
  ASSERT_TRUE(a);
  xc::Snapshot two = Copy("b", 80, 'b');
  two.parts[1].data.assign(30, 'h');
  q.Push(std::move(two));
  ASSERT_TRUE(WaitHeld(q, 0)) << q.HeldBytes();
  // The first file in name order is one of the two; removing it loses that part only.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir_ + "/spool")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& f : files) {
    if (fs::file_size(f) == 80) fs::remove(f);
  }
  q.Done();
  auto b = q.Pop(base::Context::Background());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->failed, std::vector<std::string>{"text/plain"});
  ASSERT_EQ(b->parts.size(), 1u);
  EXPECT_EQ(b->parts[0].format, "text/html");
  EXPECT_TRUE(b->parts[0].data == std::vector<uint8_t>(30, 'h'));
  EXPECT_TRUE(log_.Mentions("cannot be read back"));
  EXPECT_EQ(FilesIn(dir_ + "/spool"), 0u);
}

// Opening the spool removes what an earlier run left; a queue gone with states still waiting
// removes their files.
TEST_F(CaptureQueueTest, LeftoversGoAtOpeningAndAtTheEnd) {
  {
    CaptureQueue q(Spool(), log_, 10);
    q.Push(Copy("a", 50, 'a'));
    auto a = q.Pop(base::Context::Background());
    ASSERT_TRUE(a);
    q.Push(Copy("b", 50, 'b'));
    ASSERT_TRUE(WaitHeld(q, 0));
    EXPECT_EQ(FilesIn(dir_ + "/spool"), 1u);
  }
  EXPECT_EQ(FilesIn(dir_ + "/spool"), 0u);
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/spool/part-0123456789abcdef", std::string_view("x")));
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/spool/other", std::string_view("y")));
  (void)Spool();
  EXPECT_FALSE(fs::exists(dir_ + "/spool/part-0123456789abcdef"));
  EXPECT_TRUE(fs::exists(dir_ + "/spool/other"));
}

}  // namespace
}  // namespace zuvi::daemon
