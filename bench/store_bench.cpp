// History store figures: insert rate, first page of the listing, and search latency for terms of
// 1, 2, 3 and 8 characters over a store of mixed Chinese and English texts (20 bytes to 20 KB).
//
//   zuvi_store_bench [--items=100000] [--dir=/tmp] [--runs=200] [--keep] [--reuse]
//
// --keep leaves the database in place; --reuse measures a kept (possibly enlarged) database
// without inserting, which is how the figures for a million items are taken.
//
// Prints the figures (p50 and p95 in milliseconds); asserts nothing. The index budget is raised
// so that every item is indexed (see bench/history_bench_data.h).

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "bench/history_bench_data.h"
#include "internal/store/store.h"

namespace {

using zuvi::bench::Ms;
using zuvi::bench::Time;

}  // namespace

int main(int argc, char** argv) {
  const auto [items, runs, parent] = zuvi::bench::ParseHistoryBenchArgs(argc, argv);
  bool keep = false;
  bool reuse = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--keep") keep = true;
    if (a == "--reuse") reuse = keep = true;
  }
  const std::filesystem::path dir = parent / "zuvi_store_bench";
  if (!reuse) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  auto opened = zuvi::store::Store::Open(dir / "zuvi.db");
  if (!opened) {
    fmt::print(stderr, "open: {}\n", opened.error().message());
    return 1;
  }
  auto& store = **opened;

  const auto start = std::chrono::steady_clock::now();
  auto bytes = zuvi::bench::InsertBenchHistory(store, reuse ? 0 : items,
                                               [](int64_t n) { return fmt::format("h{:08d}", n); });
  if (!bytes) {
    fmt::print(stderr, "insert: {}\n", bytes.error().message());
    return 1;
  }
  const double insert_ms = Ms(std::chrono::steady_clock::now() - start);
  if (!reuse)
    fmt::print("inserted {} items ({:.1f} MB of text) in {:.1f} s: {:.0f} items/s\n", items,
               static_cast<double>(*bytes) / 1e6, insert_ms / 1000,
               static_cast<double>(items) / (insert_ms / 1000));

  const auto ctx = zuvi::base::Context::Background();
  Time("list: first page of 51", runs, [&] {
    zuvi::store::HistoryQuery q;
    q.Limit = 51;
    q.NowMs = 1'800'000'000'000;
    return zuvi::bench::RowsOf(store.ListHistory(ctx, q), "list",
                               [](const auto& page) { return page.Items.size(); });
  });
  Time("list: first page, tag filter", runs, [&] {
    zuvi::store::HistoryQuery q;
    q.Limit = 51;
    q.Filter.Tags = {"work"};
    return zuvi::bench::RowsOf(store.ListHistory(ctx, q), "list",
                               [](const auto& page) { return page.Items.size(); });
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
  }
  Time("count: 3 filters (天, 剪贴板, type)", std::max(1, runs / 20), [&] {
    std::vector<zuvi::store::SearchFilter> filters(3);
    filters[0].Terms = {"天"};
    filters[1].Terms = {"剪贴板"};
    filters[2].Types = {"text"};
    return zuvi::bench::RowsOf(store.CountHistorySearches(ctx, filters, 0), "count",
                               [](const auto& c) { return static_cast<size_t>(c.Counts[1]); });
  });
  (void)store.Close();
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
