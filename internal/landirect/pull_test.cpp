#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/fs.h"
#include "base/rooted_dir.h"
#include "internal/landirect/landirect.h"
#include "internal/landirect/protocol.h"
#include "internal/landirect/stage.h"
#include "internal/landirect/test_util.h"
#include "internal/landirect/testing.h"

namespace zuvi::landirect {
namespace {

using testutil::CountingClient;
using testutil::kToken;
using testutil::kTransferID;
using testutil::MemorySource;

constexpr std::string_view kOtherTransfer = "fedcba9876543210fedcba9876543210";

std::string TempDir() {
  std::string tmpl = ::testing::TempDir() + "landirect-XXXXXX";
  auto dir = base::UniqueName(tmpl.substr(0, tmpl.size() - 6));
  EXPECT_TRUE(base::MkdirAll(dir, 0700));
  return dir;
}

std::string ReadAllFile(const std::string& path) {
  auto s = base::ReadFile(path, 64 << 20);
  return s ? *s : "<missing>";
}

// Wraps a client so that the body of chosen chunk GETs arrives with one byte flipped.
class CorruptingClient final : public HTTPClient {
 public:
  explicit CorruptingClient(HTTPClient* inner) : inner_(inner) {}
  base::Result<Response> Do(Request req) override {
    const bool corrupt = req.method == "GET" && req.path.ends_with(target_) && remaining_ > 0;
    auto resp = inner_->Do(req);
    if (!resp || !corrupt) return resp;
    --remaining_;
    std::string body;
    std::string buf(1 << 16, '\0');
    while (true) {
      auto n = resp->body->Read({reinterpret_cast<uint8_t*>(buf.data()), buf.size()});
      if (!n || *n == 0) break;
      body.append(buf.data(), *n);
    }
    Headers trailers = resp->body->trailers();
    if (!body.empty()) body[body.size() / 2] ^= 0x55;
    auto server = std::make_shared<FixedHandler>(resp->status, resp->headers, body, trailers);
    auto fixed = NewInMemoryClient(server);
    return fixed->Do(req);
  }
  std::string target_;
  int remaining_ = 0;

 private:
  class FixedHandler final : public Handler {
   public:
    FixedHandler(int s, Headers h, std::string b, Headers t)
        : status_(s), headers_(std::move(h)), body_(std::move(b)), trailers_(std::move(t)) {}
    void ServeHTTP(const Request&, ResponseWriter& w) override {
      w.header() = headers_;
      w.WriteHeader(status_);
      (void)w.Write({reinterpret_cast<const uint8_t*>(body_.data()), body_.size()});
      for (const Header& t : trailers_) w.SetTrailer(t.name, t.value);
    }

   private:
    int status_;
    Headers headers_;
    std::string body_;
    Headers trailers_;
  };
  HTTPClient* inner_;
};

class PullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::SetFreeBytesForTesting(
        [](const base::RootedDir&) -> base::Result<uint64_t> { return uint64_t{1} << 40; });
    root_ = TempDir();
    dest_dir_ = root_ + "/inbox";
    state_dir_ = root_ + "/state";
    ASSERT_TRUE(base::MkdirAll(dest_dir_, 0700));
  }
  void TearDown() override {
    testing::SetFreeBytesForTesting(nullptr);
    (void)base::RemoveAll(root_);
  }
  Destination Dest() {
    Destination d;
    d.PeerID = "peer-1";
    d.Directory = dest_dir_;
    d.StateDirectory = state_dir_;
    d.TotalBytes = src_.TotalBytes();
    d.FileCount = src_.FileCount();
    d.EntryCount = static_cast<int64_t>(src_.entries().size());
    return d;
  }
  std::unique_ptr<HTTPClient> Serve(std::string_view id = kTransferID) {
    auto h = NewHandler(id, kToken, src_.MakeSource());
    EXPECT_TRUE(h);
    return NewInMemoryClient(*h);
  }
  base::Result<std::vector<ReceivedRoot>> Run(HTTPClient* client,
                                              std::string_view id = kTransferID) {
    return PullWithClock(base::Context::Background(clock_), client, id, kToken, nullptr, Dest(),
                         clock_);
  }
  // The mixed tree most tests move.
  void MixedTree() {
    src_.AddDir(1, "album");
    src_.AddFile(2, "album/large.bin", testutil::Content(3 * kChunkSize + 123, 2));
    src_.AddFile(3, "album/small.txt", testutil::Content(1000, 3));
    src_.AddFile(4, "album/empty", "");
    src_.AddDir(5, "album/sub");
    src_.AddFile(6, "album/sub/exact.bin", testutil::Content(kChunkSize, 6));
    src_.AddFile(7, "notes.txt", "hello");
  }

  base::ManualClock clock_;
  MemorySource src_;
  std::string root_, dest_dir_, state_dir_;
};

TEST_F(PullTest, MovesMixedTreeAndVerifies) {
  MixedTree();
  auto inner = Serve();
  CountingClient client(inner.get());
  std::vector<int64_t> progress;
  auto roots = PullWithClock(
      base::Context::Background(clock_), &client, kTransferID, kToken,
      [&](int64_t v) { progress.push_back(v); }, Dest(), clock_);
  ASSERT_TRUE(roots) << roots.error().message();
  ASSERT_EQ(roots->size(), 2u);
  EXPECT_EQ((*roots)[0].Name, "album");
  EXPECT_TRUE((*roots)[0].Directory);
  EXPECT_EQ((*roots)[0].Path, dest_dir_ + "/album");
  EXPECT_EQ((*roots)[1].Path, dest_dir_ + "/notes.txt");
  for (const Entry& e : src_.entries()) {
    if (e.Directory) continue;
    EXPECT_EQ(ReadAllFile(dest_dir_ + "/" + e.Path), src_.Data(e.ID)) << e.Path;
  }
  EXPECT_EQ(client.chunk_gets, 4);
  EXPECT_EQ(client.batches, 1);  // small, empty, exact and notes in one batch
  EXPECT_EQ(progress.back(), src_.TotalBytes());
  EXPECT_GE(src_.last_progress, 0);  // the sender saw the receiver's progress
  // Nothing of the stage or its state is left.
  auto left = base::ReadDir(dest_dir_);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->size(), 2u);
  EXPECT_TRUE(ReadResumeStates(state_dir_).empty());
}

TEST_F(PullTest, CutTransferResumesWithoutResending) {
  src_.AddFile(1, "big.bin", testutil::Content(9 * kChunkSize, 1));
  src_.AddFile(2, "a.txt", "aaa");
  auto inner = Serve();
  CountingClient first(inner.get());
  first.fail_after = 1 + 4 + 1;  // manifest, the first wave, then one chunk of the second wave
  auto cut = Run(&first);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().Is(kErrPayloadUnavailable)) << cut.error().message();
  ASSERT_EQ(ReadResumeStates(state_dir_).size(), 1u);
  const int64_t kept = ReadResumeStates(state_dir_)[0].verified_bytes;
  EXPECT_GE(kept, 4 * kChunkSize);

  CountingClient second(inner.get());
  auto roots = Run(&second);
  ASSERT_TRUE(roots) << roots.error().message();
  EXPECT_EQ(ReadAllFile(dest_dir_ + "/big.bin"), src_.Data(1));
  EXPECT_EQ(ReadAllFile(dest_dir_ + "/a.txt"), "aaa");
  EXPECT_EQ(second.chunk_gets, 9 - kept / kChunkSize);
  EXPECT_EQ(second.heads, 0);  // same transfer: re-hashed locally only
}

TEST_F(PullTest, NewTransferOfSameContentConfirmsInheritedChunks) {
  src_.AddFile(1, "big.bin", testutil::Content(6 * kChunkSize, 1));
  auto inner = Serve();
  CountingClient first(inner.get());
  first.fail_after = 1 + 4;
  ASSERT_FALSE(Run(&first));
  auto other = Serve(kOtherTransfer);
  CountingClient second(other.get());
  auto roots = Run(&second, kOtherTransfer);
  ASSERT_TRUE(roots) << roots.error().message();
  EXPECT_EQ(second.heads, 4);
  EXPECT_EQ(second.chunk_gets, 2);
  EXPECT_EQ(ReadAllFile(dest_dir_ + "/big.bin"), src_.Data(1));
  EXPECT_TRUE(ReadResumeStates(state_dir_).empty());  // the old ID's state went with the stage
}

TEST_F(PullTest, AlteredStagedChunkIsFetchedAgain) {
  src_.AddFile(1, "big.bin", testutil::Content(5 * kChunkSize, 1));
  auto inner = Serve();
  CountingClient first(inner.get());
  first.fail_after = 1 + 4;
  ASSERT_FALSE(Run(&first));
  auto states = ReadResumeStates(state_dir_);
  ASSERT_EQ(states.size(), 1u);
  const std::string staged = dest_dir_ + "/" + states[0].temporary_directory + "/data/big.bin";
  {
    auto f = base::File::Open(staged, base::OpenMode::kReadWrite);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Seek(kChunkSize + 10, base::SeekFrom::kStart));
    const uint8_t junk[3] = {1, 2, 3};
    ASSERT_TRUE(f->Write(junk));
  }
  CountingClient second(inner.get());
  ASSERT_TRUE(Run(&second));
  EXPECT_EQ(second.chunk_gets, 2);  // chunk 1 again and chunk 4
  EXPECT_EQ(ReadAllFile(dest_dir_ + "/big.bin"), src_.Data(1));
}

TEST_F(PullTest, CorruptedChunkIsFetchedAgainOrRefused) {
  src_.AddFile(1, "big.bin", testutil::Content(2 * kChunkSize + 5, 1));
  auto inner = Serve();
  CorruptingClient once(inner.get());
  once.target_ = "/files/1/chunks/1";
  once.remaining_ = 1;
  ASSERT_TRUE(Run(&once));
  EXPECT_EQ(ReadAllFile(dest_dir_ + "/big.bin"), src_.Data(1));

  ASSERT_TRUE(base::Remove(dest_dir_ + "/big.bin"));
  CorruptingClient twice(inner.get());
  twice.target_ = "/files/1/chunks/1";
  twice.remaining_ = 2;
  auto got = Run(&twice);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(kErrChecksumMismatch));
  // The other chunks of the wave were recorded and checkpointed.
  auto states = ReadResumeStates(state_dir_);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].verified_bytes, kChunkSize + 5);
}

TEST_F(PullTest, SourceChangeWinsAndBatchStops) {
  src_.AddFile(1, "a.txt", "aaaa");
  src_.AddFile(2, "b.txt", "bbbb");
  auto inner = Serve();
  src_.SetChanged(2, true);
  auto got = Run(inner.get());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(kErrSourceChanged));
  // a.txt was verified and saved before the failure; the next pull only asks for b.txt.
  src_.SetChanged(2, false);
  CountingClient again(inner.get());
  ASSERT_TRUE(Run(&again));
  EXPECT_EQ(again.batches, 1);
  EXPECT_EQ(ReadAllFile(dest_dir_ + "/b.txt"), "bbbb");
}

// Batch files are flushed and recorded in groups: a source change late in a batch of many
// files still leaves every file before it recorded, across the groups, and nothing after it.
TEST_F(PullTest, LateFailureInLargeBatchKeepsEveryEarlierFile) {
  constexpr int kFiles = 150;
  constexpr int kChanged = 130;
  for (int i = 1; i <= kFiles; ++i) {
    std::string name = std::to_string(i);
    name = "f" + std::string(3 - name.size(), '0') + name + ".txt";
    src_.AddFile(static_cast<uint32_t>(i), name, testutil::Content(100, i));
  }
  auto inner = Serve();
  src_.SetChanged(kChanged, true);
  auto got = Run(inner.get());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(kErrSourceChanged));
  auto states = ReadResumeStates(state_dir_);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].verified_bytes, (kChanged - 1) * 100);
  EXPECT_EQ(states[0].completed_chunks->size(), static_cast<size_t>(kChanged - 1));
  EXPECT_FALSE(states[0].completed_chunks->contains("f130.txt"));

  src_.SetChanged(kChanged, false);
  CountingClient again(inner.get());
  ASSERT_TRUE(Run(&again));
  EXPECT_EQ(again.batches, 1);
  EXPECT_EQ(ReadAllFile(dest_dir_ + "/f001.txt"), src_.Data(1));
  EXPECT_EQ(ReadAllFile(dest_dir_ + "/f150.txt"), src_.Data(kFiles));
}

TEST_F(PullTest, CollisionsGetNumberedNames) {
  src_.AddFile(1, "report.pdf", "new");
  ASSERT_TRUE(base::AtomicReplace(dest_dir_ + "/report.pdf", std::string_view("old")));
  ASSERT_TRUE(base::AtomicReplace(dest_dir_ + "/report (1).pdf", std::string_view("old1")));
  auto inner = Serve();
  auto roots = Run(inner.get());
  ASSERT_TRUE(roots);
  EXPECT_EQ((*roots)[0].Name, "report.pdf");
  EXPECT_EQ((*roots)[0].Path, dest_dir_ + "/report (2).pdf");
  EXPECT_EQ(ReadAllFile(dest_dir_ + "/report.pdf"), "old");
  EXPECT_EQ(ReadAllFile(dest_dir_ + "/report (2).pdf"), "new");
}

TEST_F(PullTest, RefusedPublishMovesNothingAndKeepsStage) {
  src_.AddFile(1, "a.txt", "a");
  src_.AddFile(2, "b.txt", "b");
  auto inner = Serve();
  Destination d = Dest();
  int calls = 0;
  d.BeforePublish = [&]() -> base::Status {
    if (++calls == 2) return base::Err("policy changed");
    return {};
  };
  auto got = PullWithClock(base::Context::Background(clock_), inner.get(), kTransferID, kToken,
                           nullptr, d, clock_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "policy changed");
  EXPECT_FALSE(base::Stat(dest_dir_ + "/a.txt"));  // moved back into the stage
  ASSERT_EQ(ReadResumeStates(state_dir_).size(), 1u);
  auto roots = Run(inner.get());
  ASSERT_TRUE(roots);
  EXPECT_EQ(roots->size(), 2u);
}

TEST_F(PullTest, ManifestMustMatchTheOffer) {
  MixedTree();
  auto inner = Serve();
  Destination d = Dest();
  d.TotalBytes += 1;
  auto got = PullWithClock(base::Context::Background(clock_), inner.get(), kTransferID, kToken,
                           nullptr, d, clock_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(kErrInvalidPayload));
  d = Dest();
  d.FileCount -= 1;
  EXPECT_FALSE(PullWithClock(base::Context::Background(clock_), inner.get(), kTransferID, kToken,
                             nullptr, d, clock_));
  // Nothing was staged.
  auto left = base::ReadDir(dest_dir_);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

// A sender that serves a hand-made manifest page, as a hostile peer could.
class PageHandler final : public Handler {
 public:
  explicit PageHandler(std::string page) : page_(std::move(page)) {}
  void ServeHTTP(const Request&, ResponseWriter& w) override {
    w.WriteHeader(200);
    (void)w.Write({reinterpret_cast<const uint8_t*>(page_.data()), page_.size()});
  }

 private:
  std::string page_;
};

TEST_F(PullTest, HostileManifestPathsAreRefused) {
  const std::vector<std::string> pages = {
      R"({"entries":[{"file_id":1,"rel_path":"../x","size":1,"mtime_ns":0,"mode":0,"is_dir":false}]})",
      R"({"entries":[{"file_id":1,"rel_path":"/etc/x","size":1,"mtime_ns":0,"mode":0,"is_dir":false}]})",
      R"({"entries":[{"file_id":1,"rel_path":"NUL","size":1,"mtime_ns":0,"mode":0,"is_dir":false}]})",
      R"({"entries":[{"file_id":1,"rel_path":".zuvi-lan-0","size":1,"mtime_ns":0,"mode":0,"is_dir":false}]})",
      R"({"entries":[{"file_id":1,"rel_path":"a","size":1,"mtime_ns":0,"mode":0,"is_dir":false,"x":1}]})",
      R"({"entries":[{"file_id":1,"rel_path":"a","size":1,"mtime_ns":0,"mode":0,"is_dir":false}]} [])",
      R"({"entries":[]})",
  };
  for (const std::string& page : pages) {
    auto client = NewInMemoryClient(std::make_shared<PageHandler>(page));
    Destination d = Dest();
    d.TotalBytes = 1;
    d.FileCount = 1;
    d.EntryCount = 0;
    auto got = PullWithClock(base::Context::Background(clock_), client.get(), kTransferID, kToken,
                             nullptr, d, clock_);
    ASSERT_FALSE(got) << page;
    EXPECT_TRUE(got.error().Is(kErrInvalidPayload)) << page;
  }
  auto left = base::ReadDir(dest_dir_);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
  EXPECT_FALSE(base::Stat(root_ + "/x"));
}

TEST_F(PullTest, OnePullPerDestination) {
  src_.AddFile(1, "a.txt", "a");
  auto inner = Serve();
  auto held = DestinationLock::TryAcquire(dest_dir_ + "/.");
  ASSERT_TRUE(held);
  auto got = Run(inner.get());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(kErrPayloadUnavailable));
}

TEST(CollisionNameTest, Examples) {
  EXPECT_EQ(CollisionName("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(CollisionName("report.pdf", 2), "report (2).pdf");
  EXPECT_EQ(CollisionName("archive.tar.gz", 1), "archive.tar (1).gz");
  EXPECT_EQ(CollisionName("README", 1), "README (1)");
  EXPECT_EQ(CollisionName(".profile", 1), ".profile (1)");
  const std::string long_name = std::string(251, 'a') + ".txt";
  const std::string got = CollisionName(long_name, 1);
  EXPECT_EQ(got.size(), 255u);
  EXPECT_TRUE(got.ends_with("a (1).txt"));
  // Whole UTF-8 sequences are dropped, never half of one.
  std::string accents;
  while (accents.size() < 250) accents += "\xc3\xa9";
  const std::string cut = CollisionName(accents + ".txt", 3);
  EXPECT_LE(cut.size(), 255u);
  EXPECT_TRUE(cut.ends_with("\xc3\xa9 (3).txt"));
}

}  // namespace
}  // namespace zuvi::landirect
