// A damaged and a recovered history at scale: the open's check of a sound file (at every start),
// the pages, searches and counts of a file whose order index lost a page, and the first open of a
// file saved by the README's recovery with the derivation of every item's search documents that
// follows it.
//
//   zuvi_history_recovery_bench [--items=100000] [--dir=/tmp] [--runs=20] [--keep]
//
// The history is --items text items of 200 to 900 bytes, each with its search document. The
// opens ("open:" lines) are of the closed file, its pages in the page cache. "check:" is the
// statement the open runs to check a sound file, alone. The damaged figures zero a page in the
// middle of the order index first. The recovery needs Debian's sqlite3. Prints p50 and p95 in
// milliseconds; asserts nothing.

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "bench/timings.h"
#include "bench/word_text_items.h"
#include "internal/store/store.h"

namespace zuvi {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The statement the open's check of a sound file runs (see internal::EnsureDerivedAgree).
constexpr const char* kCheck =
    "SELECT (SELECT count(*) FROM clip_items), (SELECT count(order_ms) FROM clip_item_order "
    "INDEXED BY clip_item_order_time), (SELECT count(*) FROM history_search_state)";

// The search repair as the history runs it at open, with the documents taken from the inline
// text (the history derives the same from these parts). Gives the items repaired.
int64_t Repair(store::Store& st) {
  int64_t after = 0, repaired = 0;
  for (;;) {
    auto items = st.SearchUnready(after);
    if (!items || items->empty()) return repaired;
    for (store::HistoryItem item : *items) {
      bench::DeriveInlineSearchDocs(item);
      item.SearchReady = true;
      item.SearchBudget = 0;
      if (!st.RepairSearch(item)) return repaired;
      after = item.Seq;
      ++repaired;
    }
  }
}

std::string One(const fs::path& db, const std::string& sql) {
  sqlite3* conn = nullptr;
  std::string out;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(stmt, 0);
      out = t ? reinterpret_cast<const char*>(t) : "";
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(conn);
  return out;
}

void ZeroPage(const fs::path& db, int64_t page) {
  FILE* f = std::fopen(db.c_str(), "r+b");
  if (f == nullptr) return;
  const std::string zeros(4096, '\0');
  std::fseek(f, static_cast<long>((page - 1) * 4096), SEEK_SET);
  std::fwrite(zeros.data(), 1, zeros.size(), f);
  std::fclose(f);
}

int Main(int argc, char** argv) {
  int items = 100000, runs = 20;
  std::string dir = "/tmp";
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (a.starts_with("--items=")) items = std::atoi(argv[i] + 8);
    if (a.starts_with("--runs=")) runs = std::atoi(argv[i] + 7);
    if (a.starts_with("--dir=")) dir = std::string(a.substr(6));
    if (a == "--keep") keep = true;
  }
  const fs::path root = fs::path(dir) / "zuvi_history_recovery_bench";
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path db = root / "zuvi.db";
  const base::Context ctx = base::Context::Background();
  const store::OpenOptions opts{.build_short_index = false};
  const int64_t now_ms = base::RealClock().Now();

  {
    auto st = store::Store::Open(db, base::RealClock(), opts);
    if (!st) return 1;
    const auto t = Clock::now();
    for (int n = 0; n < items; ++n) {
      if (!(*st)->InsertHistory(bench::WordTextItem(n, now_ms, bench::WordText(n)))) return 1;
    }
    fmt::print("insert: {} items in {:.0f} ms\n", items, MsSince(t));
    if (!(*st)->Close()) return 1;
  }

  bench::Timings open, check;
  for (int r = 0; r < runs; ++r) {
    const auto t = Clock::now();
    auto st = store::Store::Open(db, base::RealClock(), opts);
    if (!st) return 1;
    open.Add(MsSince(t));
    (void)(*st)->Close();
    const auto c = Clock::now();
    One(db, kCheck);
    check.Add(MsSince(c));
  }
  open.Print("open: sound file, closed cleanly");
  check.Print("check: the open's statement alone");

  // A lost page in the middle of the order index.
  const fs::path sound = root / "sound.db";
  fs::copy_file(db, sound);
  const int64_t middle = std::atoll(
      One(db,
          "SELECT pageno FROM dbstat WHERE name = 'clip_item_order_time' AND pagetype = 'leaf' "
          "ORDER BY pageno LIMIT 1 OFFSET (SELECT count(*) / 2 FROM dbstat WHERE name = "
          "'clip_item_order_time' AND pagetype = 'leaf')")
          .c_str());
  ZeroPage(db, middle);
  {
    auto st = store::Store::Open(db, base::RealClock(), opts);
    if (!st) return 1;
    store::Store& s = **st;
    fmt::print("damaged: known at open {}, unreadable items {}\n", s.Damage().has_value(),
               s.UnreadableHistoryItems(ctx).value_or(-1));
    bench::Timings first, deep, term, counts;
    int64_t deep_after = 0, deep_time = 0;
    for (int r = 0; r < runs; ++r) {
      store::HistoryQuery q;
      q.Limit = 51;
      q.NowMs = now_ms;
      auto t = Clock::now();
      auto page = s.ListHistory(ctx, q);
      first.Add(MsSince(t));
      if (!page || page->Items.empty()) return 1;
      if (deep_after == 0) {
        // The page half-way down the history.
        deep_after = page->Items.front().Seq - items / 2;
        deep_time = now_ms + deep_after - 1;
      }
      q.Upper = page->Upper;
      q.After = deep_after;
      q.AfterTime = deep_time;
      t = Clock::now();
      (void)s.ListHistory(ctx, q);
      deep.Add(MsSince(t));
      store::SearchRead read;
      read.Filter.Terms = {"delta"};
      read.NowMs = now_ms;
      read.Limit = 51;
      t = Clock::now();
      (void)s.SearchHistory(ctx, read);
      term.Add(MsSince(t));
      store::SearchFilter all, delta;
      delta.Terms = {"delta"};
      t = Clock::now();
      (void)s.CountHistorySearches(ctx, {all, delta}, now_ms);
      counts.Add(MsSince(t));
    }
    first.Print("damaged: first page of 50");
    deep.Print("damaged: a page half-way down");
    term.Print("damaged: search page \"delta\"");
    counts.Print("damaged: counts (all, \"delta\")");
    (void)s.Close();
  }

  // A lost page of the full-text index, saved by the README's recovery.
  fs::remove(db);
  fs::remove(db.string() + "-wal");
  fs::remove(db.string() + "-shm");
  fs::copy_file(sound, db);
  const int64_t fts = std::atoll(
      One(db,
          "SELECT pageno FROM dbstat WHERE name = 'history_search_fts_data' AND pagetype = "
          "'leaf' ORDER BY pageno DESC LIMIT 1")
          .c_str());
  ZeroPage(db, fts);
  const std::string recipe =
      "cd '" + root.string() +
      "' && mv zuvi.db zuvi.db.damaged && rm -f zuvi.db-shm zuvi.short.db && "
      "sqlite3 'file:zuvi.db.damaged?mode=ro' .dump | "
      "sed 's/^ROLLBACK; -- due to errors$/COMMIT;/' | sqlite3 zuvi.db && "
      "sqlite3 zuvi.db \"PRAGMA user_version = $(sqlite3 'file:zuvi.db.damaged?mode=ro' "
      "'PRAGMA user_version')\"";
  auto t = Clock::now();
  if (std::system(("(" + recipe + ") >/dev/null 2>&1").c_str()) != 0) {
    fmt::print("recovery: sqlite3 failed or is missing\n");
    return 0;
  }
  fmt::print("recovery: the README's lines {:.0f} ms\n", MsSince(t));
  {
    t = Clock::now();
    auto st = store::Store::Open(db, base::RealClock(), opts);
    if (!st) return 1;
    fmt::print("recovered: first open (rebuild) {:.0f} ms: {}\n", MsSince(t),
               (*st)->DerivedRebuild());
    t = Clock::now();
    const int64_t repaired = Repair(**st);
    fmt::print("recovered: search repair of {} items {:.0f} ms\n", repaired, MsSince(t));
    (void)(*st)->Close();
  }
  bench::Timings reopen;
  for (int r = 0; r < runs; ++r) {
    t = Clock::now();
    auto st = store::Store::Open(db, base::RealClock(), opts);
    if (!st) return 1;
    reopen.Add(MsSince(t));
    (void)(*st)->Close();
  }
  reopen.Print("open: the recovered file, after its rebuild");
  if (!keep) fs::remove_all(root);
  return 0;
}

}  // namespace
}  // namespace zuvi

int main(int argc, char** argv) { return zuvi::Main(argc, argv); }
