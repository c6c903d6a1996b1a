// The opener of downloaded chunks: a chunk handed over is opened while the caller goes on (to
// its next download), one chunk at a time and in the order handed over, and a failure stops it.
#include "engine/relay/chunk_opener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zuvi::engine::relay {
namespace {

// Records each opening; the opening of held is kept waiting until Release, and fail fails.
class Openings {
 public:
  explicit Openings(int64_t held = -1, int64_t fail = -1) : held_(held), fail_(fail) {}

  ChunkOpener::Open Fn() {
    return [this](int64_t index, std::string& sealed, int64_t took_ns) -> base::Status {
      std::unique_lock lock(mu_);
      began_.emplace_back(index, sealed);
      took_.push_back(took_ns);
      ++open_now_;
      most_at_once_ = std::max(most_at_once_, open_now_);
      cv_.notify_all();
      cv_.wait(lock, [&] { return index != held_ || released_; });
      --open_now_;
      ++finished_;
      if (index == fail_) return base::Err(base::Error("does not open"));
      return {};
    };
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // Waits until n openings have begun.
  void AwaitBegun(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return began_.size() >= n; });
  }
  std::vector<std::pair<int64_t, std::string>> began() {
    std::lock_guard lock(mu_);
    return began_;
  }
  std::vector<int64_t> took() {
    std::lock_guard lock(mu_);
    return took_;
  }
  int most_at_once() {
    std::lock_guard lock(mu_);
    return most_at_once_;
  }
  int finished() {
    std::lock_guard lock(mu_);
    return finished_;
  }

 private:
  const int64_t held_;
  const int64_t fail_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<std::pair<int64_t, std::string>> began_;
  std::vector<int64_t> took_;
  int open_now_ = 0;
  int most_at_once_ = 0;
  int finished_ = 0;
};

// Handing a chunk over returns while it is still being opened, so the next download can run; the
// next chunk waits for it, and each is opened with its own bytes, in the order handed over.
TEST(ChunkOpenerTest, AChunkIsOpenedWhileTheCallerGoesOnOneChunkAtATime) {
  Openings o(/*held=*/0);
  ChunkOpener opener(o.Fn());
  EXPECT_EQ(opener.busy(), -1);
  ASSERT_TRUE(opener.Hand(0, "sealed 0", 11));
  // Back here while chunk 0's opening is held.
  o.AwaitBegun(1);
  EXPECT_EQ(opener.busy(), 0);
  std::thread next([&] {
    EXPECT_TRUE(opener.Hand(1, "sealed 1", 22));
    EXPECT_TRUE(opener.Hand(2, "sealed 2", -1));
  });
  EXPECT_EQ(o.began().size(), 1u);
  o.Release();
  next.join();
  opener.Wait();
  EXPECT_EQ(opener.busy(), -1);
  EXPECT_EQ(o.began(), (std::vector<std::pair<int64_t, std::string>>{
                           {0, "sealed 0"}, {1, "sealed 1"}, {2, "sealed 2"}}));
  EXPECT_EQ(o.took(), (std::vector<int64_t>{11, 22, -1}));
  EXPECT_EQ(o.most_at_once(), 1);
  EXPECT_FALSE(opener.failure());
}

// The first chunk that fails to open is the opener's failure, and no chunk is taken after it.
TEST(ChunkOpenerTest, AChunkThatFailsToOpenStopsTheChunksAfterIt) {
  Openings o(/*held=*/-1, /*fail=*/1);
  ChunkOpener opener(o.Fn());
  ASSERT_TRUE(opener.Hand(0, "a", 1));
  ASSERT_TRUE(opener.Hand(1, "b", 1));
  opener.Wait();
  ASSERT_TRUE(opener.failure());
  EXPECT_EQ(opener.failure()->message(), "does not open");
  EXPECT_FALSE(opener.Hand(2, "c", 1));
  opener.Wait();
  EXPECT_EQ(o.began().size(), 2u);
}

// The buffer of a chunk opened comes back, emptied with its storage kept, for the next download
// to read into; it comes back once, and only after its chunk was opened.
TEST(ChunkOpenerTest, AnOpenedChunksBufferComesBackForTheNextDownload) {
  Openings o(/*held=*/0);
  ChunkOpener opener(o.Fn());
  std::string sealed(size_t{1} << 16, 's');
  const char* storage = sealed.data();
  ASSERT_TRUE(opener.Hand(0, std::move(sealed), 1));
  o.AwaitBegun(1);
  EXPECT_EQ(opener.Spare().capacity(), std::string().capacity()) << "chunk 0 is still opening";
  o.Release();
  opener.Wait();
  std::string spare = opener.Spare();
  EXPECT_TRUE(spare.empty());
  EXPECT_EQ(spare.data(), storage);
  EXPECT_GE(spare.capacity(), size_t{1} << 16);
  EXPECT_EQ(opener.Spare().capacity(), std::string().capacity()) << "taken once only";
}

// An opener that goes waits for the chunk it is opening, so nothing opens into an assembly that
// has ended.
TEST(ChunkOpenerTest, AnOpenerThatGoesWaitsForItsChunk) {
  Openings o(/*held=*/0);
  std::thread releaser;
  {
    ChunkOpener opener(o.Fn());
    ASSERT_TRUE(opener.Hand(0, "a", 1));
    o.AwaitBegun(1);
    releaser = std::thread([&] { o.Release(); });
  }
  EXPECT_EQ(o.finished(), 1);
  releaser.join();
}

}  // namespace
}  // namespace zuvi::engine::relay
