// History figures through the engine's API: the first page of ListHistory (plain and with a tag
// filter, and a later page by cursor) and SearchHistory for terms of 1, 2, 3 and 8 characters,
// over a migration-mode engine whose history holds the benchmark texts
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
#include <random>
#include <string>
#include <string_view>

#include "base/context.h"
#include "bench/history_bench_data.h"
#include "engine/engine.h"
#include "internal/store/store.h"

int main(int argc, char** argv) {
  using zuvi::bench::Time;
  namespace engine = zuvi::engine;
  int64_t items = 100000;
  int runs = 200;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--items=")) items = std::stoll(std::string(a.substr(8)));
    if (a.starts_with("--runs=")) runs = std::stoi(std::string(a.substr(7)));
    if (a.starts_with("--dir=")) dir = std::string(a.substr(6));
  }
  dir /= "zuvi_engine_history_bench";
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

  std::mt19937_64 rng(42);
  for (int64_t n = 0; n < items; ++n) {
    auto item = zuvi::bench::MakeItem(n, rng, fmt::format("{:032x}", n));
    if (auto r = store.InsertHistory(item); !r) {
      fmt::print(stderr, "insert: {}\n", r.error().message());
      return 1;
    }
  }
  fmt::print("history of {} items\n", items);

  auto list = [&](engine::ListHistoryRequest req) {
    auto page = e.ListHistory(ctx, req);
    if (!page) {
      fmt::print(stderr, "list: {}\n", page.error().message());
      return size_t{0};
    }
    return page->items.size();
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

  struct Term {
    const char* name;
    const char* term;
    int runs_divisor;
  };
  const Term terms[] = {
      {"SearchHistory: 1 character (天)", "天", 1},
      {"SearchHistory: 2 characters (天气)", "天气", 1},
      {"SearchHistory: 3 characters (剪贴板)", "剪贴板", 1},
      {"SearchHistory: 8 characters (项目进度报告会议)", "项目进度报告会议", 1},
      {"SearchHistory: 8 characters (database)", "database", 1},
      {"SearchHistory: 3 characters, rare (zqx)", "zqx", 20},
  };
  for (const Term& t : terms) {
    Time(t.name, std::max(1, runs / t.runs_divisor), [&] {
      engine::HistorySearchRequest req;
      req.query.text_terms = {t.term};
      auto page = e.SearchHistory(ctx, req);
      if (!page) {
        fmt::print(stderr, "search: {}\n", page.error().message());
        return size_t{0};
      }
      return page->hits.size();
    });
  }
  Time("CountHistorySearches: 3 queries", std::max(1, runs / 20), [&] {
    engine::HistorySearchCountsRequest req;
    req.queries.resize(3);
    req.queries[0].text_terms = {"天"};
    req.queries[1].text_terms = {"剪贴板"};
    req.queries[2].types = {"text"};
    auto c = e.CountHistorySearches(ctx, req);
    return c ? static_cast<size_t>(c->counts[1]) : size_t{0};
  });
  (void)e.Close(ctx);
  std::filesystem::remove_all(dir);
  return 0;
}
