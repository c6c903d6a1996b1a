#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/text.h"
#include "internal/store/process_end_test_util.h"
#include "internal/store/store.h"
#include "internal/store/store_test_util.h"
#include "platform/forked_child.h"

namespace zuvi::store {
namespace {

using testing::RawRows;

// Characters of the generated texts: Chinese, mixed-case Latin, emoji (four bytes) and a space.
const std::vector<std::string> kAlphabet = {"天", "气", "很", "好", "我", "们", "公",
                                            "园", "的", "是", "a",  "b",  "c",  "A",
                                            "B",  "C",  "😀",  "🎉",  " "};

// Every query of one and two characters over the folded alphabet.
// Three-character queries over part of the folded alphabet: the trigram index answers them.
std::vector<std::string> TrigramQueries() {
  const std::vector<std::string> chars = {"天", "气", "a", "b", " "};
  std::vector<std::string> out;
  for (const std::string& a : chars) {
    for (const std::string& b : chars) {
      for (const std::string& c : chars) out.push_back(a + b + c);
    }
  }
  return out;
}

std::vector<std::string> ShortQueries() {
  std::vector<std::string> chars;
  for (const std::string& c : kAlphabet) {
    std::string f = base::AsciiLower(c);
    if (std::find(chars.begin(), chars.end(), f) == chars.end()) chars.push_back(f);
  }
  std::vector<std::string> out = chars;
  for (const std::string& a : chars) {
    for (const std::string& b : chars) out.push_back(a + b);
  }
  return out;
}

struct Generated {
  std::string id;
  std::vector<std::string> folded;  // one per document
};

// A text item with one to three documents of random characters.
HistoryItem RandomItem(std::mt19937& rng, int n, Generated& gen) {
  HistoryItem item;
  item.ID = "r" + std::to_string(n);
  item.Kind = "text";
  item.OriginKind = "local_system";
  item.CreatedMs = 1000 + n;
  item.UpdatedMs = item.CreatedMs;
  item.SearchReady = true;
  gen.id = item.ID;
  const int docs = 1 + static_cast<int>(rng() % 3);
  for (int d = 0; d < docs; ++d) {
    std::string text;
    const int len = 1 + static_cast<int>(rng() % 24);
    for (int k = 0; k < len; ++k) text += kAlphabet[rng() % kAlphabet.size()];
    std::string folded = base::AsciiLower(text);
    item.SearchDocs.push_back(SearchDocument{text, folded, "", ""});
    gen.folded.push_back(std::move(folded));
  }
  return item;
}

// The items containing term, newest first, by the containment test on the generated texts.
std::vector<std::string> Contains(const std::vector<Generated>& items, const std::string& term) {
  std::vector<std::string> out;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    for (const std::string& f : it->folded) {
      if (f.find(term) != std::string::npos) {
        out.push_back(it->id);
        break;
      }
    }
  }
  return out;
}

class ShortIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::FreshDir();
    path_ = dir_ / "zuvi.db";
  }
  void TearDown() override {
    if (store_) {
      EXPECT_TRUE(store_->Close());
    }
    std::filesystem::remove_all(dir_);
  }

  void Open(bool build) {
    OpenOptions options;
    options.build_short_index = build;
    options.short_index_batch = 300;  // several batches even for the small fixtures
    auto s = Store::Open(path_, clock_, options);
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
    // Commits need not reach the disk in these tests.
    auto lease = store_->WriteHandle().Acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(
        lease->conn().ExecScript(ctx_, "PRAGMA synchronous=OFF; PRAGMA short_idx.synchronous=OFF"));
  }
  void Reopen(bool build) {
    ASSERT_TRUE(store_->Close());
    store_.reset();
    Open(build);
  }
  bool Ready() {
    auto r = store_->ShortIndexReady();
    EXPECT_TRUE(r) << r.error().message();
    return r && *r;
  }

  void Insert(int count) {
    for (int k = 0; k < count; ++k) {
      Generated& gen = items_.emplace_back();
      auto r = store_->InsertHistory(RandomItem(rng_, static_cast<int>(items_.size()), gen));
      ASSERT_TRUE(r) << r.error().message();
    }
  }

  // Runs a script on the store's write connection.
  bool WriteScript(const db::Sql& sql) {
    auto lease = store_->WriteHandle().Acquire();
    if (!lease) return false;
    auto st = lease->conn().ExecScript(ctx_, sql);
    EXPECT_TRUE(st) << st.error().message();
    return st.has_value();
  }
  // Both full-text indexes pass their integrity checks (the trigram one also against the
  // documents).
  void ExpectIndexesIntact() {
    EXPECT_TRUE(WriteScript(
        "INSERT INTO history_search_fts (history_search_fts, rank) VALUES ('integrity-check', 1); "
        "INSERT INTO short_idx.short_terms (short_terms) VALUES ('integrity-check')"));
  }

  // Every query's count and first page agree with the containment test.
  void ExpectAllQueriesMatch() { ExpectQueriesMatch(ShortQueries()); }
  void ExpectQueriesMatch(const std::vector<std::string>& queries) {
    std::vector<SearchFilter> filters;
    for (const std::string& q : queries) filters.emplace_back().Terms = {q};
    for (size_t at = 0; at < filters.size(); at += 32) {
      const std::vector<SearchFilter> part(
          filters.begin() + static_cast<ptrdiff_t>(at),
          filters.begin() + static_cast<ptrdiff_t>(std::min(at + 32, filters.size())));
      auto counts = store_->CountHistorySearches(ctx_, part, 0);
      ASSERT_TRUE(counts) << counts.error().message();
      for (size_t k = 0; k < part.size(); ++k) {
        EXPECT_EQ(counts->Counts[k], Contains(items_, queries[at + k]).size())
            << "count of '" << queries[at + k] << "'";
      }
    }
    for (const std::string& q : queries) {
      SearchRead read;
      read.Filter.Terms = {q};
      read.Limit = 40;
      auto page = store_->SearchHistory(ctx_, read);
      ASSERT_TRUE(page) << page.error().message();
      std::vector<std::string> got;
      for (const SearchHit& h : page->Hits) got.push_back(h.Item.ID);
      std::vector<std::string> want = Contains(items_, q);
      if (want.size() > 40) want.resize(40);
      EXPECT_EQ(got, want) << "search of '" << q << "'";
    }
  }

  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  std::mt19937 rng_{20261215};
  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::unique_ptr<Store> store_;
  std::vector<Generated> items_;
};

TEST_F(ShortIndexTest, EveryShortQueryMatchesTheContainmentTest) {
  Open(/*build=*/false);
  Insert(1500);
  // Until the index is built, short terms are tested by containment, with the same results.
  EXPECT_FALSE(Ready());
  ExpectAllQueriesMatch();
  ASSERT_TRUE(store_->BuildShortIndex(ctx_));
  EXPECT_TRUE(Ready());
  ExpectAllQueriesMatch();

  // Kept in step with inserts, deletes and repairs once built.
  Insert(500);
  for (int k = 0; k < 200; ++k) {
    const size_t at = rng_() % items_.size();
    ASSERT_TRUE(store_->DeleteHistory(items_[at].id, 0));
    items_.erase(items_.begin() + static_cast<ptrdiff_t>(at));
  }
  for (int k = 0; k < 100; ++k) {
    Generated& gen = items_[rng_() % items_.size()];
    auto item = store_->GetHistory(gen.id, 0, false);
    ASSERT_TRUE(item);
    Generated fresh;
    HistoryItem docs = RandomItem(rng_, 0, fresh);
    docs.Seq = item->Seq;
    docs.SearchReady = true;
    docs.SearchBudget = 0;
    ASSERT_TRUE(store_->RepairSearch(docs));
    gen.folded = fresh.folded;
  }
  ExpectAllQueriesMatch();

  // A clean close records what the index reflects: the next open finds it in step.
  Reopen(/*build=*/false);
  EXPECT_TRUE(Ready());
  ExpectAllQueriesMatch();
}

// Whatever happened to the index file while the store was closed, the next open rebuilds it and
// answers correctly meanwhile.
TEST_F(ShortIndexTest, OutOfStepIndexIsRebuiltAtOpen) {
  const std::filesystem::path index = dir_ / "zuvi.short.db";
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const std::vector<Case> cases = {
      {"missing", [&] { std::filesystem::remove(index); }},
      {"damaged",
       [&] {
         std::ofstream out(index, std::ios::binary | std::ios::trunc);
         out << std::string(8192, 'x');
       }},
      {"left open", [&] { testing::RawExec(index, "UPDATE short_state SET clean = 0"); }},
      {"older format", [&] { testing::RawExec(index, "UPDATE short_state SET format = 1"); }},
      {"zuvi.db changed without it",
       [&] {
         testing::RawExec(path_,
                          "PRAGMA foreign_keys = ON; DELETE FROM clip_items WHERE seq = (SELECT "
                          "max(seq) FROM clip_items)");
       }},
  };
  Open(/*build=*/true);
  Insert(300);
  ASSERT_TRUE(store_->BuildShortIndex(ctx_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_->Close());
    store_.reset();
    std::filesystem::remove(index.string() + "-wal");
    std::filesystem::remove(index.string() + "-shm");
    c.spoil();
    if (std::string(c.name) == "zuvi.db changed without it") items_.pop_back();
    Open(/*build=*/false);
    EXPECT_FALSE(Ready());
    ExpectAllQueriesMatch();
    ASSERT_TRUE(store_->BuildShortIndex(ctx_));
    EXPECT_TRUE(Ready());
    ExpectAllQueriesMatch();
  }
}

// An item's documents count it once, whichever of them match, as enrichments add and remove
// documents of items and as the index is rebuilt from the documents at open.
TEST_F(ShortIndexTest, ItemsWithSeveralMatchingDocumentsCountOnce) {
  Open(/*build=*/false);
  ASSERT_TRUE(store_->BuildShortIndex(ctx_));
  for (const char* text : {"abc one", "abc", "zzz"}) {
    HistoryItem item;
    item.ID = std::string("i") + std::to_string(items_.size());
    item.Kind = "text";
    item.OriginKind = "local_system";
    item.CreatedMs = 1000 + static_cast<int64_t>(items_.size());
    item.UpdatedMs = item.CreatedMs;
    item.SearchReady = true;
    item.SearchDocs.push_back(SearchDocument{text, text, "", ""});
    ASSERT_TRUE(store_->InsertHistory(item));
    items_.push_back(Generated{item.ID, {text}});
  }
  auto enrich = [&](size_t at, const std::vector<std::string>& texts) {
    SaveEnrichmentInput in;
    in.ItemID = items_[at].id;
    in.PluginID = "p";
    in.PluginVersion = "1";
    in.Status = "ok";
    in.NowMs = 10;
    in.SearchBudget = int64_t{1} << 30;
    for (const std::string& t : texts) in.SearchDocs.push_back(SearchDocument{t, t, "", ""});
    auto saved = store_->SaveEnrichment(in);
    ASSERT_TRUE(saved) << saved.error().message();
    items_[at].folded.resize(1);
    items_[at].folded.insert(items_[at].folded.end(), texts.begin(), texts.end());
  };
  auto expect_counts = [&](const char* step) {
    SCOPED_TRACE(step);
    const std::vector<std::string> terms = {"abc", "ab", "c", "one", "zzz", "abc one"};
    std::vector<SearchFilter> filters;
    for (const std::string& t : terms) filters.emplace_back().Terms = {t};
    auto counts = store_->CountHistorySearches(ctx_, filters, 0);
    ASSERT_TRUE(counts) << counts.error().message();
    for (size_t k = 0; k < terms.size(); ++k) {
      EXPECT_EQ(counts->Counts[k], Contains(items_, terms[k]).size()) << terms[k];
    }
  };
  expect_counts("one document each");
  enrich(0, {"abc again", "more abc"});
  enrich(2, {"abc"});
  expect_counts("enriched");
  // Beyond a few hundred documents of such items the counts join the index's matches to them.
  std::vector<std::string> many;
  for (int k = 0; k < 300; ++k) many.push_back(k % 2 == 0 ? "abc " + std::to_string(k) : "zz");
  enrich(1, many);
  expect_counts("many documents of one item");
  enrich(0, {"none"});
  expect_counts("replaced");
  // The documents listed in the index file are rebuilt from zuvi.db when it is out of step.
  ASSERT_TRUE(store_->Close());
  store_.reset();
  testing::RawExec(dir_ / "zuvi.short.db",
                   "DELETE FROM short_multi_docs; UPDATE short_state SET clean = 0");
  Open(/*build=*/false);
  ASSERT_TRUE(store_->BuildShortIndex(ctx_));
  expect_counts("rebuilt");
  auto removed = store_->DeletePluginEnrichments("p");
  ASSERT_TRUE(removed) << removed.error().message();
  for (Generated& g : items_) g.folded.resize(1);
  expect_counts("enrichments removed");
}

// Deletes of many items at once: both full-text indexes answer for exactly the items that remain,
// whether the documents left them one by one or by a rebuild from what remained, and the file's
// schema is as it was.
TEST_F(ShortIndexTest, ManyItemsDeletedAtOnceLeaveBothIndexesAnsweringForWhatRemains) {
  struct Case {
    const char* name;
    bool built;      // the short-term index is complete before the delete
    int keep_every;  // every keep_every-th item stays (0: none stays)
    bool expire;     // deleted by expiry instead of a batch delete
  };
  const std::vector<Case> cases = {
      {"most items, index built", true, 5, false},
      {"every item", true, 0, false},
      {"most items, index not built yet", false, 4, false},
      {"a minority of the items", true, 3, false},  // each every third item deleted
      {"most items by expiry", true, 5, true},
  };
  const std::string trigger_sql =
      "SELECT sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (store_) ASSERT_TRUE(store_->Close());
    store_.reset();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    items_.clear();
    Open(/*build=*/false);
    const std::vector<std::string> schema = RawRows(path_, trigger_sql);
    constexpr int kItems = 300;
    std::vector<HistoryDeletion> doomed;
    std::vector<Generated> kept;
    for (int n = 1; n <= kItems; ++n) {
      Generated gen;
      HistoryItem item = RandomItem(rng_, n, gen);
      const bool keep = c.keep_every > 0 && n % c.keep_every == 0;
      const bool minority = std::string(c.name) == "a minority of the items";
      const bool goes = minority ? n % 3 == 0 : !keep;
      if (c.expire && goes) item.ExpiresMs = 5000;
      ASSERT_TRUE(store_->InsertHistory(item));
      if (goes) {
        doomed.push_back(HistoryDeletion{gen.id, 0});
      } else {
        kept.push_back(gen);
      }
    }
    if (c.built) ASSERT_TRUE(store_->BuildShortIndex(ctx_));
    if (c.expire) {
      auto expired = store_->ExpiredHistory(6000);
      ASSERT_TRUE(expired) << expired.error().message();
      EXPECT_EQ(expired->IDs.size(), doomed.size());
    } else {
      auto deleted = store_->DeleteHistoryItems(doomed);
      ASSERT_TRUE(deleted) << deleted.error().message();
      EXPECT_EQ(deleted->Outcomes,
                std::vector<DeletionOutcome>(doomed.size(), DeletionOutcome::kDeleted));
      EXPECT_GT(deleted->Revision, 0u);
    }
    items_ = kept;
    EXPECT_EQ(Ready(), c.built);
    ExpectAllQueriesMatch();
    ExpectQueriesMatch(TrigramQueries());
    EXPECT_EQ(RawRows(path_, trigger_sql), schema);
    ExpectIndexesIntact();
    // The next delete goes through the triggers again, and the index is built to the end.
    if (!items_.empty()) {
      ASSERT_TRUE(store_->DeleteHistory(items_.front().id, 0));
      items_.erase(items_.begin());
    }
    ASSERT_TRUE(store_->BuildShortIndex(ctx_));
    ExpectAllQueriesMatch();
    ExpectQueriesMatch(TrigramQueries());
    // A clean close records the index in step with what remains.
    Reopen(/*build=*/false);
    EXPECT_TRUE(Ready());
    ExpectAllQueriesMatch();
  }
}

// A batch delete that fails part way leaves every item, both indexes and the schema as they were.
TEST_F(ShortIndexTest, AFailedBatchDeleteLeavesEverything) {
  Open(/*build=*/false);
  Insert(200);
  ASSERT_TRUE(store_->BuildShortIndex(ctx_));
  const std::string trigger_sql =
      "SELECT sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name";
  const std::vector<std::string> schema = RawRows(path_, trigger_sql);
  std::vector<HistoryDeletion> all;
  for (const Generated& g : items_) all.push_back(HistoryDeletion{g.id, 0});
  // The delete statement fails at the last item, after the others' rows are gone.
  ASSERT_TRUE(
      WriteScript("CREATE TEMP TRIGGER refuse BEFORE DELETE ON main.clip_items WHEN old.id = "
                  "'r200' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  ASSERT_EQ(items_.back().id, "r200");
  auto secure = [&] {
    auto lease = store_->WriteHandle().Acquire();
    return lease ? (*lease)->QueryInt64(ctx_, "PRAGMA secure_delete").value_or(-1) : -1;
  };
  const int64_t secure_before = secure();
  const auto before = RawRows(path_, "SELECT count(*) FROM clip_items");
  auto failed = store_->DeleteHistoryItems(all);
  ASSERT_FALSE(failed);
  EXPECT_EQ(secure(), secure_before);  // freed pages are overwritten again
  EXPECT_EQ(RawRows(path_, "SELECT count(*) FROM clip_items"), before);
  EXPECT_EQ(RawRows(path_, trigger_sql), schema);
  EXPECT_TRUE(Ready());
  ExpectAllQueriesMatch();
  ExpectQueriesMatch(TrigramQueries());
  ASSERT_TRUE(WriteScript("DROP TRIGGER temp.refuse"));
  auto done = store_->DeleteHistoryItems(all);
  ASSERT_TRUE(done) << done.error().message();
  items_.clear();
  ExpectAllQueriesMatch();
  ExpectQueriesMatch(TrigramQueries());
}

// A process killed inside a batch delete of every item leaves a sound file with every item whole.
TEST_F(ShortIndexTest, KilledDuringABatchDeleteLeavesEveryItemWhole) {
  constexpr int kItems = 300;
  auto child = platform::ForkedChild::Start([&](platform::ChildLink& link) -> int {
    testing::InstallProcessEnders(link);
    auto s = Store::Open(path_);
    if (!s || !(*s)->BuildShortIndex(base::Context::Background())) link.Exit(2);
    std::mt19937 rng(11);
    std::vector<HistoryDeletion> all;
    for (int n = 1; n <= kItems; ++n) {
      Generated gen;
      if (!(*s)->InsertHistory(RandomItem(rng, n, gen))) link.Exit(3);
      all.push_back(HistoryDeletion{gen.id, 0});
    }
    {
      auto lease = (*s)->WriteHandle().Acquire();
      // Dies once half the items' rows are deleted, inside the delete's transaction.
      if (!lease || !lease->conn().ExecScript(
                        base::Context::Background(),
                        "CREATE TEMP TRIGGER die AFTER DELETE ON main.clip_items WHEN old.id = "
                        "'r150' BEGIN SELECT zuvi_test_die(); END")) {
        link.Exit(4);
      }
    }
    (void)(*s)->DeleteHistoryItems(all);
    link.Exit(5);
  });
  ASSERT_TRUE(child) << child.error().message();
  auto ended = (*child)->Wait();
  ASSERT_TRUE(ended);
  ASSERT_EQ(*ended, 9) << "the child did not die inside the delete";

  EXPECT_EQ(testing::RawOne(path_, "PRAGMA integrity_check"), "ok");
  Open(/*build=*/false);
  // Every item with its order row, its search state and its document, and no row of a gone one.
  EXPECT_EQ(RawRows(path_,
                    "SELECT (SELECT count(*) FROM clip_items), (SELECT count(*) FROM "
                    "clip_item_order), (SELECT count(*) FROM history_search_state), (SELECT "
                    "count(DISTINCT item_seq) FROM history_search_docs)"),
            std::vector<std::string>{"300|300|300|300"});
  std::mt19937 rng(11);
  for (int n = 1; n <= kItems; ++n) {
    Generated& gen = items_.emplace_back();
    RandomItem(rng, n, gen);
  }
  ExpectQueriesMatch(TrigramQueries());
  ASSERT_TRUE(store_->BuildShortIndex(ctx_));
  ExpectIndexesIntact();
  ExpectAllQueriesMatch();
}

// A process killed during a burst of inserts leaves the index out of step; the next open finds it
// so, rebuilds it, and the results are right again.
TEST_F(ShortIndexTest, KilledDuringInsertsThenRebuilt) {
  // The child reports once 300 items are in and goes on inserting until it is killed.
  auto child = platform::ForkedChild::Start([&](platform::ChildLink& link) -> int {
    auto s = Store::Open(path_);
    if (!s || !(*s)->BuildShortIndex(base::Context::Background())) link.Exit(2);
    {
      auto lease = (*s)->WriteHandle().Acquire();
      // A killed process loses nothing that reached the operating system.
      if (!lease ||
          !lease->conn().ExecScript(base::Context::Background(),
                                    "PRAGMA synchronous=OFF; PRAGMA short_idx.synchronous=OFF")) {
        link.Exit(5);
      }
    }
    std::mt19937 rng(7);
    for (int n = 1;; ++n) {
      Generated gen;
      if (!(*s)->InsertHistory(RandomItem(rng, n, gen))) link.Exit(3);
      if (n == 300) link.Report(true);
    }
  });
  ASSERT_TRUE(child) << child.error().message();
  auto reported = (*child)->WaitReport();
  ASSERT_TRUE(reported && *reported) << "the inserting child ended early";
  ASSERT_TRUE((*child)->Kill());
  auto ended = (*child)->Wait();
  ASSERT_TRUE(ended);
  ASSERT_EQ(*ended, -9);

  Open(/*build=*/false);
  EXPECT_FALSE(Ready());  // found out of step
  // What reached zuvi.db, read from the file itself, oldest first.
  std::vector<Generated> stored;
  for (const std::string& row :
       RawRows(path_,
               "SELECT i.id, d.folded FROM clip_item_order o JOIN clip_items i ON i.seq = "
               "o.item_seq JOIN history_search_docs d ON d.item_seq = i.seq ORDER BY o.order_ms, "
               "o.item_seq, d.id")) {
    const size_t bar = row.find('|');
    const std::string id = row.substr(0, bar);
    if (stored.empty() || stored.back().id != id) stored.push_back(Generated{id, {}});
    stored.back().folded.push_back(row.substr(bar + 1));
  }
  ASSERT_GE(stored.size(), 300u);
  items_ = std::move(stored);
  ExpectAllQueriesMatch();
  ASSERT_TRUE(store_->BuildShortIndex(ctx_));
  EXPECT_TRUE(Ready());
  ExpectAllQueriesMatch();
}

}  // namespace
}  // namespace zuvi::store
