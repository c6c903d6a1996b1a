// Test support: a relay started as zuvi-relay starts it (every limit at its default), in-process
// on 127.0.0.1, on SQLite in a temporary folder or on a database of its own in the private
// PostgreSQL cluster, with access keys admitted through its admin protocol.
//
//   DefaultRelay relay("sqlite");
//   ASSERT_TRUE(relay.ok()) << relay.error();
//   relay.AddKey("k1");
//
// Thread safety: from the test's main thread.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "internal/identity/identity.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relayserver/pg_cluster_test_util.h"
#include "internal/relayserver/service.h"
#include "platform/tcp.h"

namespace zuvi::relay::testing {

class DefaultRelay {
 public:
  static constexpr int64_t kNow = 1'700'000'000'000;

  // adjust, when set, changes the limits a test must (said at its call).
  explicit DefaultRelay(std::string_view store, const std::function<void(Options&)>& adjust = {}) {
    std::string tmpl = ::testing::TempDir() + "zuvi-relay-default-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = tmpl;
    Options o;
    o.data_dir = dir_ / "data";
    o.clock = &clock_;
    if (adjust) adjust(o);
    if (store == "postgres") {
      PgCluster& pg = PgCluster::Shared();
      if (!pg.ok()) {
        error_ = pg.error();
        return;
      }
      o.postgres = pg.NewDatabase();
    }
    auto s = Service::Start(o);
    if (!s) {
      error_ = s.error().message();
      return;
    }
    service_ = std::move(*s);
  }
  ~DefaultRelay() {
    if (service_) service_->Stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  Service& service() { return *service_; }
  base::ManualClock& clock() { return clock_; }

  // Admits key; false when the relay refused it.
  bool AddKey(std::string_view key) {
    const std::string answer = service_->relay().HandleAdmin(
        base::Context::Background(), "{\"op\":\"add_key\",\"key\":\"" + std::string(key) + "\"}");
    return answer.find("\"ok\":true") != std::string::npos;
  }

 private:
  std::filesystem::path dir_;
  std::string error_;
  base::ManualClock clock_{kNow};
  std::unique_ptr<Service> service_;
};

// The signer of a device made from a seed of b.
inline std::shared_ptr<const relaycrypto::Signer> SeededDevice(uint8_t b) {
  return relaycrypto::IdentitySigner(
      identity::Identity::FromSeed(std::vector<uint8_t>(32, b)).value());
}

// Whether the server wrote to c (an answer) or ended it, without reading anything of it.
inline bool AnswerWaiting(platform::TcpConn& c) {
  // Looked at for a millisecond at most: the callers ask again until what they wait for holds.
  const base::Context ctx = base::Context::Background();
  return static_cast<bool>(c.Wait(ctx, platform::Ready::kRead, ctx.clock().Now() + 1));
}

}  // namespace zuvi::relay::testing
