// History figures through the engine's API: the first page of ListHistory (plain and with a tag
// filter, and a later page by cursor) and SearchHistory for the benchmark terms (1, 2, 3 and 8
// characters), over a migration-mode engine whose history holds the benchmark texts
// (bench/history_bench_data.h).
//
//   zuvi_engine_history_bench [--items=100000] [--dir=/tmp] [--runs=200] [--keep]
//
// With --keep the history is left in place after the run and a later run with --keep reads it
// again instead of writing it (for profiling the reads alone).
//
// The items are written straight into the engine's store (as a history import would leave them,
// with the index budget raised so that all are indexed); only the reads go through the engine.
// Prints p50 and p95 in milliseconds; asserts nothing.

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "base/context.h"
#include "bench/bench_engine.h"
#include "bench/history_bench_data.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "internal/store/store.h"

int main(int argc, char** argv) {
  using zuvi::bench::Time;
  namespace engine = zuvi::engine;
  const auto [items, runs, parent] = zuvi::bench::ParseHistoryBenchArgs(argc, argv);
  bool keep = false;
  for (int i = 1; i < argc; ++i) keep = keep || std::string_view(argv[i]) == "--keep";
  const std::filesystem::path dir = parent / "zuvi_engine_history_bench";
  const std::filesystem::path seeded = dir / "seeded";
  const bool reuse = keep && std::filesystem::exists(seeded);
  if (!reuse) zuvi::bench::FreshDir(dir);

  const auto ctx = zuvi::base::Context::Background();
  std::unique_ptr<engine::Engine> created = zuvi::bench::OpenBenchEngine(dir);
  if (!created) return 1;
  engine::Engine& e = *created;
  zuvi::store::Store& store = e.core().storage->Db();

  constexpr int kTagCount = 48;
  auto tag_of = [](int64_t n) { return fmt::format("tag{:02}", n % kTagCount); };
  std::mt19937_64 rng(42);
  for (int64_t n = 0; n < items && !reuse; ++n) {
    zuvi::store::HistoryItem item = zuvi::bench::MakeItem(n, rng, fmt::format("{:032x}", n));
    item.Tags.push_back(tag_of(n));
    if (auto r = store.InsertHistory(item); !r) {
      fmt::print(stderr, "insert: {}\n", r.error().message());
      return 1;
    }
  }
  fmt::print("history of {} items\n", items);

  auto list = [&](const engine::ListHistoryRequest& req) {
    return zuvi::bench::RowsOf(e.ListHistory(ctx, req), "list",
                               [](const auto& page) { return page.items.size(); });
  };
  Time("ListHistory: first page of 50", runs, [&] { return list({}); });
  Time("ListHistory: first page, tag filter", runs, [&] {
    engine::ListHistoryRequest req;
    req.filter.tags = {"work"};
    return list(req);
  });
  auto first = e.ListHistory(ctx, {200, "", {}});
  if (first && !first->next_cursor.empty()) {
    const std::string cursor = first->next_cursor;
    Time("ListHistory: second page by cursor", runs, [&] { return list({200, cursor, {}}); });
  }

  for (const zuvi::bench::SearchTerm& t : zuvi::bench::kSearchTerms) {
    Time(fmt::format("SearchHistory: {}", t.label), zuvi::bench::RunsFor(t, runs), [&] {
      engine::HistorySearchRequest req;
      req.query.text_terms = {std::string(t.term)};
      return zuvi::bench::RowsOf(e.SearchHistory(ctx, req), "search",
                                 [](const auto& page) { return page.hits.size(); });
    });
  }
  // The terms the window's benchmark completes with a keystroke, a page of 50 as the window asks.
  for (std::string_view term : {"天", "天气", "项目进度", "s", "sy", "sync"}) {
    Time(fmt::format("SearchHistory: {}, page of 50", term), runs, [&] {
      engine::HistorySearchRequest req;
      req.query.text_terms = {std::string(term)};
      req.limit = 50;
      return zuvi::bench::RowsOf(e.SearchHistory(ctx, req), "search",
                                 [](const auto& page) { return page.hits.size(); });
    });
  }
  Time("CountHistorySearches: 32 tag queries", std::max(1, runs / 10), [&] {
    engine::HistorySearchCountsRequest req;
    req.queries.resize(32);
    for (int k = 0; k < 32; ++k) req.queries[k].tags = {tag_of(k)};
    return zuvi::bench::RowsOf(e.CountHistorySearches(ctx, req), "count",
                               [](const auto& c) { return static_cast<size_t>(c.counts[0]); });
  });
  Time("CountHistorySearches: 32 tag queries with a term", std::max(1, runs / 10), [&] {
    engine::HistorySearchCountsRequest req;
    req.queries.resize(32);
    for (int k = 0; k < 32; ++k) {
      req.queries[k].tags = {tag_of(k)};
      req.queries[k].text_terms = {"天气"};
    }
    return zuvi::bench::RowsOf(e.CountHistorySearches(ctx, req), "count",
                               [](const auto& c) { return static_cast<size_t>(c.counts[0]); });
  });
  Time("CountHistorySearches: 3 queries", std::max(1, runs / 20), [&] {
    engine::HistorySearchCountsRequest req;
    req.queries.resize(3);
    req.queries[0].text_terms = {"天"};
    req.queries[1].text_terms = {"剪贴板"};
    req.queries[2].types = {"text"};
    return zuvi::bench::RowsOf(e.CountHistorySearches(ctx, req), "count",
                               [](const auto& c) { return static_cast<size_t>(c.counts[1]); });
  });
  (void)e.Close(ctx);
  if (keep) {
    std::ofstream(seeded) << items << '\n';
  } else {
    std::filesystem::remove_all(dir);
  }
  return 0;
}
