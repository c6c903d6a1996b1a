#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/rooted_dir.h"
#include "internal/landirect/json_state.h"
#include "internal/landirect/stage.h"
#include "internal/landirect/testing.h"

namespace zuvi::landirect {
namespace {

constexpr int64_t kGiB = 1073741824;

class StageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = base::UniqueName(::testing::TempDir() + "landirect-stage-");
    dest_dir_ = root_ + "/inbox";
    state_dir_ = root_ + "/state";
    ASSERT_TRUE(base::MkdirAll(dest_dir_, 0700));
    ASSERT_TRUE(base::MkdirAll(state_dir_, 0700));
    testing::SetFreeBytesForTesting(
        [this](const base::RootedDir&) -> base::Result<uint64_t> { return free_; });
  }
  void TearDown() override {
    testing::SetFreeBytesForTesting(nullptr);
    (void)base::RemoveAll(root_);
  }
  Destination Dest(int64_t total) {
    Destination d;
    d.PeerID = "peer";
    d.Directory = dest_dir_;
    d.StateDirectory = state_dir_;
    d.TotalBytes = total;
    return d;
  }
  // A live stage of this peer in the destination holding verified bytes.
  // Each made under a key of its own, then given the shared key, so that none resumes another.
  ResumeState MakeStage(std::string_view transfer_id, int64_t total, int64_t verified) {
    auto inbox = base::RootedDir::Open(dest_dir_);
    EXPECT_TRUE(inbox);
    auto stage = ReceiverStage::Open(*inbox, transfer_id, "own-" + std::string(transfer_id),
                                     Dest(total), clock_);
    EXPECT_TRUE(stage) << stage.error().message();
    stage->state().verified_bytes = verified;
    stage->state().key = "key";
    EXPECT_TRUE(stage->Save());
    return stage->state();
  }
  void WriteRaw(std::string_view name, std::string_view text) {
    ASSERT_TRUE(base::AtomicReplace(state_dir_ + "/" + std::string(name), text));
  }

  base::ManualClock clock_;
  uint64_t free_ = 0;
  std::string root_, dest_dir_, state_dir_;
};

TEST_F(StageTest, FreeSpaceReserve) {
  free_ = kGiB - 1;
  auto st = CheckDestinationAt(Dest(0), clock_);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kErrInsufficientSpace));
  free_ = kGiB;
  EXPECT_TRUE(CheckDestinationAt(Dest(0), clock_));
}

TEST_F(StageTest, LiveStagesEarnCredit) {
  MakeStage("0123456789abcdef0123456789abcdef", 10 * kGiB, 9 * kGiB);
  free_ = 2 * kGiB;
  EXPECT_TRUE(CheckDestinationAt(Dest(10 * kGiB), clock_));
  free_ = 2 * kGiB - 1;
  EXPECT_FALSE(CheckDestinationAt(Dest(10 * kGiB), clock_));
  clock_.Advance(kStateLifetimeMs + 1);
  free_ = 10 * kGiB;
  EXPECT_FALSE(CheckDestinationAt(Dest(10 * kGiB), clock_));
  free_ = 11 * kGiB;
  EXPECT_TRUE(CheckDestinationAt(Dest(10 * kGiB), clock_));
}

TEST_F(StageTest, InvalidRecordsAndDirectories) {
  Destination d = Dest(1);
  d.PeerID.clear();
  EXPECT_TRUE(CheckDestinationAt(d, clock_).error().Is(kErrInvalidPayload));
  d = Dest(1);
  d.Directory = "relative";
  EXPECT_TRUE(CheckDestinationAt(d, clock_).error().Is(kErrInvalidPayload));
  d = Dest(1);
  d.FileCount = 3;
  d.EntryCount = 2;
  EXPECT_TRUE(CheckDestinationAt(d, clock_).error().Is(kErrInvalidPayload));
  d = Dest(1);
  d.Directory = root_ + "/missing";
  EXPECT_TRUE(CheckDestinationAt(d, clock_).error().Is(kErrPayloadUnavailable));
  d = Dest(1);
  d.DirectoryIdentity = *base::Stat(state_dir_);
  EXPECT_TRUE(CheckDestinationAt(d, clock_).error().Is(kErrPayloadUnavailable));
}

TEST_F(StageTest, BestStageIsResumedAndOthersIgnored) {
  const ResumeState small = MakeStage("11111111111111111111111111111111", 100, 5);
  const ResumeState big = MakeStage("22222222222222222222222222222222", 100, 7);
  auto inbox = base::RootedDir::Open(dest_dir_);
  ASSERT_TRUE(inbox);
  auto stage =
      ReceiverStage::Open(*inbox, "33333333333333333333333333333333", "key", Dest(100), clock_);
  ASSERT_TRUE(stage);
  EXPECT_EQ(stage->state().temporary_directory, big.temporary_directory);
  // The stage now belongs to the new transfer: the old ID's state file is gone.
  EXPECT_FALSE(base::Stat(state_dir_ + "/22222222222222222222222222222222.json"));
  EXPECT_TRUE(base::Stat(state_dir_ + "/11111111111111111111111111111111.json"));
  (void)small;
}

TEST_F(StageTest, TransferIDOfAnotherDirectoryIsRefused) {
  MakeStage("11111111111111111111111111111111", 100, 5);
  auto inbox = base::RootedDir::Open(dest_dir_);
  auto got = ReceiverStage::Open(*inbox, "11111111111111111111111111111111", "other-key", Dest(100),
                                 clock_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(kErrInvalidPayload));
}

TEST_F(StageTest, StatesThatAreNotValidAreSkipped) {
  const ResumeState good = MakeStage("11111111111111111111111111111111", 100, 5);
  auto write = [&](std::string id, auto mutate) {
    ResumeState s = good;
    s.transfer_id = id;
    mutate(s);
    WriteRaw(id + ".json", *base::json::Marshal(s));
  };
  write("22222222222222222222222222222222", [](ResumeState& s) { s.verified_bytes = 101; });
  write("33333333333333333333333333333333",
        [](ResumeState& s) { s.temporary_directory = std::string(50, 'x'); });
  write("44444444444444444444444444444444", [](ResumeState& s) { s.completed_chunks.reset(); });
  write("55555555555555555555555555555555",
        [](ResumeState& s) { s.transfer_id = "66666666666666666666666666666666"; });
  WriteRaw("77777777777777777777777777777777.json", "{not json");
  WriteRaw(".checkpoint-123", "{}");
  auto states = ReadResumeStates(state_dir_);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].transfer_id, good.transfer_id);
  // Left in place.
  EXPECT_TRUE(base::Stat(state_dir_ + "/22222222222222222222222222222222.json"));
}

TEST_F(StageTest, ForeignDirectoriesAreNeverStages) {
  const ResumeState s = MakeStage("11111111111111111111111111111111", 100, 50);
  const std::string marker = dest_dir_ + "/" + s.temporary_directory + "/.owner";
  for (const std::string& content :
       std::vector<std::string>{"other", s.temporary_directory + "\n"}) {
    ASSERT_TRUE(base::AtomicReplace(marker, content));
    free_ = kGiB + 99;  // only enough with the stage's credit
    EXPECT_FALSE(CheckDestinationAt(Dest(100), clock_));
    clock_.Advance(kStateLifetimeMs + 1);
    auto swept = SweepAt(state_dir_, clock_);
    EXPECT_FALSE(swept);  // reported, and both the directory and the state stay
    EXPECT_TRUE(base::Stat(dest_dir_ + "/" + s.temporary_directory));
    EXPECT_EQ(ReadResumeStates(state_dir_).size(), 1u);
    clock_.Advance(-(kStateLifetimeMs + 1));
  }
}

TEST_F(StageTest, SweepDeletesExpiredStages) {
  const ResumeState s = MakeStage("11111111111111111111111111111111", 100, 50);
  EXPECT_TRUE(SweepAt(state_dir_, clock_));
  EXPECT_TRUE(base::Stat(dest_dir_ + "/" + s.temporary_directory));
  clock_.Advance(kStateLifetimeMs + 1);
  {
    // A pull into the directory keeps the sweep away.
    auto lock = DestinationLock::TryAcquire(dest_dir_);
    EXPECT_TRUE(SweepAt(state_dir_, clock_));
    EXPECT_TRUE(base::Stat(dest_dir_ + "/" + s.temporary_directory));
  }
  EXPECT_TRUE(SweepAt(state_dir_, clock_));
  EXPECT_FALSE(base::Stat(dest_dir_ + "/" + s.temporary_directory));
  EXPECT_TRUE(ReadResumeStates(state_dir_).empty());
}

TEST_F(StageTest, SweepKeepsStatesOfAbsentVolumes) {
  ResumeState s = MakeStage("11111111111111111111111111111111", 100, 50);
  s.directory = root_ + "/gone";
  WriteRaw(s.transfer_id + ".json", *base::json::Marshal(s));
  clock_.Advance(kStateLifetimeMs + 1);
  auto swept = SweepAt(state_dir_, clock_);
  ASSERT_FALSE(swept);
  EXPECT_TRUE(swept.error().Is(kErrPayloadUnavailable));
  EXPECT_EQ(ReadResumeStates(state_dir_).size(), 1u);
}

TEST(StageNamesTest, LockKeysAndNames) {
  EXPECT_EQ(CleanPath("/a/./b/../c/"), "/a/c");
  auto a = DestinationLock::TryAcquire("/x/Dir");
  auto b = DestinationLock::TryAcquire("/x/dir");  // another key: letter case differs
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_FALSE(DestinationLock::TryAcquire("/x/Dir/"));
  EXPECT_TRUE(ValidStageName(".zuvi-lan-0123456789ABCDEF0123456789abcdef.zarnpart"));
  EXPECT_FALSE(ValidStageName(".zuvi-lan-0123456789abcdef0123456789abcdeg.zarnpart"));
}

}  // namespace
}  // namespace zuvi::landirect
