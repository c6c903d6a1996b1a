#include "engine/history/persist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/io.h"
#include "engine/audit_test_util.h"
#include "engine/content/content_reader.h"
#include "engine/core.h"
#include "engine/history/persist_test_util.h"
#include "engine/history_items_test_util.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::HistID;
using testing::MemPart;
using testing::MessageOf;
using testing::Obj;
using testing::Processed;
using testing::StoredText;

class PersistTest : public testing::EngineHistoryTest {
 protected:
  base::Result<std::string> Persist(ProcessedContent& pc, bool keep = false,
                                    const base::Context* ctx = nullptr) {
    return E().core().writer->Persist(ctx ? *ctx : ctx_, pc, std::nullopt, keep, 0);
  }
  store::HistoryItem Stored(const std::string& id) {
    auto item = Db().GetHistory(id, 0, true);
    EXPECT_TRUE(item) << item.error().message();
    return item ? *item : store::HistoryItem{};
  }
  bool BlobExists(const std::string& blob) {
    return std::filesystem::exists(dir_.Sub("profile/history/" + blob));
  }
};

TEST_F(PersistTest, PartsGoInlineOrToBlobs) {
  const std::string small(262144, 's');
  const std::string large(262145, 'l');
  const std::string tiff("II*\0\x08\0\0\0\0\0\0\0", 12);
  // Original images are staged on disk by content import.
  PartRec image = MemPart("representation", "image/tiff", tiff);
  image.data.reset();
  image.path = dir_.Sub("staged.tiff");
  ASSERT_TRUE(base::AtomicReplace(image.path, tiff));
  image.sha256 = std::string(64, 'd');
  PartRec dir = MemPart("representation", "application/vnd.zuvi.directory+json", "{}");
  dir.tree_roots = {"/a/b", "/c"};
  ProcessedContent pc = Processed(Obj({MemPart("representation", "text/plain", small),
                                       MemPart("representation", "text/html", large), image,
                                       MemPart("file", "text/csv", "x,y", "table.csv"), dir}),
                                  "files");
  pc.policy.tags = {"b", "a", "a"};
  pc.policy.sync = false;
  pc.policy.expire_after_ms = 3'600'000;
  const uint64_t events = EventRevision();

  auto id = Persist(pc);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(EventRevision(), events + 1);
  EXPECT_EQ(pc.policy.tags, (std::vector<std::string>{"a", "b"}));
  const store::HistoryItem item = Stored(*id);
  EXPECT_EQ(item.Kind, "files");
  EXPECT_EQ(item.OriginKind, "local_system");
  EXPECT_EQ(item.CreatedMs, clock_.Now());
  EXPECT_EQ(item.ExpiresMs, clock_.Now() + 3'600'000);
  EXPECT_TRUE(item.SyncBlocked);
  EXPECT_EQ(item.Tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(item.TotalBytes, static_cast<int64_t>(small.size() + large.size() + 12 + 3 + 2));
  ASSERT_EQ(item.Parts.size(), 5u);
  EXPECT_EQ(item.Parts[0].Inline.size(), small.size());
  EXPECT_TRUE(item.Parts[0].Blob.empty());
  EXPECT_FALSE(item.Parts[1].Blob.empty());
  EXPECT_TRUE(BlobExists(item.Parts[1].Blob + "/data"));
  EXPECT_TRUE(BlobExists(item.Parts[2].Blob + "/data"));  // staged on disk: a blob
  EXPECT_EQ(item.Parts[2].Version, std::string(64, 'd'));
  EXPECT_EQ(item.Parts[3].Kind, "file");
  EXPECT_TRUE(BlobExists(item.Parts[3].Blob + "/table.csv"));
  EXPECT_EQ(item.Parts[4].Ref, "[\"/a/b\",\"/c\"]");
  // The stored text is searchable.
  auto hits = E().SearchHistory(ctx_, {{.text_terms = {"sss"}}, "", 0});
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->hits.size(), 1u);
}

TEST_F(PersistTest, KindsAndCachedFiles) {
  struct Case {
    std::string type;
    std::string kind;
  };
  for (const Case& c : std::vector<Case>{{"text", "text"},
                                         {"image", "image"},
                                         {"directory_reference", "directory_reference"},
                                         {"something", "text"}}) {
    SCOPED_TRACE(c.type);
    ProcessedContent pc = Processed(Obj({MemPart("representation", "text/plain", "t")}), c.type);
    auto id = Persist(pc);
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(Stored(*id).Kind, c.kind);
  }
  // A file of the received-file cache is kept by reference: no blob, no bytes counted.
  PartRec cached;
  cached.desc = {"", "file", "application/pdf", "a.pdf", 5000, false};
  cached.cache = std::string(32, 'c');
  ProcessedContent pc = Processed(Obj({cached}), "files");
  const std::set<std::string> before = [&] {
    std::set<std::string> s;
    for (auto& e : std::filesystem::directory_iterator(dir_.Sub("profile/history")))
      s.insert(e.path().filename());
    return s;
  }();
  auto id = Persist(pc);
  ASSERT_TRUE(id) << id.error().message();
  const store::HistoryItem item = Stored(*id);
  EXPECT_EQ(item.Parts[0].Ref, "cache:" + std::string(32, 'c'));
  EXPECT_TRUE(item.Parts[0].Blob.empty());
  size_t after = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.Sub("profile/history"))) {
    (void)e;
    ++after;
  }
  EXPECT_EQ(after, before.size());
}

class PersistBudgetTest : public PersistTest {
 protected:
  void SetUp() override {
    tweak_ = [](Options& o) { o.history.max_bytes = 1000; };
    PersistTest::SetUp();
  }
};

TEST_F(PersistBudgetTest, RefusalsLeaveNothingBehind) {
  ProcessedContent too_big =
      Processed(Obj({MemPart("representation", "text/plain", std::string(1001, 'x'))}));
  auto r = Persist(too_big);
  ASSERT_FALSE(r);
  EXPECT_EQ(ErrorOf(r.error()),
            (Error{"resource_exhausted", "the item is larger than the history allows"}));

  Insert(StoredText(HistID(1), std::string(900, 'o'), 1000));
  {
    std::lock_guard lock(E().core().hist->mu());
    ASSERT_TRUE(E().core().hist->RefreshBytes(Db()));
  }
  ProcessedContent no_room =
      Processed(Obj({MemPart("representation", "text/html", std::string(300, 'y'))}));
  r = Persist(no_room);
  ASSERT_FALSE(r);
  EXPECT_EQ(ErrorOf(r.error()),
            (Error{"resource_exhausted", "not enough storage for this history item", true, 0}));
  EXPECT_TRUE(E().GetItem(ctx_, HistID(1)));  // nothing evicted in migration mode

  // A context that ended before the insert: its error, and the blob written is gone again.
  auto [cctx, cancel] = base::WithCancel(ctx_);
  ProcessedContent fits =
      Processed(Obj({MemPart("representation", "text/plain", std::string(50, 'z'))}));
  cancel();
  r = Persist(fits, false, &cctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r), "cancelled");
  auto page = E().ListHistory(ctx_, {});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->items.size(), 1u);
}

TEST_F(PersistTest, KeptContentHoldsItsBlobsUntilReleased) {
  ProcessedContent pc =
      Processed(Obj({MemPart("representation", "text/plain", std::string(300000, 'k'))}));
  pc.c->refs = 0;  // the lease below takes the one reference
  const ContentHandle handle = E().core().content->RegisterWithLease(pc.c);
  auto id = Persist(pc, /*keep=*/true);
  ASSERT_TRUE(id) << id.error().message();
  const std::string blob = Stored(*id).Parts[0].Blob;
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(E().core().hist->Blobs().Holds(blob), 1);

  // The large representation now reads from the blob; its bytes in memory are gone.
  const PartRec& part = pc.c->parts[0];
  EXPECT_FALSE(part.data.has_value());
  EXPECT_EQ(part.path, E().core().hist->BlobPath(blob, "data"));
  auto reader = OpenPart(ctx_, part);
  ASSERT_TRUE(reader) << reader.error().message();
  auto read = base::ReadAll(**reader, 400000);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, std::string(300000, 'k'));
  reader->reset();

  // Deleting the item leaves the held blob on disk until the content object goes.
  ASSERT_TRUE(E().DeleteItem(ctx_, {*id, 1}));
  EXPECT_TRUE(BlobExists(blob));
  EXPECT_TRUE(E().ReleaseContent(ctx_, handle.lease_id));
  EXPECT_FALSE(BlobExists(blob));
}

class PersistCleanupTest : public PersistTest {
 protected:
  void SetUp() override {
    migration_ = false;
    PersistTest::SetUp();
    std::lock_guard lock(E().core().hist->mu());
    E().core().hist->SetCleanup({true, 0, 2, {}});
  }
};

TEST_F(PersistCleanupTest, CleanupPublishesTheNewItemFirst) {
  Insert(StoredText(HistID(1), "old one", 1000));
  Insert(StoredText(HistID(2), "old two", 2000));
  auto sub = E().SubscribeEvents(ctx_);
  ASSERT_TRUE(sub);
  ProcessedContent pc = Processed(Obj({MemPart("representation", "text/plain", "new")}));
  auto id = Persist(pc);
  ASSERT_TRUE(id) << id.error().message();
  auto ev = (*sub)->Next(ctx_);
  ASSERT_TRUE(ev) << ev.error().message();
  EXPECT_EQ((*ev)->kind, "history");
  ASSERT_EQ((*ev)->objects.size(), 2u);
  EXPECT_EQ((*ev)->objects[0].id, *id);
  EXPECT_EQ((*ev)->objects[1].id, HistID(1));
  EXPECT_EQ(CodeOf(E().GetItem(ctx_, HistID(1))), "not_found");
  (*sub)->Close();
}

class PersistAuditTest : public PersistCleanupTest {
 protected:
  void SetUp() override {
    tweak_ = [this](Options& o) {
      auto audit = std::make_unique<testing::RecordingAudit>();
      audit_ = audit.get();
      o.neighbours.audit = std::move(audit);
    };
    PersistCleanupTest::SetUp();
  }
  testing::RecordingAudit* audit_ = nullptr;
};

TEST_F(PersistAuditTest, CleanupRemovalsAreRecordedUnderTheCallersGeneration) {
  using Lines = std::vector<std::string>;
  Insert(StoredText(HistID(1), "old one", 1000));
  Insert(StoredText(HistID(2), "old two", 2000));
  for (const uint64_t generation : {uint64_t{0}, uint64_t{1}}) {
    SCOPED_TRACE(generation);
    ProcessedContent pc = Processed(Obj({MemPart("representation", "text/plain", "new")}));
    ASSERT_TRUE(E().core().writer->Persist(ctx_, pc, std::nullopt, false, generation));
  }
  // The first call ran under generation 0 and recorded nothing of the item it removed.
  EXPECT_EQ(audit_->calls(),
            (Lines{"HistoryRemoval @history:1:" + HistID(2) + " history_count_limit",
                   "RecordSystem history.cleanup history_count_limit 1"}));
}

}  // namespace
}  // namespace zuvi::engine
