#include "engine/content/content_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "engine/content/content_import.h"
#include "engine/content/content_test_util.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::FakeSource;
using testing::kInstance;
using testing::MessageOf;
using testing::ScriptedReader;

// A host stream whose reads signal that they began and then block until released; counts closes.
class BlockingStream final : public ReadCloser {
 public:
  BlockingStream(std::shared_ptr<testing::Latch> entered, std::shared_ptr<testing::Latch> gate,
                 std::atomic<int>* closes)
      : entered_(std::move(entered)), gate_(std::move(gate)), closes_(closes) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (*closes_ > 0) return base::Err("read on a closed stream");
    entered_->Open();
    gate_->Wait();
    if (*closes_ > 0) return base::Err("stream closed during a read");
    buf[0] = 'z';
    return size_t{1};
  }
  base::Status Close() override {
    ++*closes_;
    return {};
  }

 private:
  std::shared_ptr<testing::Latch> entered_;
  std::shared_ptr<testing::Latch> gate_;
  std::atomic<int>* closes_;
};

class BlockingSource final : public FileSource {
 public:
  base::Result<OpenedFile> Open(const base::Context&) override {
    if (opens++ == 0)
      return OpenedFile{std::make_unique<testing::CountingStream>("", nullptr), meta};
    return OpenedFile{std::make_unique<BlockingStream>(entered, gate, &closes), meta};
  }
  FileMeta meta{1, "v1"};
  std::shared_ptr<testing::Latch> entered = std::make_shared<testing::Latch>();
  std::shared_ptr<testing::Latch> gate = std::make_shared<testing::Latch>();
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
};

class ContentReaderTest : public ::testing::Test {
 protected:
  ContentReaderTest()
      : store_(std::string(kInstance), tmp_.Sub("inbox")), budget_(store_, int64_t{1} << 30) {
    store_.AttachBudget(&budget_);
  }

  // p1 text "hello", p2 a staged file "staged", p3 the host file.
  ContentHandle Import(std::shared_ptr<FileSource> host, int64_t host_size) {
    ScriptedReader text("hello");
    ScriptedReader file("staged");
    ContentInput in;
    in.representations.push_back({"text/plain", 5, &text});
    in.files.push_back({"s.txt", "", 6, &file, nullptr});
    in.files.push_back({"h.bin", "", host_size, nullptr, std::move(host)});
    ImportEnv env{int64_t{1} << 30, {}};
    auto h = ImportToStore(store_, base::Context::Background(), in, env);
    EXPECT_TRUE(h) << h.error().message();
    return h ? *h : ContentHandle{};
  }

  std::string StagingDir(const ContentHandle& h) {
    auto c = store_.LookupContent(h.lease_id, false);
    return c ? (*c)->dir : "";
  }

  base::Result<std::unique_ptr<ContentReader>> Open(const ContentHandle& h, std::string_view part) {
    return ReadContentPart(store_, base::Context::Background(), h.lease_id, part);
  }

  testing::TempDir tmp_;
  ContentStore store_;
  testing::FakeBudget budget_;
};

TEST_F(ContentReaderTest, ReaderOutlivesItsLease) {
  ContentHandle h = Import(std::make_shared<FakeSource>("host", "v1"), 4);
  const std::string dir = StagingDir(h);
  auto r = Open(h, "p2");
  ASSERT_TRUE(r);
  ASSERT_TRUE(store_.Release(h.lease_id));
  EXPECT_EQ(testing::ReadAllOf(**r), "staged");
  EXPECT_TRUE(std::filesystem::exists(dir));
  EXPECT_EQ(store_.LiveCount(), 1u);
  ASSERT_TRUE((*r)->Close());
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(store_.LiveCount(), 0u);
  EXPECT_EQ(store_.Reserved(), 0);
}

TEST_F(ContentReaderTest, CloseIsIdempotentAndLaterReadsFailPlainly) {
  ContentHandle h = Import(std::make_shared<FakeSource>("host", "v1"), 4);
  auto r = Open(h, "p1");
  ASSERT_TRUE(r);
  ASSERT_TRUE((*r)->Close());
  ASSERT_TRUE((*r)->Close());
  std::array<uint8_t, 4> buf;
  auto n = (*r)->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().Is(kErrReadAfterClose));
  EXPECT_EQ(FindError(n.error()), nullptr);
  EXPECT_EQ(store_.LiveCount(), 1u);  // the lease still holds it
}

TEST_F(ContentReaderTest, RandomAccessWhereThePartAllowsIt) {
  ContentHandle h = Import(std::make_shared<FakeSource>("host", "v1"), 4);
  for (const std::string part : {"p1", "p2"}) {
    auto r = Open(h, part);
    ASSERT_TRUE(r);
    std::array<uint8_t, 3> buf;
    auto n = (*r)->ReadAt(buf, 1);
    ASSERT_TRUE(n) << part;
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + *n), part == "p1" ? "ell" : "tag");
    EXPECT_FALSE((*r)->ReadAt(buf, 100)) << part;
  }
  auto host = Open(h, "p3");
  ASSERT_TRUE(host);
  std::array<uint8_t, 3> buf;
  auto n = (*host)->ReadAt(buf, 0);
  ASSERT_FALSE(n);
  EXPECT_EQ(MessageOf(n.error()), "content reader does not support random access");
}

TEST_F(ContentReaderTest, ChangedOrGoneHostFilesAreRefused) {
  auto host = std::make_shared<FakeSource>("host", "v1", "host:ref");
  ContentHandle h = Import(host, 4);
  auto ref = FileReferenceOf(store_, base::Context::Background(), h.lease_id, "p3");
  ASSERT_TRUE(ref);
  EXPECT_EQ(*ref, "host:ref");

  host->meta.version = "v2";
  auto read = Open(h, "p3");
  EXPECT_EQ(MessageOf(read.error()), "the file changed after it was added");
  auto changed_ref = FileReferenceOf(store_, base::Context::Background(), h.lease_id, "p3");
  EXPECT_EQ(CodeOf(changed_ref), "source_changed");
  host->open_error = base::PathError("open", "/h", ENOENT);
  EXPECT_EQ(MessageOf(Open(h, "p3").error()), "the file is gone");

  // Failed opens gave their references back: the lease is the last one.
  ASSERT_TRUE(store_.Release(h.lease_id));
  EXPECT_EQ(store_.LiveCount(), 0u);
}

TEST_F(ContentReaderTest, StoredFileGoneIsReportedAsExpired) {
  ContentHandle h = Import(std::make_shared<FakeSource>("host", "v1"), 4);
  auto path = LocalFilePathOf(store_, h.lease_id, "p2");
  ASSERT_TRUE(path);
  ASSERT_TRUE(base::Remove(*path));
  auto r = Open(h, "p2");
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r), "resource_expired");
  EXPECT_EQ(MessageOf(r.error()), "the stored file is gone");
}

TEST_F(ContentReaderTest, PathsAndReferencesOnlyForTheirKindOfPart) {
  ContentHandle h = Import(std::make_shared<FakeSource>("host", "v1"), 4);
  auto staged = LocalFilePathOf(store_, h.lease_id, "p2");
  ASSERT_TRUE(staged);
  EXPECT_TRUE(staged->starts_with(StagingDir(h) + "/"));
  for (const std::string part : {"p1", "p3"}) {
    auto p = LocalFilePathOf(store_, h.lease_id, part);
    EXPECT_EQ(MessageOf(p.error()), "this file is managed by the host; use FileReference") << part;
  }
  for (const std::string part : {"p1", "p2"}) {
    auto ref = FileReferenceOf(store_, base::Context::Background(), h.lease_id, part);
    EXPECT_EQ(MessageOf(ref.error()), "this file has no host reference") << part;
  }
  EXPECT_EQ(MessageOf(Open(h, "p9").error()), "no such part");
  EXPECT_EQ(MessageOf(LocalFilePathOf(store_, "nope", "p1").error()),
            "the lease is no longer valid");
}

TEST_F(ContentReaderTest, EngineCloseAbortsReadersAndClosesStreamsOnce) {
  auto host = std::make_shared<FakeSource>("host", "v1");
  ContentHandle h = Import(host, 4);
  auto r = Open(h, "p3");
  ASSERT_TRUE(r);
  const int closes_before = host->closes;
  store_.DropContent();
  EXPECT_EQ(host->closes, closes_before + 1);
  std::array<uint8_t, 2> buf;
  auto n = (*r)->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(IsShared(n.error(), ErrClosed()));
  EXPECT_TRUE((*r)->Close());
  EXPECT_EQ(host->closes, closes_before + 1);  // never closed a second time
}

TEST_F(ContentReaderTest, CloseDuringAReadWaitsForItsEndToCloseTheStream) {
  for (const bool abort : {false, true}) {
    auto host = std::make_shared<BlockingSource>();
    ContentHandle h = Import(host, 1);
    auto r = Open(h, "p3");
    ASSERT_TRUE(r);
    ASSERT_TRUE(store_.Release(h.lease_id));
    base::Result<size_t> got = size_t{0};
    std::thread reader([&] {
      std::array<uint8_t, 1> buf;
      got = (*r)->Read(buf);
    });
    host->entered->Wait();
    if (abort) {
      store_.DropContent();
    } else {
      EXPECT_TRUE((*r)->Close());
    }
    EXPECT_EQ(host->closes, 0) << "closed while a read was in progress";
    EXPECT_EQ(store_.LiveCount(), 1u);
    host->gate->Open();
    reader.join();
    EXPECT_TRUE(got) << got.error().message();
    EXPECT_EQ(host->closes, 1);
    EXPECT_TRUE((*r)->Close());
    EXPECT_EQ(host->closes, 1);
    EXPECT_EQ(store_.LiveCount(), 0u) << "abort " << abort;
  }
}

}  // namespace
}  // namespace zuvi::engine
