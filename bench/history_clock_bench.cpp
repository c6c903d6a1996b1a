// What a setting of the clock costs over a large history: the one transaction that moves the
// items' times, which every copy waits for (it runs under the history lock). Times, over --items
// items (100000 by default):
//   every item's times, as a setting on a verified clock moves them, with the trigger that marks
//   the times stamped while the clock is not verified in place (it looks at every row the move
//   changes), and without it, as before the trigger;
//   the marked times alone, as a setting before the clock is verified moves them, with a
//   hundred items marked and with every item marked (a whole history copied in one boot on a
//   clock no time service ever verified).
//
//   zuvi_history_clock_bench [--items=100000] [--runs=20] [--dir=/tmp]
//
// Prints p50, p95 and the maximum in milliseconds; asserts nothing.

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include <sqlite3.h>

#include "bench/history_bench_data.h"
#include "internal/store/store.h"

namespace {

namespace fs = std::filesystem;
using zuvi::store::Store;

bool Exec(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
  if (ok) sqlite3_busy_timeout(db, 10'000);  // the store's own connections may hold it briefly
  char* err = nullptr;
  if (ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    fmt::print(stderr, "{}: {}\n", sql.substr(0, 60), err != nullptr ? err : "?");
    ok = false;
  }
  sqlite3_free(err);
  sqlite3_close(db);
  return ok;
}

// items items with their order rows, a second apart, straight into the tables a move changes.
bool Fill(const fs::path& path, int64_t items) {
  return Exec(path,
              fmt::format("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < {0}) INSERT INTO clip_items (id, revision, kind, "
                          "origin_kind, created_ms, updated_ms, expires_ms, total_bytes) SELECT "
                          "printf('%032x', i), 1, 'text', 'local_system', 1700000000000 + i * "
                          "1000, 1700000000000 + i * 1000, CASE WHEN i % 10 = 0 THEN "
                          "1800000000000 ELSE 0 END, 10 FROM n; INSERT INTO clip_item_order "
                          "(item_seq, order_ms) SELECT seq, created_ms FROM clip_items; COMMIT;",
                          items));
}

}  // namespace

int main(int argc, char** argv) {
  zuvi::bench::HistoryBenchArgs args = zuvi::bench::ParseHistoryBenchArgs(argc, argv);
  if (args.runs == 200) args.runs = 20;  // each run moves every row
  const fs::path dir = args.dir / "zuvi-history-clock-bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path path = dir / "zuvi.db";
  {
    auto created = Store::Open(path);
    if (!created || !(*created)->Close()) return 1;
  }
  if (!Fill(path, args.items)) return 1;
  auto opened = Store::Open(path);
  if (!opened) {
    fmt::print(stderr, "{}\n", opened.error().message());
    return 1;
  }
  Store& store = **opened;
  fmt::print("{} items, {} runs\n", args.items, args.runs);

  // A setting of an hour, back and forth, so that the times stay where they were.
  int64_t sign = 1;
  auto every = [&]() -> size_t {
    sign = -sign;
    const auto st = store.MoveHistoryTimes(sign * 3'600'000, {"bench", 0, 0, true, 0});
    if (!st) fmt::print(stderr, "{}\n", st.error().message());
    return static_cast<size_t>(args.items);
  };
  if (!store.SetHistoryClock({"bench", 0, 0, /*Verified=*/true, 0})) return 1;
  zuvi::bench::Time("every item, verified", args.runs, every);
  if (!Exec(path, "DROP TRIGGER history_clock_restamp")) return 1;
  zuvi::bench::Time("every item, without the trigger", args.runs, every);
  if (!store.Close()) return 1;
  opened = Store::Open(path);  // makes the trigger again
  if (!opened) return 1;
  Store& again = **opened;
  auto marked = [&](int64_t count) -> size_t {
    sign = -sign;
    const auto st = again.MoveMarkedHistoryTimes(sign * 3'600'000, {"bench", 0, 0, false, 0});
    if (!st) fmt::print(stderr, "{}\n", st.error().message());
    return static_cast<size_t>(count);
  };
  for (const int64_t count : {int64_t{100}, args.items}) {
    if (!again.SetHistoryClock({"bench", 0, 0, /*Verified=*/false, 0})) return 1;
    if (!Exec(path, fmt::format("DELETE FROM history_clock_stamps; INSERT INTO "
                                "history_clock_stamps (item_seq, times) SELECT seq, 7 FROM "
                                "clip_items ORDER BY seq DESC LIMIT {}",
                                count))) {
      return 1;
    }
    zuvi::bench::Time(fmt::format("{} marked, not verified", count), args.runs,
                      [&] { return marked(count); });
  }
  (void)again.Close();
  fs::remove_all(dir);
  return 0;
}
