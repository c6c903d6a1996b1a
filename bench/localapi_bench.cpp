// Round trips per second of GET /v1/service through the local API client against the scripted
// test server on a Unix socket (kept-alive connections, one client shared by the threads).
#include <benchmark/benchmark.h>

#include "internal/localapi/localapi.h"
#include "internal/localapi/test_server.h"

namespace {

using zuvi::api::testing::JsonReply;
using zuvi::api::testing::RecordedRequest;
using zuvi::api::testing::ScriptedServer;

ScriptedServer& Server() {
  static ScriptedServer server([](const RecordedRequest&) {
    return JsonReply(200,
                     R"({"id":"9c2f","pid":4242,"directory":"/home/u/.local/state/zuvi",)"
                     R"("mode":"desktop","started_at_ms":1700000000000,"leases":0,)"
                     R"("retiring":false})");
  });
  return server;
}

void BM_ServiceRoundTrip(benchmark::State& state) {
  static zuvi::api::Client client(Server().socket_path());
  const zuvi::base::Context ctx = zuvi::base::Context::Background();
  for (auto _ : state) {
    zuvi::api::Reply<zuvi::api::Instance> r = client.Service(ctx);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(r.value.pid);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceRoundTrip)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
