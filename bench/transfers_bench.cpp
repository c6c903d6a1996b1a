// Per-frame costs of the transfer views: rebuilding the tracked lists from an operation list of
// 1,000 sends and receives (applyOperations), and the transfer centre's props for 50 tracked
// transfers with three targets each (one frame of the rail's entry). Both should stay well under
// 1 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_operations.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/transfers/centre.h"
#include "base/clock.h"

namespace zuvi::desktopui {
namespace {

constexpr int64_t kNow = 1'700'000'000'000;

std::vector<Operation> MakeOperations(int n) {
  std::vector<Operation> ops;
  for (int i = 0; i < n; ++i) {
    std::string id = "op" + std::to_string(i);
    if (i % 4 == 3) {
      ops.push_back({.id = id,
                     .kind = "receive",
                     .created_at_ms = kNow - i,
                     .updated_at_ms = kNow,
                     .phase = i % 8 == 3 ? "receiving" : "completed",
                     .receive = ReceiveOperation{
                         .peer_id = "peer",
                         .state = "committed",
                         .content_kind = "image",
                         .progress = {.bytes_received = 500, .total_bytes = 1'000'000}}});
      continue;
    }
    Operation op{.id = id,
                 .request_id = "r" + std::to_string(i),
                 .kind = "send",
                 .history_id = "h" + std::to_string(i % 200),
                 .created_at_ms = kNow - 1000 - i,
                 .updated_at_ms = kNow - i,
                 .phase = i % 3 == 0 ? "sending" : "completed"};
    for (int t = 0; t < 3; ++t) {
      op.targets.push_back(
          {.backend_id = "p2p",
           .target_kind = "device",
           .target_id = "d" + std::to_string(t),
           .state = t == 2 && i % 5 == 0 ? "failed" : "sending",
           .transport_route = t == 0 ? "lan_direct" : "",
           .progress = TransferProgress{.bytes_sent = 100, .total_bytes = 2'000'000}});
    }
    ops.push_back(std::move(op));
  }
  return ops;
}

struct Fixture {
  Fixture() {
    v.live = std::make_unique<LiveState>();
    v.live->core = std::make_shared<LiveCore>(base::Context::Background(clock), nullptr);
    for (int d = 0; d < 3; ++d) {
      v.live->roster.devices.push_back(
          {.id = "d" + std::to_string(d), .name = "Device " + std::to_string(d), .online = d != 1});
    }
  }
  base::ManualClock clock{kNow};
  ViewState v;
};

void BM_ApplyOperations(benchmark::State& state) {
  Fixture f;
  std::vector<Operation> ops = MakeOperations(1000);
  for (auto _ : state) {
    // Each reload hands over a freshly decoded list.
    state.PauseTiming();
    std::vector<Operation> fresh = ops;
    state.ResumeTiming();
    ApplyOperations(*f.v.live, std::move(fresh));
    benchmark::DoNotOptimize(f.v.live->tracking.transfer_ops.data());
  }
}
BENCHMARK(BM_ApplyOperations)->Unit(benchmark::kMicrosecond);

void BM_TransferCenterProps(benchmark::State& state) {
  Fixture f;
  f.v.live->tracking.transfer_ops = MakeOperations(50);
  for (auto _ : state) {
    auto props = transfers::TransferCenterPropsFor(f.v, false);
    benchmark::DoNotOptimize(props);
  }
}
BENCHMARK(BM_TransferCenterProps)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zuvi::desktopui

BENCHMARK_MAIN();
