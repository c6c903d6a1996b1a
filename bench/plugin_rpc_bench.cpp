// Plugin RPC over a pair of real pipes: small round-trip calls per second beside a bare frame
// ping-pong over the same pipes (the floor any call is measured against), and data-stream
// throughput with 1 MiB writes.

#include <benchmark/benchmark.h>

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

}  // namespace
}  // namespace zuvi::plugin::rpc

BENCHMARK_MAIN();
