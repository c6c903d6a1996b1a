// Two services on one machine, each hosting zuvi-p2p, paired by code over 127.0.0.1:
//  - the time from a 1 KiB text copied on one to the history event naming it on the other's
//    /v1/events stream (median, p90);
//  - files sent to the other device, from the submission to the history event on the receiver,
//    then checked byte for byte against the sender's copy: one under the cross-network limit
//    (100 MiB), which goes through the peer session, and one over it, which goes over LAN direct
//    with zuvi-p2p carrying its control messages; their MB/s against one raw TLS 1.3 connection
//    of the plugin's own TLS setup on loopback.
//
//   zuvi_p2p_bench [--runs=50] [--session-mib=96] [--mib=200]
//
// The services are the test build vazez-loopback-lan (LAN direct also on 127.0.0.1), taken with
// zuvi-p2p from the benchmark's own directory; the profiles are made in /tmp and removed
// afterwards. Prints the figures; exits 1 when a transfer failed or differs.
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/p2p/framing.h"
#include "app/p2p/tls_channel.h"
#include "app/service/cmd/vazez/two_services_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "engine/pairing/rendezvous_test_server.h"
#include "internal/clip/clip.h"
#include "platform/tcp.h"

namespace zuvi {
namespace {

using twoservices::HistoryEvents;
using twoservices::Side;

int64_t NowMs() { return base::RealClock().Now(); }

// SHA-256 of bytes fed in pieces, and a base::Writer that feeds it.
class StreamHash final : public base::Writer {
 public:
  StreamHash() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~StreamHash() override { EVP_MD_CTX_free(ctx_); }
  base::Status Write(std::span<const uint8_t> data) override {
    EVP_DigestUpdate(ctx_, data.data(), data.size());
    size_ += data.size();
    return {};
  }
  std::string Hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, d, &n);
    return base::EncodeHex(std::span<const uint8_t>(d, n));
  }
  uint64_t size() const { return size_; }

 private:
  EVP_MD_CTX* ctx_;
  uint64_t size_ = 0;
};

// Bytes that do not compress: a linear congruential sequence.
void Fill(std::vector<uint8_t>& buf, uint32_t& x) {
  for (uint8_t& b : buf) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
}

// Writes size bytes of that sequence to path; their SHA-256, or "" when the file failed.
std::string WriteBigFile(const std::string& path, int64_t size) {
  auto f = base::File::Open(
      path, base::OpenMode::kWrite | base::OpenMode::kCreate | base::OpenMode::kTruncate);
  if (!f) return "";
  StreamHash hash;
  std::vector<uint8_t> buf(1 << 20);
  uint32_t x = 7;
  for (int64_t left = size; left > 0;) {
    Fill(buf, x);
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, buf.size()));
    std::span<const uint8_t> piece(buf.data(), n);
    if (!f->Write(piece)) return "";
    (void)hash.Write(piece);
    left -= static_cast<int64_t>(n);
  }
  if (!f->Close()) return "";
  return hash.Hex();
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// The 1 KiB texts: one copy at a time, each waited for on the receiver's stream.
bool TextLatency(Side& a, Side& b, HistoryEvents& b_events, const std::string& a_id, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    std::string text = fmt::format("latency {:04} ", i);
    text.resize(1024, 'x');
    const int64_t start = NowMs();
    if (a.Copy(text, fmt::format("lat-{}", i)).empty()) return false;
    auto seen = b_events.WaitFor([&](const std::string& id) {
      return b.ContentOf(id, a_id, "representation", 1024) == text;
    });
    if (!seen) {
      fmt::print(stderr, "text {} did not arrive\n", i);
      return false;
    }
    ms.push_back(static_cast<double>(seen->at_ms - start));
    (void)base::Context::Background().SleepFor(20);  // one copy at a time, never batched
  }
  fmt::print(
      "1 KiB text, copy to history event: median {:.1f} ms, p90 {:.1f} ms, "
      "min {:.0f} ms, max {:.0f} ms ({} runs)\n",
      Percentile(ms, 0.5), Percentile(ms, 0.9), *std::min_element(ms.begin(), ms.end()),
      *std::max_element(ms.begin(), ms.end()), runs);
  return true;
}

// The file sent to b: seconds from submission to b's history event, or nullopt on failure.
std::optional<double> FileTransfer(Side& a, Side& b, HistoryEvents& b_events,
                                   const std::string& a_id, const std::string& b_id,
                                   const std::string& name, int64_t size) {
  const std::string path = a.home() + "/" + name;
  const std::string want = WriteBigFile(path, size);
  if (want.empty()) {
    fmt::print(stderr, "cannot write {}\n", path);
    return std::nullopt;
  }
  clip::Snapshot files;
  files.files.push_back({name, path, size, false});
  std::string arrived;
  auto match = [&](const std::string& id) {
    auto item = b.client().GetHistory(base::Context::Background(), id);
    if (!item.ok() || item->origin != "remote_device" || item->device_id != a_id ||
        item->parts.empty() || item->parts[0].kind != "file" || item->parts[0].size != size) {
      return false;
    }
    arrived = id;
    return true;
  };
  // A send that fails (the LAN-direct session not yet named, say) is made again.
  int64_t start = 0;
  int64_t submitted = 0;  // the sender's submission returned: its item is stored
  std::string sent;
  std::optional<HistoryEvents::Seen> seen;
  for (int attempt = 1; !seen && attempt <= 5; ++attempt) {
    start = NowMs();
    sent = a.Send(files, fmt::format("{}-{}", name, attempt), {b_id});
    submitted = NowMs();
    if (sent.empty()) return std::nullopt;
    while (!(seen = b_events.WaitFor(match, 1000))) {
      auto target = a.SettledTarget(sent);
      if (target && target->state != "sent") {
        fmt::print(stderr, "{}: attempt {} {} {}\n", name, attempt, target->state,
                   target->error_code);
        break;
      }
      if (NowMs() - start > 600'000) return std::nullopt;
    }
  }
  if (!seen) return std::nullopt;
  const double secs = static_cast<double>(seen->at_ms - start) / 1000.0;
  std::optional<api::HistoryTargetSync> target;
  twoservices::Eventually([&] { return (target = a.SettledTarget(sent)).has_value(); });
  StreamHash got;
  if (!b.client().CopyHistoryContent(base::Context::Background(), arrived, 0, got) ||
      got.size() != static_cast<uint64_t>(size) || got.Hex() != want) {
    fmt::print(stderr, "the file arrived with other bytes ({} of {})\n", got.size(), size);
    return std::nullopt;
  }
  (void)base::RemoveAll(path);
  const double after = static_cast<double>(seen->at_ms - submitted) / 1000.0;
  fmt::print(
      "{} MiB file, submission to history event: {:.2f} s, {:.0f} MB/s; after the sender stored "
      "it: {:.2f} s, {:.0f} MB/s (route {}, {})\n",
      size >> 20, secs, static_cast<double>(size) / 1e6 / secs, after,
      static_cast<double>(size) / 1e6 / after, target ? target->transport_route : "?",
      target ? target->state : "unsettled");
  return secs;
}

// The ceiling: the same bytes through one TLS channel of the plugin's own setup on loopback, in
// frames of the size sessions use.
std::optional<double> RawTls(int64_t size) {
  const base::Context bg = base::Context::Background();
  auto tls = p2p::TlsContext::New(NowMs());
  auto listener = platform::TcpListener::Listen("127.0.0.1", 0);
  if (!tls || !listener) return std::nullopt;
  int64_t got = 0;
  std::thread reader([&] {
    auto tcp = listener->Accept(bg);
    if (!tcp) return;
    auto ch = p2p::TlsChannel::Open(bg, std::move(*tcp), *tls, true, NowMs() + 10'000, 30'000);
    if (!ch) return;
    std::vector<uint8_t> buf(1 << 20);
    while (got < size) {
      auto n = (*ch)->Read(buf);
      if (!n || *n == 0) break;
      got += static_cast<int64_t>(*n);
    }
  });
  const int64_t start = NowMs();
  auto tcp = platform::DialTcp(bg, "", "127.0.0.1", listener->port(), 0);
  std::optional<double> secs;
  if (tcp) {
    auto ch = p2p::TlsChannel::Open(bg, std::move(*tcp), *tls, false, NowMs() + 10'000, 30'000);
    if (ch) {
      std::vector<uint8_t> chunk(p2p::kDataChunk);
      uint32_t x = 7;
      Fill(chunk, x);
      bool ok = true;
      for (int64_t sent = 0; ok && sent < size; sent += static_cast<int64_t>(chunk.size())) {
        ok = static_cast<bool>((*ch)->Write(chunk));
      }
      reader.join();
      if (ok && got >= size) secs = static_cast<double>(NowMs() - start) / 1000.0;
    }
  }
  if (reader.joinable()) {
    listener->Close();
    reader.join();
  }
  if (secs) {
    fmt::print("raw TLS 1.3 on loopback, {} MiB: {:.2f} s, {:.0f} MB/s\n", size >> 20, *secs,
               static_cast<double>(size) / 1e6 / *secs);
  }
  return secs;
}

int Run(int runs, int64_t session_size, int64_t size) {
  engine::testing::FakeRendezvous rv(base::RealClock());
  Side a("alpha", rv.url(), "", "vazez-loopback-lan");
  Side b("beta", rv.url(), "", "vazez-loopback-lan");
  if (!a.Start() || !b.Start()) {
    fmt::print(stderr, "the services did not start\n");
    return 1;
  }
  const std::string a_id = a.DeviceID();
  const std::string b_id = b.DeviceID();
  HistoryEvents b_events(b.client());
  twoservices::PairAndConnect(a, b, a_id, b_events);
  if (::testing::Test::HasFailure()) {
    fmt::print(stderr, "pairing failed\n");
    return 1;
  }
  fmt::print("paired: two services on 127.0.0.1\n");
  if (!TextLatency(a, b, b_events, a_id, runs)) return 1;
  const std::optional<double> session =
      FileTransfer(a, b, b_events, a_id, b_id, "session.bin", session_size);
  if (!session) return 1;
  // The LAN-direct session may be named a moment after the peer session is up.
  (void)base::Context::Background().SleepFor(2000);
  const std::optional<double> lan = FileTransfer(a, b, b_events, a_id, b_id, "big.bin", size);
  if (!lan) return 1;
  const std::optional<double> raw_session = RawTls(session_size);
  const std::optional<double> raw = RawTls(size);
  if (raw_session) {
    fmt::print("{} MiB file at {:.0f}% of raw TLS\n", session_size >> 20,
               100.0 * *raw_session / *session);
  }
  if (raw) fmt::print("{} MiB file at {:.0f}% of raw TLS\n", size >> 20, 100.0 * *raw / *lan);
  return 0;
}

}  // namespace
}  // namespace zuvi

int main(int argc, char** argv) {
  int runs = 50;
  int64_t mib = 200;
  int64_t session_mib = 96;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--runs=")) runs = std::max(1, std::atoi(argv[i] + 7));
    if (arg.starts_with("--mib=")) mib = std::max<int64_t>(1, std::atoll(argv[i] + 6));
    if (arg.starts_with("--session-mib=")) {
      session_mib = std::max<int64_t>(1, std::atoll(argv[i] + 14));
    }
  }
  // The services and their plugin are beside the benchmark.
  const std::string dir = std::filesystem::path(argv[0]).parent_path().string();
  ::setenv("ZUVI_BIN_DIR", dir.empty() ? "." : dir.c_str(), 0);
  return zuvi::Run(runs, session_mib << 20, mib << 20);
}
