#include "engine/history/history_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "engine/history/search_documents.h"
#include "engine/history_items_test_util.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::HistID;

using Terms = std::vector<std::string>;

TEST(HistorySearchRulesTest, NormalizeSearch) {
  const std::string long_term(4096, 'a');
  struct Case {
    std::string name;
    HistorySearchQuery query;
    bool ok;
    HistorySearchQuery want;  // when ok
  };
  const std::vector<Case> cases = {
      {"terms lowered, sorted, deduplicated, empty removed",
       {.text_terms = {"Beta", "", "alpha", "BETA", " "}},
       true,
       {.text_terms = {" ", "alpha", "beta"}, .tag_match = "all"}},
      {"non-Latin terms lowered per character",
       {.text_terms = {"ÄÖ天"}},
       true,
       {.text_terms = {"äö天"}, .tag_match = "all"}},
      {"17 terms", {.text_terms = Terms(17, "a")}, false, {}},
      {"term of 4097 bytes", {.text_terms = {long_term + "a"}}, false, {}},
      {"terms over 8192 bytes together", {.text_terms = {long_term, long_term, "a"}}, false, {}},
      {"term with NUL", {.text_terms = {std::string("a\0b", 3)}}, false, {}},
      {"term not UTF-8", {.text_terms = {"\xc3"}}, false, {}},
      {"types sorted",
       {.types = {"text", "image", "text"}},
       true,
       {.types = {"image", "text"}, .tag_match = "all"}},
      {"unknown type", {.types = {"video"}}, false, {}},
      {"tags by the tag rules",
       {.tags = {"b", "a", "b"}, .tag_match = "any"},
       true,
       {.tags = {"a", "b"}, .tag_match = "any"}},
      {"bad tag", {.tags = {""}}, false, {}},
      {"any without tags is all", {.tag_match = "any"}, true, {.tag_match = "all"}},
      {"unknown tag match", {.tags = {"a"}, .tag_match = "some"}, false, {}},
      {"extensions: dot and case",
       {.extensions = {".PDF", "pdf", "Txt"}},
       true,
       {.tag_match = "all", .extensions = {"pdf", "txt"}}},
      {"extension with a slash", {.extensions = {"a/b"}}, false, {}},
      {"extension only a dot", {.extensions = {"."}}, false, {}},
      {"extension of 65 bytes", {.extensions = {std::string(65, 'e')}}, false, {}},
      {"sources sorted",
       {.sources = {{"local", ""}, {"device", "b"}, {"device", "a"}, {"local", ""}}},
       true,
       {.tag_match = "all", .sources = {{"device", "a"}, {"device", "b"}, {"local", ""}}}},
      {"device without ID", {.sources = {{"device", ""}}}, false, {}},
      {"local with an ID", {.sources = {{"local", "x"}}}, false, {}},
      {"unknown source", {.sources = {{"cloud", ""}}}, false, {}},
      {"equal created bounds", {.created_from_ms = 5, .created_before_ms = 5}, false, {}},
      {"negative bound", {.created_from_ms = -1}, false, {}},
      {"one bound", {.created_before_ms = 5}, true, {.tag_match = "all", .created_before_ms = 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = NormalizeSearch(c.query);
    if (!c.ok) {
      ASSERT_FALSE(got);
      EXPECT_EQ(ErrorOf(got.error()), (Error{"invalid_argument", "invalid history search query"}));
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  // Equal normalised queries have equal keys.
  auto a = NormalizeSearch({.text_terms = {"b", "A"}});
  auto b = NormalizeSearch({.text_terms = {"a", "B", "b"}});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(SearchKey(*a), SearchKey(*b));
  EXPECT_EQ(SearchKey(*a).size(), 64u);
}

TEST(HistorySearchRulesTest, PreviewRanges) {
  struct Case {
    std::string text;
    Terms terms;
    std::vector<HistorySearchRange> want;
  };
  const std::vector<Case> cases = {
      {"abcab", {"ab"}, {{0, 2}, {3, 5}}},
      {"abcab", {"ab", "bc"}, {{0, 5}}},
      {"ABab", {"ab"}, {{0, 4}}},          // touching ranges merge
      {"今天天气很好", {"天"}, {{1, 3}}},  // code point positions
      {"Straße STRASSE", {"straße"}, {{0, 6}}},
      {"nothing", {"zz"}, {}},
      {"any", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HistorySearchPreview p = SearchPreview(c.text, c.terms);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.highlights, c.want);
  }
}

class HistorySearchTest : public testing::EngineHistoryTest {
 protected:
  void SetUp() override {
    EngineHistoryTest::SetUp();
    Put(1, "今天天气很好，我们去公园散步吧", 1000, {"生活"});
    Put(2, "Meeting notes: the quarterly plan review", 2000, {"work", "favorite"});
    store::HistoryItem rich = Text(3, "rich text with 天气 inside", 3000, {});
    rich.Parts.push_back({"rep", "text/html", "", 10, {}, "", "", ""});
    rich.OriginKind = "remote_device";
    rich.DeviceID = "phone";
    Insert(rich);
    store::HistoryItem file;
    file.ID = HistID(4);
    file.Kind = "files";
    file.OriginKind = "migration";
    file.CreatedMs = 4000;
    file.UpdatedMs = 4000;
    file.Parts.push_back({"file", "", "Report.PDF", 10, {}, std::string(32, 'b'), "", ""});
    file.SearchDocs = {{"Report.PDF", FoldSearchText("Report.PDF"), "pdf", ""}};
    file.SearchReady = true;
    file.Tags = {"work"};
    Insert(file);
  }
  static store::HistoryItem Text(int n, std::string_view text, int64_t created,
                                 std::vector<std::string> tags) {
    store::HistoryItem item = testing::StoredText(HistID(n), text, created, std::move(tags));
    item.SearchDocs[0].Folded = FoldSearchText(text);
    return item;
  }
  void Put(int n, std::string_view text, int64_t created, std::vector<std::string> tags) {
    Insert(Text(n, text, created, std::move(tags)));
  }
  std::vector<std::string> Find(HistorySearchQuery q) {
    auto page = E().SearchHistory(ctx_, {std::move(q), "", 0});
    EXPECT_TRUE(page) << page.error().message();
    std::vector<std::string> ids;
    if (page) {
      for (const auto& hit : page->hits) ids.push_back(hit.item.id);
    }
    return ids;
  }
};

TEST_F(HistorySearchTest, MatchesChineseAndLatinText) {
  struct Case {
    std::string name;
    HistorySearchQuery query;
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      {"one Chinese character", {.text_terms = {"天"}}, {3, 1}},
      {"two Chinese characters", {.text_terms = {"天气"}}, {3, 1}},
      {"three Chinese characters", {.text_terms = {"天气很"}}, {1}},
      {"upper-case Latin term", {.text_terms = {"QUARTERLY"}}, {2}},
      {"two letters", {.text_terms = {"re"}}, {4, 2}},
      {"every term", {.text_terms = {"meeting", "plan"}}, {2}},
      {"only an empty term", {.text_terms = {""}}, {4, 3, 2, 1}},
      {"spaces are a term", {.text_terms = {"  "}}, {}},
      {"richtext type", {.types = {"richtext"}}, {3}},
      {"files type", {.types = {"files"}}, {4}},
      {"all tags", {.tags = {"work", "favorite"}}, {2}},
      {"any tag", {.tags = {"生活", "favorite"}, .tag_match = "any"}, {2, 1}},
      {"local source", {.sources = {{"local", ""}}}, {2, 1}},
      {"device source", {.sources = {{"device", "phone"}}}, {3}},
      {"migration source", {.sources = {{"migration", ""}}}, {4}},
      {"extension with dot and case", {.extensions = {".PDF"}}, {4}},
      {"created range", {.created_from_ms = 2000, .created_before_ms = 4000}, {3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> want;
    for (int n : c.want) want.push_back(HistID(n));
    EXPECT_EQ(Find(c.query), want);
  }
}

TEST_F(HistorySearchTest, PagesPreviewsAndCursors) {
  auto page = E().SearchHistory(ctx_, {{.text_terms = {"天"}}, "", 1});
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->hits.size(), 1u);
  EXPECT_EQ(page->hits[0].item.id, HistID(3));
  EXPECT_EQ(page->hits[0].preview.text, "rich text with 天气 inside");
  EXPECT_EQ(page->hits[0].preview.highlights, (std::vector<HistorySearchRange>{{15, 16}}));
  EXPECT_EQ(page->hits[0].preview.match_kind, "base");
  EXPECT_EQ(page->evaluated_at_ms, clock_.Now());
  EXPECT_FALSE(page->index_incomplete);
  ASSERT_FALSE(page->next_cursor.empty());

  // An item added between pages never shows; the query may be reordered but not changed.
  Put(9, "天 late", 9000, {});
  auto next = E().SearchHistory(ctx_, {{.text_terms = {"天", ""}}, page->next_cursor, 1});
  ASSERT_TRUE(next) << next.error().message();
  ASSERT_EQ(next->hits.size(), 1u);
  EXPECT_EQ(next->hits[0].item.id, HistID(1));
  EXPECT_TRUE(next->next_cursor.empty());

  struct Case {
    std::string name;
    HistorySearchRequest req;
    Error want;
  };
  auto list = E().ListHistory(ctx_, {1, "", {}});
  ASSERT_TRUE(list);
  const std::vector<Case> cases = {
      {"another term",
       {{.text_terms = {"天", "x"}}, page->next_cursor, 1},
       {"conflict", "search query changed"}},
      {"a listing cursor",
       {{.text_terms = {"天"}}, list->next_cursor, 1},
       {"conflict", "search query changed"}},
      {"garbage",
       {{.text_terms = {"天"}}, "x.y", 1},
       {"invalid_argument", "invalid search cursor"}},
      {"limit 201",
       {{.text_terms = {"天"}}, "", 201},
       {"invalid_argument", "search limit must be between 1 and 200"}},
      {"limit -1",
       {{.text_terms = {"天"}}, "", -1},
       {"invalid_argument", "search limit must be between 1 and 200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = E().SearchHistory(ctx_, c.req);
    ASSERT_FALSE(r);
    EXPECT_EQ(ErrorOf(r.error()), c.want);
  }

  const std::string cursor = page->next_cursor;
  Reopen();
  auto old = E().SearchHistory(ctx_, {{.text_terms = {"天"}}, cursor, 1});
  ASSERT_FALSE(old);
  EXPECT_EQ(ErrorOf(old.error()),
            (Error{"resource_expired", "search cursor belongs to another instance"}));
}

TEST_F(HistorySearchTest, FiftyOneMatchesMakeTwoPages) {
  for (int i = 0; i < 51; ++i) Put(100 + i, "bulk entry", 10'000 + i, {});
  auto first = E().SearchHistory(ctx_, {{.text_terms = {"bulk"}}, "", 0});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->hits.size(), 50u);
  Put(200, "bulk newcomer", 99'000, {});
  auto second = E().SearchHistory(ctx_, {{.text_terms = {"bulk"}}, first->next_cursor, 0});
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_EQ(second->hits.size(), 1u);
  EXPECT_EQ(second->hits[0].item.id, HistID(100));
  EXPECT_TRUE(second->next_cursor.empty());
}

// A history with more text than the index's budget: the newest items are stored without
// documents (a budget of one byte leaves no room), and every search still finds all of them,
// their documents derived again from their parts as indexing derives them.
class OverBudgetSearchTest : public testing::EngineHistoryTest {
 protected:
  void SetUp() override {
    EngineHistoryTest::SetUp();
    Insert(Item(1, "text/plain", "今天天气很好", {}));
    Insert(Item(2, "text/plain", "database notes about zebra", {"work"}));
    store::HistoryItem over = Item(3, "text/plain", "天气 database backup", {});
    over.SearchBudget = 1;
    Insert(over);
    over = Item(4, "text/html", "<p>Quarterly <b>Zebra</b></p><p>剪贴板</p>", {});
    over.SearchBudget = 1;
    Insert(over);
    over = Item(5, "", "", {});
    over.Kind = "files";
    over.Parts = {{"file", "", "Photo 天.PDF", 10, {}, std::string(32, 'b'), "", ""}};
    over.SearchBudget = 1;
    Insert(over);
    over = Item(6, "text/plain", "z 剪贴板历史 Database", {"work"});
    over.SearchBudget = 1;
    Insert(over);
    // An enrichment document of an item without its own in the index.
    store::SaveEnrichmentInput extra;
    extra.ItemID = HistID(3);
    extra.PluginID = "ocr";
    extra.PluginVersion = "1";
    extra.Status = "ok";
    extra.NowMs = 10;
    extra.SearchDocs = {{"OCR zebra", "ocr zebra", "", ""}};
    EXPECT_TRUE(Db().SaveEnrichment(extra));
  }
  // Item n created at n seconds with one part of the MIME type and text, its documents derived
  // as the capture derives them, at the default budget.
  store::HistoryItem Item(int n, std::string_view mime, std::string_view text,
                          std::vector<std::string> tags) {
    store::HistoryItem item = testing::StoredText(HistID(n), text, n * 1000, std::move(tags));
    item.Parts[0].MIME = std::string(mime);
    return item;
  }
  store::InsertResult Insert(store::HistoryItem item) {
    PrepareSearch(item, "", item.SearchBudget);
    return EngineHistoryTest::Insert(item);
  }
  // The IDs' numbers of every page of the query, newest first, paged by limit.
  std::vector<int> Pages(const HistorySearchQuery& q, int limit) {
    std::vector<int> got;
    std::string cursor;
    for (int pages = 0; pages < 10; ++pages) {
      auto page = E().SearchHistory(ctx_, {q, cursor, limit});
      EXPECT_TRUE(page) << page.error().message();
      if (!page) break;
      EXPECT_FALSE(page->index_incomplete);
      EXPECT_LE(page->hits.size(), static_cast<size_t>(limit));
      for (const auto& hit : page->hits) got.push_back(std::stoi(hit.item.id, nullptr, 16));
      if (page->next_cursor.empty()) break;
      cursor = page->next_cursor;
    }
    return got;
  }
};

TEST_F(OverBudgetSearchTest, EveryMatchNewestFirstOnEveryPage) {
  auto unready = Db().SearchUnready(0);
  ASSERT_TRUE(unready);
  ASSERT_EQ(unready->size(), 4u);
  struct Case {
    std::string name;
    HistorySearchQuery query;
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      {"one Latin letter", {.text_terms = {"z"}}, {6, 4, 3, 2}},
      {"one Chinese character", {.text_terms = {"天"}}, {5, 3, 1}},
      {"two Chinese characters", {.text_terms = {"天气"}}, {3, 1}},
      {"three Chinese characters", {.text_terms = {"剪贴板"}}, {6, 4}},
      {"three Latin letters, HTML text and an enrichment document",
       {.text_terms = {"zeb"}},
       {4, 3, 2}},
      {"a word in any case", {.text_terms = {"DataBase"}}, {6, 3, 2}},
      {"two terms from two documents", {.text_terms = {"database", "zebra"}}, {3, 2}},
      {"a term and a tag", {.text_terms = {"database"}, .tags = {"work"}}, {6, 2}},
      {"an extension", {.extensions = {"pdf"}}, {5}},
      {"a term found nowhere", {.text_terms = {"nothing"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int limit : {1, 2, 50}) {
      SCOPED_TRACE(limit);
      EXPECT_EQ(Pages(c.query, limit), c.want);
    }
  }
  // An unready item's preview and highlights come from its derived text.
  auto page = E().SearchHistory(ctx_, {{.text_terms = {"剪贴板"}}, "", 0});
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->hits.size(), 2u);
  EXPECT_EQ(page->hits[1].preview.text, "Quarterly Zebra 剪贴板");
  EXPECT_EQ(page->hits[1].preview.highlights, (std::vector<HistorySearchRange>{{16, 19}}));
  EXPECT_EQ(page->hits[1].preview.match_kind, "base");
  EXPECT_TRUE(page->hits[1].item.parts.size() == 1);
  auto json = base::json::Marshal(*page);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->find("index_incomplete"), std::string::npos);
}

TEST_F(OverBudgetSearchTest, CountsAndCataloguesTakeInTheUnreadyItems) {
  const std::vector<HistorySearchQuery> queries = {
      {.text_terms = {"z"}},       {.text_terms = {"天"}},
      {.text_terms = {"zebra"}},   {.text_terms = {"database"}, .tags = {"work"}},
      {.extensions = {"pdf"}},     {.text_terms = {"z"}},
      {.text_terms = {"nothing"}}, {}};
  auto counts = E().CountHistorySearches(ctx_, {queries});
  ASSERT_TRUE(counts) << counts.error().message();
  EXPECT_EQ(counts->counts, (std::vector<uint64_t>{4, 3, 3, 2, 1, 4, 0, 6}));
  auto extensions = E().ListHistorySearchCandidates(ctx_, {"extension", "", "", 0});
  ASSERT_TRUE(extensions) << extensions.error().message();
  ASSERT_EQ(extensions->candidates.size(), 1u);
  EXPECT_EQ(extensions->candidates[0].value, "pdf");
}

TEST_F(HistorySearchTest, Counts) {
  std::vector<HistorySearchQuery> queries = {{.text_terms = {"天气"}},
                                             {.text_terms = {"plan", "meeting"}},
                                             {.text_terms = {"meeting", "plan"}},
                                             {},
                                             {.tags = {"work"}}};
  auto counts = E().CountHistorySearches(ctx_, {queries});
  ASSERT_TRUE(counts) << counts.error().message();
  EXPECT_EQ(counts->counts, (std::vector<uint64_t>{2, 1, 1, 4, 2}));
  EXPECT_EQ(counts->evaluated_at_ms, clock_.Now());
  auto rev = Db().HistoryRevision();
  ASSERT_TRUE(rev);
  EXPECT_EQ(counts->history_revision, *rev);

  auto none = E().CountHistorySearches(ctx_, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->counts.empty());
  auto json = base::json::Marshal(*none);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->substr(0, 12), "{\"counts\":[]");

  auto many = E().CountHistorySearches(ctx_, {std::vector<HistorySearchQuery>(33)});
  ASSERT_FALSE(many);
  EXPECT_EQ(ErrorOf(many.error()), (Error{"invalid_argument", "too many search count queries"}));
  auto bad = E().CountHistorySearches(ctx_, {{{}, {.types = {"video"}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(ErrorOf(bad.error()), (Error{"invalid_argument", "invalid history search query"}));
}

TEST_F(HistorySearchTest, Candidates) {
  ASSERT_TRUE(Db().AddDevice("phone", std::vector<uint8_t>(32, 1), "Pixel 家"));
  auto values = [&](const HistorySearchCandidatesRequest& req) {
    auto page = E().ListHistorySearchCandidates(ctx_, req);
    EXPECT_TRUE(page) << page.error().message();
    std::vector<std::string> out;
    if (page) {
      for (const auto& c : page->candidates) out.push_back(c.value + "|" + c.label);
    }
    return out;
  };
  // Tags: never "favorite".
  EXPECT_EQ(values({"tag", "", "", 0}), (std::vector<std::string>{"work|work", "生活|生活"}));
  // Sources: "local" always; a device found by its name.
  EXPECT_EQ(values({"source", "", "", 0}),
            (std::vector<std::string>{"phone|Pixel 家", "local|本机", "migration|从旧版导入"}));
  EXPECT_EQ(values({"source", "PIXEL", "", 0}), (std::vector<std::string>{"phone|Pixel 家"}));
  EXPECT_EQ(values({"extension", "", "", 0}), (std::vector<std::string>{"pdf|pdf"}));

  auto first = E().ListHistorySearchCandidates(ctx_, {"source", "", "", 1});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->candidates.size(), 1u);
  ASSERT_TRUE(first->candidates[0].source);
  EXPECT_EQ(*first->candidates[0].source, (HistorySearchSource{"device", "phone"}));
  auto second = E().ListHistorySearchCandidates(ctx_, {"source", "", first->next_cursor, 1});
  ASSERT_TRUE(second);
  ASSERT_EQ(second->candidates.size(), 1u);
  EXPECT_EQ(second->candidates[0].value, "local");

  // The typed prefix and the values fold alike: "ß" and "straße" find "Straße" (folded
  // "strasse"), as "STRASSE" does.
  ASSERT_TRUE(Db().AddDevice("laptop", std::vector<uint8_t>(32, 2), "Straße-PC"));
  store::HistoryItem from_laptop = Text(5, "Adresse", 5000, {"Straße"});
  from_laptop.OriginKind = "remote_device";
  from_laptop.DeviceID = "laptop";
  Insert(from_laptop);
  for (const std::string prefix : {"straße", "ß", "STRASSE", "Straße"}) {
    EXPECT_EQ(values({"tag", prefix, "", 0}), (std::vector<std::string>{"Straße|Straße"}))
        << prefix;
    EXPECT_EQ(values({"source", prefix, "", 0}), (std::vector<std::string>{"laptop|Straße-PC"}))
        << prefix;
  }

  struct Case {
    std::string name;
    HistorySearchCandidatesRequest req;
    Error want;
  };
  const std::vector<Case> cases = {
      {"field", {"kind", "", "", 0}, {"invalid_argument", "invalid search catalogue request"}},
      {"prefix NUL",
       {"tag", std::string("a\0", 2), "", 0},
       {"invalid_argument", "invalid search catalogue request"}},
      {"long prefix",
       {"tag", std::string(4097, 'a'), "", 0},
       {"invalid_argument", "invalid search catalogue request"}},
      {"limit",
       {"tag", "", "", 201},
       {"invalid_argument", "search limit must be between 1 and 200"}},
      {"cursor of another field",
       {"tag", "", first->next_cursor, 1},
       {"conflict", "catalogue query changed"}},
      {"garbage cursor", {"tag", "", "zz", 1}, {"invalid_argument", "invalid catalogue cursor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = E().ListHistorySearchCandidates(ctx_, c.req);
    ASSERT_FALSE(r);
    EXPECT_EQ(ErrorOf(r.error()), c.want);
  }
  const std::string cursor = first->next_cursor;
  Reopen();
  auto old = E().ListHistorySearchCandidates(ctx_, {"source", "", cursor, 1});
  ASSERT_FALSE(old);
  EXPECT_EQ(ErrorOf(old.error()),
            (Error{"resource_expired", "catalogue cursor belongs to another instance"}));
}

TEST_F(HistorySearchTest, ContextEndsAreTheirOwnErrors) {
  auto [cctx, cancel] = base::WithCancel(ctx_);
  cancel();
  EXPECT_EQ(CodeOf(E().SearchHistory(cctx, {})), "cancelled");
  EXPECT_EQ(CodeOf(E().CountHistorySearches(cctx, {})), "cancelled");
}

}  // namespace
}  // namespace zuvi::engine
