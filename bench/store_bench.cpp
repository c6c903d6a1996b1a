// History store figures: insert rate, first page of the listing, and search latency for terms of
// 1, 2, 3 and 8 characters over a store of mixed Chinese and English texts (20 bytes to 20 KB).
// Each figure of ours is followed by the bare SQL a minimal implementation would run on the same
// file ("bare:" lines: one statement, prepared once, reading every column of every row), and the
// short terms also by the containment scan that answers them without the short-term index.
//
//   zuvi_store_bench [--items=100000] [--dir=/tmp] [--runs=200] [--keep] [--reuse]
//                    [--grow=K] [--no-short-index] [--compare-inserts] [--text-bytes=N]
//                    [--only=WORD] [--clear-single=K] [--clear] [--over-budget]
//
// --keep leaves the database in place; --reuse measures a kept (possibly enlarged) database
// without inserting. --grow=K (with --reuse) first enlarges a kept database of N items to K*N by
// copying its items with new IDs and later times (each copy with its own search documents, which
// the store's triggers index as they are written), a thousand items per transaction so that
// memory stays bounded; that is how the figures for a million items are taken. --no-short-index
// inserts without keeping the short-term index (the insert figure of a store without it);
// --compare-inserts only inserts --items items into a store with the index and one without,
// alternately, and prints both rates.
// --text-bytes=N makes every text about N bytes long instead of the mix (large items: a search
// page's previews then come from long texts). --only=WORD times only the figures whose label
// holds WORD (for example "count"), each with its bare figures.
// --clear-single=K then deletes the K newest items one call each (the rate of a clear item by
// item); --clear then clears the history as a clear of everything does: a paged snapshot of every
// item, and one batch delete of them all; both change the database (use a copy with --reuse).
//
// --over-budget times instead search pages over a history of --items items none of which the
// index holds (all past its budget): their texts are derived and tested as the search goes.
//
// Last come the opens of the closed store ("open:" lines): after a clean close, and after an
// unclean end, where the open first checks the file's integrity.
//
// The search pages ("search page:" lines) are each timed alternately with their floor, the
// cheapest bare statement that returns the same rows in the same order, and give ours over it.
//
// Prints the figures (p50 and p95 in milliseconds); asserts nothing. The index budget is raised
// so that every item is indexed (see bench/history_bench_data.h).

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "base/clock.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/text.h"
#include "bench/history_bench_data.h"
#include "internal/store/conn.h"
#include "internal/store/short_index.h"
#include "internal/store/store.h"

namespace {

using zuvi::bench::Ms;

// Enlarges the store to `copies` times its items: copy k of item seq s is item seq s + k*n (n the
// highest seq of the original items), with ID "<id>-k" and times k*1e9 ms later. Each transaction
// copies a batch of items with the rows the benchmark's items have, so that the write-ahead log and
// the full-text indexes' pending data stay small; it is resumable, a copy already made being left
// alone.
bool Grow(zuvi::store::Store& store, int64_t copies) {
  namespace db = zuvi::store::db;
  const auto ctx = zuvi::base::Context::Background();
  auto lease = store.WriteHandle().Acquire();
  if (!lease) return false;
  db::Conn& conn = lease->conn();
  auto fail = [](const auto& err) {
    fmt::print(stderr, "grow: {}\n", err.message());
    return false;
  };
  // The originals are the items whose ID has no copy suffix.
  auto base =
      conn.QueryInt64(ctx, "SELECT coalesce(max(seq), 0) FROM clip_items WHERE id NOT LIKE '%-%'");
  if (!base) return fail(base.error());
  const int64_t n = *base;
  constexpr int64_t kBatch = 1000;
  const db::Sql steps[] = {
      "INSERT INTO clip_items (seq, id, revision, kind, origin_kind, device_id, plugin_id, "
      "source_application, created_ms, updated_ms, expires_ms, sync_allowed, sync_state, "
      "total_bytes) SELECT seq + ?1 * ?4, id || '-' || ?1, revision, kind, origin_kind, device_id, "
      "plugin_id, source_application, created_ms + ?1 * 1000000000, updated_ms + ?1 * 1000000000, "
      "expires_ms, sync_allowed, sync_state, total_bytes FROM clip_items WHERE seq BETWEEN ?2 AND "
      "?3",
      "INSERT INTO clip_item_order (item_seq, order_ms) SELECT item_seq + ?1 * ?4, order_ms + ?1 * "
      "1000000000 FROM clip_item_order WHERE item_seq BETWEEN ?2 AND ?3",
      "INSERT INTO clip_item_parts SELECT item_seq + ?1 * ?4, ord, kind, mime, name, size, inline, "
      "blob, ref, version FROM clip_item_parts WHERE item_seq BETWEEN ?2 AND ?3",
      "INSERT INTO clip_tags SELECT item_seq + ?1 * ?4, tag FROM clip_tags WHERE item_seq BETWEEN "
      "?2 "
      "AND ?3",
      "INSERT INTO history_search_state SELECT item_seq + ?1 * ?4, ready, reserved FROM "
      "history_search_state WHERE item_seq BETWEEN ?2 AND ?3",
      "INSERT INTO history_search_docs (item_seq, source, doc_kind, body, folded, extension) "
      "SELECT "
      "item_seq + ?1 * ?4, source, doc_kind, body, folded, extension FROM history_search_docs "
      "WHERE "
      "item_seq BETWEEN ?2 AND ?3 ORDER BY id",
  };
  const auto started = std::chrono::steady_clock::now();
  for (int64_t k = 1; k < copies; ++k) {
    for (int64_t lo = 1; lo <= n; lo += kBatch) {
      const int64_t hi = std::min(n, lo + kBatch - 1);
      const db::Value done_args[] = {db::V(hi + k * n)};
      auto done = conn.QueryInt64(ctx, "SELECT count(*) FROM clip_items WHERE seq = ?", done_args);
      if (!done) return fail(done.error());
      if (*done > 0) continue;
      auto tx = db::Tx::Begin(conn, ctx, /*immediate=*/true);
      if (!tx) return fail(tx.error());
      const db::Value args[] = {db::V(k), db::V(lo), db::V(hi), db::V(n)};
      for (const db::Sql& step : steps) {
        auto r = conn.Exec(ctx, step, args);
        if (!r) return fail(r.error());
      }
      if (auto r = conn.Exec(ctx, "UPDATE history_state SET revision = revision + 1 WHERE id = 1");
          !r) {
        return fail(r.error());
      }
      if (auto st = tx->Commit(); !st) return fail(st.error());
    }
    fmt::print("grown to {} copies in {:.0f} s\n", k + 1,
               Ms(std::chrono::steady_clock::now() - started) / 1000);
    std::fflush(stdout);
  }
  return true;
}

// Stops keeping the short-term index in step on the store's write connection (its triggers are
// the connection's own), for the insert figures of a store without it.
bool LeaveOutShortIndex(zuvi::store::Store& store) {
  auto lease = store.WriteHandle().Acquire();
  if (!lease || !lease->conn().ExecScript(zuvi::base::Context::Background(),
                                          "DROP TRIGGER temp.short_terms_ai; DROP TRIGGER "
                                          "temp.short_terms_ad; DROP TRIGGER temp.short_multi_ai; "
                                          "DROP TRIGGER temp.short_multi_ad")) {
    fmt::print(stderr, "cannot leave out the short-term index\n");
    return false;
  }
  return true;
}

// Inserts the same `count` items into a store with the short-term index and into one without,
// alternating batches of 50 so that both meet the same machine load, and prints both rates.
int CompareInserts(const std::filesystem::path& dir, int64_t count, size_t text_bytes) {
  struct Side {
    const char* name;
    std::unique_ptr<zuvi::store::Store> store;
    std::mt19937_64 rng{42};
    double ms = 0;
  };
  Side sides[2] = {{"with the short-term index", nullptr}, {"without it", nullptr}};
  for (int k = 0; k < 2; ++k) {
    const std::filesystem::path sub = dir / (k == 0 ? "with" : "without");
    std::filesystem::create_directories(sub);
    auto opened = zuvi::store::Store::Open(sub / "zuvi.db");
    if (!opened) {
      fmt::print(stderr, "open: {}\n", opened.error().message());
      return 1;
    }
    sides[k].store = std::move(*opened);
  }
  if (!LeaveOutShortIndex(*sides[1].store)) return 1;
  constexpr int64_t kBatch = 50;
  for (int64_t at = 0; at < count; at += kBatch) {
    for (Side& side : sides) {
      const auto start = std::chrono::steady_clock::now();
      for (int64_t n = at; n < std::min(count, at + kBatch); ++n) {
        const auto item = zuvi::bench::MakeItem(n, side.rng, fmt::format("h{:08d}", n), text_bytes);
        if (auto r = side.store->InsertHistory(item); !r) {
          fmt::print(stderr, "insert: {}\n", r.error().message());
          return 1;
        }
      }
      side.ms += Ms(std::chrono::steady_clock::now() - start);
    }
  }
  for (const Side& side : sides) {
    fmt::print("insert {}: {} items in {:.1f} s: {:.0f} items/s\n", side.name, count,
               side.ms / 1000, static_cast<double>(count) / (side.ms / 1000));
  }
  fmt::print("inserts with the short-term index take {:.0f}% longer\n",
             100.0 * (sides[0].ms / sides[1].ms - 1));
  for (Side& side : sides) (void)side.store->Close();
  return 0;
}

// --only=WORD: the figures whose label holds WORD (all by default), each with the bare figures
// that follow it.
std::string only_figures;
bool last_timed = false;

template <typename Fn>
void Time(std::string_view name, int runs, Fn&& fn) {
  if (!name.starts_with("  bare:")) last_timed = name.find(only_figures) != std::string_view::npos;
  if (last_timed) zuvi::bench::Time(name, runs, fn);
}

// A read-only connection of its own on the benchmark's file, with the short-term index attached.
class Bare {
 public:
  explicit Bare(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return;
    if (!zuvi::store::internal::SetupShortIndex(db_, zuvi::store::internal::ShortIndexPath(path),
                                                /*write=*/false)) {
      fmt::print(stderr, "bare: cannot attach the short-term index\n");
    }
  }
  ~Bare() {
    for (auto& [sql, stmt] : stmts_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }

  // Runs sql with the text parameters, reading every column of every row; gives the rows.
  size_t Run(const std::string& sql, const std::vector<std::string>& params = {}) {
    sqlite3_stmt*& stmt = stmts_[sql];
    if (stmt == nullptr && sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                                              &stmt, nullptr) != SQLITE_OK) {
      fmt::print(stderr, "bare: {}: {}\n", sqlite3_errmsg(db_), sql);
      return 0;
    }
    sqlite3_reset(stmt);
    for (size_t k = 0; k < params.size(); ++k) {
      sqlite3_bind_text(stmt, static_cast<int>(k + 1), params[k].data(),
                        static_cast<int>(params[k].size()), SQLITE_STATIC);
    }
    size_t rows = 0;
    size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER) {
          bytes += static_cast<size_t>(sqlite3_column_int64(stmt, c) & 1);
        } else {
          bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, c));
        }
      }
    }
    (void)bytes;
    return rows;
  }
  // The first column of every row as text.
  std::vector<std::string> Column(const std::string& sql, const std::vector<std::string>& params) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      fmt::print(stderr, "bare: {}: {}\n", sqlite3_errmsg(db_), sql);
      return out;
    }
    for (size_t k = 0; k < params.size(); ++k) {
      sqlite3_bind_text(stmt, static_cast<int>(k + 1), params[k].data(),
                        static_cast<int>(params[k].size()), SQLITE_STATIC);
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return out;
  }
  // The first column of the first row as an integer.
  int64_t One(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    int64_t v = 0;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      v = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return v;
  }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> stmts_;
};

std::string Phrase(std::string_view term) { return zuvi::store::internal::FtsPhrase(term); }

const std::string kItemSelect =
    "SELECT i.*, o.order_ms FROM clip_item_order o JOIN clip_items i ON i.seq = o.item_seq ";
const std::string kNewest = " ORDER BY o.order_ms DESC, o.item_seq DESC LIMIT 51";
// A listing page's rows as one statement: each item with every field the store's page returns,
// its tags, its parts (without their inline bytes), and its backend and target sync rows, each
// kind gathered into one value per item.
const std::string kPageSelect =
    "SELECT i.*, o.order_ms, (SELECT group_concat(tag, char(31)) FROM clip_tags WHERE item_seq = "
    "i.seq), (SELECT json_group_array(json_array(ord, kind, mime, name, size, blob, ref, version)) "
    "FROM clip_item_parts WHERE item_seq = i.seq), (SELECT json_group_array(json_array(backend_id, "
    "state, disposition, error_code)) FROM clip_item_sync WHERE item_seq = i.seq), (SELECT "
    "json_group_array(json_array(backend_id, target_kind, target_id, state, receipt_stage, "
    "transport_route, error_code, updated_ms)) FROM clip_item_sync_targets WHERE item_seq = i.seq) "
    "FROM clip_item_order o JOIN clip_items i ON i.seq = o.item_seq ";

// The whole history as a clear reads it first: every item's ID and revision, newest first, in
// pages of 200 from one snapshot.
std::vector<zuvi::store::HistoryDeletion> Snapshot(zuvi::store::Store& store) {
  const auto ctx = zuvi::base::Context::Background();
  std::vector<zuvi::store::HistoryDeletion> out;
  zuvi::store::HistoryQuery q;
  q.Limit = 200;
  for (;;) {
    auto page = store.ListHistory(ctx, q);
    if (!page) {
      fmt::print(stderr, "snapshot: {}\n", page.error().message());
      return {};
    }
    for (const auto& item : page->Items) out.push_back({item.ID, item.Revision});
    if (page->Items.size() < 200) return out;
    q.Upper = page->Upper;
    q.After = page->Items.back().Seq;
    q.AfterTime = page->Items.back().OrderMs;
  }
}

// --clear-single=K: the first K items of the snapshot deleted one call (and one commit) each.
void ClearOneByOne(zuvi::store::Store& store, int64_t count) {
  const auto all = Snapshot(store);
  const size_t n = std::min(all.size(), static_cast<size_t>(count));
  const auto start = std::chrono::steady_clock::now();
  for (size_t k = 0; k < n; ++k) {
    if (auto r = store.DeleteHistory(all[k].ID, all[k].Expected); !r) {
      fmt::print(stderr, "delete: {}\n", r.error().message());
      return;
    }
  }
  const double ms = Ms(std::chrono::steady_clock::now() - start);
  fmt::print("clear one by one: {} of {} items in {:.1f} s: {:.0f} items/s ({:.0f} s for all)\n", n,
             all.size(), ms / 1000, static_cast<double>(n) / (ms / 1000),
             static_cast<double>(all.size()) / (static_cast<double>(n) / (ms / 1000)));
}

// --clear: the snapshot, then every item deleted in one batch; then what the history still lists
// and finds.
void ClearAll(zuvi::store::Store& store) {
  const auto ctx = zuvi::base::Context::Background();
  const auto start = std::chrono::steady_clock::now();
  const auto all = Snapshot(store);
  const auto listed = std::chrono::steady_clock::now();
  auto res = store.DeleteHistoryItems(all);
  const auto done = std::chrono::steady_clock::now();
  if (!res) {
    fmt::print(stderr, "clear: {}\n", res.error().message());
    return;
  }
  const auto deleted = std::count(res->Outcomes.begin(), res->Outcomes.end(),
                                  zuvi::store::DeletionOutcome::kDeleted);
  fmt::print(
      "clear: {} items listed in {:.1f} s, {} deleted in one batch in {:.1f} s; {:.1f} s in "
      "all\n",
      all.size(), Ms(listed - start) / 1000, deleted, Ms(done - listed) / 1000,
      Ms(done - start) / 1000);
  zuvi::store::HistoryQuery q;
  q.Limit = 51;
  const size_t left = zuvi::bench::RowsOf(store.ListHistory(ctx, q), "list",
                                          [](const auto& page) { return page.Items.size(); });
  size_t found = 0;
  for (const char* term : {"天", "天气", "剪贴板", "database"}) {
    zuvi::store::SearchRead read;
    read.Filter.Terms = {term};
    read.Limit = 51;
    found += zuvi::bench::RowsOf(store.SearchHistory(ctx, read), "search",
                                 [](const auto& page) { return page.Hits.size(); });
  }
  fmt::print("after the clear: {} items listed, {} found by 天, 天气, 剪贴板 and database\n", left,
             found);
}

uint64_t FileBytes(const std::filesystem::path& p) {
  std::error_code ec;
  uint64_t n = 0;
  for (const char* suffix : {"", "-wal"}) {
    auto size = std::filesystem::file_size(p.string() + suffix, ec);
    if (!ec) n += size;
  }
  return n;
}

}  // namespace

// How many times its floor a search page may take.
constexpr double kFloorBound = 2.0;

// Search pages: the first page of 51 for a common one-character term, a common three-character
// one, a rare one and absent ones, each beside its floor: the cheapest bare statement found
// that returns the same rows in the same order (a newest-first containment scan of the folded
// documents, or the term's index read newest first), found by timing each a few times and then
// timed alternately with ours. Prints each p50, whether the rows agree, and ours over the floor
// beside kFloorBound.
void SearchPages(zuvi::store::Store& store, Bare& bare, int runs) {
  const auto ctx = zuvi::base::Context::Background();
  struct Page {
    const char* label;
    std::string term;
  };
  const Page pages[] = {{"1 character (天)", "天"},
                        {"3 characters (剪贴板)", "剪贴板"},
                        {"8 characters, rare (项目进度报告会议)", "项目进度报告会议"},
                        {"3 characters, absent (zqx)", "zqx"},
                        {"1 character, absent (龘)", "龘"}};
  for (const Page& p : pages) {
    const std::string name = fmt::format("search page: {}", p.label);
    if (name.find(only_figures) == std::string::npos) continue;
    const bool short_term = zuvi::base::RuneCount(p.term) < 3;
    const std::string index = short_term ? "short_idx.short_terms WHERE short_terms"
                                         : "history_search_fts WHERE history_search_fts";
    const std::string scan_where =
        "WHERE EXISTS (SELECT 1 FROM history_search_docs d WHERE d.item_seq = i.seq AND "
        "instr(d.folded, ?) > 0)";
    const std::string index_where =
        "WHERE i.seq IN (SELECT item_seq FROM history_search_docs WHERE id IN (SELECT rowid FROM " +
        index + " MATCH ?))";
    const std::string id_select =
        "SELECT i.id FROM clip_item_order o JOIN clip_items i ON i.seq = o.item_seq ";
    struct Floor {
      std::string label, sql, param;
      std::vector<double> ms;
      bool same = false;
    };
    std::vector<Floor> floors = {
        {"containment scan, newest first", kItemSelect + scan_where + kNewest, p.term, {}},
        {"index, newest first", kItemSelect + index_where + kNewest, Phrase(p.term), {}}};
    zuvi::store::SearchRead read;
    read.Filter.Terms = {p.term};
    read.Limit = 51;
    read.NowMs = 1'800'000'000'000;
    std::vector<std::string> ours_ids;
    if (auto page = store.SearchHistory(ctx, read); page) {
      for (const auto& hit : page->Hits) ours_ids.push_back(hit.Item.ID);
    }
    floors[0].same = bare.Column(id_select + scan_where + kNewest, {p.term}) == ours_ids;
    floors[1].same = bare.Column(id_select + index_where + kNewest, {Phrase(p.term)}) == ours_ids;
    const auto p50 = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[(v.size() - 1) / 2];
    };
    const auto time_floor = [&](Floor& f) {
      const auto start = std::chrono::steady_clock::now();
      (void)bare.Run(f.sql, {f.param});
      f.ms.push_back(Ms(std::chrono::steady_clock::now() - start));
    };
    // Each statement with the same rows three times; the fastest is the floor, and only it is
    // then timed beside ours (a slow one in the loop would only push both out of the cache).
    Floor* floor = nullptr;
    for (Floor& f : floors) {
      if (!f.same) continue;
      for (int r = 0; r < 3; ++r) time_floor(f);
      if (floor == nullptr || p50(f.ms) < p50(floor->ms)) floor = &f;
    }
    fmt::print("{} ({} rows)\n", name, ours_ids.size());
    for (const Floor& f : floors) {
      fmt::print("  bare: {:<32} p50 {:10.3f} ms of 3   {}\n", f.label,
                 f.ms.empty() ? 0.0 : p50(f.ms), f.same ? "same rows" : "other rows (no floor)");
    }
    if (floor == nullptr) {
      fmt::print("  no bare statement returned the same rows\n");
      continue;
    }
    floor->ms.clear();
    std::vector<double> ours;
    for (int r = 0; r < runs; ++r) {
      const auto start = std::chrono::steady_clock::now();
      (void)zuvi::bench::RowsOf(store.SearchHistory(ctx, read), "search",
                                [](const auto& page) { return page.Hits.size(); });
      ours.push_back(Ms(std::chrono::steady_clock::now() - start));
      time_floor(*floor);
    }
    const double ratio = p50(ours) / p50(floor->ms);
    fmt::print(
        "  alternated {} times: ours p50 {:.3f} ms, floor ({}) p50 {:.3f} ms: {:.2f}x (bound "
        "{:.0f}x: {})\n",
        runs, p50(ours), floor->label, p50(floor->ms), ratio, kFloorBound,
        ratio <= kFloorBound ? "within" : "over");
  }
}

// An open and close of the closed store at path: after a clean close, and after an unclean end,
// which the log it leaves behind shows (an empty one stands for it here) and which makes the open
// check the file's integrity first.
void TimeOpens(const std::filesystem::path& path, int runs) {
  const auto open_close = [&](bool left_open) -> size_t {
    if (left_open) {
      (void)zuvi::base::File::Open(path.string() + "-wal",
                                   zuvi::base::OpenMode::kWrite | zuvi::base::OpenMode::kCreate);
    }
    auto s = zuvi::store::Store::Open(path, zuvi::base::RealClock(),
                                      zuvi::store::OpenOptions{.build_short_index = false});
    if (!s) {
      fmt::print(stderr, "open: {}\n", s.error().message());
      return 0;
    }
    return (*s)->Close() ? 1 : 0;
  };
  Time("open: after a clean close", runs, [&] { return open_close(false); });
  Time("open: after an unclean end (integrity check)", runs, [&] { return open_close(true); });
}

// A history past the index budget: every item stored without documents (as the items past the
// budget are), and search pages of 51 whose unready items are derived and tested, with a deriver
// that folds as the benchmark history's documents are folded. A term found nowhere reads every
// text; a common one stops after its page.
int OverBudget(const std::filesystem::path& dir, int64_t items, int runs) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto opened = zuvi::store::Store::Open(dir / "zuvi.db");
  if (!opened) {
    fmt::print(stderr, "open: {}\n", opened.error().message());
    return 1;
  }
  zuvi::store::Store& st = **opened;
  std::mt19937_64 rng(42);
  int64_t bytes = 0;
  for (int64_t n = 0; n < items; ++n) {
    zuvi::store::HistoryItem item = zuvi::bench::MakeItem(n, rng, fmt::format("h{:08d}", n));
    item.SearchBudget = 1;
    bytes += item.TotalBytes;
    if (auto r = st.InsertHistory(item); !r) {
      fmt::print(stderr, "insert: {}\n", r.error().message());
      return 1;
    }
  }
  fmt::print("over budget: {} items, {:.1f} MB of text, none indexed\n", items,
             static_cast<double>(bytes) / 1e6);
  const auto ctx = zuvi::base::Context::Background();
  for (const char* term : {"天", "剪贴板", "database", "z", "项目进度报告会议"}) {
    zuvi::store::SearchRead read;
    read.Filter.Terms = {term};
    read.Limit = 51;
    read.NowMs = 1'800'000'000'000;
    read.Derive = [](zuvi::store::HistoryItem& item) {
      for (const zuvi::store::HistoryPart& part : item.Parts) {
        std::string text(part.Inline.begin(), part.Inline.end());
        std::string folded = zuvi::base::AsciiLower(text);
        item.SearchDocs.push_back({std::move(text), std::move(folded), "", ""});
      }
    };
    zuvi::bench::Time(fmt::format("over budget: search page ({})", term), runs, [&] {
      return zuvi::bench::RowsOf(st.SearchHistory(ctx, read), "search",
                                 [](const auto& page) { return page.Hits.size(); });
    });
  }
  (void)st.Close();
  return 0;
}

int main(int argc, char** argv) {
  const auto [items, runs, parent] = zuvi::bench::ParseHistoryBenchArgs(argc, argv);
  bool keep = false;
  bool reuse = false;
  bool short_index = true;
  size_t text_bytes = 0;
  int64_t grow = 0;
  bool compare_inserts = false;
  bool clear = false;
  int64_t clear_single = 0;
  bool over_budget = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--text-bytes=")) text_bytes = std::stoull(std::string(a.substr(13)));
    if (a == "--keep") keep = true;
    if (a == "--reuse") reuse = keep = true;
    if (a == "--no-short-index") short_index = false;
    if (a.starts_with("--only=")) only_figures = std::string(a.substr(7));
    if (a.starts_with("--grow=")) grow = std::stoll(std::string(a.substr(7)));
    if (a == "--compare-inserts") compare_inserts = true;
    if (a == "--clear") clear = true;
    if (a.starts_with("--clear-single=")) clear_single = std::stoll(std::string(a.substr(15)));
    if (a == "--over-budget") over_budget = true;
  }
  const std::filesystem::path dir = parent / "zuvi_store_bench";
  if (over_budget) {
    const int rc = OverBudget(dir / "over_budget", items, std::min(runs, 20));
    std::filesystem::remove_all(dir / "over_budget");
    return rc;
  }
  if (compare_inserts) {
    std::filesystem::remove_all(dir);
    const int rc = CompareInserts(dir, items, text_bytes);
    if (!keep) std::filesystem::remove_all(dir);
    return rc;
  }
  if (!reuse) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  auto opened = zuvi::store::Store::Open(dir / "zuvi.db");
  if (!opened) {
    fmt::print(stderr, "open: {}\n", opened.error().message());
    return 1;
  }
  std::unique_ptr<zuvi::store::Store> owned = std::move(*opened);
  const auto ctx = zuvi::base::Context::Background();
  if (!short_index && !LeaveOutShortIndex(*owned)) return 1;

  const auto start = std::chrono::steady_clock::now();
  auto bytes = zuvi::bench::InsertBenchHistory(
      *owned, reuse ? 0 : items, [](int64_t n) { return fmt::format("h{:08d}", n); }, text_bytes);
  if (!bytes) {
    fmt::print(stderr, "insert: {}\n", bytes.error().message());
    return 1;
  }
  const double insert_ms = Ms(std::chrono::steady_clock::now() - start);
  if (!reuse)
    fmt::print("inserted {} items ({:.1f} MB of text) in {:.1f} s: {:.0f} items/s\n", items,
               static_cast<double>(*bytes) / 1e6, insert_ms / 1000,
               static_cast<double>(items) / (insert_ms / 1000));

  if (!short_index) {
    // The index file still claims to reflect every document; without it the next open sees the
    // index missing and rebuilds it, which is also the figure of a rebuild from scratch.
    (void)owned->Close();
    owned.reset();
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(dir / (std::string("zuvi.short.db") + suffix));
    auto reopened = zuvi::store::Store::Open(dir / "zuvi.db");
    if (!reopened) {
      fmt::print(stderr, "reopen: {}\n", reopened.error().message());
      return 1;
    }
    owned = std::move(*reopened);
  }
  auto& store = *owned;
  if (reuse && grow > 1 && !Grow(store, grow)) return 1;
  {
    const auto built = std::chrono::steady_clock::now();
    if (auto st = store.BuildShortIndex(ctx); !st) {
      fmt::print(stderr, "short-term index: {}\n", st.error().message());
      return 1;
    }
    fmt::print("short-term index complete after {:.1f} s more\n",
               Ms(std::chrono::steady_clock::now() - built) / 1000);
  }
  auto bare_owned = std::make_unique<Bare>(dir / "zuvi.db");
  Bare& bare = *bare_owned;
  {
    const int64_t text =
        bare.One("SELECT sum(length(CAST(body AS BLOB))) FROM history_search_docs");
    const uint64_t index = FileBytes(dir / "zuvi.short.db");
    fmt::print(
        "stored text {:.1f} MB, short-term index file {:.1f} MB ({:.0f}% of the text)\n",
        static_cast<double>(text) / 1e6, static_cast<double>(index) / 1e6,
        100.0 * static_cast<double>(index) / static_cast<double>(std::max<int64_t>(1, text)));
  }
  Time("list: first page of 51", runs, [&] {
    zuvi::store::HistoryQuery q;
    q.Limit = 51;
    q.NowMs = 1'800'000'000'000;
    return zuvi::bench::RowsOf(store.ListHistory(ctx, q), "list",
                               [](const auto& page) { return page.Items.size(); });
  });
  Time("  bare: first page of 51", runs, [&] { return bare.Run(kPageSelect + kNewest); });
  Time("list: first page, tag filter", runs, [&] {
    zuvi::store::HistoryQuery q;
    q.Limit = 51;
    q.Filter.Tags = {"work"};
    return zuvi::bench::RowsOf(store.ListHistory(ctx, q), "list",
                               [](const auto& page) { return page.Items.size(); });
  });
  Time("search: no terms (first page's previews)", runs, [&] {
    zuvi::store::SearchRead read;
    read.Limit = 51;
    read.NowMs = 1'800'000'000'000;
    return zuvi::bench::RowsOf(store.SearchHistory(ctx, read), "search",
                               [](const auto& page) { return page.Hits.size(); });
  });
  for (const zuvi::bench::SearchTerm& t : zuvi::bench::kSearchTerms) {
    Time(fmt::format("search: {}", t.label), zuvi::bench::RunsFor(t, runs), [&] {
      zuvi::store::SearchRead read;
      read.Filter.Terms = {std::string(t.term)};
      read.Limit = 51;
      read.NowMs = 1'800'000'000'000;
      return zuvi::bench::RowsOf(store.SearchHistory(ctx, read), "search",
                                 [](const auto& page) { return page.Hits.size(); });
    });
    const std::string term(t.term);
    const bool short_term = zuvi::base::RuneCount(term) < 3;
    const std::string index = short_term ? "short_idx.short_terms WHERE short_terms"
                                         : "history_search_fts WHERE history_search_fts";
    // Without a limit the bare index query reads every match of a common term: fewer runs.
    const int bare_runs = t.rare ? zuvi::bench::RunsFor(t, runs) : std::max(1, runs / 10);
    Time("  bare: index", bare_runs, [&] {
      return bare.Run(kItemSelect +
                          "WHERE i.seq IN (SELECT item_seq FROM history_search_docs WHERE id IN "
                          "(SELECT rowid FROM " +
                          index + " MATCH ?))" + kNewest,
                      {Phrase(term)});
    });
    if (short_term) {
      Time("  bare: containment scan", std::max(1, zuvi::bench::RunsFor(t, runs) / 10), [&] {
        return bare.Run(kItemSelect +
                            "WHERE EXISTS (SELECT 1 FROM history_search_docs d WHERE d.item_seq "
                            "= i.seq AND instr(d.folded, ?) > 0)" +
                            kNewest,
                        {term});
      });
    }
  }
  Time("count: 3 filters (天, 剪贴板, type)", std::max(1, runs / 20), [&] {
    std::vector<zuvi::store::SearchFilter> filters(3);
    filters[0].Terms = {"天"};
    filters[1].Terms = {"剪贴板"};
    filters[2].Types = {"text"};
    return zuvi::bench::RowsOf(store.CountHistorySearches(ctx, filters, 0), "count",
                               [](const auto& c) { return static_cast<size_t>(c.Counts[1]); });
  });
  Time("count: 3 rare short terms (龘, 龘天, zq)", std::max(1, runs / 20), [&] {
    std::vector<zuvi::store::SearchFilter> filters(3);
    filters[0].Terms = {"龘"};
    filters[1].Terms = {"龘", "天"};
    filters[2].Terms = {"zq"};
    return zuvi::bench::RowsOf(store.CountHistorySearches(ctx, filters, 0), "count",
                               [](const auto& c) { return static_cast<size_t>(c.Counts[0]); });
  });
  Time("  bare: 3 short-index counts", std::max(1, runs / 20), [&] {
    size_t rows = 0;
    for (const std::string& match :
         {Phrase("龘"), Phrase("龘") + " " + Phrase("天"), Phrase("zq")}) {
      rows +=
          bare.Run("SELECT count(*) FROM short_idx.short_terms WHERE short_terms MATCH ?", {match});
    }
    return rows;
  });
  Time("count: 3+ characters (剪贴板)", std::max(1, runs / 20), [&] {
    std::vector<zuvi::store::SearchFilter> filters(1);
    filters[0].Terms = {"剪贴板"};
    return zuvi::bench::RowsOf(store.CountHistorySearches(ctx, filters, 0), "count",
                               [](const auto& c) { return static_cast<size_t>(c.Counts[0]); });
  });
  Time("  bare: FTS count (剪贴板)", std::max(1, runs / 20), [&] {
    return bare.Run("SELECT count(*) FROM history_search_fts WHERE history_search_fts MATCH ?",
                    {Phrase("剪贴板")});
  });
  // The counts a search bar asks for: the term at the engine's "now", and beside each type and
  // the tag.
  Time("count: 3+ characters at now (剪贴板)", std::max(1, runs / 20), [&] {
    std::vector<zuvi::store::SearchFilter> filters(1);
    filters[0].Terms = {"剪贴板"};
    return zuvi::bench::RowsOf(store.CountHistorySearches(ctx, filters, 1'800'000'000'000), "count",
                               [](const auto& c) { return static_cast<size_t>(c.Counts[0]); });
  });
  Time("count: 3+ characters, type and tag", std::max(1, runs / 20), [&] {
    std::vector<zuvi::store::SearchFilter> filters(3);
    for (auto& f : filters) f.Terms = {"剪贴板"};
    filters[0].Types = {"text"};
    filters[1].Filter.Tags = {"work"};
    filters[2].Sources = {{"device", "phone"}};
    return zuvi::bench::RowsOf(store.CountHistorySearches(ctx, filters, 1'800'000'000'000), "count",
                               [](const auto& c) { return static_cast<size_t>(c.Counts[1]); });
  });
  Time("  bare: FTS count joined to items, tag", std::max(1, runs / 20), [&] {
    return bare.Run(
        "SELECT count(*) FROM clip_items i WHERE EXISTS (SELECT 1 FROM clip_tags t WHERE "
        "t.item_seq = i.seq AND t.tag = 'work') AND i.seq IN (SELECT item_seq FROM "
        "history_search_docs WHERE id IN (SELECT rowid FROM history_search_fts WHERE "
        "history_search_fts MATCH ?))",
        {Phrase("剪贴板")});
  });
  Time("count: 1 character, type (天, text)", std::max(1, runs / 20), [&] {
    std::vector<zuvi::store::SearchFilter> filters(1);
    filters[0].Terms = {"天"};
    filters[0].Types = {"text"};
    return zuvi::bench::RowsOf(store.CountHistorySearches(ctx, filters, 1'800'000'000'000), "count",
                               [](const auto& c) { return static_cast<size_t>(c.Counts[0]); });
  });
  Time("  bare: short-index count joined to items, type", std::max(1, runs / 20), [&] {
    return bare.Run(
        "SELECT count(*) FROM clip_items i WHERE i.kind = 'text' AND i.seq IN (SELECT item_seq "
        "FROM history_search_docs WHERE id IN (SELECT rowid FROM short_idx.short_terms WHERE "
        "short_terms MATCH ?))",
        {Phrase("天")});
  });
  SearchPages(store, bare, runs);
  if (clear_single > 0) ClearOneByOne(store, clear_single);
  if (clear) ClearAll(store);
  // The opens need the file to themselves: another connection keeps the log after a close.
  bare_owned.reset();
  (void)store.Close();
  TimeOpens(dir / "zuvi.db", std::max(1, runs / 20));
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
