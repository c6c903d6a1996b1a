// One lost page of a table or index of zuvi.db or zuvi.short.db at scale, one at a time: what the
// open costs (with the mend of a derived tree), how many items are listed page by page, what the
// counts say, how many a term finds, whether the file is left marked damaged and how many items it
// says it cannot read; then the README's recovery and a start for the trees that stay damaged.
//
//   zuvi_history_damage_bench [--items=100000] [--dir=/tmp] [--all] [--keep]
//
// The history is --items text items of 200 to 900 bytes, each with its search document and a tag,
// every tenth also "kept"; the short-term index is complete. Each case zeroes a leaf page in the
// middle of its tree in a copy of the file closed cleanly. Without --all, the trees the damage
// reports name; with it, every tree of both files. Prints one line per tree; asserts nothing.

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
#include "bench/word_text_items.h"
#include "internal/store/store.h"

namespace zuvi {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Item n: its text, every tenth with "needle", tagged t0-t2, every tenth also "kept".
store::HistoryItem Item(int n, int64_t now_ms) {
  std::string text = bench::WordText(n);
  if (n % 10 == 0) text += "needle ";
  store::HistoryItem item = bench::WordTextItem(n, now_ms, text);
  item.Tags = {"t" + std::to_string(n % 3)};
  if (n % 10 == 0) item.Tags.push_back("kept");
  return item;
}

std::vector<std::string> Column(const fs::path& db, const std::string& sql) {
  sqlite3* conn = nullptr;
  std::vector<std::string> out;
  const std::string uri = "file:" + db.string() + "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &conn, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(stmt, 0);
        out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(conn);
  return out;
}

void ZeroPage(const fs::path& db, int64_t page, int64_t size) {
  FILE* f = std::fopen(db.c_str(), "r+b");
  if (f == nullptr) return;
  const std::string zeros(static_cast<size_t>(size), '\0');
  std::fseek(f, static_cast<long>((page - 1) * size), SEEK_SET);
  std::fwrite(zeros.data(), 1, zeros.size(), f);
  std::fclose(f);
}

void Restore(const fs::path& from, const fs::path& to) {
  for (const char* leftover : {"-wal", "-shm"}) fs::remove(to.string() + leftover);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Every item listed page by page (50 at a time, by the engine's cursor); -1 on a failure.
int64_t ListAll(store::Store& st, const store::HistoryFilter& filter, int64_t now_ms) {
  const base::Context ctx = base::Context::Background();
  int64_t listed = 0, upper = 0, after = 0, after_time = 0;
  for (;;) {
    store::HistoryQuery q{.Filter = filter,
                          .Upper = upper,
                          .After = after,
                          .AfterTime = after_time,
                          .Limit = 51,
                          .NowMs = now_ms};
    auto page = st.ListHistory(ctx, q);
    if (!page) return -1;
    if (upper == 0) upper = page->Upper;
    const bool more = page->Items.size() > 50;
    if (more) page->Items.resize(50);
    listed += static_cast<int64_t>(page->Items.size());
    if (!more) return listed;
    after = page->Items.back().Seq;
    after_time = page->Items.back().OrderMs;
  }
}

// Every hit of the term, page by page; -1 on a failure.
int64_t SearchAll(store::Store& st, const std::string& term, int64_t now_ms) {
  const base::Context ctx = base::Context::Background();
  int64_t found = 0, upper = 0, after = 0, after_time = 0;
  for (;;) {
    store::SearchRead read;
    read.Filter.Terms = {term};
    read.Upper = upper;
    read.After = after;
    read.AfterTime = after_time;
    read.NowMs = now_ms;
    read.Limit = 51;
    read.Derive = bench::DeriveInlineSearchDocs;
    auto page = st.SearchHistory(ctx, read);
    if (!page) return -1;
    if (upper == 0) upper = page->Upper;
    const bool more = page->Hits.size() > 50;
    if (more) page->Hits.resize(50);
    found += static_cast<int64_t>(page->Hits.size());
    if (!more) return found;
    after = page->Hits.back().Item.Seq;
    after_time = page->Hits.back().Item.OrderMs;
  }
}

int Main(int argc, char** argv) {
  int items = 100000;
  std::string dir = "/tmp";
  bool keep = false, all = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (a.starts_with("--items=")) items = std::atoi(argv[i] + 8);
    if (a.starts_with("--dir=")) dir = std::string(a.substr(6));
    if (a == "--keep") keep = true;
    if (a == "--all") all = true;
  }
  const fs::path root = fs::path(dir) / "zuvi_history_damage_bench";
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path db = root / "zuvi.db";
  const fs::path short_db = root / "zuvi.short.db";
  const base::Context ctx = base::Context::Background();
  const store::OpenOptions opts{.build_short_index = false};
  const int64_t now_ms = base::RealClock().Now();
  {
    auto st = store::Store::Open(db, base::RealClock(), opts);
    if (!st) return 1;
    const auto t = Clock::now();
    for (int n = 0; n < items; ++n) {
      if (!(*st)->InsertHistory(Item(n, now_ms))) return 1;
    }
    if (!(*st)->BuildShortIndex(ctx)) return 1;
    fmt::print("insert: {} items in {:.0f} ms\n", items, MsSince(t));
    if (!(*st)->Close()) return 1;
  }
  const fs::path sound = root / "sound.db", sound_short = root / "sound.short.db";
  fs::copy_file(db, sound);
  fs::copy_file(short_db, sound_short);

  struct Tree {
    std::string file;
    std::string name;
  };
  std::vector<Tree> trees;
  if (all) {
    for (const auto& [file, path] :
         {std::pair<std::string, fs::path>{"zuvi.db", sound}, {"zuvi.short.db", sound_short}}) {
      for (const std::string& name :
           Column(path, "SELECT name FROM sqlite_schema WHERE rootpage > 0 ORDER BY name")) {
        trees.push_back({file, name});
      }
    }
  } else {
    for (const char* name :
         {"history_state", "clip_tags", "clip_item_parts_page", "clip_item_order",
          "clip_item_order_time", "history_search_docs", "history_search_item",
          "history_search_doc_item", "history_search_fts_idx", "history_search_fts_config",
          "history_search_fts_data", "clip_items", "clip_item_parts"}) {
      trees.push_back({"zuvi.db", name});
    }
    trees.push_back({"zuvi.short.db", "short_multi_docs"});
    trees.push_back({"zuvi.short.db", "short_terms_data"});
  }
  fmt::print("{:<14} {:<34} {:>9} {:>8} {:>8} {:>8} {:>8} {:>8} {:>9}  {}\n", "file", "tree",
             "open ms", "listed", "count", "kept", "needle", "unread", "list ms", "after");
  for (const Tree& tree : trees) {
    Restore(sound, db);
    Restore(sound_short, short_db);
    const fs::path& file = tree.file == "zuvi.db" ? db : short_db;
    const std::vector<std::string> leaves =
        Column(file, "SELECT pageno FROM dbstat WHERE name = '" + tree.name +
                         "' AND pagetype = 'leaf' ORDER BY pageno");
    if (leaves.empty()) continue;
    const int64_t page_size = std::atoll(Column(file, "PRAGMA page_size")[0].c_str());
    ZeroPage(file, std::atoll(leaves[leaves.size() / 2].c_str()), page_size);
    auto t = Clock::now();
    auto st = store::Store::Open(db, base::RealClock(), opts);
    const double open_ms = MsSince(t);
    if (!st) {
      fmt::print("{:<14} {:<34} open failed: {}\n", tree.file, tree.name, st.error().message());
      continue;
    }
    store::Store& s = **st;
    t = Clock::now();
    const int64_t listed = ListAll(s, {}, now_ms);
    const double list_ms = MsSince(t);
    store::SearchFilter everything, kept, needle;
    kept.Filter.Tags = {"kept"};
    needle.Terms = {"needle"};
    auto counts = s.CountHistorySearches(ctx, {everything, kept, needle}, now_ms,
                                         bench::DeriveInlineSearchDocs);
    const int64_t found = SearchAll(s, "needle", now_ms);
    const int64_t unreadable = s.UnreadableHistoryItems(ctx).value_or(-1);
    std::string after = s.Damage() ? "damaged" : "sound";
    if (!s.DerivedRebuild().empty()) after += "; " + s.DerivedRebuild();
    fmt::print("{:<14} {:<34} {:>9.0f} {:>8} {:>8} {:>8} {:>8} {:>8} {:>9.0f}  {}\n", tree.file,
               tree.name, open_ms, listed, counts ? std::to_string(counts->Counts[0]) : "fail",
               counts ? std::to_string(counts->Counts[1]) : "fail", found, unreadable, list_ms,
               after);
    const bool damaged = s.Damage().has_value();
    (void)s.Close();
    if (!damaged) continue;

    // The README's recovery, then a start.
    const std::string recipe =
        "cd '" + root.string() +
        "' && rm -f zuvi.db.damaged && mv zuvi.db zuvi.db.damaged && { [ ! -e zuvi.db-wal ] || "
        "mv zuvi.db-wal zuvi.db.damaged-wal; } && rm -f zuvi.db-shm zuvi.short.db && "
        "sqlite3 'file:zuvi.db.damaged?mode=ro' .dump | "
        "sed 's/^ROLLBACK; -- due to errors$/COMMIT;/' | sqlite3 zuvi.db && "
        "sqlite3 zuvi.db \"PRAGMA user_version = $(sqlite3 'file:zuvi.db.damaged?mode=ro' "
        "'PRAGMA user_version')\"";
    t = Clock::now();
    if (std::system(("(" + recipe + ") >/dev/null 2>&1").c_str()) != 0) {
      fmt::print("{:<14} {:<34} recovery: sqlite3 failed or is missing\n", "", "");
      continue;
    }
    const double recovery_ms = MsSince(t);
    t = Clock::now();
    auto recovered = store::Store::Open(db, base::RealClock(), opts);
    if (!recovered) {
      fmt::print("{:<14} {:<34} recovered: open failed: {}\n", "", "", recovered.error().message());
      continue;
    }
    const double reopen_ms = MsSince(t);
    const int64_t rows = std::atoll(Column(db, "SELECT count(*) FROM clip_items")[0].c_str());
    auto recounts =
        (*recovered)
            ->CountHistorySearches(ctx, {everything}, now_ms, bench::DeriveInlineSearchDocs);
    fmt::print(
        "{:<14} {:<34} recovered: lines {:.0f} ms, open {:.0f} ms, {} rows, {} listed, "
        "count {}, {}\n",
        "", "", recovery_ms, reopen_ms, rows, ListAll(**recovered, {}, now_ms),
        recounts ? std::to_string(recounts->Counts[0]) : "fail",
        (*recovered)->Damage() ? "damaged" : "sound");
    (void)(*recovered)->Close();
    fs::remove(root / "zuvi.db.damaged");
    fs::remove(root / "zuvi.db.damaged-wal");
  }
  if (!keep) fs::remove_all(root);
  return 0;
}

}  // namespace
}  // namespace zuvi

int main(int argc, char** argv) { return zuvi::Main(argc, argv); }
