#include "engine/history/history_annotation_asset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "engine/history_items_test_util.h"
#include "engine/storage.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::HistID;
using testing::MessageOf;
using testing::StoredText;

constexpr std::string_view kAssetBlobA = "ann-0123456789abcdef0123456789abcdef";
constexpr std::string_view kAssetBlobB = "ann-fedcba9876543210fedcba9876543210";

class AnnotationAssetTest : public testing::EngineHistoryTest {
 protected:
  void SetUp() override {
    EngineHistoryTest::SetUp();
    Insert(StoredText(HistID(1), "annotated", 1'000'000));
  }

  std::string BlobPath(std::string_view blob) {
    return engine_->core().hist->Dir() + "/" + std::string(blob);
  }

  // Stores plugin p's result for item 1: one "link_preview.v1" annotation whose "image" asset
  // holds bytes in blob (written first), and releases the blobs the store let go of, as a run does.
  void StoreResult(std::string_view blob, std::string_view bytes) {
    if (!blob.empty()) {
      ASSERT_TRUE(base::AtomicReplace(BlobPath(blob), bytes));
    }
    store::SaveEnrichmentInput in;
    in.ItemID = HistID(1);
    in.PluginID = "p";
    in.PluginVersion = "1";
    in.Status = "ok";
    in.NowMs = clock_.Now();
    const std::string payload = R"({"title":"t"})";
    in.Annotations.push_back(
        store::Annotation{"p",
                          "link_preview.v1",
                          "1",
                          store::Bytes(payload.begin(), payload.end()),
                          {store::AnnotationAsset{"image", "image/png", std::string(blob),
                                                  static_cast<int64_t>(bytes.size())}},
                          clock_.Now()});
    History& hist = *engine_->core().hist;
    std::lock_guard lock(hist.mu());
    auto saved = Db().SaveEnrichment(in);
    ASSERT_TRUE(saved) << saved.error().message();
    hist.DropUnreferenced(Db(), saved->ReleasedBlobs);
  }

  OpenedAnnotationAsset MustOpen() {
    auto opened = E().OpenHistoryAnnotationAsset(ctx_, HistID(1), "p", "link_preview.v1", "image");
    EXPECT_TRUE(opened) << opened.error().message();
    return opened ? std::move(*opened) : OpenedAnnotationAsset{};
  }

  static std::string ReadRest(HeldBlobFile& r) {
    auto all = base::ReadAll(r, 1 << 20);
    EXPECT_TRUE(all) << all.error().message();
    return all ? *all : "";
  }
};

TEST_F(AnnotationAssetTest, OpensTheAssetWithItsDescription) {
  StoreResult(kAssetBlobA, "png bytes");
  OpenedAnnotationAsset a = MustOpen();
  ASSERT_NE(a.reader, nullptr);
  EXPECT_EQ(a.asset, (HistoryAnnotationAsset{"image", "image/png", 9}));
  std::vector<uint8_t> head(3);
  auto n = a.reader->ReadAt(head, 4);
  ASSERT_TRUE(n);
  EXPECT_EQ(base::AsText(std::span(head).first(*n)), "byt");
  EXPECT_EQ(ReadRest(*a.reader), "png bytes");
  EXPECT_TRUE(a.reader->Close());
}

TEST_F(AnnotationAssetTest, AReaderOutlivesANewerResult) {
  StoreResult(kAssetBlobA, "old image");
  OpenedAnnotationAsset a = MustOpen();
  std::vector<uint8_t> first(4);
  ASSERT_TRUE(base::ReadFull(*a.reader, first));

  StoreResult(kAssetBlobB, "new image");
  EXPECT_TRUE(std::filesystem::exists(BlobPath(kAssetBlobA))) << "held blob removed under a read";
  EXPECT_EQ(ReadRest(*a.reader), "image");
  // The newer result is what a new open gets.
  OpenedAnnotationAsset b = MustOpen();
  EXPECT_EQ(ReadRest(*b.reader), "new image");

  EXPECT_TRUE(a.reader->Close());
  EXPECT_FALSE(std::filesystem::exists(BlobPath(kAssetBlobA)));
  EXPECT_TRUE(std::filesystem::exists(BlobPath(kAssetBlobB)));
  EXPECT_TRUE(b.reader->Close());
}

TEST_F(AnnotationAssetTest, AReaderOutlivesDeletingTheItem) {
  StoreResult(kAssetBlobA, "still here");
  OpenedAnnotationAsset a = MustOpen();
  auto item = E().GetItem(ctx_, HistID(1));
  ASSERT_TRUE(item) << item.error().message();
  ASSERT_TRUE(E().DeleteItem(ctx_, {HistID(1), item->revision}));

  EXPECT_EQ(ReadRest(*a.reader), "still here");
  auto gone = E().OpenHistoryAnnotationAsset(ctx_, HistID(1), "p", "link_preview.v1", "image");
  ASSERT_FALSE(gone);
  EXPECT_EQ(MessageOf(gone.error()), "no such history item");
  EXPECT_TRUE(std::filesystem::exists(BlobPath(kAssetBlobA)));
  EXPECT_TRUE(a.reader->Close());
  EXPECT_FALSE(std::filesystem::exists(BlobPath(kAssetBlobA)));
}

TEST_F(AnnotationAssetTest, ClosingTwiceGivesTheHoldBackOnce) {
  StoreResult(kAssetBlobA, "x");
  OpenedAnnotationAsset a = MustOpen();
  OpenedAnnotationAsset b = MustOpen();
  BlobTracker& tracker = engine_->core().hist->Blobs();
  EXPECT_EQ(tracker.Holds(kAssetBlobA), 2);
  EXPECT_TRUE(a.reader->Close());
  EXPECT_TRUE(a.reader->Close());
  EXPECT_EQ(tracker.Holds(kAssetBlobA), 1) << "a second Close released another reader's hold";
  std::vector<uint8_t> one(1);
  EXPECT_FALSE(a.reader->Read(one));
  b.reader.reset();  // destroying a reader closes it
  EXPECT_EQ(tracker.Holds(kAssetBlobA), 0);
  EXPECT_TRUE(std::filesystem::exists(BlobPath(kAssetBlobA)));
}

TEST_F(AnnotationAssetTest, RefusedRequests) {
  StoreResult(kAssetBlobA, "x");
  struct Case {
    std::string id, plugin, type, key;
    std::string code, message;
  };
  const std::string bad = "invalid annotation asset parameters";
  const std::vector<Case> cases = {
      {"", "p", "link_preview.v1", "image", "invalid_argument", bad},
      {HistID(1), "", "link_preview.v1", "image", "invalid_argument", bad},
      {HistID(1), "p", "Link Preview", "image", "invalid_argument", bad},
      {HistID(1), "p", "link_preview.v1", "Image", "invalid_argument", bad},
      {HistID(1), "p", "link_preview.v1", "9image", "invalid_argument", bad},
      {HistID(1), "p", "link_preview.v1", std::string(33, 'a'), "invalid_argument", bad},
      {HistID(1), "p", "link_preview.v1", "../x", "invalid_argument", bad},
      {HistID(9), "p", "link_preview.v1", "image", "not_found", "no such history item"},
      {HistID(1), "q", "link_preview.v1", "image", "not_found", "no such history item"},
      {HistID(1), "p", "table_preview.v1", "image", "not_found", "no such history item"},
      {HistID(1), "p", "link_preview.v1", "favicon", "not_found", "no such history item"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.plugin + " " + c.type + " " + c.key);
    auto r = E().OpenHistoryAnnotationAsset(ctx_, c.id, c.plugin, c.type, c.key);
    ASSERT_FALSE(r);
    EXPECT_EQ(CodeOf(r), c.code);
    EXPECT_EQ(MessageOf(r.error()), c.message);
  }
  // A well-formed 32-character key is looked up, not refused.
  auto longest = E().OpenHistoryAnnotationAsset(ctx_, HistID(1), "p", "link_preview.v1",
                                                "a" + std::string(31, '-'));
  EXPECT_EQ(MessageOf(longest.error()), "no such history item");
}

TEST_F(AnnotationAssetTest, StoredAssetsWithoutAUsableBlob) {
  struct Case {
    std::string blob;
    bool write_file;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {"", false, "not_found", "annotation asset not found"},
      // The row names a blob whose file is gone.
      {std::string(kAssetBlobA), false, "resource_expired", "annotation asset unavailable"},
      // A damaged row never becomes a path outside the annotation files.
      {"../zuvi.db", false, "resource_expired", "annotation asset unavailable"},
      {"ann-0123", true, "resource_expired", "annotation asset unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blob);
    if (c.write_file) {
      ASSERT_TRUE(base::AtomicReplace(BlobPath(c.blob), "x"));
    }
    store::SaveEnrichmentInput in;
    in.ItemID = HistID(1);
    in.PluginID = "p";
    in.PluginVersion = "1";
    in.Status = "ok";
    in.NowMs = clock_.Now();
    in.Annotations.push_back(
        store::Annotation{"p",
                          "link_preview.v1",
                          "1",
                          store::Bytes{'{', '}'},
                          {store::AnnotationAsset{"image", "image/png", c.blob, 1}},
                          clock_.Now()});
    ASSERT_TRUE(Db().SaveEnrichment(in));
    auto r = E().OpenHistoryAnnotationAsset(ctx_, HistID(1), "p", "link_preview.v1", "image");
    ASSERT_FALSE(r);
    EXPECT_EQ(CodeOf(r), c.code);
    EXPECT_EQ(MessageOf(r.error()), c.message);
    if (!c.blob.empty()) {
      EXPECT_EQ(engine_->core().hist->Blobs().Holds(c.blob), 0);
    }
  }
}

TEST(AnnotationBlobNameTest, OnlyTheFormNewBlobsGet) {
  EXPECT_TRUE(ValidAnnotationBlobName(kAssetBlobA));
  for (std::string_view bad :
       {"", "ann-", "ann-0123456789abcdef0123456789abcde", "ann-0123456789abcdef0123456789abcdef0",
        "ann-0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcdef",
        ".ann-0123456789abcdef0123456789abcdef", "ann-0123456789abcdef0123456789abcde/"}) {
    EXPECT_FALSE(ValidAnnotationBlobName(bad)) << bad;
  }
}

}  // namespace
}  // namespace zuvi::engine
