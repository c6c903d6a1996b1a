#include "app/desktop/internal/desktopui/live/live_search.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_test_util.h"

namespace zuvi::desktopui {
namespace {

using testing::Items;
using testing::LiveFixture;

class SearchCacheTest : public LiveFixture {
 protected:
  void StartLoaded() {
    fake->SetItems(Items(3));
    Start();
    ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
    ASSERT_TRUE(Settle());
  }
  std::vector<HistorySearchQuery> Queries(int n) {
    std::vector<HistorySearchQuery> qs;
    for (int i = 0; i < n; ++i) qs.push_back(TagHistoryQuery("t" + std::to_string(i)));
    return qs;
  }
};

TEST_F(SearchCacheTest, CountsAskForAtMost32QueriesAndOnlyOnce) {
  StartLoaded();
  RequestCounts(v(), Queries(40));
  RequestCounts(v(), Queries(40));
  ASSERT_TRUE(PumpUntil([&] { return !live().counts.empty(); }));
  std::vector<size_t> sizes = fake->count_sizes();
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 32u), 1);
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 40u), 0);
  auto [n, known] = CountFor(live(), TagHistoryQuery("t31"));
  EXPECT_TRUE(known);
  EXPECT_EQ(n, 32u);
  EXPECT_FALSE(CountFor(live(), TagHistoryQuery("t32")).second);
}

TEST_F(SearchCacheTest, AFailedCountIsAskedAgainASecondLater) {
  StartLoaded();
  auto asked = [&] {
    std::vector<size_t> sizes = fake->count_sizes();
    return std::count(sizes.begin(), sizes.end(), 9u);
  };
  fake->Fail("CountHistorySearches", api::NewError("slow", "timeout", 504));
  RequestCounts(v(), Queries(9));
  ASSERT_TRUE(PumpUntil([&] { return !live().count_failed_key.empty(); }));
  EXPECT_TRUE(live().count_key.empty());
  RequestCounts(v(), Queries(9));  // within the second: not again
  EXPECT_EQ(asked(), 1);
  EXPECT_LE(NextWakeDeadline(v()), clock.Now() + kCountRetryMs);
  fake->Succeed("CountHistorySearches");
  clock.Advance(kCountRetryMs);
  RequestCounts(v(), Queries(9));
  ASSERT_TRUE(PumpUntil([&] { return !live().counts.empty(); }));
  EXPECT_EQ(asked(), 2);
}

// The service names each source's origin with it; such candidates are offered like the others.
TEST_F(SearchCacheTest, SourceCandidatesWithTheirOriginsAreOffered) {
  fake->SetCandidates("source", R"([{"value":"dev-b","label":"desktop-b",)"
                                R"("source":{"kind":"device","device_id":"dev-b"}},)"
                                R"({"value":"local","label":"本机","source":{"kind":"local"}}])");
  StartLoaded();
  ASSERT_TRUE(PumpUntil([&] { return live().catalogue.contains("source"); }));
  std::vector<std::string> offered;
  for (const HistorySearchCandidate& c : live().catalogue.at("source")) {
    offered.push_back(c.value + "|" + c.label);
  }
  EXPECT_EQ(offered, (std::vector<std::string>{"dev-b|desktop-b", "local|本机"}));
}

TEST_F(SearchCacheTest, PrefixLookupsOnlyForIncompleteLists) {
  StartLoaded();
  ASSERT_TRUE(PumpUntil([&] { return live().catalogue_base != nullptr; }));
  TypeQuery("#ab ");
  search.end = 3;
  desk->Poll();
  ASSERT_TRUE(Settle());
  for (const std::string& r : fake->candidate_requests())
    EXPECT_EQ(r.find(" ab"), std::string::npos) << r;

  fake->SetCandidatesIncomplete(true);
  fake->Insert(testing::TextItem("new"));
  fake->PushEvent("history");  // a new history read: the base lists are read again
  ASSERT_TRUE(PumpUntil([&] {
    return live().catalogue_complete && !live().catalogue_complete->at("tag") &&
           live().catalogue_base_revision == CatalogueRevision(live());
  }));
  TypeQuery("#cd ");
  desk->Poll();
  ASSERT_TRUE(PumpUntil([&] {
    std::vector<std::string> r = fake->candidate_requests();
    return std::find(r.begin(), r.end(), "tag cd") != r.end();
  }));
}

TEST_F(SearchCacheTest, TheCatalogueIsReadAgainForANewHistoryNotForANewSearch) {
  StartLoaded();
  ASSERT_TRUE(PumpUntil([&] {
    return live().catalogue_base && live().catalogue_base_revision == CatalogueRevision(live());
  }));
  ASSERT_TRUE(Settle());
  const size_t read = fake->candidate_requests().size();
  // Searches of the same history: their pages are applied, the catalogue stays.
  for (const char* query : {"a", "ab", ""}) {
    const uint64_t applied = live().applied_serial;
    TypeQuery(query);
    desk->Poll();
    ASSERT_TRUE(PumpUntil([&] { return live().applied_serial != applied && !live().loading; }));
    ASSERT_TRUE(Settle());
  }
  EXPECT_EQ(fake->candidate_requests().size(), read);

  fake->Insert(testing::TextItem("new"));
  fake->PushEvent("history");
  ASSERT_TRUE(PumpUntil([&] { return fake->candidate_requests().size() >= read + 3; }));
  ASSERT_TRUE(
      PumpUntil([&] { return live().catalogue_base_revision == CatalogueRevision(live()); }));
}

TEST_F(SearchCacheTest, PrefixLookupFollowsTheSearchFieldsWordUnderTheCursor) {
  fake->SetCandidatesIncomplete(true);
  StartLoaded();
  ASSERT_TRUE(PumpUntil([&] { return live().catalogue_base != nullptr; }));
  // The search field owns the text: the query lacks the word while its suggestions show, and the
  // cursor counts characters, not bytes.
  search.text = "中文 #ef 文字";
  search.start = search.end = 6;
  search.conditions.query = "中文 文字";
  desk->Poll();
  ASSERT_TRUE(PumpUntil([&] {
    std::vector<std::string> r = fake->candidate_requests();
    return std::find(r.begin(), r.end(), "tag ef") != r.end();
  }));
}

TEST_F(SearchCacheTest, SidebarCountsFollowTheSidebarTags) {
  fake->SetTags({"a", "b"});
  StartLoaded();
  ASSERT_TRUE(PumpUntil([&] { return !live().sidebar.counts.empty(); }));
  // all, favourites, the three built-in sidebar tags and the two user tags
  EXPECT_EQ(fake->count_sizes().back(), 7u);
  EXPECT_TRUE(CountFor(live(), TagHistoryQuery("builtin:image")).second);
  v().live->history_rows.tags[17].sidebar = false;
  ASSERT_TRUE(PumpUntil(
      [&] { return fake->count_sizes().back() == 6u && live().sidebar.counts.size() == 6u; }));
  EXPECT_FALSE(CountFor(live(), TagHistoryQuery("b")).second);
}

// Every tag is counted, however many: the service takes 32 queries a call, so 16 built-in and 30
// user tags are asked in two calls, and each count is the one asked for that tag.
TEST_F(SearchCacheTest, EveryTagIsCountedInCallsOf32) {
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back("u" + std::to_string(i));
  fake->SetTags(names);
  fake->SetCountAnswer([](const base::json::Value& q) -> int64_t {
    const base::json::Value* tags = q.Find("tags");
    const std::string tag = tags && !tags->items().empty() ? tags->items()[0].string_value() : "";
    return tag.starts_with("u") ? 100 + std::stoi(tag.substr(1)) : 7;
  });
  StartLoaded();
  ASSERT_EQ(live().history_rows.tags.size(), 46u);
  const size_t calls = fake->count_sizes().size();
  RequestTagCounts(v());
  RequestTagCounts(v());
  ASSERT_TRUE(PumpUntil([&] { return !live().tags.counts.empty(); }));
  // The sidebar's counts run on a thread of their own and may be asked again meanwhile (of 32
  // queries too): the tags' two calls are among the calls since, in no order against those.
  const std::vector<size_t> sizes = fake->count_sizes();
  ASSERT_GE(sizes.size(), calls + 2);
  const std::vector<size_t> since(sizes.begin() + static_cast<long>(calls), sizes.end());
  EXPECT_EQ(std::count(since.begin(), since.end(), 14u), 1) << ::testing::PrintToString(since);
  EXPECT_GE(std::count(since.begin(), since.end(), 32u), 1) << ::testing::PrintToString(since);
  EXPECT_EQ(live().tags.counts.size(), 46u) << "asked once, every tag counted";
  for (int i : {0, 15, 29}) {
    auto [n, known] = CountFor(live(), TagHistoryQuery("u" + std::to_string(i)));
    EXPECT_TRUE(known) << i;
    EXPECT_EQ(n, 100u + i);
  }
  EXPECT_EQ(CountFor(live(), TagHistoryQuery("builtin:link")).first, 7u);
}

TEST(SearchValuesTest, MergeKeepsTheFirstOccurrence) {
  std::vector<HistorySearchCandidate> a{{"a", "A", {}}, {"b", "B", {}}};
  std::vector<HistorySearchCandidate> b{{"b", "other", {}}, {"c", "C", {}}};
  std::vector<HistorySearchCandidate> m = MergeSearchCandidates(a, b);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1].label, "B");
  EXPECT_EQ(m[2].value, "c");
  EXPECT_EQ(MergeSearchCandidates(a, {}), a);
}

}  // namespace
}  // namespace zuvi::desktopui
