// A crowd of devices behind one address at zuvi-relay, as behind a carrier's NAT or in one IPv6
// /64: each device with an access key of its own, its event stream held open (a ping every 25 s,
// as the device's client sends) and a small item sent to the next device every 10 s. The relay
// runs on loopback and trusts the bench as its proxy: each connection starts with a PROXY header
// naming the device's address (one IPv4 address for all, or an address each in one /64).
//
//   zuvi_relay_crowd_bench --relay=PATH/zuvi-relay [--devices=70] [--v6] [--seconds=120]
//
// Prints the creates served and what the others met, the streams opened and those that ended
// before the run did; exits 1 below 95% of creates served or with a device's stream not open.
#include <csignal>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/random.h"
#include "bench/relay_process.h"
#include "internal/relaycrypto/frames.h"
#include "internal/relaycrypto/owner_auth.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relaycrypto/seal_test_util.h"
#include "internal/relaycrypto/test_util.h"
#include "platform/process.h"
#include "platform/tcp.h"
#include "platform/unix_socket.h"

namespace zuvi {
namespace {

using Steady = std::chrono::steady_clock;

struct Bench {
  std::string relay;
  int devices = 70;
  bool v6 = false;
  int64_t seconds = 120;
};

int64_t NowMs() { return base::RealClock().Now(); }

std::span<const uint8_t> AsSpan(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The relay on loopback with the bench as its trusted proxy.
class Relay {
 public:
  explicit Relay(std::string binary)
      : binary_(std::move(binary)),
        dir_(std::filesystem::temp_directory_path() /
             fmt::format("zuvi-crowd-{}", base::RandomHex(4))) {}
  ~Relay() {
    if (child_) {
      (void)child_->Kill();
      (void)child_->Wait();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool Start() {
    platform::SpawnOptions o;
    o.argv = {binary_,           "--listen",  "127.0.0.1:0", "--storage-listen",      "127.0.0.1:0",
              "--trusted-proxy", "127.0.0.1", "--data",      (dir_ / "data").string()};
    if (const char* path = std::getenv("PATH")) o.env.push_back(fmt::format("PATH={}", path));
    std::string line;
    if (!bench::StartRelayProcess(o, &child_, &line)) return false;
    // zuvi-relay listening control=HOST:PORT storage=HOST:PORT admin=PATH origin=ORIGIN
    const size_t control = line.find("control=127.0.0.1:");
    const size_t origin = line.find("origin=");
    if (control == std::string::npos || origin == std::string::npos) {
      fmt::print(stderr, "the relay did not start: {}\n", line);
      return false;
    }
    port_ = static_cast<uint16_t>(std::atoi(line.c_str() + control + 18));
    origin_ = line.substr(origin + 7);
    return true;
  }

  bool AddKey(std::string_view key) const {
    auto conn = platform::UnixConn::Dial(base::Context::Background(),
                                         (dir_ / "data" / "admin.sock").string());
    if (!conn) return false;
    const std::string line = fmt::format("{{\"op\":\"add_key\",\"key\":\"{}\"}}\n", key);
    if (!(*conn)->Write(AsSpan(line))) return false;
    uint8_t buf[512];
    auto n = (*conn)->Read(buf);
    return n && std::string_view(reinterpret_cast<const char*>(buf), *n).find("\"ok\":true") !=
                    std::string_view::npos;
  }

  uint16_t port() const { return port_; }
  const std::string& origin() const { return origin_; }

 private:
  std::string binary_;
  std::filesystem::path dir_;
  std::unique_ptr<platform::Process> child_;
  uint16_t port_ = 0;
  std::string origin_;
};

// One device of the crowd: its key, its owner identity and mailbox, its address.
struct Device {
  int n = 0;
  std::string key;
  std::shared_ptr<const relaycrypto::Signer> signer;
  std::string mailbox;
  std::string address;
};

// A connection to the relay from the device's address (a PROXY header first).
base::Result<platform::TcpConn> Dial(const Relay& relay, const Device& d,
                                     const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(platform::TcpConn c,
                        platform::DialTcp(ctx, "", "127.0.0.1", relay.port(), 0));
  const bool v6 = d.address.find(':') != std::string::npos;
  const std::string proxy = fmt::format("PROXY {} {} {} {} {}\r\n", v6 ? "TCP6" : "TCP4", d.address,
                                        v6 ? "::1" : "127.0.0.1", 10000 + d.n, relay.port());
  ZUVI_RETURN_IF_ERROR(c.Write(ctx, AsSpan(proxy)));
  return c;
}

// The head of a request of d's as its mailbox's owner, signed.
std::string OwnerHead(const Relay& relay, const Device& d, std::string_view method,
                      const std::string& path, std::string_view extra) {
  const relaycrypto::OwnerAuth auth =
      relaycrypto::SignOwnerAuth(d.signer.get(), relay.origin(), method, path, {}, NowMs()).value();
  return fmt::format(
      "{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zuvi-Relay-Key: {}\r\nX-Zuvi-PubKey: {}\r\n"
      "X-Zuvi-Timestamp: {}\r\nX-Zuvi-Nonce: {}\r\nX-Zuvi-Sig: {}\r\n{}\r\n",
      method, path, d.key, auth.public_key, auth.timestamp, auth.nonce, auth.signature, extra);
}

// The status of the answer that begins on c, its head read and the rest left; 0: none came.
int ReadStatus(platform::TcpConn& c, const base::Context& ctx, std::string* head = nullptr) {
  std::string got;
  uint8_t b = 0;
  while (got.find("\r\n\r\n") == std::string::npos) {
    auto n = c.Read(ctx, std::span(&b, 1));
    if (!n || *n == 0) return 0;
    got += static_cast<char>(b);
  }
  if (head != nullptr) *head = got;
  return got.size() > 12 ? std::atoi(got.c_str() + 9) : 0;
}

// One request on a connection of its own, Connection: close; the answer's status, 0 for none.
int Ask(const Relay& relay, const Device& d, const std::string& request,
        std::string* head = nullptr) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 60'000);
  auto c = Dial(relay, d, ctx);
  if (!c || !c->Write(ctx, AsSpan(request))) return 0;
  return ReadStatus(*c, ctx, head);
}

class Crowd {
 public:
  Crowd(const Bench& b, Relay& relay) : b_(b), relay_(relay) {}

  bool Up() {
    token_ = relaycrypto::NewDeliveryToken().value();
    for (int i = 0; i < b_.devices; ++i) {
      Device d;
      d.n = i;
      d.key = fmt::format("crowd-{}", i);
      d.signer =
          relaycrypto::IdentitySigner(relaycrypto::testing::TestIdentity(static_cast<uint8_t>(i)));
      d.mailbox = relaycrypto::DeriveMailboxID(relay_.origin(), d.signer->Public()).value();
      d.address = b_.v6 ? fmt::format("2001:db8:7:7::{:x}", i + 1) : "203.0.113.7";
      if (!relay_.AddKey(d.key)) return false;
      const int registered = Ask(relay_, d,
                                 OwnerHead(relay_, d, "PUT",
                                           "/v1/relay/mailboxes/" + d.mailbox + "/senders/" +
                                               relaycrypto::TokenHash(token_),
                                           "Connection: close\r\n"));
      if (registered != 200 && registered != 204) {
        fmt::print(stderr, "device {}'s sender registration: {}\n", i, registered);
        return false;
      }
      devices_.push_back(std::move(d));
    }
    return true;
  }

  // Runs the crowd for the bench's seconds; whether it met the mark.
  bool Run() {
    std::vector<std::thread> threads;
    const auto end = Steady::now() + std::chrono::seconds(b_.seconds);
    for (const Device& d : devices_) {
      threads.emplace_back([this, &d, end] { RunDevice(d, end); });
    }
    for (std::thread& t : threads) t.join();
    std::string refusals;
    for (const auto& [status, n] : refused_) {
      refusals +=
          fmt::format("; {} {}", n, status == 0 ? "cut or unanswered" : fmt::format("{}", status));
    }
    const double served = creates_ == 0 ? 0 : 100.0 * served_ / creates_;
    fmt::print("{} devices behind {}: {} of {} creates served ({:.1f}%){}\n", b_.devices,
               b_.v6 ? "one /64" : "one IPv4 address", served_.load(), creates_.load(), served,
               refusals);
    fmt::print("streams: {} of {} opened, {} ended before the run did\n", streams_.load(),
               b_.devices, streams_ended_.load());
    return served >= 95.0 && streams_ == b_.devices && streams_ended_ == 0;
  }

 private:
  void RunDevice(const Device& d, Steady::time_point end) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    // The stream, read to its end on a thread of its own.
    std::optional<platform::TcpConn> stream;
    std::thread reader;
    std::atomic<bool> ended{false};
    {
      auto c = Dial(relay_, d, ctx);
      const std::string upgrade =
          OwnerHead(relay_, d, "GET", "/v1/relay/mailboxes/" + d.mailbox + "/events",
                    "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n");
      std::string head;
      if (c && c->Write(ctx, AsSpan(upgrade)) && ReadStatus(*c, ctx, &head) == 101) {
        ++streams_;
        stream = std::move(*c);
        reader = std::thread([&] {
          uint8_t buf[4096];
          for (;;) {
            auto n = stream->Read(ctx, buf);
            if (!n || *n == 0) break;
          }
          if (!ctx.Done()) ended = true;
        });
      } else {
        fmt::print(stderr, "device {}'s stream: {}\n", d.n, head.substr(0, head.find("\r\n")));
      }
    }
    const Device& to = devices_[static_cast<size_t>(d.n + 1) % devices_.size()];
    // Spread over the first 10 s, then one every 10 s.
    auto next = Steady::now() + std::chrono::milliseconds(10'000LL * d.n / b_.devices);
    auto ping = Steady::now() + std::chrono::seconds(25);
    for (int item = 0;; ++item) {
      std::this_thread::sleep_until(std::min(next, ping));
      if (Steady::now() >= end) break;
      if (Steady::now() >= ping && stream) {
        // A masked ping frame with no payload.
        const uint8_t frame[] = {0x89, 0x80, 1, 2, 3, 4};
        (void)stream->Write(ctx, frame);
        ping += std::chrono::seconds(25);
      }
      if (Steady::now() < next) continue;
      next += std::chrono::seconds(10);
      char tid[33];
      std::snprintf(tid, sizeof tid, "%032llx",
                    static_cast<unsigned long long>((int64_t{d.n} << 24) | item));
      const relaycrypto::testing::Sealed sealed = relaycrypto::testing::SealFor(
          *d.signer, *to.signer, relay_.origin(), tid, relaycrypto::Bytes(64, 'c'), NowMs());
      const relaycrypto::Bytes frame =
          relaycrypto::EncodeSingleFrame(sealed.chunks[0], sealed.envelope).value();
      const std::string request =
          fmt::format(
              "POST /v1/relay/mailboxes/{}/transfers HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "X-Zuvi-Relay-Key: {}\r\nAuthorization: Bearer {}\r\n"
              "Content-Type: application/vnd.zuvi.relay-inline-v1\r\n"
              "Content-Length: {}\r\nConnection: close\r\n\r\n",
              to.mailbox, d.key, token_, frame.size()) +
          std::string(frame.begin(), frame.end());
      const int status = Ask(relay_, d, request);
      ++creates_;
      if (status == 201 || status == 200) {
        ++served_;
      } else {
        std::lock_guard lock(mu_);
        ++refused_[status];
      }
    }
    if (ended) ++streams_ended_;
    cancel();
    if (stream) stream->Shutdown();
    if (reader.joinable()) reader.join();
  }

  const Bench& b_;
  Relay& relay_;
  std::string token_;
  std::vector<Device> devices_;
  std::atomic<int> streams_{0}, streams_ended_{0}, creates_{0}, served_{0};
  std::mutex mu_;
  std::map<int, int> refused_;  // GUARDED_BY(mu_): by status
};

std::optional<Bench> Parse(int argc, char** argv) {
  Bench b;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const auto value = [&](std::string_view name) -> std::optional<std::string> {
      if (!a.starts_with(name) || a.size() <= name.size() || a[name.size()] != '=') {
        return std::nullopt;
      }
      return std::string(a.substr(name.size() + 1));
    };
    if (auto v = value("--relay")) {
      b.relay = *v;
    } else if (auto v = value("--devices")) {
      b.devices = std::atoi(v->c_str());
    } else if (auto v = value("--seconds")) {
      b.seconds = std::atoll(v->c_str());
    } else if (a == "--v6") {
      b.v6 = true;
    } else {
      return std::nullopt;
    }
  }
  if (b.relay.empty() || b.devices < 2 || b.devices > 256 || b.seconds < 1) return std::nullopt;
  return b;
}

}  // namespace
}  // namespace zuvi

int main(int argc, char** argv) {
  using namespace zuvi;
  const std::optional<Bench> b = Parse(argc, argv);
  if (!b) {
    fmt::print(stderr,
               "usage: zuvi_relay_crowd_bench --relay=PATH [--devices=2..256] [--v6] "
               "[--seconds=S]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Relay relay(b->relay);
  if (!relay.Start()) return 1;
  Crowd crowd(*b, relay);
  if (!crowd.Up()) {
    fmt::print(stderr, "the crowd did not come up\n");
    return 1;
  }
  return crowd.Run() ? 0 : 1;
}
