#include "engine/history/history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "base/fs.h"
#include "engine/history/history_blobs.h"
#include "engine/history/history_items.h"
#include "engine/history/history_test_util.h"
#include "internal/store/store.h"
#include "platform/file_size_limit_test_util.h"

namespace zuvi::engine {
namespace {

using testing::BlobItem;
using testing::Exists;
using testing::PutBlob;
using testing::StoreDir;

const std::string kBlobA(32, 'a');
const std::string kBlobB(32, 'b');
const std::string kBlobC(32, 'c');

class HistoryTest : public ::testing::Test {
 protected:
  std::unique_ptr<History> MustOpen(int64_t max_bytes = int64_t{1} << 30) {
    auto hist = History::Open(d_.dir(), d_.st(), max_bytes);
    EXPECT_TRUE(hist) << hist.error().message();
    return hist ? std::move(*hist) : nullptr;
  }

  base::ManualClock clock_;
  StoreDir d_{clock_};
};

TEST_F(HistoryTest, OpenRemovesEverythingNoRecordNames) {
  const std::string h = d_.history_dir();
  PutBlob(h, kBlobA, "kept");
  PutBlob(h, kBlobB, "orphan");
  PutBlob(h, "tmp-" + kBlobC, "half written");
  std::ofstream(h + "/stray") << "x";
  ASSERT_TRUE(d_.st().InsertHistory(BlobItem("h1", 1, kBlobA, 4)));

  auto hist = MustOpen();
  ASSERT_TRUE(hist);
  EXPECT_TRUE(Exists(h + "/" + kBlobA + "/data"));
  EXPECT_FALSE(Exists(h + "/" + kBlobB));
  EXPECT_FALSE(Exists(h + "/tmp-" + kBlobC));
  EXPECT_FALSE(Exists(h + "/stray"));
  EXPECT_EQ(testing::ModeOf(h), 0700u);
  // The owned bytes come from the store's totals.
  EXPECT_EQ(hist->Bytes(), 4);
}

TEST_F(HistoryTest, CursorKeyIsMadeOnceAndKept) {
  std::string first;
  {
    auto hist = MustOpen();
    ASSERT_TRUE(hist);
    first.assign(reinterpret_cast<const char*>(hist->CursorKey().data()), hist->CursorKey().size());
  }
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  auto again = MustOpen();
  ASSERT_TRUE(again);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again->CursorKey().data()),
                        again->CursorKey().size()),
            first);
}

TEST_F(HistoryTest, EmptyStoredKeyIsReplaced) {
  ASSERT_TRUE(d_.st().SetMeta(kMetaHistoryCursorKey, {}));
  auto hist = MustOpen();
  ASSERT_TRUE(hist);
  EXPECT_EQ(hist->CursorKey().size(), 64u);
}

TEST_F(HistoryTest, SearchBudgetIsCappedAtTwoGiB) {
  auto hist = MustOpen(int64_t{8} << 30);
  ASSERT_TRUE(hist);
  EXPECT_EQ(hist->SearchBudget(), kMaxSearchBudget);
  auto small = MustOpen(1000);
  EXPECT_EQ(small->SearchBudget(), 1000);
}

TEST_F(HistoryTest, OpenRepairsItemsThatWereNotIndexed) {
  store::HistoryItem item = BlobItem("h1", 1, "", 5);
  item.SearchReady = false;  // as if the index had had no room
  ASSERT_TRUE(d_.st().InsertHistory(item));
  ASSERT_TRUE(MustOpen());
  auto unready = d_.st().SearchUnready(0);
  ASSERT_TRUE(unready);
  EXPECT_TRUE(unready->empty());
}

TEST_F(HistoryTest, DropUnreferencedKeepsNamedBlobs) {
  auto hist = MustOpen();
  ASSERT_TRUE(hist);
  const std::string h = d_.history_dir();
  PutBlob(h, kBlobA, "named");
  PutBlob(h, kBlobB, "free");
  ASSERT_TRUE(d_.st().InsertHistory(BlobItem("h1", 1, kBlobA, 5)));
  std::lock_guard lock(hist->mu());
  const std::vector<std::string> names = {kBlobA, kBlobB, ""};
  hist->DropUnreferenced(d_.st(), names);
  EXPECT_TRUE(Exists(h + "/" + kBlobA));
  EXPECT_FALSE(Exists(h + "/" + kBlobB));
}

// ---- the tracker ----

// A failed store call names what the user can act on: a full disk (whichever way SQLite met it)
// as the big files' writes do, and a damaged file with what to do.
TEST_F(HistoryTest, StoreFailuresNameTheirCause) {
  store::HistoryItem item;
  item.ID = "small";
  item.Kind = "text";
  item.OriginKind = "local";
  item.CreatedMs = item.UpdatedMs = 1000;
  item.TotalBytes = 64 << 10;
  store::HistoryPart part;
  part.Kind = "rep";
  part.MIME = "text/plain";
  part.Size = item.TotalBytes;
  part.Inline = store::Bytes(static_cast<size_t>(item.TotalBytes), 'x');
  item.Parts.push_back(std::move(part));
  auto full = [&] {
    platform::testing::FileSizeLimit limit(4096);
    EXPECT_TRUE(limit.set());
    return d_.st().InsertHistory(item);
  }();
  ASSERT_FALSE(full);
  const base::Error damaged(store::kErrDamaged,
                            "the database file /p/zuvi.db is damaged (malformed); it is left as it "
                            "is and nothing is written to it");
  struct Case {
    std::string name;
    base::Error err;
    std::string code;
    std::string message;
  } cases[] = {
      {"full", full.error(), "resource_exhausted", "the disk is full"},
      {"damaged", damaged, "unavailable", HistoryDamageText(damaged)},
      {"other", base::Error("sqlite: disk I/O error (10)"), "unavailable",
       "the history database failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Error mapped = HistoryStoreErr(c.err);
    EXPECT_EQ(ErrorOf(mapped).code, c.code) << c.err.message();
    EXPECT_EQ(ErrorOf(mapped).message, c.message) << c.err.message();
  }
  EXPECT_NE(HistoryDamageText(damaged).find("the database file /p/zuvi.db is damaged"),
            std::string::npos);
  EXPECT_NE(HistoryDamageText(damaged).find("new copies are not kept"), std::string::npos);
}

class BlobTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override { PutBlob(tmp_.path(), kBlobA, "bytes"); }
  bool OnDisk() const { return Exists(tmp_.path() + "/" + kBlobA); }
  testing::TempDir tmp_;
  BlobTracker tracker_{tmp_.path()};
  const std::vector<std::string> one_ = {kBlobA};
};

TEST_F(BlobTrackerTest, DroppedWhileHeldTwiceGoesWithTheLastRelease) {
  tracker_.Hold(std::vector<std::string>{kBlobA, kBlobA});
  tracker_.Drop(one_);
  EXPECT_TRUE(OnDisk());
  EXPECT_TRUE(tracker_.IsDoomed(kBlobA));
  tracker_.Release(one_);
  EXPECT_TRUE(OnDisk());
  tracker_.Release(one_);
  EXPECT_FALSE(OnDisk());
  EXPECT_FALSE(tracker_.IsDoomed(kBlobA));
  EXPECT_EQ(tracker_.Holds(kBlobA), 0);
}

TEST_F(BlobTrackerTest, DropWithoutHoldRemovesAtOnce) {
  tracker_.Drop(one_);
  EXPECT_FALSE(OnDisk());
  // Nothing is left behind in the directory, not even the set-aside name.
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
}

TEST_F(BlobTrackerTest, DroppedTwiceWhileHeldIsRemovedOnceAtRelease) {
  tracker_.Hold(one_);
  tracker_.Drop(one_);
  tracker_.Drop(one_);
  EXPECT_TRUE(OnDisk());
  tracker_.Release(one_);
  EXPECT_FALSE(OnDisk());
}

TEST_F(BlobTrackerTest, ReleaseOfNeverHeldNameLeavesNoCount) {
  tracker_.Release(one_);
  EXPECT_EQ(tracker_.Holds(kBlobA), 0);
  EXPECT_TRUE(OnDisk());  // not doomed: nothing to remove
  tracker_.Hold(one_);
  EXPECT_EQ(tracker_.Holds(kBlobA), 1);
}

TEST_F(BlobTrackerTest, NamesThatAreNotBlobNamesNeverBecomePaths) {
  std::filesystem::create_directories(tmp_.Sub("keep"));
  tracker_.Drop(std::vector<std::string>{"../keep", "x/../keep", ".", ".."});
  EXPECT_TRUE(Exists(tmp_.Sub("keep")));
}

// ---- writing and reading blobs ----

class BlobIoTest : public HistoryTest {
 protected:
  void SetUp() override { hist_ = MustOpen(); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(d_.history_dir())) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }
  std::unique_ptr<History> hist_;
};

TEST_F(BlobIoTest, WrittenBlobIsCommittedPrivateAndReadable) {
  base::BytesReader src("hello world");
  auto name =
      WriteBlobFrom(base::Context::Background(), *hist_, "data", src, 11, testing::ExactCopy);
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_EQ(name->size(), 32u);
  EXPECT_EQ(name->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(Entries(), std::vector<std::string>{*name});
  EXPECT_EQ(testing::ModeOf(hist_->BlobDir(*name)), 0700u);
  EXPECT_EQ(testing::ModeOf(hist_->BlobPath(*name, "data")), 0600u);
  auto bytes = ReadBlob(hist_->BlobPath(*name, "data"), 11);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "hello world");
}

TEST_F(BlobIoTest, SourceOfTheWrongSizeIsSourceChangedAndLeavesNothing) {
  struct Case {
    std::string bytes;
    int64_t declared;
  };
  for (const Case& c : {Case{"abcd", 5}, Case{"abcdef", 5}, Case{"", 1}}) {
    SCOPED_TRACE(c.bytes);
    base::BytesReader src(c.bytes);
    auto name = WriteBlobFrom(base::Context::Background(), *hist_, "data", src, c.declared,
                              testing::ExactCopy);
    ASSERT_FALSE(name);
    EXPECT_EQ(testing::CodeOf(name), "source_changed");
    EXPECT_EQ(testing::MessageOf(name.error()), "the file changed while it was saved");
    EXPECT_TRUE(Entries().empty());
  }
}

TEST_F(BlobIoTest, OtherCopyErrorsComeBackUnchanged) {
  base::BytesReader src("abc");
  auto name = WriteBlobFrom(
      base::Context::Background(), *hist_, "data", src, 3,
      [](const base::Context&, const std::string&, base::Reader&, int64_t) -> base::Status {
        return Fail(codes::kResourceExhausted, "the disk is full");
      });
  EXPECT_EQ(testing::CodeOf(name), "resource_exhausted");
  EXPECT_TRUE(Entries().empty());
}

TEST_F(BlobIoTest, PartsAreCopiedForExactlyTheirDeclaredSize) {
  struct Case {
    int64_t declared;
    std::string code;
  };
  for (const Case& c : {Case{5, ""}, Case{6, "source_changed"}, Case{4, "source_changed"}}) {
    SCOPED_TRACE(c.declared);
    PartRec part;
    part.desc.size = c.declared;
    part.data = std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'};
    auto name = WriteBlob(base::Context::Background(), *hist_, part, "note.txt");
    EXPECT_EQ(testing::CodeOf(name), c.code);
    if (name) {
      EXPECT_EQ(*ReadBlob(hist_->BlobPath(*name, "note.txt"), 5), "hello");
      ASSERT_TRUE(base::RemoveAll(hist_->BlobDir(*name)));
    }
    EXPECT_TRUE(Entries().empty());
  }
}

// A part whose bytes the engine stored in a private file of its own joins the blob by a second
// name of that file; any other file is copied, and one of the wrong size still fails.
TEST_F(BlobIoTest, AStoredFileJoinsTheBlobByALinkAndAnyOtherIsCopied) {
  struct Case {
    std::string label;
    std::filesystem::perms mode;
    int64_t declared;
    bool linked;
    std::string code;
  };
  const auto owner = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  const auto shared =
      owner | std::filesystem::perms::group_read | std::filesystem::perms::others_read;
  for (const Case& c : {Case{"private", owner, 5, true, ""}, Case{"shared", shared, 5, false, ""},
                        Case{"longer", owner, 4, false, "source_changed"}}) {
    SCOPED_TRACE(c.label);
    const std::string staged = d_.dir() + "/staged-" + c.label;
    std::ofstream(staged) << "hello";
    std::filesystem::permissions(staged, c.mode);
    PartRec part;
    part.desc.size = c.declared;
    part.path = staged;
    auto name = WriteBlob(base::Context::Background(), *hist_, part, "note.txt");
    EXPECT_EQ(testing::CodeOf(name), c.code);
    if (name) {
      const std::string blob = hist_->BlobPath(*name, "note.txt");
      auto from = base::Lstat(staged);
      auto to = base::Lstat(blob);
      ASSERT_TRUE(from && to);
      EXPECT_EQ(from->SameFile(*to), c.linked);
      EXPECT_EQ(testing::ModeOf(blob), 0600u);
      // The blob keeps its bytes once the staged copy goes with its content.
      ASSERT_TRUE(base::Remove(staged));
      EXPECT_EQ(*ReadBlob(blob, 5), "hello");
      ASSERT_TRUE(base::RemoveAll(hist_->BlobDir(*name)));
    }
    EXPECT_TRUE(Entries().empty());
  }
}

TEST_F(BlobIoTest, BlobWhoseRowNeverCommittedGoesAtTheNextOpen) {
  base::BytesReader src("orphan");
  auto orphan =
      WriteBlobFrom(base::Context::Background(), *hist_, "data", src, 6, testing::ExactCopy);
  ASSERT_TRUE(orphan);
  base::BytesReader src2("kept");
  auto kept =
      WriteBlobFrom(base::Context::Background(), *hist_, "data", src2, 4, testing::ExactCopy);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(d_.st().InsertHistory(BlobItem("h1", 1, *kept, 4)));
  // The process dies here: the first blob was committed but its row never was.
  auto reopened = MustOpen();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(Entries(), std::vector<std::string>{*kept});
}

TEST_F(BlobIoTest, ReadBlobReadsExactlyTheKnownSize) {
  PutBlob(d_.history_dir(), kBlobA, "0123456789");
  const std::string path = hist_->BlobPath(kBlobA, "data");
  auto four = ReadBlob(path, 4);
  ASSERT_TRUE(four);
  EXPECT_EQ(*four, "0123");
  auto more = ReadBlob(path, 12);
  EXPECT_EQ(testing::CodeOf(more), "resource_expired");
  EXPECT_EQ(testing::MessageOf(more.error()), "the stored content is damaged");
  auto gone = ReadBlob(hist_->BlobPath(kBlobB, "data"), 1);
  EXPECT_EQ(testing::MessageOf(gone.error()), "the stored content is gone");
}

}  // namespace
}  // namespace zuvi::engine
