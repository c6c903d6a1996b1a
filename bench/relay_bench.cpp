// Two engines on one machine with their relay coordinators on a zuvi-relay over loopback TLS,
// trusting each other but without a peer session, so that everything A sends to B goes through
// the relay:
//  - a file sent from A, from its commit (sealing, create, chunk uploads) to its commit in B's
//    history, in MB/s, against a raw HTTPS upload of the same number of bytes, in chunk-sized
//    requests, to the relay's storage listener in the same run;
//  - the time from a short text committed on A to the history item on B (median, p90).
//
//   zuvi_relay_bench [--runs=30] [--mib=64]
//
// The engines' shared clock follows the real one here. Prints the figures; exits 1 when a
// transfer did not arrive.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/io.h"
#include "engine/relay/relay_send_test_util.h"
#include "internal/relayclient/test_certificates.h"
#include "internal/relayclient/transport.h"

namespace zuvi {
namespace {

using Steady = std::chrono::steady_clock;

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

class BenchPair final : public engine::relay::testing::RelayPair {
 public:
  explicit BenchPair(const std::filesystem::path& certs) {
    tls_cert_ = (certs / "server.pem").string();
    tls_key_ = (certs / "server.key").string();
    ca_file_ = (certs / "ca.pem").string();
  }
  void TestBody() override {}

  bool Up(int64_t file_cap) {
    follower_ = std::thread([this] { Follow(); });
    SetUp();
    if (HasFatalFailure() || !server_ || !a_.db().GetRelayRoute(b_.self())) return false;
    for (engine::peer::testing::PeerEngine* e : {&a_, &b_}) {
      auto st = e->UpdateSettings(ctx_, [&](engine::Settings& s) {
        s.sync.cross_network_file_max_bytes = file_cap;
        // The settings read back hold no access key: give it again.
        s.sync.relay.url = server_->origin();
        s.sync.relay.access_key = "k1";
        s.sync.relay.max_bytes = file_cap + (int64_t{1} << 20);
      });
      if (!st) return false;
    }
    // B's profile again, once it carries the new cap.
    return engine::relay::testing::Eventually([&] {
      if (!ExchangeProfile()) return false;
      auto route = a_.db().GetRelayRoute(b_.self());
      return route && route->MaxBytes > file_cap;
    });
  }
  void Down() {
    TearDown();
    stop_ = true;
    follower_.join();
  }

  // Commits content on A and waits until B's history holds one more item from A; nullopt when
  // it did not arrive within two minutes.
  std::optional<Steady::duration> Deliver(engine::ContentInput in) {
    const size_t before = HistoryOfBFromA();
    const auto began = Steady::now();
    const engine::SubmissionResult r = Commit("bench-" + std::to_string(++sent_), std::move(in));
    if (r.operation_id.empty()) {
      fmt::print(stderr, "relay bench: not sent: {} {} {}\n", r.phase, r.sync_disposition,
                 r.error        ? r.error->Text()
                 : r.sync_error ? r.sync_error->Text()
                                : "");
      return std::nullopt;
    }
    while (HistoryOfBFromA() <= before) {
      if (Steady::now() - began > std::chrono::seconds(20)) {
        for (const auto& t : Op(r).targets) {
          fmt::print(stderr, "relay bench: {} {} {}\n", t.target_id, t.state,
                     t.error ? t.error->Text() : "");
        }
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Steady::now() - began;
  }

  std::string StorageOrigin() { return "https://" + server_->storage_address(); }

 private:
  // Moves the shared manual clock with the real one, so the engines' timers run as they would.
  void Follow() {
    auto last = Steady::now();
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto now = Steady::now();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
      if (ms > 0) {
        clock_.Advance(ms);
        last += std::chrono::milliseconds(ms);
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::thread follower_;
  int sent_ = 0;
};

// The same bytes in chunk-sized PUTs to the storage listener, each on a connection of its own as
// the relay client's are; the listener reads every body before it refuses the unsigned URL.
std::optional<Steady::duration> RawUpload(const std::string& storage_origin,
                                          const std::string& ca_file, int64_t bytes) {
  relayclient::CurlTransportOptions options;
  options.ca_file = ca_file;
  auto transport = relayclient::NewCurlTransport(options);
  const int64_t chunk = int64_t{2} << 20;
  const std::string body(static_cast<size_t>(chunk), 'r');
  const auto began = Steady::now();
  for (int64_t sent = 0; sent < bytes; sent += chunk) {
    relayclient::HttpRequest req;
    req.method = "PUT";
    req.url = storage_origin + "/o/0/0?m=PUT&e=1&s=x";
    req.body = body.substr(0, static_cast<size_t>(std::min(chunk, bytes - sent)));
    auto resp = transport->RoundTrip(base::Context::Background(), req);
    if (!resp || resp->status != 403) return std::nullopt;
  }
  return Steady::now() - began;
}

int Run(int runs, int64_t mib) {
  engine::relay::testing::TempDir certs;
  if (!relayclient::testing::MakeTestCertificates(certs.path())) {
    fmt::print(stderr, "relay bench: cannot make the test certificates\n");
    return 1;
  }
  BenchPair pair(certs.path());
  const int64_t bytes = mib << 20;
  if (!pair.Up(bytes)) {
    fmt::print(stderr, "relay bench: the engines did not start\n");
    return 1;
  }
  int failed = 0;

  std::vector<double> latencies;
  for (int i = 0; i < runs; ++i) {
    const std::string text = fmt::format("relay bench text {}", i);
    base::BytesReader reader(text);
    engine::ContentInput in;
    in.representations.push_back({"text/plain", static_cast<int64_t>(text.size()), &reader});
    auto took = pair.Deliver(std::move(in));
    if (!took) {
      ++failed;
      continue;
    }
    latencies.push_back(Seconds(*took) * 1000);
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    fmt::print(
        "text through the relay, commit on A to history on B: median {:.1f} ms, p90 {:.1f} "
        "ms ({} runs)\n",
        latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10], latencies.size());
  }

  const std::string data(static_cast<size_t>(bytes), 'f');
  base::BytesReader reader(data);
  engine::ContentInput in;
  in.files.push_back({"bench.bin", "application/octet-stream", bytes, &reader, {}});
  auto file = pair.Deliver(std::move(in));
  auto raw = RawUpload(pair.StorageOrigin(), (certs.path() / "ca.pem").string(), bytes);
  pair.Down();
  if (!file || !raw) {
    fmt::print(stderr, "relay bench: the file did not arrive or the raw upload failed\n");
    return 1;
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  fmt::print("{} MiB file through the relay, commit on A to history on B: {:.1f} MB/s ({:.2f} s)\n",
             mib, mb / Seconds(*file), Seconds(*file));
  fmt::print("raw HTTPS upload of the same bytes to the storage listener: {:.1f} MB/s ({:.2f} s)\n",
             mb / Seconds(*raw), Seconds(*raw));
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace zuvi

int main(int argc, char** argv) {
  int runs = 30;
  int64_t mib = 64;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--runs=")) {
      runs = std::atoi(argv[i] + 7);
    } else if (a.starts_with("--mib=")) {
      mib = std::atoll(argv[i] + 6);
    } else {
      fmt::print(stderr, "usage: zuvi_relay_bench [--runs=N] [--mib=M]\n");
      return 2;
    }
  }
  return zuvi::Run(std::max(1, runs), std::max<int64_t>(1, mib));
}
