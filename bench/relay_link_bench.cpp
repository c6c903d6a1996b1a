// Two engines in this process, A and B, trusting each other without a peer session, on a relay
// elsewhere (relay_shaped_link.sh runs this in a network namespace whose link to the relay's is
// shaped): A commits files of the sizes given, and for each the bench prints how long it took from
// the commit on A to the item in B's history, how A's send ended, and what the relay answered
// every request of A, of B and of a third client that uses another access key from the same
// address (one request with a body a second, as a device next to these would make), 503s and
// time-outs included.
//
//   zuvi_relay_link_bench --relay=https://198.19.77.1:8443 --ca=BUNDLE --key=K1 --probe-key=K2
//                         [--mb=1,10] [--label=TEXT] [--limit-s=1200] [--trace]
//
// The engines' shared clock follows the real one. Exits 1 when an item did not arrive.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/io.h"
#include "bench/clock_follower.h"
#include "engine/relay/relay_send_test_util.h"
#include "internal/relayclient/error.h"
#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi {
namespace {

using Steady = std::chrono::steady_clock;

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

// What a request was, for the tally.
std::string KindOf(const relayclient::HttpRequest& r) {
  const std::string& u = r.url;
  const std::string type = relayclient::HeaderValue(r.headers, "Content-Type").value_or("");
  if (r.method == "POST" && u.ends_with("/transfers")) {
    return type == "application/json" ? "create (envelope)" : "create (with its chunk)";
  }
  if (u.ends_with("/upload-url")) return "upload grant";
  if (u.ends_with("/commit")) return "commit";
  if (u.ends_with("/ack")) return "ack";
  if (r.method == "GET" && u.ends_with("/transfers")) return "listing";
  if (r.method == "GET" && u.find("/chunks/") != std::string::npos) return "chunk download";
  if (u.find("/senders/") != std::string::npos) return "sender registration";
  if (u.find("/v1/relay/") == std::string::npos)
    return r.method == "PUT" ? "storage put" : "storage get";
  return r.method + " other";
}

// With --trace every request is printed as it ends.
bool tracing = false;
const Steady::time_point began = Steady::now();

// Counts every request by kind and by how it ended (a status, or the transport's failure).
class Tally {
 public:
  explicit Tally(std::string who) : who_(std::move(who)) {}
  void Add(const std::string& kind, const std::string& outcome, Steady::duration took,
           size_t body) {
    std::lock_guard lock(mu_);
    ++counts_[kind][outcome];
    if (tracing) {
      fmt::print("    [{:7.1f} s] {}: {} {} after {:.1f} s ({} bytes sent)\n",
                 Seconds(Steady::now() - began), who_, kind, outcome, Seconds(took), body);
      std::fflush(stdout);
    }
  }
  using Counts = std::map<std::string, std::map<std::string, int>>;
  Counts Take() {
    std::lock_guard lock(mu_);
    return std::exchange(counts_, {});
  }

 private:
  const std::string who_;
  std::mutex mu_;
  Counts counts_;
};

std::string Outcome(const base::Result<relayclient::HttpResponse>& r) {
  if (r) return std::to_string(r->status);
  const std::string& why = r.error().message();
  if (why.find("nothing moved") != std::string::npos) return "cut: nothing moved";
  if (why.find("slower than") != std::string::npos) return "cut: slower than its size allows";
  if (r.error().Is(relayclient::kErrTransportTimeout)) return "time-out";
  return "failed (" + why + ")";
}

class Tallied final : public relayclient::Transport {
 public:
  Tallied(std::shared_ptr<relayclient::Transport> next, Tally& tally)
      : next_(std::move(next)), tally_(tally) {}
  base::Result<relayclient::HttpResponse> RoundTrip(const base::Context& ctx,
                                                    const relayclient::HttpRequest& req) override {
    const auto start = Steady::now();
    auto r = next_->RoundTrip(ctx, req);
    tally_.Add(KindOf(req), Outcome(r), Steady::now() - start, req.Body().value_or("").size());
    return r;
  }

 private:
  std::shared_ptr<relayclient::Transport> next_;
  Tally& tally_;
};

void PrintTally(std::string_view who, const Tally::Counts& counts) {
  std::string line;
  for (const auto& [kind, outcomes] : counts) {
    std::string parts;
    for (const auto& [outcome, n] : outcomes) {
      parts += fmt::format("{}{} {}", parts.empty() ? "" : ", ", n, outcome);
    }
    line += fmt::format("{}{}: {}", line.empty() ? "" : "; ", kind, parts);
  }
  fmt::print("  {}: {}\n", who, line.empty() ? "none" : line);
}

class LinkPair final : public engine::relay::testing::RelayPair {
 public:
  LinkPair(std::string origin, std::string ca, std::string key) {
    relay_origin_ = std::move(origin);
    ca_file_ = std::move(ca);
    access_key_ = std::move(key);
    client_config_ = [this](const std::string& side, relayclient::Config& c) {
      Tally& t = side == "a" ? a_tally : b_tally;
      c.http = std::make_shared<Tallied>(relayclient::NewCurlTransport({c.ca_file}), t);
      c.storage_transport =
          std::make_shared<Tallied>(relayclient::NewCurlTransport({c.ca_file}), t);
    };
  }
  void TestBody() override {}

  bool Up(int64_t file_cap) {
    // The relay checks owner signatures and envelopes against its own clock: the real one.
    clock_.Set(base::RealClock().Now());
    follower_.emplace(clock_);
    OpenEngines();
    return !HasFatalFailure() && TakeLargeFiles(file_cap);
  }
  void Down() {
    TearDown();
    follower_.reset();
  }

  struct Delivery {
    bool arrived = false;
    double seconds = 0;
    std::string send;  // how A's one target ended
  };
  // Commits a file of size bytes on A and waits until B's history holds it, A's send failed, or
  // limit_s passed.
  Delivery Deliver(int64_t size, int64_t limit_s) {
    std::string data(static_cast<size_t>(size), '\0');
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<char>((i * 131 + ++sent_) & 0xff);
    base::BytesReader reader(data);
    engine::ContentInput in;
    in.files.push_back(
        {fmt::format("link-{}.bin", sent_), "application/octet-stream", size, &reader, {}});
    const size_t before = HistoryOfBFromA();
    const auto began = Steady::now();
    Delivery d;
    auto h = a_.engine->ImportContent(ctx_, in);
    if (!h) {
      d.send = "not imported: " + h.error().message();
      return d;
    }
    engine::CommitRequest req;
    req.request_id = fmt::format("link-{}", sent_);
    req.lease_id = h->lease_id;
    engine::SubmissionResult r;
    if (!a_.engine->CommitContent(ctx_, req, &r) || r.operation_id.empty()) {
      d.send = "not committed";
      return d;
    }
    while (Steady::now() - began < std::chrono::seconds(limit_s)) {
      if (HistoryOfBFromA() > before) {
        d.arrived = true;
        break;
      }
      const engine::Operation op = Op(r);
      if (!op.targets.empty() && op.targets[0].state == "failed") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    d.seconds = Seconds(Steady::now() - began);
    for (const auto& t : Op(r).targets) {
      d.send = fmt::format("{} {} {}{}", t.state, t.receipt_stage, t.transport_route,
                           t.error ? " (" + t.error->Text() + ")" : "");
    }
    return d;
  }

  Tally a_tally{"A"};
  Tally b_tally{"B"};

 private:
  // Moves the shared manual clock with the real one, so the engines' timers run as they would.
  std::optional<bench::ClockFollower> follower_;
  int sent_ = 0;
};

// A third device with another access key on the same address: once a second an owner request
// with a body (a sender registration), as a device next to A and B would make.
class Probe {
 public:
  Probe(const std::string& origin, const std::string& ca, const std::string& key) {
    relayclient::Config c;
    c.base_url = origin;
    c.access_key = key;
    c.ca_file = ca;
    c.http = std::make_shared<Tallied>(relayclient::NewCurlTransport({ca}), tally_);
    client_ = relayclient::Client::New(std::move(c)).value();
    signer_ = relaycrypto::IdentitySigner(
        identity::Identity::FromSeed(std::vector<uint8_t>(32, 42)).value());
    mailbox_ = relaycrypto::DeriveMailboxID(client_->Origin(), signer_->Public()).value();
    thread_ = std::thread([this] { Run(); });
  }
  ~Probe() {
    cancel_();
    thread_.join();
  }
  Tally::Counts Take() { return tally_.Take(); }

 private:
  void Run() {
    const std::string sender(64, 'a');
    while (!ctx_.Done()) {
      (void)client_->RegisterSender(ctx_, signer_.get(), mailbox_, sender, 1'000'000);
      (void)ctx_.SleepFor(1000);
    }
  }

  Tally tally_{"another key"};
  std::unique_ptr<relayclient::Client> client_;
  std::shared_ptr<const relaycrypto::Signer> signer_;
  std::string mailbox_;
  std::pair<base::Context, base::CancelFunc> cancellable_ =
      base::WithCancel(base::Context::Background());
  const base::Context& ctx_ = cancellable_.first;
  base::CancelFunc& cancel_ = cancellable_.second;
  std::thread thread_;
};

std::string Flag(int argc, char** argv, std::string_view name, std::string fallback = "") {
  const std::string prefix = "--" + std::string(name) + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with(prefix)) return std::string(a.substr(prefix.size()));
  }
  return fallback;
}

int Run(int argc, char** argv) {
  const std::string origin = Flag(argc, argv, "relay");
  const std::string ca = Flag(argc, argv, "ca");
  const std::string key = Flag(argc, argv, "key");
  const std::string probe_key = Flag(argc, argv, "probe-key");
  const std::string label = Flag(argc, argv, "label", origin);
  const int64_t limit_s = std::atoll(Flag(argc, argv, "limit-s", "1200").c_str());
  for (int i = 1; i < argc; ++i) tracing = tracing || std::string_view(argv[i]) == "--trace";
  std::vector<int64_t> sizes;
  const std::string mbs = Flag(argc, argv, "mb", "1");
  for (size_t at = 0; at < mbs.size();) {
    const size_t comma = std::min(mbs.find(',', at), mbs.size());
    sizes.push_back(std::atoll(mbs.substr(at, comma - at).c_str()) << 20);
    at = comma + 1;
  }
  if (origin.empty() || ca.empty() || key.empty() || probe_key.empty() || sizes.empty()) {
    fmt::print(stderr,
               "usage: zuvi_relay_link_bench --relay=ORIGIN --ca=BUNDLE --key=KEY "
               "--probe-key=KEY [--mb=1,10] [--label=TEXT] [--limit-s=1200] [--trace]\n");
    return 2;
  }
  LinkPair pair(origin, ca, key);
  if (!pair.Up(*std::max_element(sizes.begin(), sizes.end()))) {
    fmt::print(stderr, "relay link bench: the engines did not start on {}\n", origin);
    pair.Down();
    return 1;
  }
  (void)pair.a_tally.Take();
  (void)pair.b_tally.Take();
  int failed = 0;
  for (const int64_t size : sizes) {
    Probe probe(origin, ca, probe_key);
    const LinkPair::Delivery d = pair.Deliver(size, limit_s);
    fmt::print("{}: {} MiB {} in {:.1f} s; A's send: {}\n", label, size >> 20,
               d.arrived ? "arrived" : "did NOT arrive", d.seconds, d.send);
    PrintTally("A", pair.a_tally.Take());
    PrintTally("B", pair.b_tally.Take());
    PrintTally("another key, same address", probe.Take());
    std::fflush(stdout);
    failed += d.arrived ? 0 : 1;
  }
  pair.Down();
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace zuvi

int main(int argc, char** argv) { return zuvi::Run(argc, argv); }
