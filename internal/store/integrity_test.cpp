// A damaged zuvi.db: found at open (after an unclean end by the integrity check, at any open when
// SQLite meets the damage), or by a later statement; the file is left as it is either way, and
// what is still readable stays readable, at the next open too, and can be saved into a new file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/io.h"
#include "internal/store/damage_test_util.h"
#include "internal/store/store.h"
#include "internal/store/store_test_util.h"
#include "platform/forked_child.h"

namespace zuvi::store {
namespace {

namespace fs = std::filesystem;

constexpr int kItems = 300;
// A history whose order index fills several pages.
constexpr int kManyItems = 1200;

std::string ItemID(int n) { return "item-" + std::to_string(n); }

// A file's bytes, or a marker when it is missing.
std::string FileBytes(const fs::path& path) {
  auto text = base::ReadFile(path.string(), 256 << 20);
  return text ? *text : "<missing>";
}

// A history of kItems items, closed cleanly before each test begins.
class IntegrityTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    for (int n = 0; n < kItems; ++n) {
      MustInsert(TextItem(ItemID(n), std::string(900, static_cast<char>('a' + n % 26)), 1000 + n));
    }
    ASSERT_TRUE(store_->Close());
    store_.reset();
    // A clean close leaves no log: one found at the next open was left by an unclean end.
    ASSERT_FALSE(base::Lstat(path_.string() + "-wal").has_value());
  }

  // Removes the log and shared-memory index a refused open may leave.
  void ForgetLog() {
    std::filesystem::remove(path_.string() + "-wal");
    std::filesystem::remove(path_.string() + "-shm");
  }

  std::pair<int64_t, int64_t> FirstLeaf(const std::string& table) {
    return testing::FirstLeafPage(path_, table);
  }
  void Overwrite(int64_t offset, const std::string& bytes) {
    testing::OverwriteAt(path_, offset, bytes);
  }

  // Ends a process that has the store open without closing it, as a kill does: its log stays.
  void EndUncleanly() {
    auto child = platform::ForkedChild::Start([&](platform::ChildLink& link) -> int {
      auto s = Store::Open(path_, clock_, OpenOptions{.build_short_index = false});
      link.Exit(s ? 9 : 2);
    });
    ASSERT_TRUE(child) << child.error().message();
    ASSERT_EQ((*child)->Wait().value_or(0), 9);
    ASSERT_TRUE(base::Stat(path_.string() + "-wal").has_value());
  }

  // Opening must fail as damaged, naming the file and saying what showed it, with the file and
  // its log as they were.
  void ExpectDamagedAndUntouched(const std::string& finding) {
    const std::string db = FileBytes(path_);
    const std::string wal = FileBytes(path_.string() + "-wal");
    auto s = Store::Open(path_, clock_);
    ASSERT_FALSE(s) << "a damaged file opened";
    EXPECT_TRUE(s.error().Is(kErrDamaged)) << s.error().message();
    EXPECT_NE(s.error().message().find(path_.string()), std::string::npos) << s.error().message();
    EXPECT_NE(s.error().message().find(finding), std::string::npos) << s.error().message();
    EXPECT_TRUE(FileBytes(path_) == db) << "the damaged file was written to";
    // An open may leave an empty log where there was none; one that was there stays as it was.
    const std::string after = FileBytes(path_.string() + "-wal");
    EXPECT_TRUE(after == wal || (wal == "<missing>" && after.empty()))
        << "the log was moved or changed";
  }

  // The items of the history that can still be read, by ID.
  int Readable(Store& st, base::Clock& clock) {
    int readable = 0;
    for (int n = 0; n < items_; ++n) {
      auto item = st.GetHistory(ItemID(n), clock.Now(), /*with_inline=*/true);
      if (item) {
        ++readable;
      } else {
        EXPECT_TRUE(item.error().Is(kErrDamaged)) << item.error().message();
      }
    }
    return readable;
  }

  // Opening must succeed with the store marked damaged, naming the file and the finding; what is
  // readable is read, nothing is written, and the file and its log stay as they were. Returns
  // the number of readable items.
  int ExpectOpensDamagedAndUntouched(const std::string& finding) {
    const std::string db = FileBytes(path_);
    const std::string wal = FileBytes(path_.string() + "-wal");
    auto s = Store::Open(path_, clock_);
    EXPECT_TRUE(s) << s.error().message();
    if (!s) return 0;
    Store& st = **s;
    const std::optional<base::Error> damage = st.Damage();
    EXPECT_TRUE(damage.has_value()) << "the store does not say its file is damaged";
    if (damage) {
      EXPECT_TRUE(damage->Is(kErrDamaged));
      EXPECT_NE(damage->message().find(path_.string()), std::string::npos) << damage->message();
      EXPECT_NE(damage->message().find(finding), std::string::npos) << damage->message();
    }
    const int readable = Readable(st, clock_);
    auto insert = st.InsertHistory(TextItem("new", "new text", 5000));
    EXPECT_FALSE(insert) << "an item was written into a damaged file";
    if (!insert) EXPECT_TRUE(insert.error().Is(kErrDamaged)) << insert.error().message();
    EXPECT_TRUE(st.Close());
    EXPECT_TRUE(FileBytes(path_) == db) << "the damaged file was written to";
    const std::string after = FileBytes(path_.string() + "-wal");
    EXPECT_TRUE(after == wal || (wal == "<missing>" && after.empty()))
        << "the log was moved or changed";
    return readable;
  }

  void ZeroPage(std::pair<int64_t, int64_t> leaf) { testing::ZeroPage(path_, leaf); }

  static bool HaveSqlite3() { return testing::HaveSqlite3(); }
  static constexpr const char* kNoSqlite3 = testing::kNoSqlite3;

  // The README's recipe, in the profile's directory with the service stopped (no store has the
  // file open).
  void SaveWhatIsReadable() { ASSERT_EQ(testing::SaveWhatIsReadable(dir_), 0); }

  // The IDs of the items that can be read one by one.
  std::set<std::string> ReadableIDs(Store& st, base::Clock& clock) {
    std::set<std::string> ids;
    for (int n = 0; n < items_; ++n) {
      if (st.GetHistory(ItemID(n), clock.Now(), false)) ids.insert(ItemID(n));
    }
    return ids;
  }

  // Adds items up to `total`, as SetUp made the first ones.
  void AddItems(int total) {
    auto s = Store::Open(path_, clock_, OpenOptions{.build_short_index = false});
    ASSERT_TRUE(s) << s.error().message();
    for (int n = items_; n < total; ++n) {
      ASSERT_TRUE((*s)->InsertHistory(
          TextItem(ItemID(n), std::string(900, static_cast<char>('a' + n % 26)), 1000 + n)));
    }
    items_ = total;
    ASSERT_TRUE((*s)->Close());
  }

  // Tags every tenth item "kept" (the file is sound).
  void TagEveryTenth() {
    auto s = Store::Open(path_, clock_, OpenOptions{.build_short_index = false});
    ASSERT_TRUE(s) << s.error().message();
    for (int n = 0; n < items_; n += 10) {
      auto item = (*s)->GetHistory(ItemID(n), clock_.Now(), false);
      ASSERT_TRUE(item);
      ASSERT_TRUE((*s)->UpdateHistory(ItemID(n), item->Revision, std::vector<std::string>{"kept"},
                                      std::nullopt, clock_.Now()));
    }
    ASSERT_TRUE((*s)->Close());
  }

  // The listings at each page size (all items, the tagged ones), the searches (all, tagged, by
  // a term) and their counts answer exactly the readable items among those they select, newest
  // first, and the catalogues answer; the store counts the others as unreadable. Items are as
  // SetUp and AddItems made them, every tenth tagged.
  void ExpectAnswersExactly(Store& st, const std::set<std::string>& readable,
                            std::initializer_list<int> limits);

  int items_ = kItems;
};

// Every page of a listing at limit, by its cursor as the engine keeps it (the first page's upper
// bound, then the last item's seq and order time); the IDs in their order, or the first failure.
template <typename Page>
base::Result<std::vector<std::string>> AllPages(int limit, const Page& page) {
  std::vector<std::string> ids;
  int64_t upper = 0, after = 0, after_time = 0;
  for (int pages = 0; pages <= kManyItems; ++pages) {
    ZUVI_ASSIGN_OR_RETURN(auto got, page(limit + 1, upper, after, after_time));
    if (upper == 0) upper = got.upper;
    const bool more = got.items.size() > static_cast<size_t>(limit);
    if (more) got.items.resize(static_cast<size_t>(limit));
    for (const HistoryItem& item : got.items) ids.push_back(item.ID);
    if (!more) return ids;
    after = got.items.back().Seq;
    after_time = got.items.back().OrderMs;
  }
  return base::Err(std::string("the pages never ended"));
}

SearchFilter Kept() {
  SearchFilter f;
  f.Filter.Tags = {"kept"};
  return f;
}
SearchFilter Term(std::string term) {
  SearchFilter f;
  f.Terms = {std::move(term)};
  return f;
}

struct ListedPage {
  std::vector<HistoryItem> items;
  int64_t upper = 0;
};

void IntegrityTest::ExpectAnswersExactly(Store& st, const std::set<std::string>& readable,
                                         std::initializer_list<int> limits) {
  // The readable items that pick selects, newest first.
  const auto expected = [&](const std::function<bool(int)>& pick) {
    std::vector<std::string> out;
    for (int n = items_ - 1; n >= 0; --n) {
      if (pick(n) && readable.contains(ItemID(n))) out.push_back(ItemID(n));
    }
    return out;
  };
  const std::vector<std::string> all = expected([](int) { return true; });
  const std::vector<std::string> tagged = expected([](int n) { return n % 10 == 0; });
  const std::vector<std::string> with_a = expected([](int n) { return n % 26 == 0; });
  const auto listed = [&](std::string_view what, const base::Result<std::vector<std::string>>& ids,
                          const std::vector<std::string>& want) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(ids) << ids.error().message();
    EXPECT_EQ(ids->size(), want.size());
    EXPECT_TRUE(*ids == want) << "not the readable items, newest first";
  };
  for (const int limit : limits) {
    SCOPED_TRACE(limit);
    const auto list = [&](const HistoryFilter& filter) {
      return AllPages(
          limit,
          [&](int n, int64_t upper, int64_t after, int64_t after_time) -> base::Result<ListedPage> {
            HistoryQuery q{.Filter = filter,
                           .Upper = upper,
                           .After = after,
                           .AfterTime = after_time,
                           .Limit = n,
                           .NowMs = clock_.Now()};
            ZUVI_ASSIGN_OR_RETURN(HistoryPage page, st.ListHistory(ctx_, q));
            return ListedPage{std::move(page.Items), page.Upper};
          });
    };
    const auto search = [&](const SearchFilter& filter) {
      return AllPages(
          limit,
          [&](int n, int64_t upper, int64_t after, int64_t after_time) -> base::Result<ListedPage> {
            SearchRead read;
            read.Filter = filter;
            read.Upper = upper;
            read.After = after;
            read.AfterTime = after_time;
            read.NowMs = clock_.Now();
            read.Limit = n;
            ZUVI_ASSIGN_OR_RETURN(SearchPage page, st.SearchHistory(ctx_, read));
            ListedPage out{{}, page.Upper};
            for (SearchHit& hit : page.Hits) out.items.push_back(std::move(hit.Item));
            return out;
          });
    };
    listed("the listing", list({}), all);
    listed("the listing of a tag", list(Kept().Filter), tagged);
    listed("the search", search({}), all);
    listed("the search of a tag", search(Kept()), tagged);
    listed("the search of a term", search(Term("aaa")), with_a);
  }

  auto counts =
      st.CountHistorySearches(ctx_, {SearchFilter{}, Kept(), Term("aaa"), Term("a")}, clock_.Now());
  ASSERT_TRUE(counts) << counts.error().message();
  EXPECT_EQ(counts->Counts,
            (std::vector<uint64_t>{all.size(), tagged.size(), with_a.size(), with_a.size()}));
  for (const char* field : {"tag", "source", "extension"}) {
    auto page = st.SearchCandidates(ctx_, field, "", "", "", 50, clock_.Now());
    ASSERT_TRUE(page) << field << ": " << page.error().message();
  }
  auto unreadable = st.UnreadableHistoryItems(ctx_);
  ASSERT_TRUE(unreadable) << unreadable.error().message();
  EXPECT_EQ(*unreadable, items_ - static_cast<int64_t>(readable.size()));
}

// What SQLite meets on its way through the open, where nothing of the file can be read.
TEST_F(IntegrityTest, DamageTheOpenMeetsIsReportedAsDamage) {
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string finding;
  } cases[] = {
      {"header overwritten", [this] { Overwrite(0, std::string(100, 'x')); },
       "file is not a database"},
      {"schema page overwritten", [this] { Overwrite(100, std::string(3000, 'Z')); }, "malformed"},
      {"cut in half", [this] { fs::resize_file(path_, fs::file_size(path_) / 2); }, "malformed"},
  };
  const std::string sound = FileBytes(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetLog();
    ASSERT_TRUE(base::AtomicReplace(path_.string(), sound));
    c.damage();
    ExpectDamagedAndUntouched(c.finding);
  }
}

// A page lost under a crash lies where the open reads nothing; the check finds it, and the file
// opens marked damaged with the items that can still be read.
TEST_F(IntegrityTest, IntegrityCheckAfterAnUncleanEnd) {
  // Found while no log is there: a connection of its own would move one into the file.
  const auto leaf = FirstLeaf("clip_item_parts");
  // A sound file opens after an unclean end with every item.
  EndUncleanly();
  {
    auto s = Store::Open(path_, clock_);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_FALSE((*s)->Damage().has_value());
    EXPECT_EQ((*s)->HistoryTotals().value_or(HistoryTotalsResult{}).Items, kItems);
    ASSERT_TRUE((*s)->Close());
  }

  EndUncleanly();
  ZeroPage(leaf);
  const int readable = ExpectOpensDamagedAndUntouched("integrity check: ");
  EXPECT_GT(readable, 0);
  EXPECT_LT(readable, kItems);
}

// Damage that no open looks at shows at the first statement that meets it; from then on nothing
// is written to the file, while the rest of the history can still be read, at the next open too.
TEST_F(IntegrityTest, DamageAStatementMeetsStopsEveryWrite) {
  struct Case {
    std::string table;
    // Whether reading every item by ID meets the damage (a damaged item row hides its ID).
    bool items_meet_it;
  } cases[] = {{"clip_item_parts", true}, {"clip_items", false}};
  const std::string sound = FileBytes(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    ForgetLog();
    ASSERT_TRUE(base::AtomicReplace(path_.string(), sound));
    ZeroPage(FirstLeaf(c.table));
    const std::string damaged = FileBytes(path_);

    // The short-term index's rebuild would read every document on a thread of its own.
    auto s = Store::Open(path_, clock_, OpenOptions{.build_short_index = false});
    ASSERT_TRUE(s) << s.error().message();
    Store& st = **s;
    EXPECT_FALSE(st.Damage().has_value()) << "the open looked at the damaged page";
    // The totals read every item row: they meet a damaged item page.
    if (!c.items_meet_it) {
      auto totals = st.HistoryTotals();
      ASSERT_FALSE(totals);
      EXPECT_TRUE(totals.error().Is(kErrDamaged)) << totals.error().message();
    }
    const int readable = Readable(st, clock_);
    EXPECT_GT(readable, 0);
    EXPECT_LT(readable, kItems);
    // Known from the first meeting on, with the file it names.
    ASSERT_TRUE(st.Damage().has_value());
    EXPECT_NE(st.Damage()->message().find(path_.string()), std::string::npos);

    auto insert = st.InsertHistory(TextItem("new", "new text", 5000));
    ASSERT_FALSE(insert) << "an item was written into a damaged file";
    EXPECT_TRUE(insert.error().Is(kErrDamaged));
    EXPECT_NE(insert.error().message().find(path_.string()), std::string::npos);
    auto update = st.UpdateHistory(ItemID(kItems - 1), 1, std::vector<std::string>{"t"}, 0, 6000);
    ASSERT_FALSE(update);
    EXPECT_TRUE(update.error().Is(kErrDamaged));
    EXPECT_FALSE(st.SetMeta("k", base::AsBytes(std::string_view("v"))));

    EXPECT_TRUE(st.Close());
    EXPECT_TRUE(FileBytes(path_) == damaged) << "the damaged file was written to";

    // The next open finds the damage before it writes, and still reads the same items.
    EXPECT_EQ(ExpectOpensDamagedAndUntouched("damaged"), readable);
  }
}

// The recipe of the README saves what sqlite3 can still read of a damaged file into a new one,
// which the store opens as a sound file with the readable items; the damaged file stays as it is.
TEST_F(IntegrityTest, WhatIsReadableIsSavedIntoANewFile) {
  if (!HaveSqlite3()) GTEST_SKIP() << kNoSqlite3;
  const auto leaf = FirstLeaf("clip_item_parts");
  EndUncleanly();
  ZeroPage(leaf);
  // The inline bytes of each item that can still be read.
  std::map<std::string, std::string> readable;
  {
    auto s = Store::Open(path_, clock_);
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_TRUE((*s)->Damage().has_value());
    for (int n = 0; n < kItems; ++n) {
      auto item = (*s)->GetHistory(ItemID(n), clock_.Now(), /*with_inline=*/true);
      if (item && !item->Parts.empty())
        readable[ItemID(n)] = std::string(base::AsText(item->Parts[0].Inline));
    }
    ASSERT_TRUE((*s)->Close());
  }
  ASSERT_GT(readable.size(), 0u);
  ASSERT_LT(readable.size(), static_cast<size_t>(kItems));

  const std::string damaged = FileBytes(path_);
  SaveWhatIsReadable();
  EXPECT_TRUE(FileBytes(dir_ / "zuvi.db.damaged") == damaged) << "the damaged file was changed";

  auto s = Store::Open(path_, clock_);
  ASSERT_TRUE(s) << s.error().message();
  Store& st = **s;
  EXPECT_FALSE(st.Damage().has_value());
  // Every readable item comes back whole; one whose content was lost comes back without it.
  for (int n = 0; n < kItems; ++n) {
    SCOPED_TRACE(ItemID(n));
    auto item = st.GetHistory(ItemID(n), clock_.Now(), /*with_inline=*/true);
    ASSERT_TRUE(item) << item.error().message();
    auto was = readable.find(ItemID(n));
    if (was == readable.end()) {
      EXPECT_TRUE(item->Parts.empty());
      continue;
    }
    ASSERT_EQ(item->Parts.size(), 1u);
    EXPECT_EQ(std::string(base::AsText(item->Parts[0].Inline)), was->second);
  }
  // A sound file again: new items are kept and found.
  ASSERT_TRUE(st.InsertHistory(TextItem("new", "new text", 5000)));
  EXPECT_TRUE(st.GetHistory("new", clock_.Now(), true));
  EXPECT_TRUE(st.Close());
  EXPECT_EQ(testing::RawOne(path_, "PRAGMA integrity_check"), "ok");
}

// A lost page of item rows hides its own items only: every listing at every page size, the
// searches, the counts and the catalogues answer from the rest, and the store says how many it
// could not read; at least what the README's recipe saves of the same file is listed.
TEST_F(IntegrityTest, ALostItemPageHidesOnlyItsOwnItems) {
  TagEveryTenth();
  const std::string sound = FileBytes(path_);
  // The oldest items' page, and the newest's, where the listing starts and its bound is read.
  for (const bool last : {false, true}) {
    SCOPED_TRACE(last ? "the newest items' page" : "the oldest items' page");
    ForgetLog();
    fs::remove(dir_ / "zuvi.db.damaged");
    ASSERT_TRUE(base::AtomicReplace(path_.string(), sound));
    ZeroPage(testing::LeafPage(path_, "clip_items", last));

    std::set<std::string> readable;
    {
      auto s = Store::Open(path_, clock_, OpenOptions{.build_short_index = false});
      ASSERT_TRUE(s) << s.error().message();
      Store& st = **s;
      readable = ReadableIDs(st, clock_);
      ASSERT_GT(readable.size(), 0u);
      ASSERT_LT(readable.size(), static_cast<size_t>(items_));
      ExpectAnswersExactly(st, readable, {1, 7, 50, 100, 200});
      EXPECT_TRUE(st.Close());
    }

    if (!HaveSqlite3()) continue;
    SaveWhatIsReadable();
    auto s = Store::Open(path_, clock_, OpenOptions{.build_short_index = false});
    ASSERT_TRUE(s) << s.error().message();
    const std::set<std::string> saved = ReadableIDs(**s, clock_);
    EXPECT_GT(saved.size(), 0u);
    EXPECT_TRUE(std::includes(readable.begin(), readable.end(), saved.begin(), saved.end()))
        << readable.size() << " listed, " << saved.size() << " saved";
    EXPECT_TRUE((*s)->Close());
  }
  if (!HaveSqlite3()) GTEST_SKIP() << kNoSqlite3;
}

// A lost page of the order index, which the listings of a sound file walk, hides no item: alone,
// the open makes the index again and the file is sound; beside a lost page of item rows, the
// listings take the readable items from what names them, so that every listing, search and count
// answers each readable item in its place.
TEST_F(IntegrityTest, ALostOrderIndexPageHidesNoItem) {
  // Enough items for the index to fill several pages.
  AddItems(kManyItems);
  TagEveryTenth();
  ASSERT_GT(std::stoi(testing::RawOne(path_,
                                      "SELECT count(*) FROM dbstat WHERE name = "
                                      "'clip_item_order_time' AND pagetype = 'leaf'")),
            2);
  const std::string sound = FileBytes(path_);
  struct Case {
    std::string name;
    // The pages zeroed: (table or index, the last leaf rather than the first).
    std::vector<std::pair<std::string, bool>> pages;
    bool loses_items;
  } cases[] = {
      {"the index's first page", {{"clip_item_order_time", false}}, false},
      {"the index's last page, where the newest items are",
       {{"clip_item_order_time", true}},
       false},
      {"an index page and an item page",
       {{"clip_item_order_time", false}, {"clip_items", true}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetLog();
    ASSERT_TRUE(base::AtomicReplace(path_.string(), sound));
    std::vector<std::pair<int64_t, int64_t>> leaves;
    for (const auto& [name, last] : c.pages) leaves.push_back(testing::LeafPage(path_, name, last));
    for (const auto& leaf : leaves) ZeroPage(leaf);

    auto s = Store::Open(path_, clock_, OpenOptions{.build_short_index = false});
    ASSERT_TRUE(s) << s.error().message();
    Store& st = **s;
    // The open counts the order rows through the index: the damage is known before anything is
    // written, and mended where it lies in the index alone.
    EXPECT_EQ(st.Damage().has_value(), c.loses_items);
    EXPECT_EQ(st.DerivedRebuild().find("clip_item_order_time") != std::string::npos, !c.loses_items)
        << st.DerivedRebuild();
    const std::set<std::string> readable = ReadableIDs(st, clock_);
    EXPECT_EQ(readable.size() < static_cast<size_t>(items_), c.loses_items) << readable.size();
    EXPECT_GT(readable.size(), 0u);
    ExpectAnswersExactly(st, readable, {7, 50, 200});
    EXPECT_TRUE(st.Close());
  }
}

// Derives the documents of every item the store has as not ready from its text, as the
// history's search repair does, and stores them.
void RepairSearch(Store& st) {
  int64_t after = 0;
  for (;;) {
    auto items = st.SearchUnready(after);
    ASSERT_TRUE(items) << items.error().message();
    if (items->empty()) return;
    for (HistoryItem item : *items) {
      item.SearchDocs.clear();
      for (const HistoryPart& part : item.Parts) {
        const std::string text(base::AsText(part.Inline));
        item.SearchDocs.push_back(SearchDocument{text, text, "", ""});
      }
      item.SearchReady = true;
      item.SearchBudget = 0;
      ASSERT_TRUE(st.RepairSearch(item));
      after = item.Seq;
    }
  }
}

// A file the store did not write (saved by the README's recipe, or changed by hand) gets the rows
// derived from its items rebuilt at its first open: once the search repair has run, every term
// searches without error, each count is the number of items found, the full-text index and the
// rows that belong to items agree with the items; a file the store left is not rebuilt.
TEST_F(IntegrityTest, AFileWrittenElsewhereGetsItsDerivedRowsRebuilt) {
  const std::string sound = FileBytes(path_);
  struct Case {
    std::string name;
    std::function<void()> make;
    bool rebuilt;
  } cases[] = {
      {"a sound file, reopened", [] {}, false},
      {"a sound file left open by a kill", [this] { EndUncleanly(); }, false},
      {"a sound file of an earlier version",
       [this] { testing::RawExec(path_, "PRAGMA application_id = 0"); }, false},
      {"items deleted by hand",
       [this] { testing::RawExec(path_, "DELETE FROM clip_items WHERE seq % 7 = 0"); }, true},
      {"saved from a lost page of the full-text index",
       [this] {
         ZeroPage(FirstLeaf("history_search_fts_data"));
         SaveWhatIsReadable();
       },
       true},
      {"saved from a lost page of the full-text index's terms",
       [this] {
         ZeroPage(testing::LeafPage(path_, "history_search_fts_data", /*last=*/true));
         SaveWhatIsReadable();
       },
       true},
      {"saved from a lost page of item rows",
       [this] {
         ZeroPage(FirstLeaf("clip_items"));
         SaveWhatIsReadable();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetLog();
    fs::remove(dir_ / "zuvi.db.damaged");
    fs::remove(dir_ / "zuvi.db.damaged-wal");
    ASSERT_TRUE(base::AtomicReplace(path_.string(), sound));
    if (c.rebuilt && !HaveSqlite3()) continue;
    c.make();

    for (int open = 0; open < 2; ++open) {
      SCOPED_TRACE(open == 0 ? "first open" : "next open");
      auto s = Store::Open(path_, clock_, OpenOptions{.build_short_index = false});
      ASSERT_TRUE(s) << s.error().message();
      Store& st = **s;
      EXPECT_FALSE(st.Damage().has_value());
      EXPECT_EQ(!st.DerivedRebuild().empty(), c.rebuilt && open == 0) << st.DerivedRebuild();
      auto unready = st.SearchUnready(0);
      ASSERT_TRUE(unready) << unready.error().message();
      EXPECT_EQ(!unready->empty(), c.rebuilt && open == 0) << "items to derive again";
      RepairSearch(st);

      // The items the file has, with the letter of their text (none for a lost content).
      std::map<std::string, char> letters;
      for (int n = 0; n < items_; ++n) {
        auto item = st.GetHistory(ItemID(n), clock_.Now(), /*with_inline=*/true);
        if (!item) continue;
        letters[item->ID] = item->Parts.empty() || item->Parts[0].Inline.empty()
                                ? '\0'
                                : static_cast<char>(item->Parts[0].Inline[0]);
      }
      EXPECT_EQ(static_cast<int64_t>(letters.size()),
                std::stoll(testing::RawOne(path_, "SELECT count(*) FROM clip_items")));
      std::vector<SearchFilter> filters = {SearchFilter{}};
      std::vector<uint64_t> want = {letters.size()};
      for (char letter = 'a'; letter <= 'z'; ++letter) {
        for (const size_t length : {1, 2, 3, 12}) {
          filters.push_back(Term(std::string(length, letter)));
          want.push_back(static_cast<uint64_t>(std::count_if(
              letters.begin(), letters.end(), [&](const auto& l) { return l.second == letter; })));
        }
      }
      auto counts = st.CountHistorySearches(ctx_, filters, clock_.Now());
      ASSERT_TRUE(counts) << counts.error().message();
      EXPECT_EQ(counts->Counts, want);
      for (size_t k = 0; k < filters.size(); ++k) {
        SearchRead read;
        read.Filter = filters[k];
        read.NowMs = clock_.Now();
        read.Limit = items_ + 1;
        auto page = st.SearchHistory(ctx_, read);
        ASSERT_TRUE(page) << k << ": " << page.error().message();
        EXPECT_EQ(page->Hits.size(), want[k]) << k;
        EXPECT_TRUE(page->Ready) << k;
      }
      ASSERT_TRUE(st.Close());
      EXPECT_FALSE(st.Damage().has_value()) << "a search met damage";
      // Nothing is left of items that are gone, and the full-text index holds the documents.
      EXPECT_TRUE(testing::RawRows(path_, "PRAGMA foreign_key_check").empty());
      EXPECT_EQ(testing::RawOne(path_,
                                "SELECT (SELECT reserved FROM history_search_totals) = (SELECT "
                                "coalesce(sum(reserved), 0) FROM history_search_state)"),
                "1");
      testing::RawExec(path_,
                       "INSERT INTO history_search_fts (history_search_fts) VALUES "
                       "('integrity-check')");
    }
  }
  if (!HaveSqlite3()) GTEST_SKIP() << kNoSqlite3;
}

}  // namespace
}  // namespace zuvi::store
