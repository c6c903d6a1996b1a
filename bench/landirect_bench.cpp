// LAN-direct throughput over loopback: a whole transfer (pinned TLS 1.3, HTTP/2, BLAKE3 on both
// sides, staged files flushed to disk) against the raw throughput of one TLS 1.3 connection on
// the same machine. Every iteration of BM_Transfer first moves the same number of bytes over a
// raw TLS connection, so both figures come from the same moments of a busy machine; it reports
// transfer_MBps, raw_tls_MBps and their ratio. Run by hand:
//   bin/zuvi_landirect_bench --benchmark_counters_tabular=true
// ZUVI_LANDIRECT_BENCH_MIB sets the transfer size (256 MiB by default). The staged copy is written
// below TMPDIR (or /tmp) and removed afterwards, so TMPDIR chooses the file system the receiver
// writes to: a disk bounds the figure by what it can flush, a tmpfs shows the protocol's own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "internal/landirect/endpoint.h"
#include "internal/landirect/landirect.h"
#include "internal/landirect/testing.h"
#include "internal/landirect/tls.h"
#include "platform/tcp.h"

namespace zuvi::landirect {
namespace {

constexpr std::string_view kTransferID = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kToken = "c2VjcmV0LXRva2VuLW9mLXRoaXJ0eS10d28tYnl0ZXM";

int64_t TransferBytes() {
  const char* v = std::getenv("ZUVI_LANDIRECT_BENCH_MIB");
  const int64_t mib = v != nullptr ? std::atoll(v) : 256;
  return (mib > 0 ? mib : 256) << 20;
}

// File content made up on the fly, so the sender needs neither memory nor disk for it.
class PatternReader final : public ReadAtCloser {
 public:
  static constexpr size_t kPattern = 65536;
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override {
    // A fixed 64 KiB pattern repeated, so that the source costs next to nothing.
    static const std::vector<uint8_t> pattern = [] {
      std::vector<uint8_t> p(kPattern * 2);
      for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 131 >> 3);
      return p;
    }();
    const int64_t left = size_ - offset;
    if (left <= 0) return size_t{0};
    const size_t n = std::min<size_t>(buf.size(), static_cast<size_t>(left));
    for (size_t done = 0; done < n;) {
      const size_t at = static_cast<size_t>(offset + done) % kPattern;
      const size_t k = std::min(n - done, kPattern);
      std::memcpy(buf.data() + done, pattern.data() + at, k);
      done += k;
    }
    return n;
  }
  void Close() override {}
  int64_t size_ = 0;
};

void Setup() {
  SetInterfaceSource([] { return std::vector<InterfaceRecord>{{"lo", {"127.0.0.1/8"}}}; });
  testing::AllowLoopbackForTesting(true);
}

// The ceiling: seconds to move total bytes over one TLS 1.3 connection on loopback, written and
// read as fast as they go; a negative value when the connection failed.
double RawTlsSeconds(int64_t total) {
  auto ca = Certificate::Make(base::RealClock().Now());
  auto cb = Certificate::Make(base::RealClock().Now());
  auto bg = base::Context::Background();
  auto listener = platform::TcpListener::Listen("127.0.0.1", 0);
  std::unique_ptr<TlsConn> server;
  std::thread accept([&] {
    auto tcp = listener->Accept(bg);
    auto tls =
        TlsConn::Handshake(bg, std::move(*tcp), TlsConfig::New(*ca, (*cb)->fingerprint(), true), 0);
    if (tls) server = std::move(*tls);
  });
  auto tcp = platform::DialTcp(bg, "", "127.0.0.1", listener->port(), 0);
  auto client =
      TlsConn::Handshake(bg, std::move(*tcp), TlsConfig::New(*cb, (*ca)->fingerprint(), false), 0);
  accept.join();
  if (!client || !server) return -1;
  const auto start = std::chrono::steady_clock::now();
  int64_t got = 0;
  std::thread reader([&] {
    std::vector<uint8_t> buf(1 << 20);
    while (got < total) {
      auto n = server->ReadSome(buf);
      if (!n) break;
      if (*n == 0) {
        (void)server->tcp().Wait(bg, platform::Ready::kRead, 0);
        continue;
      }
      got += static_cast<int64_t>(*n);
    }
  });
  std::vector<uint8_t> block(512 << 10, 0x5a);
  for (int64_t sent = 0; sent < total; sent += static_cast<int64_t>(block.size())) {
    if (!(*client)->WriteAll(bg, block, 0)) break;
  }
  reader.join();
  if (got < total) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A folder of mixed sizes: one large file per 64 MiB, and small files making up an eighth.
Source MixedSource(int64_t total) {
  Source s;
  s.Entries.push_back({1, "tree", 0, 0, 0755, true});
  uint32_t id = 2;
  const int64_t small_total = total / 8;
  for (int64_t left = total - small_total; left > 0; left -= 64 << 20) {
    s.Entries.push_back(
        {id, "tree/large" + std::to_string(id), std::min<int64_t>(left, 64 << 20), 0, 0644, false});
    ++id;
  }
  for (int64_t left = small_total; left > 0; left -= 256 << 10) {
    s.Entries.push_back({id, "tree/small" + std::to_string(id), std::min<int64_t>(left, 256 << 10),
                         0, 0644, false});
    ++id;
  }
  std::map<uint32_t, int64_t> sizes;
  for (const Entry& e : s.Entries) sizes[e.ID] = e.Size;
  s.Open = [sizes](const base::Context&,
                   uint32_t id) -> base::Result<std::unique_ptr<ReadAtCloser>> {
    auto r = std::make_unique<PatternReader>();
    r->size_ = sizes.at(id);
    return std::unique_ptr<ReadAtCloser>(std::move(r));
  };
  s.Verify = [](const base::Context&, uint32_t) -> base::Status { return {}; };
  return s;
}

void BM_Transfer(benchmark::State& state) {
  Setup();
  const int64_t total = TransferBytes();
  const std::string root = base::UniqueName(
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/zuvi-lan-bench-");
  double transfer_s = 0;
  double raw_s = 0;
  for (auto _ : state) {
    const double raw = RawTlsSeconds(total);
    if (raw < 0) {
      state.SkipWithError("raw TLS connection failed");
      break;
    }
    raw_s += raw;
    (void)base::RemoveAll(root);
    (void)base::MkdirAll(root + "/inbox", 0700);
    auto sender = Endpoint::New();
    auto receiver = Endpoint::New();
    Source src = MixedSource(total);
    Destination d;
    d.PeerID = "bench";
    d.Directory = root + "/inbox";
    d.StateDirectory = root + "/state";
    d.TotalBytes = total;
    for (const Entry& e : src.Entries) d.FileCount += e.Directory ? 0 : 1;
    auto handler = NewHandler(kTransferID, kToken, std::move(src));
    const auto start = std::chrono::steady_clock::now();
    std::thread serve([&] {
      (void)(*sender)->Serve(base::Context::Background(), (*receiver)->Fingerprint(), kTransferID,
                             kToken, *handler);
    });
    auto client = (*receiver)->Dial(base::Context::Background(), (*sender)->Addrs(),
                                    (*sender)->Fingerprint());
    auto roots = Pull(base::Context::Background(), client->get(), kTransferID, kToken, nullptr, d);
    (*client)->Close();
    serve.join();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!roots) {
      state.SkipWithError(roots.error().message().c_str());
      break;
    }
    state.SetIterationTime(took);
    transfer_s += took;
  }
  (void)base::RemoveAll(root);
  state.SetBytesProcessed(state.iterations() * total);
  if (transfer_s > 0 && raw_s > 0) {
    const double bytes = static_cast<double>(state.iterations() * total) / 1e6;
    state.counters["transfer_MBps"] = bytes / transfer_s;
    state.counters["raw_tls_MBps"] = bytes / raw_s;
    state.counters["ratio"] = raw_s / transfer_s;
  }
}
BENCHMARK(BM_Transfer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// The raw TLS figure on its own.
void BM_RawTls(benchmark::State& state) {
  const int64_t total = TransferBytes();
  for (auto _ : state) {
    const double s = RawTlsSeconds(total);
    if (s < 0) {
      state.SkipWithError("raw TLS connection failed");
      break;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_RawTls)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
}  // namespace zuvi::landirect

BENCHMARK_MAIN();
