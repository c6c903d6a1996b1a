// The first history page as the desktop reads it: GET /v1/history over the service's socket,
// from a real vazez child process whose profile holds the benchmark history
// (bench/history_bench_data.h).
//
//   zuvi_service_history_bench [--items=100000] [--dir=/tmp] [--runs=200]
//
// The items are written straight into the profile's store before the service starts; vazez is
// taken from the benchmark's own directory. Prints p50 and p95 in milliseconds; asserts nothing.

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/context.h"
#include "bench/history_bench_data.h"
#include "engine/engine.h"
#include "internal/localapi/localapi.h"
#include "internal/store/store.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  using zuvi::bench::Time;
  namespace engine = zuvi::engine;
  namespace fs = std::filesystem;
  const auto [items, runs, parent] = zuvi::bench::ParseHistoryBenchArgs(argc, argv);
  const fs::path dir = parent / "zuvi_service_history_bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto ctx = zuvi::base::Context::Background();
  {
    engine::Options options;
    options.data_dir = dir.string();
    options.migration_mode = true;
    auto created = engine::Engine::New(ctx, std::move(options));
    if (!created) {
      fmt::print(stderr, "new: {}\n", created.error().message());
      return 1;
    }
    auto inserted =
        zuvi::bench::InsertBenchHistory((*created)->core().storage->Db(), items,
                                        [](int64_t n) { return fmt::format("{:032x}", n); });
    if (!inserted) {
      fmt::print(stderr, "insert: {}\n", inserted.error().message());
      return 1;
    }
    (void)(*created)->Close(ctx);
  }
  fmt::print("history of {} items\n", items);

  const std::string sock = (dir / "zuvi.sock").string();
  zuvi::platform::SpawnOptions spawn;
  spawn.argv = {(fs::path(argv[0]).parent_path() / "vazez").string()};
  spawn.env = {"ZUVI_HOME=" + dir.string(), "ZUVI_SOCK=" + sock, "HOME=" + dir.string()};
  auto proc = zuvi::platform::Spawn(spawn);
  if (!proc) {
    fmt::print(stderr, "spawn: {}\n", proc.error().message());
    return 1;
  }
  zuvi::api::Client client(sock);
  std::string id;
  for (int i = 0; i < 30'000 && id.empty(); ++i) {
    auto inst = client.Service(ctx);
    if (inst.ok() && inst->pid == (*proc)->pid()) {
      id = inst->id;
    } else {
      (void)ctx.SleepFor(1);
    }
  }
  if (id.empty()) {
    fmt::print(stderr, "vazez did not start\n");
    return 1;
  }
  auto list = [&](std::string_view cursor, std::string_view tag) {
    return zuvi::bench::RowsOf(client.ListHistory(ctx, cursor, tag), "list",
                               [](const auto& page) { return page.items.size(); });
  };
  Time("GET /v1/history: first page of 50", runs, [&] { return list("", ""); });
  Time("GET /v1/history: first page, tag filter", runs, [&] { return list("", "work"); });
  Time("GET /v1/service", runs, [&] {
    return zuvi::bench::RowsOf(client.Service(ctx), "service",
                               [](const auto&) { return size_t{1}; });
  });
  (void)client.StopService(ctx, id);
  (void)(*proc)->Wait();
  fs::remove_all(dir);
  return 0;
}
