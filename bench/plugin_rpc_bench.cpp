// Plugin RPC over a pair of real pipes: small round-trip calls per second beside a bare frame
// ping-pong over the same pipes (the floor any call is measured against), and data-stream
// throughput with 1 MiB writes. The repetitions (9 unless told) run interleaved at random, so that
// calls and floor take turns on the machine; the end prints the calls' median rate over the
// floor's beside the least it should be (0.9x).

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "plugin/rpc/conn.h"
#include "plugin/rpc/test_pipes.h"

namespace zuvi::plugin::rpc {
namespace {

struct Pair {
  std::shared_ptr<Conn> host;
  std::shared_ptr<Conn> plugin;
  ~Pair() {
    (void)host->Close();
    (void)plugin->Close();
  }
};

std::unique_ptr<Pair> MakePair(Handler handler) {
  auto [h, p] = testing::StreamPair();
  Options ho;
  ho.role = Role::kHost;
  Options po;
  po.role = Role::kPlugin;
  po.handler = std::move(handler);
  auto pair = std::make_unique<Pair>();
  pair->host = Conn::New(h, std::move(ho));
  pair->plugin = Conn::New(p, std::move(po));
  return pair;
}

void BM_RoundTripCall(benchmark::State& state) {
  auto pair = MakePair([](const base::Context&, const Call&) -> Reply {
    return base::json::Raw{R"({"ok":"yes"})"};
  });
  const base::Context bg = base::Context::Background();
  for (auto _ : state) {
    CallOptions o;
    o.method = "ping";
    o.params = base::json::Raw{R"({"n":"1"})"};
    CallResult r = pair->host->CallRaw(bg, std::move(o),
                                       [](const base::json::Value&) { return base::Status(); });
    if (!r.status) state.SkipWithError(r.status.error().message().c_str());
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoundTripCall)->UseRealTime();

// The same request and response frames bounced between two threads with nothing else: one read
// and one write on each side per round trip.
void BM_BarePingPong(benchmark::State& state) {
  auto [a, b] = testing::StreamPair();
  const std::string request = R"({"method":"ping","timeout_ms":"300000","parent_request_id":"0",)"
                              R"("params":{"n":"1"}})";
  const std::string response = R"({"ok":true,"result":{"ok":"yes"}})";
  std::thread echo([b = b, &response] {
    for (;;) {
      base::Result<Frame> f = ReadFrame(*b, kDefaultLimits);
      if (!f) return;
      if (!WriteFrame(*b, FrameType::kResponse, f->request_id, 0, response)) return;
    }
  });
  uint64_t id = 1;
  for (auto _ : state) {
    if (!WriteFrame(*a, FrameType::kRequest, id, 0, request)) state.SkipWithError("write");
    base::Result<Frame> f = ReadFrame(*a, kDefaultLimits);
    if (!f) state.SkipWithError("read");
    id += 2;
  }
  (void)a->Close();
  echo.join();
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BarePingPong)->UseRealTime();

void BM_StreamThroughput(benchmark::State& state) {
  constexpr uint64_t kChunk = 1 << 20;
  constexpr uint64_t kChunks = 16;
  auto pair = MakePair([](const base::Context& ctx, const Call& call) -> Reply {
    StreamDesc desc;
    if (!DecodeValue(call.params, desc)) return base::Err(MakeError(kCodeInvalidArgument));
    auto rs = call.conn->Expect(ctx, call.id, desc, desc.size);
    if (!rs) return base::Err(rs.error());
    std::vector<uint8_t> buf(256 << 10);
    for (;;) {
      base::Result<size_t> n = rs->Read(buf);
      if (!n) break;
    }
    return base::json::Raw{"{}"};
  });
  const base::Context bg = base::Context::Background();
  const std::vector<uint8_t> chunk(kChunk, 0x42);
  for (auto _ : state) {
    SendStream stream;
    std::thread writer;
    CallOptions o;
    o.method = "sink";
    o.build = [&](uint64_t id) -> base::Result<base::json::Raw> {
      auto s = pair->host->NewSend(bg, id, "bench", kChunk * kChunks);
      if (!s) return base::Err(s.error());
      stream = std::move(*s);
      return base::json::Raw{*Encode(stream.desc())};
    };
    o.sent = [&](uint64_t) {
      writer = std::thread([&] {
        for (uint64_t i = 0; i < kChunks; ++i) (void)stream.Write(chunk);
        (void)stream.Close();
      });
    };
    CallResult r = pair->host->Call(bg, nullptr, std::move(o));
    if (writer.joinable()) writer.join();
    if (!r.status) state.SkipWithError(r.status.error().message().c_str());
    pair->host->ReleaseRoot(r.id);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk * kChunks));
}
BENCHMARK(BM_StreamThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reports as the console does and keeps the calls/s of every repetition by benchmark.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      if (auto c = run.counters.find("calls/s"); c != run.counters.end()) {
        rates[run.benchmark_name()].push_back(c->second.value);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median calls/s of the benchmark, 0 when it did not run.
  double Median(const std::string& name) const {
    auto it = rates.find(name);
    if (it == rates.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

  std::map<std::string, std::vector<double>> rates;
};

}  // namespace
}  // namespace zuvi::plugin::rpc

int main(int argc, char** argv) {
  // The defaults come first, so that the command line's own flags override them.
  std::vector<char*> args = {argv[0]};
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string repetitions = "--benchmark_repetitions=9";
  args.push_back(interleave.data());
  args.push_back(repetitions.data());
  args.insert(args.end(), argv + 1, argv + argc);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  zuvi::plugin::rpc::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double calls = reporter.Median("BM_RoundTripCall/real_time");
  const double bare = reporter.Median("BM_BarePingPong/real_time");
  if (calls > 0 && bare > 0) {
    fmt::print("round-trip calls over the bare ping-pong (median rates): {:.2f}x, floor 0.9x\n",
               calls / bare);
  }
  return 0;
}
