// A damaged zuvi.db: found at open (after an unclean end by the integrity check, at any open when
// SQLite meets the damage), or by a later statement; the file is left as it is either way.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "internal/store/store.h"
#include "internal/store/store_test_util.h"
#include "platform/forked_child.h"

namespace zuvi::store {
namespace {

namespace fs = std::filesystem;

constexpr int kItems = 300;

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

  // The number and size of the first leaf page of table (read while no store has the file open).
  std::pair<int64_t, int64_t> FirstLeaf(const std::string& table) {
    const std::string row = testing::RawOne(
        path_,
        "SELECT pageno || '|' || (SELECT page_size FROM pragma_page_size) FROM dbstat "
        "WHERE name = '" +
            table + "' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1");
    const size_t bar = row.find('|');
    if (bar == std::string::npos) return {0, 0};
    return {std::stoll(row.substr(0, bar)), std::stoll(row.substr(bar + 1))};
  }

  // Writes bytes at offset of the database file, as a failing disk or a stray writer would.
  void Overwrite(int64_t offset, const std::string& bytes) {
    auto f = base::File::Open(path_.string(), base::OpenMode::kReadWrite);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Seek(offset, base::SeekFrom::kStart));
    ASSERT_TRUE(f->Write(base::AsBytes(bytes)));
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
};

// What SQLite meets on its way through the open, whether or not the last end was clean.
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

// A page lost under a crash lies where the open reads nothing; the check finds it.
TEST_F(IntegrityTest, IntegrityCheckAfterAnUncleanEnd) {
  const auto [page, size] = FirstLeaf("clip_item_parts");
  ASSERT_GT(page, 1);

  // A sound file opens after an unclean end with every item.
  EndUncleanly();
  {
    auto s = Store::Open(path_, clock_);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ((*s)->HistoryTotals().value_or(HistoryTotalsResult{}).Items, kItems);
    ASSERT_TRUE((*s)->Close());
  }

  EndUncleanly();
  Overwrite((page - 1) * size, std::string(static_cast<size_t>(size), '\0'));
  ExpectDamagedAndUntouched("integrity check: ");
}

// Damage that no open looks at shows at the first statement that meets it; from then on nothing
// is written to the file, while the rest of the history can still be read.
TEST_F(IntegrityTest, DamageAStatementMeetsStopsEveryWrite) {
  const auto [page, size] = FirstLeaf("clip_item_parts");
  ASSERT_GT(page, 1);
  Overwrite((page - 1) * size, std::string(static_cast<size_t>(size), '\0'));
  const std::string damaged = FileBytes(path_);

  auto s = Store::Open(path_, clock_);
  ASSERT_TRUE(s) << s.error().message();
  Store& st = **s;
  int unreadable = 0;
  int readable = 0;
  for (int n = 0; n < kItems; ++n) {
    auto item = st.GetHistory(ItemID(n), clock_.Now(), /*with_inline=*/true);
    if (item) {
      ++readable;
      continue;
    }
    EXPECT_TRUE(item.error().Is(kErrDamaged)) << item.error().message();
    ++unreadable;
  }
  EXPECT_GT(unreadable, 0);
  EXPECT_GT(readable, 0);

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
}

}  // namespace
}  // namespace zuvi::store
