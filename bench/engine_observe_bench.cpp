// One captured clipboard change through the engine: ObserveClipboard of a 100-byte text (imported
// beforehand, as the host does) until its "history" event reaches a subscriber, over a running
// full-mode engine with the default neighbours (pass-through pipeline, no sync backends).
//
//   zuvi_engine_observe_bench [--runs=300] [--dir=/tmp]
//
// Prints p50 and p95 in milliseconds; asserts nothing.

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
#include "base/io.h"
#include "engine/engine.h"

int main(int argc, char** argv) {
  namespace engine = zuvi::engine;
  int runs = 300;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--runs=")) runs = std::stoi(std::string(a.substr(7)));
    if (a.starts_with("--dir=")) dir = std::string(a.substr(6));
  }
  dir /= "zuvi_engine_observe_bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  const auto ctx = zuvi::base::Context::Background();
  engine::Options options;
  options.data_dir = (dir / "profile").string();
  auto created = engine::Engine::New(ctx, std::move(options));
  if (!created) {
    fmt::print(stderr, "new: {}\n", created.error().message());
    return 1;
  }
  engine::Engine& e = **created;
  if (auto st = e.Start(ctx); !st) {
    fmt::print(stderr, "start: {}\n", st.error().message());
    return 1;
  }
  auto sub = e.SubscribeEvents(ctx);
  if (!sub) {
    fmt::print(stderr, "subscribe: {}\n", sub.error().message());
    return 1;
  }

  const auto lease_of = [&](const std::string& text) -> std::string {
    zuvi::base::BytesReader reader(text);
    engine::ContentInput in;
    in.representations.push_back({"text/plain", static_cast<int64_t>(text.size()), &reader});
    auto h = e.ImportContent(ctx, in);
    return h ? h->lease_id : std::string();
  };
  engine::Observation base;
  base.epoch = "bench";
  base.sequence = 1;
  base.mode = "baseline";
  if (auto r = e.ObserveClipboard(ctx, base); !r) {
    fmt::print(stderr, "baseline: {}\n", r.error().message());
    return 1;
  }

  std::vector<double> ms;
  ms.reserve(runs);
  for (int n = 0; n < runs; ++n) {
    std::string text = fmt::format("{:08d} ", n);
    text.resize(100, 'x');
    engine::Observation o;
    o.epoch = "bench";
    o.sequence = static_cast<uint64_t>(n) + 2;
    o.mode = "change";
    o.lease_id = lease_of(text);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = e.ObserveClipboard(ctx, o);
    if (!r) {
      fmt::print(stderr, "observe: {}\n", r.error().message());
      return 1;
    }
    for (;;) {
      auto ev = (*sub)->Next(ctx);
      if (!ev) {
        fmt::print(stderr, "events: {}\n", ev.error().message());
        return 1;
      }
      if ((*ev)->kind == "history") break;
    }
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    (void)e.ReleaseContent(ctx, o.lease_id);
  }
  std::sort(ms.begin(), ms.end());
  fmt::print("observe 100-byte text to history event: p50 {:.3f} ms, p95 {:.3f} ms ({} runs)\n",
             ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.size());
  (void)e.Close(ctx);
  std::filesystem::remove_all(dir);
  return 0;
}
