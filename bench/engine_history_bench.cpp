// History figures through the engine's API: the first page of ListHistory (plain and with a tag
// filter, and a later page by cursor) and SearchHistory for the benchmark terms (1, 2, 3 and 8
// characters), over a migration-mode engine whose history holds the benchmark texts
// (bench/history_bench_data.h).
//
//   zuvi_engine_history_bench [--items=100000] [--dir=/tmp] [--runs=200]
//
// The items are written straight into the engine's store (as a history import would leave them,
// with the index budget raised so that all are indexed); only the reads go through the engine.
// Prints p50 and p95 in milliseconds; asserts nothing.

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/context.h"
#include "bench/history_bench_data.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "internal/store/store.h"

int main(int argc, char** argv) {
  using zuvi::bench::Time;
  namespace engine = zuvi::engine;
  const auto [items, runs, parent] = zuvi::bench::ParseHistoryBenchArgs(argc, argv);
  const std::filesystem::path dir = parent / "zuvi_engine_history_bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  const auto ctx = zuvi::base::Context::Background();
  engine::Options options;
  options.data_dir = dir.string();
  options.migration_mode = true;
  auto created = engine::Engine::New(ctx, std::move(options));
  if (!created) {
    fmt::print(stderr, "new: {}\n", created.error().message());
    return 1;
  }
  engine::Engine& e = **created;
  zuvi::store::Store& store = e.core().storage->Db();

  auto inserted = zuvi::bench::InsertBenchHistory(
      store, items, [](int64_t n) { return fmt::format("{:032x}", n); });
  if (!inserted) {
    fmt::print(stderr, "insert: {}\n", inserted.error().message());
    return 1;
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
  std::filesystem::remove_all(dir);
  return 0;
}
