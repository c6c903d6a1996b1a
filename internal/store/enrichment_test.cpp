#include <gtest/gtest.h>

#include "internal/store/store.h"
#include "internal/store/store_test_util.h"

namespace zuvi::store {
namespace {

using testing::RawOne;

class EnrichmentTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    MustInsert(TextItem("h", "x", 1));
  }
  static SaveEnrichmentInput Ok() {
    SaveEnrichmentInput in;
    in.ItemID = "h";
    in.PluginID = "p";
    in.PluginVersion = "1";
    in.Status = "ok";
    in.NowMs = 10;
    return in;
  }
  static std::string TagName(int i) { return "tag" + std::to_string(i); }
  static Annotation Ann(std::string type, std::string blob) {
    Annotation a;
    a.Type = std::move(type);
    a.PayloadJSON = {'{', '}'};
    a.Assets = {AnnotationAsset{"img", "image/png", std::move(blob), 9}};
    return a;
  }
};

TEST_F(EnrichmentTest, OkResultStoresAndReplacesUnderRevisions) {
  EXPECT_FALSE(store_->EnrichmentStatus("h", "p")->has_value());
  // Nothing to store: revisions stay.
  auto empty = store_->SaveEnrichment(Ok());
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_FALSE(empty->Changed);
  EXPECT_EQ(empty->HistoryRevision, 0u);
  EXPECT_EQ(empty->ItemRevision, 1u);
  SaveEnrichmentInput in = Ok();
  in.Annotations = {Ann("qr", "blobA")};
  in.AddTags = {"t1", "t1"};
  in.SearchDocs = {SearchDocument{"Extra words", "extra words", "", ""}};
  auto saved = store_->SaveEnrichment(in);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->Changed);
  EXPECT_EQ(saved->HistoryRevision, 2u);
  EXPECT_EQ(saved->ItemRevision, 2u);
  EXPECT_EQ(store_->GetHistory("h", 0, false)->Tags, std::vector<std::string>{"t1"});
  EXPECT_EQ(RawOne(path_,
                   "SELECT source, doc_kind FROM history_search_docs WHERE source <> "
                   "'base'"),
            "enricher:p|derived");
  auto anns = *store_->ListAnnotations("h", 0);
  ASSERT_EQ(anns.size(), 1u);
  EXPECT_EQ(anns[0].PluginID, "p");
  EXPECT_EQ(anns[0].Assets[0].Blob, "blobA");
  EXPECT_EQ(store_->GetAnnotationAsset("h", "p", "qr", "img", 0)->ByteSize, 9);
  EXPECT_TRUE(store_->GetAnnotationAsset("h", "p", "qr", "none", 0).error().Is(kErrNoHistoryItem));
  // A failed run after an ok run only changes the status row.
  SaveEnrichmentInput failed = Ok();
  failed.Status = "failed";
  auto f = store_->SaveEnrichment(failed);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->Changed);
  EXPECT_EQ(store_->EnrichmentStatus("h", "p")->value().Status, "failed");
  EXPECT_EQ(store_->ListAnnotations("h", 0)->size(), 1u);
  EXPECT_EQ(*store_->HistoryRevision(), 2u);
  // An ok result without annotations releases the old ones.
  auto cleared = store_->SaveEnrichment(Ok());
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->Changed);
  EXPECT_EQ(cleared->ReleasedBlobs, std::vector<std::string>{"blobA"});
  EXPECT_EQ(cleared->ItemRevision, 3u);
  EXPECT_TRUE(store_->ListAnnotations("h", 0)->empty());
}

TEST_F(EnrichmentTest, FailedSaveLeavesNothingBehind) {
  SaveEnrichmentInput in = Ok();
  in.Annotations = {Ann("qr", "a"), Ann("qr", "b")};
  EXPECT_FALSE(store_->SaveEnrichment(in));
  EXPECT_FALSE(store_->EnrichmentStatus("h", "p")->has_value());
  EXPECT_EQ(*store_->HistoryRevision(), 1u);
  SaveEnrichmentInput expired = Ok();
  expired.ItemID = "e";
  HistoryItem e = TextItem("e", "y", 1);
  e.ExpiresMs = 10;
  MustInsert(e);
  EXPECT_TRUE(store_->SaveEnrichment(expired).error().Is(kErrNoHistoryItem));
}

TEST_F(EnrichmentTest, TagLimit) {
  std::vector<std::string> tags;
  for (int i = 0; i < 1000; ++i) tags.push_back(TagName(i));
  ASSERT_TRUE(store_->UpdateHistory("h", 1, tags, std::nullopt, 5));
  SaveEnrichmentInput in = Ok();
  in.AddTags = {TagName(3), "new"};
  auto r = store_->SaveEnrichment(in);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Changed);
  EXPECT_EQ(store_->GetHistory("h", 0, false)->Tags.size(), 1000u);
  in.MaxTags = 1001;
  EXPECT_TRUE(store_->SaveEnrichment(in)->Changed);
  EXPECT_EQ(store_->GetHistory("h", 0, false)->Tags.size(), 1001u);
}

TEST_F(EnrichmentTest, DeletePluginEnrichmentsRemovesEverything) {
  SaveEnrichmentInput in = Ok();
  in.Annotations = {Ann("qr", "blobA")};
  in.SearchDocs = {SearchDocument{"w", "w", "", ""}};
  ASSERT_TRUE(store_->SaveEnrichment(in));
  const uint64_t before = *store_->HistoryRevision();
  auto blobs = store_->DeletePluginEnrichments("p");
  ASSERT_TRUE(blobs);
  EXPECT_EQ(*blobs, std::vector<std::string>{"blobA"});
  EXPECT_EQ(*store_->HistoryRevision(), before + 1);
  EXPECT_EQ(RawOne(path_, "SELECT reserved FROM history_enrichment_search_totals"), "0");
  EXPECT_EQ(RawOne(path_, "SELECT count(*) FROM history_search_docs WHERE source <> 'base'"), "0");
  EXPECT_TRUE(store_->DeletePluginEnrichments("none")->empty());
  EXPECT_EQ(*store_->HistoryRevision(), before + 2);
}

}  // namespace
}  // namespace zuvi::store
