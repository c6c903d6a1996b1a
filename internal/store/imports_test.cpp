#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "internal/store/store.h"
#include "internal/store/store_test_util.h"

namespace zuvi::store {
namespace {

using testing::RawOne;

class ImportsTest : public testing::StoreTest {
 protected:
  void AddDevice(const std::string& id) {
    ASSERT_TRUE(store_->AddDevice(id, Bytes(id.begin(), id.end()), id));
  }
};

TEST_F(ImportsTest, ImportRecordsLimitsAndTags) {
  EXPECT_EQ(store_->HistoryImportLimits()->MaxItems, 0);
  EXPECT_FALSE(store_->LookupHistoryImport("v1", "r1")->has_value());
  HistoryItem item = TextItem("h", "x", 1);
  item.ImportSource = "v1";
  item.ImportRecord = "r1";
  item.Tags = {"both"};
  MustInsert(item);
  ASSERT_TRUE(store_->DeleteHistory("h", 0));
  EXPECT_EQ(**store_->LookupHistoryImport("v1", "r1"), "h");
  ASSERT_TRUE(store_->ImportHistoryTags({"both", "label"}));
  EXPECT_EQ(*store_->ListHistoryTags(ctx_), (std::vector<std::string>{"both", "label"}));
}

TEST_F(ImportsTest, ImportLimitsFollowTheWholeHistoryWhateverChangedItBetweenImports) {
  // The limits a full count gives after every import: the running maximum of the history's
  // items + 1000, bytes + 1 GiB and bytes + 8 GiB.
  ImportLimits want;
  const auto counted = [&] {
    const std::string row =
        RawOne(path_, "SELECT count(*), coalesce(sum(total_bytes), 0) FROM clip_items");
    const size_t bar = row.find('|');
    const int64_t items = std::stoll(row.substr(0, bar));
    const int64_t bytes = std::stoll(row.substr(bar + 1));
    want.MaxItems = std::max(want.MaxItems, items + 1000);
    want.MaxBytes = std::max(want.MaxBytes, bytes + 1073741824);
    want.MaxStoredBytes = std::max(want.MaxStoredBytes, bytes + 8589934592);
  };
  int n = 0;
  const auto item = [&](std::string id, int64_t bytes, bool imported) {
    HistoryItem it = TextItem(std::move(id), "x", ++n);
    it.TotalBytes = bytes;
    if (imported) {
      it.ImportSource = "v1";
      it.ImportRecord = "r-" + it.ID;
    }
    return it;
  };
  struct Step {
    std::string name;
    std::function<bool()> run;  // true when it stored an imported item
  };
  const auto import = [&](std::string id, int64_t bytes,
                          Durability d = Durability::kNow) -> std::function<bool()> {
    return [=, &item, this] {
      auto r = store_->InsertHistory(item(id, bytes, true), d);
      EXPECT_TRUE(r) << r.error().message();
      return r.has_value();
    };
  };
  const std::vector<Step> steps = {
      {"first import", import("a", 10)},
      {"second import", import("b", 20)},
      {"a local item",
       [&] {
         MustInsert(item("c", 1000, false));
         return false;
       }},
      {"import after the local item", import("d", 40)},
      {"two deletions",
       [&] {
         EXPECT_TRUE(store_->DeleteHistory("c", 0));
         EXPECT_TRUE(store_->DeleteHistory("a", 0));
         return false;
       }},
      {"import after the deletions", import("e", 5000)},
      {"a refused import of a known record",
       [&] {
         HistoryItem again = item("b2", 90000, true);
         again.ImportRecord = "r-b";
         EXPECT_FALSE(store_->InsertHistory(again));
         return false;
       }},
      {"import after the refusal", import("f", 60000)},
      {"a tag change",
       [&] {
         EXPECT_TRUE(store_->UpdateHistory("f", 1, std::vector<std::string>{"t"}, std::nullopt, 0));
         return false;
       }},
      {"import after the tag change", import("g", 70000)},
      {"deferred import", import("h", 80000, Durability::kDeferred)},
      {"the store reopened",
       [&] {
         EXPECT_TRUE(store_->Close());
         auto s = Store::Open(path_, clock_);
         EXPECT_TRUE(s) << s.error().message();
         store_ = std::move(*s);
         return false;
       }},
      {"import after reopening", import("i", 3)},
      {"a large import", import("j", int64_t{5} << 30)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.run()) counted();
    auto got = store_->HistoryImportLimits();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->MaxItems, want.MaxItems);
    EXPECT_EQ(got->MaxBytes, want.MaxBytes);
    EXPECT_EQ(got->MaxStoredBytes, want.MaxStoredBytes);
  }
}

TEST_F(ImportsTest, FileCacheRows) {
  ASSERT_TRUE(store_->PutCachedFile({"f1", "a.txt", 5, 10, false}));
  EXPECT_FALSE(store_->PutCachedFile({"f1", "a.txt", 5, 10, false}));
  ASSERT_TRUE(store_->PublishCachedFile("f1", 20));
  auto files = *store_->CachedFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].Available);
  EXPECT_EQ(files[0].CompletedMs, 20);
  HistoryItem item = TextItem("h", "x", 1);
  item.Tags = {"keep"};
  item.Parts.push_back(HistoryPart{"file", "", "a.txt", 5, {}, "", "cache:f1", "5"});
  MustInsert(item);
  EXPECT_TRUE(*store_->CachedFileReferenced("f1"));
  EXPECT_FALSE(*store_->CachedFileProtected("f1", {}));
  EXPECT_TRUE(*store_->CachedFileProtected("f1", {"keep"}));
  EXPECT_FALSE(*store_->RetireUnreferencedCachedFile("f1"));
  EXPECT_FALSE(*store_->RetireUnreferencedCachedFile("nope"));
  ASSERT_TRUE(store_->DeleteHistory("h", 0));
  EXPECT_TRUE(*store_->RetireUnreferencedCachedFile("f1"));
  EXPECT_FALSE(store_->CachedFiles()->at(0).Available);
  ASSERT_TRUE(store_->ForgetCachedFile("f1"));
  EXPECT_TRUE(store_->CachedFiles()->empty());
}

TEST_F(ImportsTest, RelayRoutesKeepTheNewest) {
  AddDevice("d1");
  RelayRoute r{"d1", "https://a", "mb", "tok", 10, 1, 100, true, true, false};
  ASSERT_TRUE(store_->UpsertRelayRoute(r));
  RelayRoute older = r;
  older.MailboxID = "old";
  older.UpdatedMs = 99;
  older.OriginalImages = older.OriginalImagesV2 = false;
  ASSERT_TRUE(store_->UpsertRelayRoute(older));
  RelayRoute got = *store_->GetRelayRoute("d1");
  EXPECT_EQ(got.MailboxID, "mb");
  EXPECT_TRUE(got.OriginalImages);
  EXPECT_TRUE(got.OriginalImagesV2);
  RelayRoute equal = older;
  equal.UpdatedMs = 100;
  ASSERT_TRUE(store_->UpsertRelayRoute(equal));
  got = *store_->GetRelayRoute("d1");
  EXPECT_EQ(got.MailboxID, "old");
  EXPECT_FALSE(got.OriginalImages);
  EXPECT_FALSE(got.OriginalImagesV2);
  RelayRoute v2_alone = r;
  v2_alone.OriginalImages = false;
  v2_alone.UpdatedMs = 500;
  EXPECT_TRUE(store_->UpsertRelayRoute(v2_alone).error().Is(kErrOriginalImagesV2));
  EXPECT_EQ(store_->GetRelayRoute("d1")->UpdatedMs, 100);
  ASSERT_TRUE(store_->DeleteRelayRoute("d1"));
  EXPECT_TRUE(store_->GetRelayRoute("d1").error().Is(kErrNoRelayRoute));
}

TEST_F(ImportsTest, RelayTokensFirstWins) {
  AddDevice("d1");
  ASSERT_TRUE(store_->UpsertRelayToken({"d1", "https://a", "first", "h1", 1, 0}));
  ASSERT_TRUE(store_->UpsertRelayToken({"d1", "https://a", "second", "h2", 1, 0}));
  RelayToken t = *store_->GetRelayToken("d1", "https://a");
  EXPECT_EQ(t.DeliveryToken, "first");
  EXPECT_EQ(t.CreatedMs, clock_.Now());
  EXPECT_TRUE(store_->GetRelayToken("d1", "https://b").error().Is(kErrNoRelayToken));
  EXPECT_EQ(store_->RelayTokens()->size(), 1u);
  auto removed = *store_->DeleteRelayTokens("d1");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].TokenHash, "h1");
  EXPECT_TRUE(store_->RelayTokens()->empty());
}

TEST_F(ImportsTest, OfficialMailboxDrain) {
  EXPECT_FALSE(store_->RelayMailboxDrain("https://x", 5));
  ASSERT_TRUE(store_->RememberOfficialRelayMailbox("https://x"));
  EXPECT_EQ(*store_->RelayMailboxDrain("https://x", 5), 5);
  EXPECT_EQ(*store_->RelayMailboxDrain("https://x", 9), 5);
  ASSERT_TRUE(store_->RememberOfficialRelayMailbox("https://x"));
  EXPECT_EQ(store_->OfficialRelayMailboxes()->at("https://x"), 0);
  EXPECT_EQ(*store_->RelayMailboxDrain("https://x", 9), 9);
}

TEST_F(ImportsTest, CandidatesAreBoundedAndHideKnownDevices) {
  AddDevice("intro");
  AddDevice("known");
  std::vector<Candidate> many;
  for (int i = 0; i < 129; ++i) many.push_back({"c" + std::to_string(i), "", "", "n", {1}, 0});
  many.push_back({"known", "", "", "n", {1}, 0});
  ASSERT_TRUE(store_->ReplaceVouches("intro", "inst", many, 1000, 0));
  EXPECT_EQ(RawOne(path_, "SELECT count(*) FROM candidates"), "128");
  EXPECT_EQ(RawOne(path_, "SELECT count(*) FROM candidates WHERE device_id = 'known'"), "0");
  EXPECT_FALSE(store_->ReplaceVouches("stranger", "inst", {{"z", "", "", "n", {1}, 0}}, 1000, 0));
  // Max age 0: rows stored now stay, older rows go.
  ASSERT_TRUE(store_->ReplaceVouches("intro", "inst", {{"c1", "", "", "newer", {2}, 0}}, 1001, 0));
  auto list = *store_->Candidates(1001, 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, "newer");
  EXPECT_EQ(list[0].IntroducerID, "intro");
  ASSERT_TRUE(store_->SetCandidateIgnored("c1", true, 5));
  ASSERT_TRUE(store_->SetCandidateIgnored("c9", false, 5));
  EXPECT_EQ(*store_->IgnoredCandidates(), (std::set<std::string>{"c1"}));
  ASSERT_TRUE(store_->RequestCandidate("c1", "i1", 10));
  ASSERT_TRUE(store_->RequestCandidate("c1", "i2", 20));
  auto reqs = *store_->CandidateRequests(25, 10);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].InstanceID, "i2");
  EXPECT_TRUE(store_->CandidateRequests(100, 10)->empty());
  ASSERT_TRUE(store_->DropIntroducer("intro"));
  EXPECT_TRUE(store_->Candidates(1001, 1000)->empty());
}

TEST_F(ImportsTest, BackendInstancesDropBindingsOnAConfigChange) {
  AddDevice("d1");
  ASSERT_TRUE(store_->AddBinding("b1", "d1", "inst", Bytes{1}));
  ASSERT_TRUE(store_->AddBinding("b2", "d1", "other", Bytes{1}));
  ASSERT_TRUE(store_->AddChannel("c1", "inst", Bytes{1}, "g"));
  ASSERT_TRUE(store_->BindBackendInstances({}));
  ASSERT_TRUE(store_->BindBackendInstances({{"inst", "impl", "h1"}, {"other", "impl", "h1"}}));
  ASSERT_TRUE(store_->BindBackendInstances({{"inst", "impl", "h1"}}));
  EXPECT_EQ(store_->Bindings("d1")->size(), 2u);
  ASSERT_TRUE(store_->BindBackendInstances({{"inst", "impl", "h2"}}));
  EXPECT_EQ(store_->Bindings("d1")->size(), 1u);
  EXPECT_TRUE(store_->Channels()->empty());
  // A changed implementation is refused and rolls back the instances bound before it.
  auto refused = store_->BindBackendInstances({{"fresh", "impl", "h"}, {"inst", "other", "h2"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kErrDeviceRevision));
  EXPECT_FALSE(store_->Meta("backend.instance.fresh.implementation")->has_value());
}

}  // namespace
}  // namespace zuvi::store
