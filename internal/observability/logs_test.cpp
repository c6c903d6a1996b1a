#include "internal/observability/logs.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "internal/observability/test_util.h"
#include "platform/forked_child.h"
#include "platform/host.h"

namespace zuvi::observability {
namespace {

using testing::Names;
using testing::ReadSegments;
using testing::TempDir;

constexpr int64_t kNow = 1'800'000'000'000'000'000;
constexpr int64_t kDay = 86400LL * 1'000'000'000;

class LogsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(base::MkdirAll(logs_dir(), 0700)); }
  std::string logs_dir() const { return dir_.Sub("logs"); }
  SegmentWriter Writer(std::function<int64_t()> now) {
    auto root = base::RootedDir::Open(logs_dir());
    EXPECT_TRUE(root);
    return SegmentWriter(std::move(*root), logs_dir() + "/retention.lock", std::move(now),
                         base::Context::Background());
  }
  // A segment file of the given size whose name carries the given creation time.
  void MakeSegment(int64_t created, int64_t size) {
    auto f = base::CreateExclusive(logs_dir() + "/segment-" + std::to_string(created) + ".jsonl");
    ASSERT_TRUE(f);
    ASSERT_EQ(::ftruncate(f->fd(), size), 0);
  }
  bool Exists(const std::string& name) { return base::Lstat(logs_dir() + "/" + name).has_value(); }

  TempDir dir_;
};

TEST_F(LogsTest, SegmentNumbersParseOnlyWholeSignedIntegers) {
  EXPECT_EQ(SegmentNumber("segment-12.jsonl"), 12);
  EXPECT_EQ(SegmentNumber("segment--3.jsonl"), -3);
  EXPECT_FALSE(SegmentNumber("segment-x1.jsonl"));
  EXPECT_FALSE(SegmentNumber("segment-.jsonl"));
  EXPECT_FALSE(SegmentNumber("segment-1.json"));
  EXPECT_TRUE(LooksLikeSegment("segment-abc.jsonl"));
}

TEST_F(LogsTest, RotatesBeforeALineWouldPassFourMebibytes) {
  int64_t now = kNow;
  SegmentWriter w = Writer([&] { return now; });
  ASSERT_TRUE(w.Write(std::string(kSegmentMaxBytes - 304, 'a')));
  std::string first = w.segment_name();
  ++now;
  ASSERT_TRUE(w.Write(std::string(304, 'b')));  // exactly 4 MiB stays
  EXPECT_EQ(w.segment_name(), first);
  ++now;
  ASSERT_TRUE(w.Write("c"));  // one byte more goes to a new segment
  EXPECT_NE(w.segment_name(), first);
}

TEST_F(LogsTest, RotatesASegmentSevenDaysOld) {
  int64_t now = kNow;
  SegmentWriter w = Writer([&] { return now; });
  ASSERT_TRUE(w.Write("x\n"));
  std::string first = w.segment_name();
  now += 7 * kDay;
  ASSERT_TRUE(w.Write("y\n"));
  EXPECT_NE(w.segment_name(), first);
}

TEST_F(LogsTest, PruneRemovesOldestUntilTheIncomingLineFits) {
  MakeSegment(kNow - 30, 8 << 20);
  MakeSegment(kNow - 20, 8 << 20);
  MakeSegment(kNow - 10, 4 << 20);
  MakeSegment(kNow - 40, 10);  // ordered by the time in the name, not by the name
  ASSERT_TRUE(base::AtomicReplace(logs_dir() + "/segment-old.jsonl", "keep"));
  auto root = base::RootedDir::Open(logs_dir());
  ASSERT_TRUE(root);
  ASSERT_TRUE(PruneLogs(*root, 100, kNow));
  EXPECT_FALSE(Exists("segment-" + std::to_string(kNow - 40) + ".jsonl"));
  EXPECT_FALSE(Exists("segment-" + std::to_string(kNow - 30) + ".jsonl"));
  EXPECT_TRUE(Exists("segment-" + std::to_string(kNow - 20) + ".jsonl"));
  EXPECT_TRUE(Exists("segment-" + std::to_string(kNow - 10) + ".jsonl"));
  EXPECT_TRUE(Exists("segment-old.jsonl"));
}

TEST_F(LogsTest, PruneRemovesSegmentsOlderThanSevenDays) {
  MakeSegment(kNow - 7 * kDay - 1, 10);
  MakeSegment(kNow - 7 * kDay, 10);
  auto root = base::RootedDir::Open(logs_dir());
  ASSERT_TRUE(PruneLogs(*root, 0, kNow));
  EXPECT_FALSE(Exists("segment-" + std::to_string(kNow - 7 * kDay - 1) + ".jsonl"));
  EXPECT_TRUE(Exists("segment-" + std::to_string(kNow - 7 * kDay) + ".jsonl"));
}

TEST_F(LogsTest, ADirectoryNamedLikeASegmentIsSkipped) {
  ASSERT_TRUE(base::MkdirAll(logs_dir() + "/segment-5.jsonl", 0700));
  ASSERT_EQ(::symlink("/etc/passwd", (logs_dir() + "/segment-6.jsonl").c_str()), 0);
  SegmentWriter w = Writer([] { return kNow; });
  ASSERT_TRUE(w.Write("line\n"));
  EXPECT_TRUE(Exists("segment-5.jsonl"));
  EXPECT_TRUE(Exists("segment-6.jsonl"));
  EXPECT_EQ(ReadSegments(logs_dir()), "line\n");
}

TEST_F(LogsTest, ARemovedSegmentIsReplacedByANewOne) {
  int64_t now = kNow;
  SegmentWriter w = Writer([&] { return now; });
  ASSERT_TRUE(w.Write("one\n"));
  std::string first = w.segment_name();
  ASSERT_TRUE(base::Remove(logs_dir() + "/" + first));
  ++now;
  ASSERT_TRUE(w.Write("two\n"));
  EXPECT_NE(w.segment_name(), first);
  EXPECT_EQ(ReadSegments(logs_dir()), "two\n");
}

TEST_F(LogsTest, AnExistingSegmentNameFailsOnlyThatLine) {
  int64_t now = kNow;
  SegmentWriter w = Writer([&] { return now; });
  MakeSegment(kNow, 0);
  EXPECT_FALSE(w.Write("lost\n"));
  ++now;
  EXPECT_TRUE(w.Write("kept\n"));
  EXPECT_EQ(ReadSegments(logs_dir()), "kept\n");
}

// Several processes share one directory: every line arrives whole, old segments are pruned to make
// room, and a process whose segment another one removed opens a new one.
TEST_F(LogsTest, ProcessesShareTheDirectoryWithoutLosingLines) {
  constexpr int kChildren = 4;
  constexpr int kLines = 300;
  // Twenty mebibytes of old segments: every new line must make room by pruning the oldest.
  for (int i = 0; i < 5; ++i) MakeSegment(kNow - 100 + i, 4 << 20);
  std::vector<std::unique_ptr<platform::ForkedChild>> children;
  for (int c = 0; c < kChildren; ++c) {
    auto child = platform::ForkedChild::Start([&, c](platform::ChildLink& link) -> int {
      int code = 0;
      {
        SegmentWriter w =
            Writer([] { return kNow + static_cast<int64_t>(platform::CurrentPid()) * 1000; });
        std::string pad(150, 'p');
        for (int n = 0; n < kLines; ++n) {
          int64_t seq = n;
          std::string line = "{\"child\":" + std::to_string(c) + ",\"n\":" + std::to_string(seq) +
                             ",\"pad\":\"" + pad + "\"}\n";
          if (!w.Write(line)) code = 1;
          if (c == 0 && n == kLines / 2) {
            // Remove our own open segment from outside; the next line must re-open.
            (void)base::Remove(logs_dir() + "/" + w.segment_name());
          }
        }
      }
      link.Exit(code);
    });
    ASSERT_TRUE(child) << child.error().message();
    children.push_back(std::move(*child));
  }
  for (auto& child : children) EXPECT_EQ(child->Wait().value_or(-1), 0);
  EXPECT_FALSE(Exists("segment-" + std::to_string(kNow - 100) + ".jsonl"));
  EXPECT_TRUE(Exists("segment-" + std::to_string(kNow - 96) + ".jsonl"));
  std::map<std::pair<int, int>, int> seen;
  std::istringstream in(ReadSegments(logs_dir()));
  std::string line;
  int torn = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '\0') continue;  // the sparse old segments
    int c = -1, n = -1;
    if (std::sscanf(line.c_str(), "{\"child\":%d,\"n\":%d,", &c, &n) != 2 || line.back() != '}') {
      ++torn;
      continue;
    }
    ++seen[{c, n}];
  }
  EXPECT_EQ(torn, 0);
  // Child 0 removed its own segment half-way: the lines before that are gone by design.
  for (int c = 0; c < kChildren; ++c) {
    for (int n = c == 0 ? kLines / 2 + 1 : 0; n < kLines; ++n) {
      EXPECT_EQ((seen[{c, n}]), 1) << c << " " << n;
    }
  }
}

}  // namespace
}  // namespace zuvi::observability
