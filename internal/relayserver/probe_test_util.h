// Test support for probes of what one access key's holder can take from the relay's other users:
// a relay started as its README starts it (on 127.0.0.1, port 0, a data directory; SQLite, or a
// database of its own in the private PostgreSQL cluster), clients on access keys of its own,
// owners' mailboxes, transfers, signed event stream upgrades over raw TCP, and the heap the
// process holds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "base/random.h"
#include "internal/identity/identity.h"
#include "internal/relayclient/client.h"
#include "internal/relaycrypto/envelope.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relaycrypto/seal_test_util.h"
#include "internal/relayserver/long_transfer_test_util.h"
#include "internal/relayserver/pg_cluster_test_util.h"
#include "internal/relayserver/raw_http_test_util.h"
#include "internal/relayserver/service.h"

namespace zuvi::relay::testing {

inline constexpr int64_t kProbeNow = 1'700'000'000'000;

// A device's signer, one per n.
inline std::shared_ptr<const relaycrypto::Signer> ProbeDevice(uint16_t n) {
  std::vector<uint8_t> seed(32, 7);
  seed[0] = static_cast<uint8_t>(n);
  seed[1] = static_cast<uint8_t>(n >> 8);
  return relaycrypto::IdentitySigner(identity::Identity::FromSeed(seed).value());
}

// The n-th transfer ID of a test.
inline std::string ProbeTransferID(int64_t n) {
  char id[33];
  std::snprintf(id, sizeof id, "%032llx", static_cast<unsigned long long>(n));
  return id;
}

// Per call, the seconds fn takes at best of rounds runs, so that a moment's load on the machine
// does not make a rate.
inline double BestSeconds(int rounds, const std::function<void()>& fn) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

inline double SecondsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The median of the seconds n runs of fn take, each timed alone.
inline double MedianSeconds(int n, const std::function<void()>& fn) {
  std::vector<double> took;
  for (int i = 0; i < n; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    took.push_back(SecondsSince(start));
  }
  std::sort(took.begin(), took.end());
  return took.empty() ? 0 : took[took.size() / 2];
}

// Every case runs against both stores.
class ProbeTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zuvi-probe-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    if (GetParam() == "postgres") {
      PgCluster& pg = PgCluster::Shared();
      ASSERT_TRUE(pg.ok()) << pg.error();
      postgres_ = pg.NewDatabase();
      ASSERT_TRUE(pg.ok()) << pg.error();
    }
  }
  void TearDown() override {
    if (service_) service_->Stop();
    service_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The relay with its defaults but what adjust changes; keys k1 and k2 admitted.
  void StartRelay(const std::function<void(Options&)>& adjust = {}) {
    Options o;
    o.data_dir = dir_ / "data";
    o.postgres = postgres_;
    o.clock = &clock_;
    if (adjust) adjust(o);
    auto s = Service::Start(o);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    service_ = std::move(*s);
    for (const char* key : {"k1", "k2"}) {
      ASSERT_TRUE(store().AddKey(ctx_, relaycrypto::TokenHash(key), 0));
    }
  }
  void StopRelay() {
    service_->Stop();
    service_.reset();
  }

  Store& store() { return service_->relay().store(); }

  std::unique_ptr<relayclient::Client> NewClient(std::string key) {
    relayclient::Config cfg;
    cfg.base_url = service_->origin();
    cfg.access_key = std::move(key);
    cfg.clock = &clock_;
    return relayclient::Client::New(std::move(cfg)).value();
  }

  // owner's mailbox, opened through client's key, with token_ as its sender.
  std::string OpenMailbox(relayclient::Client& client, const relaycrypto::Signer& owner) {
    const std::string mailbox =
        relaycrypto::DeriveMailboxID(service_->origin(), owner.Public()).value();
    base::Status st =
        client.RegisterSender(ctx_, &owner, mailbox, relaycrypto::TokenHash(token_), 0);
    EXPECT_TRUE(st) << st.error().message();
    return mailbox;
  }

  // A transfer for owner of the largest kind: 4,096 chunks of 256 KiB, 1 GiB.
  relaycrypto::Envelope LargestEnvelope(const relaycrypto::Signer& owner, std::string tid) const {
    return LongestEnvelope(sender_->DeviceID(), owner.DeviceID(), std::move(tid), kProbeNow);
  }

  // A small transfer from the sender to owner, stored with its create.
  base::Status CreateSmall(relayclient::Client& sender, const relaycrypto::Signer& owner,
                           std::string_view mailbox, int64_t n) {
    relaycrypto::testing::Sealed s =
        relaycrypto::testing::SealFor(*sender_, owner, service_->origin(), ProbeTransferID(n),
                                      relaycrypto::Bytes(64, 's'), kProbeNow);
    auto created = sender.CreateTransferInline(ctx_, mailbox, token_, s.envelope, s.chunks[0]);
    if (!created) return base::Err(std::move(created).error());
    return {};
  }

  // The median seconds of n small creates from the sender to owner's mailbox through client, the
  // transfers numbered from next on (which moves past them); a failed one fails the test.
  double MedianCreateSeconds(relayclient::Client& client, const relaycrypto::Signer& owner,
                             std::string_view mailbox, int n, int64_t& next) {
    return MedianSeconds(n, [&] {
      base::Status st = CreateSmall(client, owner, mailbox, next++);
      EXPECT_TRUE(st) << st.error().message();
    });
  }

  // The raw HTTP of owner's signed upgrade to mailbox's event stream with key.
  std::string UpgradeRequest(relayclient::Client& client, const relaycrypto::Signer& owner,
                             std::string_view mailbox, std::string_view key) {
    const std::string target = "/v1/relay/mailboxes/" + std::string(mailbox) + "/events";
    relayclient::HttpRequest req;
    req.url = service_->origin() + target;
    EXPECT_TRUE(client.SignOwnerRequest(req, &owner, ""));
    std::string raw =
        "GET " + target +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "X-Zuvi-Relay-Key: " +
        std::string(key) + "\r\n";
    for (const auto& [name, value] : req.headers) raw += name + ": " + value + "\r\n";
    return raw + "\r\n";
  }

  // A stream opened from source (a loopback address) that reads nothing after its answer's
  // headers; the status line of that answer.
  std::string OpenQuietStream(std::string_view source, std::string_view request,
                              std::vector<platform::TcpConn>& keep) {
    platform::TcpConn c = DialFrom(source, service_->control_port());
    WriteAll(c, request);
    const std::string head = ReadUntil(c, "\r\n\r\n");
    keep.push_back(std::move(c));
    return head.substr(0, head.find("\r\n"));
  }

  std::filesystem::path dir_;
  std::string postgres_;
  base::ManualClock clock_{kProbeNow};
  base::Context ctx_ = base::Context::Background();
  std::unique_ptr<Service> service_;
  std::shared_ptr<const relaycrypto::Signer> sender_ = ProbeDevice(1);
  std::string token_ = relaycrypto::NewDeliveryToken().value();
};

}  // namespace zuvi::relay::testing
