#include "app/service/internal/daemon/capture_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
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

uint64_t BytesIn(const std::string& dir) {
  uint64_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? e.file_size() : 0;
  return n;
}

// A file system of capacity bytes that the spool shares with others bytes of other files (the
// history's): it tells what is left and fails a write past it as a full disk does. With lies set
// it says it has room to spare whatever it holds, as a disk that others fill meanwhile would.
class QuotaDisk final : public SpoolDisk {
 public:
  QuotaDisk(std::string dir, uint64_t capacity, uint64_t others, bool lies)
      : dir_(std::move(dir)), capacity_(capacity), others_(others), lies_(lies) {}
  base::Result<uint64_t> FreeBytes(const std::string&) override {
    return lies_ ? uint64_t{1} << 40 : Left();
  }
  base::Status Write(base::File& f, std::span<const uint8_t> data) override {
    const uint64_t left = Left();
    if (data.size() <= left) return f.Write(data);
    (void)f.Write(data.first(left));
    return base::Err(base::PathError("write", f.name(), ENOSPC));
  }

 private:
  uint64_t Left() const {
    const uint64_t used = others_ + (fs::exists(dir_) ? BytesIn(dir_) : 0);
    return used < capacity_ ? capacity_ - used : 0;
  }
  const std::string dir_;
  const uint64_t capacity_, others_;
  const bool lies_;
};

// A disk whose writes wait until they are let through, and count the writes done.
class GatedDisk final : public SpoolDisk {
 public:
  base::Result<uint64_t> FreeBytes(const std::string&) override { return uint64_t{1} << 40; }
  base::Status Write(base::File& f, std::span<const uint8_t> data) override {
    {
      std::unique_lock lock(mu_);
      ++writing_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
    }
    base::Status st = f.Write(data);
    done_.fetch_add(1);
    return st;
  }
  void AwaitWriting() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return writing_ > 0; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int done() const { return done_.load(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int writing_ = 0;
  bool open_ = false;
  std::atomic<int> done_{0};
};

class CaptureQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(base::MkdirAll(dir_)); }
  void TearDown() override { fs::remove_all(dir_); }
  CaptureSpool Spool(SpoolLimits limits = {}, std::shared_ptr<SpoolDisk> disk = RealSpoolDisk()) {
    auto spool = CaptureSpool::Open(spool_dir_, limits, std::move(disk));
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
  const std::string spool_dir_ = dir_ + "/spool";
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
  EXPECT_EQ(FilesIn(spool_dir_), 3u);  // the empty parts have no file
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
  EXPECT_EQ(FilesIn(spool_dir_), 0u);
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
  EXPECT_EQ(FilesIn(spool_dir_), 0u);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_FALSE(q.Pop(ctx)) << "an empty queue waits until the context ends";
}

// A burst of copies while the first is taken in, on a disk with little room: the bytes in memory
// never pass one copy beyond what is taken in, the spool leaves the disk the room the copies in
// memory need and what it keeps free, and what it cannot take is refused with a logged reason,
// the newest copies first, so that the older ones are kept and come back whole.
TEST_F(CaptureQueueTest, ABurstOnASmallDiskKeepsTheOlderCopiesWithinTheBounds) {
  constexpr size_t kCopy = 600;
  constexpr size_t kBound = 1000;
  const std::string all = "abcdefg";
  struct Case {
    std::string name;
    uint64_t capacity;
    uint64_t others;  // the history's bytes on the disk
    uint64_t spool_max;
    bool lies;  // says it has room, and fails the write
    std::string kept;
    std::string reason;  // of the refusals
    bool no_room;        // they are for lack of room on the disk
  };
  // To set a copy aside while "a" (in memory) is taken in, the disk must keep 600 + 500 free.
  const Case cases[] = {
      {"a disk with room for four", 4000, 0, 1 << 20, false, "abcde", "the disk has", true},
      {"a disk the history has filled", 4000, 2800, 1 << 20, false, "a", "the disk has", true},
      {"a spool at its most", 1 << 20, 0, 1200, false, "abc", "the spool holds its most", false},
      {"a disk that fills while a copy is written", 1500, 0, 1 << 20, true, "abc",
       "no space left on device", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LinesLogger log;
    {
      auto disk = std::make_shared<QuotaDisk>(spool_dir_, c.capacity, c.others, c.lies);
      CaptureQueue q(Spool({c.spool_max, 500}, disk), log, kBound);
      std::atomic<size_t> no_room{0};
      q.SetNoRoomHandler([&] { ++no_room; });
      q.Push(Copy("a", kCopy, 'a'));
      auto first = q.Pop(base::Context::Background());
      ASSERT_TRUE(first);
      for (char id : all.substr(1)) {
        q.Push(Copy(std::string(1, id), kCopy, id));
        // The copy before it is on disk or refused by now.
        EXPECT_LE(q.HeldBytes(), kCopy) << id;
      }
      ASSERT_TRUE(WaitHeld(q, 0)) << q.HeldBytes();
      EXPECT_EQ(q.Waiting(), c.kept.size() - 1);
      EXPECT_EQ(FilesIn(spool_dir_), c.kept.size() - 1) << "no file of a refused copy is left";
      q.Done();
      std::string got(1, first->copy_id[0]);
      for (size_t i = 1; i < c.kept.size(); ++i) {
        auto s = q.Pop(base::Context::Background());
        ASSERT_TRUE(s);
        q.Done();
        EXPECT_TRUE(s->parts[0].data ==
                    std::vector<uint8_t>(kCopy, static_cast<uint8_t>(s->copy_id[0])));
        got += s->copy_id;
      }
      EXPECT_EQ(got, c.kept);
      EXPECT_EQ(FilesIn(spool_dir_), 0u);
      EXPECT_EQ(no_room.load(), c.no_room ? all.size() - c.kept.size() : 0u)
          << "each refusal for lack of room is told";
    }
    for (char id : all.substr(c.kept.size())) {
      const std::string copy = "copy=" + std::string(1, id) + " ";
      EXPECT_TRUE(log.Has("a copy was not taken in: the copies before it fill the memory", copy))
          << id;
      EXPECT_TRUE(log.Has(copy, c.reason)) << id;
    }
    EXPECT_FALSE(log.Mentions("dropped"));
  }
}

// While the spooler writes a copy out, the next one waits for it before it is queued: a burst
// waits for the disk rather than growing in memory.
TEST_F(CaptureQueueTest, APushWaitsWhileTheSpoolerCatchesUp) {
  auto disk = std::make_shared<GatedDisk>();
  CaptureQueue q(Spool({}, disk), log_, 1000);
  q.Push(Copy("a", 600, 'a'));
  auto a = q.Pop(base::Context::Background());
  ASSERT_TRUE(a);
  q.Push(Copy("b", 600, 'b'));  // past the bound: set aside
  disk->AwaitWriting();
  std::atomic<bool> entering{false};
  int written_when_queued = -1;
  std::thread pusher([&] {
    entering = true;
    q.Push(Copy("c", 600, 'c'));
    written_when_queued = disk->done();
  });
  while (!entering.load()) std::this_thread::yield();
  disk->Open();
  pusher.join();
  EXPECT_GE(written_when_queued, 1) << "c was queued while b was still being written";
  ASSERT_TRUE(WaitHeld(q, 0));
  EXPECT_EQ(q.Waiting(), 2u);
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
  for (const auto& e : fs::directory_iterator(spool_dir_)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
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
  EXPECT_EQ(FilesIn(spool_dir_), 0u);
}

// Opening the spool counts and removes what an earlier run left, by copy; a queue closed with
// copies still waiting says how many and removes their files, and takes no more.
// A run that ends abruptly leaves every copy it had not taken in counted at the next opening: the
// one being taken in, one waiting in memory, one set aside on disk and one being read, each once.
TEST_F(CaptureQueueTest, ACrashLeavesEveryCopyNotTakenInCounted) {
  const std::string after_crash = spool_dir_ + " after the crash";
  {
    CaptureQueue q(Spool(), log_, 120);
    q.Push(Copy("a", 50, 'a'));
    auto a = q.Pop(base::Context::Background());
    ASSERT_TRUE(a);
    q.Push(Copy("b", 50, 'b'));  // in memory: 100 in flight
    q.Push(Copy("c", 50, 'c'));  // past the bound: on disk
    ASSERT_TRUE(WaitHeld(q, 50));
    q.MarkReading();  // a read that came to nothing
    q.MarkReading();  // d's
    // The spool as a kill leaves it.
    fs::copy(spool_dir_, after_crash, fs::copy_options::recursive);
    q.Push(Copy("d", 10, 'd'));
    q.MarkReading();
    q.ForgetReading();
    q.Done();
    q.Close();
  }
  CaptureSpool spool = Spool();
  EXPECT_EQ(spool.leftovers().copies, 0u) << "a stop leaves nothing";
  auto left = CaptureSpool::Open(after_crash);
  ASSERT_TRUE(left) << left.error().message();
  EXPECT_EQ(left->leftovers().copies, 4u);
  EXPECT_EQ(left->leftovers().bytes, 50u);
  EXPECT_EQ(FilesIn(after_crash), 0u);
  fs::remove_all(after_crash);
}

TEST_F(CaptureQueueTest, LeftoversAreCountedAtOpeningAndDroppedCopiesLoggedAtTheEnd) {
  {
    CaptureQueue q(Spool(), log_, 10);
    q.Push(Copy("a", 50, 'a'));
    auto a = q.Pop(base::Context::Background());
    ASSERT_TRUE(a);
    q.Push(Copy("b", 50, 'b'));
    q.Push(Copy("c", 50, 'c'));
    ASSERT_TRUE(WaitHeld(q, 0));
    EXPECT_EQ(FilesIn(spool_dir_), 2u);
    q.Close();
    EXPECT_EQ(FilesIn(spool_dir_), 0u);
    EXPECT_TRUE(log_.Has("copies waiting to be taken in were dropped", "copies=2"));
    q.Push(Copy("d", 50, 'd'));
    EXPECT_TRUE(log_.Has("a copy was dropped: the clipboard closed first", "copy=d"));
    EXPECT_EQ(q.Waiting(), 0u);
    EXPECT_FALSE(q.Pop(base::Context::Background()));
  }
  EXPECT_EQ(FilesIn(spool_dir_), 0u);

  // Two parts of one copy, one of another, and one named as an earlier version named them.
  for (std::string_view name : {"part-00aa11bb22cc33dd-1a2b3c4d", "part-00aa11bb22cc33dd-5e6f7a8b",
                                "part-99ee88ff77aa66bb-0c1d2e3f", "part-0123456789abcdef"}) {
    ASSERT_TRUE(base::AtomicReplace(spool_dir_ + "/" + std::string(name), std::string_view("xyz")));
  }
  ASSERT_TRUE(base::AtomicReplace(spool_dir_ + "/other", std::string_view("y")));
  CaptureSpool spool = Spool();
  EXPECT_EQ(spool.leftovers().copies, 3u);
  EXPECT_EQ(spool.leftovers().files, 4u);
  EXPECT_EQ(spool.leftovers().bytes, 12u);
  EXPECT_EQ(FilesIn(spool_dir_), 1u);
  EXPECT_TRUE(fs::exists(spool_dir_ + "/other"));
}

}  // namespace
}  // namespace zuvi::daemon
