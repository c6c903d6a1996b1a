// One lost page of any table or index of zuvi.db or of the short-term index's file, one at a time:
// the store opens, lists every item whose own rows can be read, counts what it lists, searches
// what it can read, says where the damage lies, and the README's recovery yields a file that
// opens with every item it saved.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/io.h"
#include "internal/store/damage_test_util.h"
#include "internal/store/store.h"
#include "internal/store/store_test_util.h"

namespace zuvi::store::damaged_page {
namespace {

namespace fs = std::filesystem;
namespace testing = store::testing;

// Enough items for each table of items and each index over them to fill several pages.
constexpr int kItems = 400;

std::string ItemID(int n) { return "item-" + std::to_string(n); }
char Letter(int n) { return static_cast<char>('a' + n % 26); }
bool Kept(int n) { return n % 10 == 0; }

// A read-only view of a file that takes no lock and reads no log, for what SQLite itself can read
// of a damaged file by key.
class RawFile {
 public:
  explicit RawFile(const fs::path& path) {
    const std::string uri = "file:" + path.string() + "?immutable=1";
    sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  }
  ~RawFile() { sqlite3_close(db_); }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  // Whether every row sql gives for the value reads to the end.
  bool Reads(const std::string& sql, int64_t value) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_int64(stmt, 1, value);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) (void)sqlite3_column_blob(stmt, c);
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The objects of a file that have pages of their own, each with its leaf pages (a one-page tree
// is its own leaf).
struct FileObject {
  std::string name;
  std::vector<int64_t> leaves;
};
std::vector<FileObject> Objects(const fs::path& file) {
  std::vector<FileObject> out;
  for (const std::string& name :
       testing::RawRows(file, "SELECT name FROM sqlite_schema WHERE rootpage > 0 ORDER BY name")) {
    FileObject o{name, {}};
    for (const std::string& page :
         testing::RawRows(file, "SELECT pageno FROM dbstat WHERE name = '" + name +
                                    "' AND pagetype = 'leaf' ORDER BY pageno")) {
      o.leaves.push_back(std::stoll(page));
    }
    out.push_back(std::move(o));
  }
  return out;
}

// An item's documents from its parts' text, as the history derives those of an item whose
// documents are not stored (all of them, once a lost page of the search tables made them again).
void Derive(HistoryItem& item) {
  item.SearchDocs.clear();
  for (const HistoryPart& part : item.Parts) {
    const std::string text(base::AsText(part.Inline));
    item.SearchDocs.push_back(SearchDocument{text, text, "", ""});
  }
}

class DamagedPageTest : public testing::StoreTest {
 protected:
  // Items of one letter's text each, every one tagged, every tenth also "kept", every fourth
  // with a second part and document; the short-term index complete; closed cleanly.
  void SetUp() override {
    StoreTest::SetUp();
    for (int n = 0; n < kItems; ++n) {
      HistoryItem item = TextItem(ItemID(n), std::string(300, Letter(n)), 1000 + n);
      item.Tags = {"t" + std::to_string(n % 3)};
      if (Kept(n)) item.Tags.push_back("kept");
      if (n % 4 == 0) {
        const std::string html = "<p>" + std::string(200, Letter(n)) + "</p>";
        HistoryPart part = item.Parts[0];
        part.MIME = "text/html";
        part.Size = static_cast<int64_t>(html.size());
        part.Inline.assign(html.begin(), html.end());
        item.Parts.push_back(std::move(part));
        item.SearchDocs.push_back(SearchDocument{html, std::string(200, Letter(n)), "", ""});
      }
      MustInsert(item);
    }
    ASSERT_TRUE(store_->BuildShortIndex(ctx_));
    ASSERT_TRUE(store_->Close());
    store_.reset();
    short_path_ = dir_ / "zuvi.short.db";
    ASSERT_FALSE(fs::exists(path_.string() + "-wal"));
    sound_ = FileBytes(path_);
    sound_short_ = FileBytes(short_path_);
  }

  static std::string FileBytes(const fs::path& p) {
    auto text = base::ReadFile(p.string(), 256 << 20);
    return text ? *text : std::string();
  }
  void Restore() {
    for (const char* leftover : {"-wal", "-shm"}) {
      fs::remove(path_.string() + leftover);
      fs::remove(short_path_.string() + leftover);
    }
    for (const char* saved : {"zuvi.db.damaged", "zuvi.db.damaged-wal"}) fs::remove(dir_ / saved);
    ASSERT_TRUE(base::AtomicReplace(path_.string(), sound_));
    ASSERT_TRUE(base::AtomicReplace(short_path_.string(), sound_short_));
  }

  // The items whose own row SQLite reads by key (their order rows are made again where lost).
  std::vector<int> Listable() {
    RawFile raw(path_);
    std::vector<int> out;
    for (int n = 0; n < kItems; ++n) {
      if (raw.Reads("SELECT * FROM clip_items WHERE seq = ?", n + 1)) out.push_back(n);
    }
    return out;
  }

  // Every page of a listing or search of 60 at a time, by the engine's cursor.
  base::Result<std::vector<std::string>> AllPages(Store& st, const SearchFilter& filter,
                                                  bool search) {
    std::vector<std::string> ids;
    int64_t upper = 0, after = 0, after_time = 0;
    for (int pages = 0; pages <= kItems; ++pages) {
      std::vector<HistoryItem> items;
      if (search) {
        SearchRead read;
        read.Filter = filter;
        read.Upper = upper;
        read.After = after;
        read.AfterTime = after_time;
        read.NowMs = clock_.Now();
        read.Derive = Derive;
        read.Limit = 61;
        ZUVI_ASSIGN_OR_RETURN(SearchPage page, st.SearchHistory(ctx_, read));
        if (upper == 0) upper = page.Upper;
        for (SearchHit& hit : page.Hits) items.push_back(std::move(hit.Item));
      } else {
        HistoryQuery q{.Filter = filter.Filter,
                       .Upper = upper,
                       .After = after,
                       .AfterTime = after_time,
                       .Limit = 61,
                       .NowMs = clock_.Now()};
        ZUVI_ASSIGN_OR_RETURN(HistoryPage page, st.ListHistory(ctx_, q));
        if (upper == 0) upper = page.Upper;
        items = std::move(page.Items);
      }
      const bool more = items.size() > 60;
      if (more) items.resize(60);
      for (const HistoryItem& item : items) ids.push_back(item.ID);
      if (!more) return ids;
      after = items.back().Seq;
      after_time = items.back().OrderMs;
    }
    return base::Err(std::string("the pages never ended"));
  }

  // What the store answers over the damaged file: the listing of every item whose own rows read,
  // the filters and counts over them, and where the damage lies. in_short: the page lost is the
  // short-term index's.
  void ExpectServed(Store& st, const std::vector<int>& listable, bool in_short,
                    const std::string& lost);

  fs::path short_path_;
  std::string sound_;
  std::string sound_short_;
};

SearchFilter TagFilter(std::string tag) {
  SearchFilter f;
  f.Filter.Tags = {std::move(tag)};
  return f;
}
SearchFilter TermFilter(std::string term) {
  SearchFilter f;
  f.Terms = {std::move(term)};
  return f;
}

void DamagedPageTest::ExpectServed(Store& st, const std::vector<int>& listable, bool in_short,
                                   const std::string& lost) {
  std::vector<std::string> want_all, want_a;
  std::set<std::string> want_kept;
  for (auto it = listable.rbegin(); it != listable.rend(); ++it) {
    want_all.push_back(ItemID(*it));
    if (Letter(*it) == 'a') want_a.push_back(ItemID(*it));
    if (Kept(*it)) want_kept.insert(ItemID(*it));
  }
  auto all = AllPages(st, {}, /*search=*/false);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(*all, want_all) << all->size() << " of " << want_all.size() << " listed";
  auto searched = AllPages(st, {}, /*search=*/true);
  ASSERT_TRUE(searched) << searched.error().message();
  EXPECT_EQ(*searched, want_all);
  // An item whose tag rows are lost is listed without them, so a tag's listing may lack it.
  auto kept = AllPages(st, TagFilter("kept"), /*search=*/false);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_TRUE(std::ranges::includes(want_kept, std::set<std::string>(kept->begin(), kept->end())));
  for (const char* term : {"aaa", "a", "aa"}) {
    SCOPED_TRACE(term);
    auto hits = AllPages(st, TermFilter(term), /*search=*/true);
    ASSERT_TRUE(hits) << hits.error().message();
    EXPECT_EQ(*hits, want_a);
  }
  auto counts = st.CountHistorySearches(
      ctx_, {SearchFilter{}, TagFilter("kept"), TermFilter("aaa"), TermFilter("a")}, clock_.Now(),
      Derive);
  ASSERT_TRUE(counts) << counts.error().message();
  EXPECT_EQ(counts->Counts,
            (std::vector<uint64_t>{want_all.size(), kept->size(), want_a.size(), want_a.size()}));
  for (const char* field : {"tag", "source", "extension"}) {
    auto page = st.SearchCandidates(ctx_, field, "", "", "", 50, clock_.Now(), Derive);
    // The tag catalogue is the labels' own rows, which nothing else holds.
    if (lost == "history_labels" && std::string_view(field) == "tag") continue;
    EXPECT_TRUE(page) << field << ": " << page.error().message();
  }
  auto unreadable = st.UnreadableHistoryItems(ctx_);
  ASSERT_TRUE(unreadable) << unreadable.error().message();
  EXPECT_GE(*unreadable, kItems - static_cast<int64_t>(listable.size()));
  // Items whose tag rows are lost are listed without them and counted as not read whole; a tag's
  // listing lacks no other item (one whose other rows are lost keeps its tags).
  if (lost == "clip_tags") {
    EXPECT_GT(*unreadable, kItems - static_cast<int64_t>(listable.size()));
    EXPECT_LT(kept->size(), want_kept.size());
  } else {
    EXPECT_EQ(std::set<std::string>(kept->begin(), kept->end()), want_kept);
  }
  EXPECT_TRUE(st.HistoryRevision()) << "the history revision cannot be read";

  const std::optional<base::Error> damage = st.Damage();
  if (in_short) {
    // The index is made again from zuvi.db, which is neither blamed nor held back.
    EXPECT_FALSE(damage.has_value()) << damage->message();
    auto kept_copy = st.InsertHistory(TextItem("new", "new text", 9000));
    EXPECT_TRUE(kept_copy) << kept_copy.error().message();
  } else if (damage) {
    EXPECT_NE(damage->message().find(path_.string()), std::string::npos) << damage->message();
  }
}

// Each page zeroed is a leaf in the middle of its tree, where a failing disk is as likely to
// lose one as anywhere; the trees of both files, whatever the schema holds.
TEST_F(DamagedPageTest, EveryTableAndIndexOfBothFilesServesWhatItCanRead) {
  struct FileCase {
    std::string name;
    fs::path file;
    bool in_short;
  };
  const FileCase files[] = {{"zuvi.db", path_, false}, {"zuvi.short.db", short_path_, true}};
  int trees = 0;
  for (const FileCase& f : files) {
    const int64_t page_size = std::stoll(testing::RawOne(f.file, "PRAGMA page_size"));
    for (const FileObject& object : Objects(f.file)) {
      SCOPED_TRACE(f.name + ": " + object.name);
      ASSERT_FALSE(object.leaves.empty());
      ++trees;
      Restore();
      testing::ZeroPage(f.file, {object.leaves[object.leaves.size() / 2], page_size});
      const std::vector<int> listable = Listable();
      {
        auto s = Store::Open(path_, clock_, OpenOptions{.build_short_index = false});
        ASSERT_TRUE(s) << s.error().message();
        ExpectServed(**s, listable, f.in_short, object.name);
        ASSERT_TRUE((*s)->Close());
      }
      if (f.in_short || !testing::HaveSqlite3()) continue;

      // The README's recovery, then two starts: every item saved is listed and counted.
      ASSERT_EQ(testing::SaveWhatIsReadable(dir_), 0);
      for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start after the recovery" : "next start");
        auto s = Store::Open(path_, clock_, OpenOptions{.build_short_index = false});
        ASSERT_TRUE(s) << s.error().message();
        Store& st = **s;
        EXPECT_FALSE(st.Damage().has_value()) << st.Damage()->message();
        const int64_t rows = std::stoll(testing::RawOne(path_, "SELECT count(*) FROM clip_items"));
        EXPECT_GE(rows, static_cast<int64_t>(listable.size()));
        auto listed = AllPages(st, {}, /*search=*/false);
        ASSERT_TRUE(listed) << listed.error().message();
        EXPECT_EQ(static_cast<int64_t>(listed->size()), rows);
        auto counts = st.CountHistorySearches(ctx_, {SearchFilter{}}, clock_.Now());
        ASSERT_TRUE(counts) << counts.error().message();
        EXPECT_EQ(counts->Counts, std::vector<uint64_t>{static_cast<uint64_t>(rows)});
        EXPECT_TRUE(st.InsertHistory(TextItem("new-" + std::to_string(start), "new", 9000)));
        ASSERT_TRUE(st.Close());
      }
    }
  }
  // Both files' tables and indexes, not a few of them.
  EXPECT_GT(trees, 60);
}

// A copy whose own writes meet the lost page (the newest leaf of a tree the store derives, where a
// new item's rows go) is kept: the store makes the tree again and writes the copy again, and the
// file is sound.
TEST_F(DamagedPageTest, ACopyThatMeetsALostPageOfWhatIsDerivedIsKept) {
  struct Case {
    fs::path file;
    std::string tree;
  } cases[] = {
      {path_, "clip_item_order_time"},
      {path_, "clip_items_created"},
      {path_, "history_search_item"},
      {short_path_, "short_multi_docs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    Restore();
    const int64_t page_size = std::stoll(testing::RawOne(c.file, "PRAGMA page_size"));
    testing::ZeroPage(c.file, {testing::LeafPage(c.file, c.tree, /*last=*/true).first, page_size});
    auto s = Store::Open(path_, clock_, OpenOptions{.build_short_index = false});
    ASSERT_TRUE(s) << s.error().message();
    Store& st = **s;
    // Two documents, so that the short-term index lists the item among those with several.
    HistoryItem copy = TextItem("new", "new text", 9000);
    copy.SearchDocs.push_back(SearchDocument{"more text", "more text", "", ""});
    auto kept = st.InsertHistory(copy);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_FALSE(st.Damage().has_value()) << st.Damage()->message();
    EXPECT_TRUE(st.GetHistory("new", clock_.Now(), /*with_inline=*/true));
    auto all = AllPages(st, {}, /*search=*/false);
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(all->size(), static_cast<size_t>(kItems + 1));
    ASSERT_TRUE(st.Close());
    EXPECT_EQ(testing::RawOne(path_, "PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
}  // namespace zuvi::store::damaged_page
