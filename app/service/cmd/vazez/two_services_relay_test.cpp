// Two services on one machine with their peer-to-peer plugins and a relay on 127.0.0.1: once
// paired they exchange relay profiles through the plugin, each binding reports its relay route
// ready, and a text copied on one while the other is away reaches it through the relay when it
// comes back, either way. A test sender holding beta's key and the route beta stored reaches
// alpha's history too.
//
// Across networks: each service in a network namespace of its own that reaches the relay (in a
// third, forwarding nothing) over https at a 198.18.0.0/15 address, and a separate link between
// the two for the peer session. With the link cut, copies go through the relay, also when the
// relay restarts midway through a file, and a 50 MB file is timed beside a plain HTTPS
// transfer; with the link stalled midway through a file, the relay carries the rest.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/service/cmd/vazez/netns_test_util.h"
#include "app/service/cmd/vazez/two_profiles_test_util.h"
#include "base/context.h"
#include "base/fs.h"
#include "engine/relay/text_plaintext_test_util.h"
#include "internal/cloudauth/cloud_api.h"
#include "internal/cloudauth/http_client.h"
#include "internal/cloudauth/manager.h"
#include "internal/cloudauth/signin_test_util.h"
#include "internal/cloudauth/standin/cloud_standin.h"
#include "internal/cloudauth/standin/relay_admin.h"
#include "internal/identity/identity.h"
#include "internal/landirect/test_util.h"
#include "internal/localapi/localapi.h"
#include "internal/relayclient/client.h"
#include "internal/relayclient/test_certificates.h"
#include "internal/relaycrypto/envelope.h"
#include "internal/relaycrypto/seal_test_util.h"
#include "internal/relayserver/http_server.h"
#include "internal/relayserver/service.h"
#include "internal/store/store.h"
#include "platform/host.h"

namespace zuvi {
namespace {

using twoservices::Connected;
using twoservices::CopyUntilArrives;
using twoservices::HistoryEvents;
using twoservices::kPng;
using twoservices::PeerOf;
using twoservices::Sha256Hex;
using twoservices::Side;
using twoservices::TwoProfiles;
using vazeztest::Eventually;

constexpr std::string_view kKey = "two-services-relay-key-41c7";

std::string RelayConfig(const std::string& origin) {
  return "[sync]\nenabled = true\n[sync.relay]\nenabled = true\nurl = \"" + origin +
         "\"\naccess_key = \"" + std::string(kKey) + "\"\nmax_bytes = \"10MiB\"\n";
}

// Whether side's binding of the device peer_id reports its relay route ready.
bool RouteReady(Side& side, const std::string& peer_id) {
  std::optional<api::PeerStatus> peer = twoservices::PeerOf(side, peer_id);
  if (!peer) return false;
  for (const base::json::Value& b : peer->bindings) {
    const base::json::Value* ready = b.Find("relay_route_ready");
    if (ready && ready->kind() == base::json::Value::Kind::kBool && ready->bool_value()) {
      return true;
    }
  }
  return false;
}

bool Has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Copies text on from while to is stopped: the copy goes through the relay, and to finds it once
// started again.
void CopyReachesAfterReturn(Side& from, Side& to, const std::string& from_id,
                            const std::string& text, const std::string& request_id) {
  const std::string history_id = from.Copy(text, request_id);
  ASSERT_FALSE(history_id.empty());
  std::optional<api::HistoryTargetSync> target;
  ASSERT_TRUE(Eventually([&] { return (target = from.SettledTarget(history_id)).has_value(); }));
  EXPECT_EQ(target->state, "sent") << target->error_code;
  EXPECT_EQ(target->transport_route, "relay");
  ASSERT_TRUE(to.Start());
  ASSERT_TRUE(Eventually([&] { return Has(to.TextsFrom(from_id), text); }))
      << "\"" << text << "\" never reached the other side";
}

class TwoServicesRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("ZUVI_BIN_DIR") == nullptr) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
    relay::Options ro;
    relay_dir_ = ::testing::TempDir() + "zuvi-two-relay-" + std::to_string(platform::CurrentPid());
    ro.data_dir = relay_dir_;
    auto server = relay::Service::Start(ro);
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
    ASSERT_NE(server_->relay()
                  .HandleAdmin(base::Context::Background(),
                               R"({"op":"add_key","key":")" + std::string(kKey) + R"("})")
                  .find("true"),
              std::string::npos);
  }
  // Starts two profiles, each presenting kKey to the relay, and pairs them (fatally failing the
  // test when that fails).
  void StartPaired() {
    two_ = std::make_unique<TwoProfiles>(RelayConfig(server_->origin()));
    ASSERT_TRUE(two_->Start());
    two_->Pair();
  }
  void TearDown() override {
    two_.reset();
    if (server_) server_->Stop();
    if (!relay_dir_.empty()) std::filesystem::remove_all(relay_dir_);
  }

  std::string relay_dir_;
  std::unique_ptr<relay::Service> server_;
  std::unique_ptr<TwoProfiles> two_;
};

TEST_F(TwoServicesRelayTest, PairedServicesExchangeRoutesAndATextCrossesThroughTheRelay) {
  StartPaired();
  if (HasFatalFailure()) return;
  Side& a = two_->a();
  Side& b = two_->b();
  const std::string a_id = two_->a_id(), b_id = two_->b_id();

  // The profiles went through each side's plugin over the session.
  ASSERT_TRUE(Eventually([&] { return RouteReady(a, b_id) && RouteReady(b, a_id); }))
      << "alpha sees beta's route: " << RouteReady(a, b_id)
      << ", beta sees alpha's: " << RouteReady(b, a_id);

  // Beta goes away: alpha has no session to it, only the relay.
  b.Stop();
  ASSERT_TRUE(Eventually([&] { return !Connected(a, b_id); }));
  CopyReachesAfterReturn(a, b, a_id, "through the relay while beta was away", "relay-1");
  if (HasFatalFailure()) return;

  // And the other way: alpha's route was stored by beta just as well.
  a.Stop();
  ASSERT_TRUE(Eventually([&] { return !Connected(b, a_id); }));
  CopyReachesAfterReturn(b, a, b_id, "and back while alpha was away", "relay-2");
}

// The receiving device as a sender knows it: its ID and public key, nothing to sign with.
class KnownRecipient final : public relaycrypto::Signer {
 public:
  KnownRecipient(std::string id, const store::Bytes& public_key) : id_(std::move(id)) {
    std::copy_n(public_key.begin(), std::min(public_key.size(), pk_.size()), pk_.begin());
  }
  std::string DeviceID() const override { return id_; }
  std::array<uint8_t, 32> Public() const override { return pk_; }
  base::Result<std::array<uint8_t, 32>> RelayX25519Key() const override {
    return base::Err("a recipient known by its public key only");
  }
  std::array<uint8_t, 64> SignRelayAuth(std::span<const uint8_t>) const override { return {}; }
  std::array<uint8_t, 64> SignRelayEnvelope(std::span<const uint8_t>) const override { return {}; }

 private:
  std::string id_;
  std::array<uint8_t, 32> pk_{};
};

TEST_F(TwoServicesRelayTest, ATestSenderWithBetasKeyAndStoredRouteReachesAlphasHistory) {
  StartPaired();
  if (HasFatalFailure()) return;
  Side& a = two_->a();
  Side& b = two_->b();
  const std::string a_id = two_->a_id(), b_id = two_->b_id();
  ASSERT_TRUE(Eventually([&] { return RouteReady(b, a_id); })) << "beta has no route to alpha";

  // Beta stopped, what it keeps: its device key, its route to alpha and alpha's public key.
  b.Stop();
  ASSERT_TRUE(Eventually([&] { return !Connected(a, b_id); }));
  auto beta = identity::Open(b.home() + "/identity", /*allow_create=*/false);
  ASSERT_TRUE(beta) << beta.error().message();
  ASSERT_EQ(beta->identity->DeviceID(), b_id);
  std::optional<store::RelayRoute> route;
  std::optional<store::Device> alpha;
  {
    auto db = store::Store::Open(b.home() + "/zuvi.db");
    ASSERT_TRUE(db) << db.error().message();
    auto r = (*db)->GetRelayRoute(a_id);
    ASSERT_TRUE(r) << r.error().message();
    route = *r;
    auto d = (*db)->GetDevice(a_id);
    ASSERT_TRUE(d) << d.error().message();
    alpha = *d;
    ASSERT_TRUE((*db)->Close());
  }
  EXPECT_EQ(route->RelayOrigin, server_->origin());

  // Sealed as beta for alpha and posted to the stored mailbox with the stored token.
  const std::string text = "from a test sender holding beta's key";
  const auto sender = relaycrypto::IdentitySigner(beta->identity);
  const engine::relay::testing::TextPlaintext plain =
      engine::relay::testing::MakeTextPlaintext(b_id, text, base::RealClock().Now());
  const relaycrypto::testing::Sealed sealed = relaycrypto::testing::SealFor(
      *sender, KnownRecipient(a_id, alpha->PublicKey), route->RelayOrigin, plain.clip_id,
      plain.plain, base::RealClock().Now());
  relayclient::Config cfg;
  cfg.base_url = route->RelayOrigin;
  cfg.access_key = std::string(kKey);
  auto client = relayclient::Client::New(std::move(cfg));
  ASSERT_TRUE(client) << client.error().message();
  auto created =
      (*client)->CreateTransferInline(base::Context::Background(), route->MailboxID,
                                      route->DeliveryToken, sealed.envelope, sealed.chunks[0]);
  ASSERT_TRUE(created) << created.error().message();

  // Alpha's event stream names the item, which holds the text from beta.
  const auto size = static_cast<int64_t>(text.size());
  EXPECT_TRUE(two_->a_events().WaitFor([&](const std::string& id) {
    return a.ContentOf(id, b_id, "representation", size) == text;
  })) << "the test sender's text never reached alpha's history";
}

// Signs the profile at dir in to the cloud as a user would and returns the relay credential the
// cloud issued it.
std::optional<cloudauth::DeviceCredential> SignInAndGetCredential(
    cloudauth::standin::CloudStandin& cloud, const std::string& dir) {
  const base::Context ctx = base::Context::Background();
  cloudauth::LoginOptions o;
  o.cloud_url = cloud.url();
  o.device_name = "desk";
  o.open_browser = [](const std::string& url) -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(cloudauth::signin_test::LandedPage page,
                          cloudauth::signin_test::FollowSignIn(url, "allow"));
    if (page.status != 200) return base::Err("callback page " + std::to_string(page.status));
    return {};
  };
  auto session = cloudauth::Login(ctx, o);
  EXPECT_TRUE(session) << session.error().message();
  if (!session) return std::nullopt;
  cloudauth::Manager manager({.profile_dir = dir});
  auto saved = manager.SetSession(ctx, *session);
  EXPECT_TRUE(saved) << saved.error().message();
  auto cred = manager.EnsureDeviceCredential(ctx);
  EXPECT_TRUE(cred) << cred.error().message();
  if (!saved || !cred) return std::nullopt;
  return cred->credential;
}

// Whether the relay at origin (trusting ca_file) refuses key (401) for the mailbox of the device
// key in dir.
bool RelayRefuses(const std::string& origin, const std::string& ca_file, const std::string& key,
                  const std::string& dir) {
  auto id = identity::Open(dir + "/identity", /*allow_create=*/false);
  if (!id) return false;
  const auto signer = relaycrypto::IdentitySigner(id->identity);
  relayclient::Config cfg;
  cfg.base_url = origin;
  cfg.access_key = key;
  cfg.ca_file = ca_file;
  auto client = relayclient::Client::New(std::move(cfg));
  if (!client) return false;
  const std::string mailbox = relaycrypto::DeriveMailboxID(origin, signer->Public()).value();
  auto listed = (*client)->ListTransfers(base::Context::Background(), signer.get(), mailbox);
  const relayclient::Error* e = listed ? nullptr : relayclient::AsRelayError(listed.error());
  return e != nullptr && e->status == 401;
}

constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";

// A test authority's certificates in dir and, beside them, the system's bundle with that
// authority added (for services that see it over the system's own); false when any is missing.
bool MakeCertificatesAndBundle(const std::string& dir, const std::string& ip) {
  if (!relayclient::testing::MakeTestCertificates(dir, ip)) return false;
  auto system = base::ReadFile(kSystemBundle, 16 << 20);
  auto ca = base::ReadFile(dir + "/ca.pem", 1 << 20);
  return system && ca && base::AtomicReplace(dir + "/ca-certificates.crt", *system + "\n" + *ca);
}

// With no key configured, each service presents the credential its cloud session holds for the
// relay (over https: the cloud names only https relays), which the cloud stand-in issued and
// admitted at the relay's admin socket. Alpha's is revoked (signed out) and a new one issued
// (signed in again) while alpha runs: its next send through the relay presents the new one.
TEST(TwoServicesCloudRelayTest, CloudCredentialsServeTheMailboxAndARenewedOneIsTakenUp) {
  if (std::getenv("ZUVI_BIN_DIR") == nullptr) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
  std::string why;
  if (!netns::CanMakeMountNamespaces(&why)) GTEST_SKIP() << why;
  std::string tmpl = "/tmp/zuvi-cloud-relay-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  struct Cleanup {
    std::string dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{dir};
  ASSERT_TRUE(MakeCertificatesAndBundle(dir, "127.0.0.1"));
  relay::Options ro;
  ro.data_dir = dir + "/relay";
  ro.tls_cert = dir + "/server.pem";
  ro.tls_key = dir + "/server.key";
  auto server = relay::Service::Start(ro);
  ASSERT_TRUE(server) << server.error().message();
  const std::string origin = (*server)->origin();
  const std::string ca_file = dir + "/ca.pem";

  cloudauth::standin::Options co;
  co.relay_origins = {origin};
  co.recommended_origin = origin;
  cloudauth::standin::RegisterWithRelay(co, (*server)->admin_path().string());
  auto cloud = cloudauth::standin::CloudStandin::Start(std::move(co));
  ASSERT_TRUE(cloud) << cloud.error().message();
  TwoProfiles two("[sync]\nenabled = true\n[sync.relay]\nenabled = true\nurl = \"" + origin +
                  "\"\nmax_bytes = \"10MiB\"\n");
  Side& a = two.a();
  Side& b = two.b();
  for (Side* side : {&a, &b}) {
    side->set_launcher(netns::MountLauncher({{dir + "/ca-certificates.crt", kSystemBundle}}));
  }
  std::optional<cloudauth::DeviceCredential> a_cred = SignInAndGetCredential(**cloud, a.home());
  ASSERT_TRUE(a_cred);
  ASSERT_TRUE(SignInAndGetCredential(**cloud, b.home()));
  EXPECT_EQ(a_cred->relay_url, origin);

  // The issued credentials register each side's senders: both routes become ready.
  ASSERT_TRUE(two.Start());
  two.Pair();
  if (::testing::Test::HasFatalFailure()) return;
  const std::string a_id = two.a_id(), b_id = two.b_id();
  ASSERT_TRUE(Eventually([&] { return RouteReady(a, b_id) && RouteReady(b, a_id); }))
      << "alpha sees beta's route: " << RouteReady(a, b_id)
      << ", beta sees alpha's: " << RouteReady(b, a_id);
  EXPECT_FALSE(RelayRefuses(origin, ca_file, a_cred->credential, a.home()));

  // Beta away; alpha signed out (the cloud revokes its credential at the relay) and in again.
  b.Stop();
  ASSERT_TRUE(Eventually([&] { return !Connected(a, b_id); }));
  ASSERT_TRUE(cloudauth::Manager({.profile_dir = a.home()}).Logout(base::Context::Background()));
  EXPECT_TRUE(RelayRefuses(origin, ca_file, a_cred->credential, a.home()));
  std::optional<cloudauth::DeviceCredential> renewed = SignInAndGetCredential(**cloud, a.home());
  ASSERT_TRUE(renewed);
  ASSERT_NE(renewed->credential, a_cred->credential);

  // Alpha's send goes through the relay with the new credential, and beta finds it on return.
  CopyReachesAfterReturn(a, b, a_id, "sent with the renewed credential", "renewed-1");
  a.Stop();
  b.Stop();
  (*server)->Stop();
}

// The networks of the cross-network test, in the lab's namespaces "a", "b" and "r":
//   a relay0 198.18.1.2/30 -- 198.18.1.1/30 a0 r    (r holds the relay at 198.18.0.1 on lo and
//   b relay0 198.18.2.2/30 -- 198.18.2.1/30 b0 r     forwards nothing: a and b reach only it)
//   a link0  10.91.0.1/30  -- 10.91.0.2/30  link0 b (the peer session's link; a's side sends at
//                                                    most 64 Mbit/s, so a file takes a while)
constexpr char kRelayIP[] = "198.18.0.1";

bool BuildNetworks(netns::Lab& lab) {
  const std::string a = lab.Name("a"), b = lab.Name("b"), r = lab.Name("r");
  const std::vector<std::string> commands = {
      "ip link add relay0 netns " + a + " type veth peer name a0 netns " + r,
      "ip link add relay0 netns " + b + " type veth peer name b0 netns " + r,
      "ip link add link0 netns " + a + " type veth peer name link0 netns " + b,
      "ip -n " + r + " addr add " + kRelayIP + "/32 dev lo",
      "ip -n " + r + " addr add 198.18.1.1/30 dev a0",
      "ip -n " + r + " addr add 198.18.2.1/30 dev b0",
      "ip -n " + r + " link set a0 up",
      "ip -n " + r + " link set b0 up",
      "ip -n " + a + " addr add 198.18.1.2/30 dev relay0",
      "ip -n " + a + " link set relay0 up",
      "ip -n " + a + " route add " + kRelayIP + "/32 via 198.18.1.1",
      "ip -n " + b + " addr add 198.18.2.2/30 dev relay0",
      "ip -n " + b + " link set relay0 up",
      "ip -n " + b + " route add " + kRelayIP + "/32 via 198.18.2.1",
      "ip -n " + a + " addr add 10.91.0.1/30 dev link0",
      "ip -n " + b + " addr add 10.91.0.2/30 dev link0",
      "ip -n " + a + " link set link0 up",
      "ip -n " + b + " link set link0 up",
  };
  for (const std::string& c : commands) {
    if (!lab.Run(c)) return false;
  }
  return lab.RunIn("r", "echo 0 > /proc/sys/net/ipv4/ip_forward") &&
         lab.RunIn("a",
                   "tc qdisc add dev link0 root handle 1: htb default 10 && "
                   "tc class add dev link0 parent 1: classid 1:10 htb rate 64mbit");
}

// Drops every packet on a's side of the link both ways: the session stalls, nothing resets it.
constexpr char kStallLink[] =
    "table inet stall {\n"
    "  chain out { type filter hook output priority 0; oifname \"link0\" drop; }\n"
    "  chain in { type filter hook input priority 0; iifname \"link0\" drop; }\n"
    "}\n";

class CrossNetworkRelayTest : public ::testing::Test {
 protected:
  static constexpr int64_t kKeepaliveMs = 2000;

  void SetUp() override {
    if (std::getenv("ZUVI_BIN_DIR") == nullptr) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
    std::string why;
    lab_ = netns::Lab::Make(&why);
    if (!lab_) GTEST_SKIP() << why;
    for (const char* ns : {"a", "b", "r"}) ASSERT_TRUE(lab_->Add(ns)) << lab_->Error();
    ASSERT_TRUE(BuildNetworks(*lab_)) << lab_->Error();

    std::string tmpl = "/tmp/zuvi-cross-network-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The services trust the test authority through the system's own bundle, which their mount
    // namespace sees with it added.
    ASSERT_TRUE(MakeCertificatesAndBundle(dir_, kRelayIP));
    bundle_ = dir_ + "/ca-certificates.crt";
    ASSERT_TRUE(base::AtomicReplace(dir_ + "/stall.nft", kStallLink));

    ASSERT_TRUE(StartRelay());
    ASSERT_NE(server_->relay()
                  .HandleAdmin(base::Context::Background(),
                               R"({"op":"add_key","key":")" + std::string(kKey) + R"("})")
                  .find("true"),
              std::string::npos);
  }
  // The relay in namespace r, on its data directory (again after a stop: the same ports).
  ::testing::AssertionResult StartRelay() {
    relay::Options ro;
    ro.listen = std::string(kRelayIP) + ":0";
    ro.storage_listen = std::string(kRelayIP) + ":0";
    ro.tls_cert = dir_ + "/server.pem";
    ro.tls_key = dir_ + "/server.key";
    ro.data_dir = dir_ + "/relay";
    std::string failed;
    const bool ran = lab_->InNamespace("r", [&] {
      auto server = relay::Service::Start(ro);
      if (server) {
        server_ = std::move(*server);
      } else {
        failed = server.error().message();
      }
    });
    if (!ran || !server_) return ::testing::AssertionFailure() << failed << lab_->Error();
    return ::testing::AssertionSuccess();
  }

  void TearDown() override {
    a_.reset();
    b_.reset();
    if (server_) server_->Stop();
    server_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // A service in the lab's namespace ns, its relay at the test relay's https origin, files up
  // to 64 MiB allowed across networks. Nothing answers at its rendezvous URL: the two pair by
  // ticket. Its peer-to-peer plugin probes the session every kKeepaliveMs (the test build of
  // the service passes that on) instead of every 10 s.
  std::unique_ptr<Side> MakeSide(const std::string& name, const std::string& ns) {
    const std::string config =
        "[sync]\nenabled = true\ncross_network_file_max_bytes = \"64MiB\"\n"
        "[sync.lan_direct]\nenabled = false\n"
        "[sync.relay]\nenabled = true\nurl = \"" +
        server_->origin() + "\"\naccess_key = \"" + std::string(kKey) +
        "\"\nmax_bytes = \"100MiB\"\n";
    auto side = std::make_unique<Side>(name, "http://127.0.0.1:9", config, "vazez-loopback-lan");
    side->AddEnv("ZUVI_P2P_KEEPALIVE_MS=" + std::to_string(kKeepaliveMs));
    side->set_launcher(lab_->Launcher(ns, {{bundle_, kSystemBundle}}));
    return side;
  }

  // The bytes a's side of the link has sent so far.
  int64_t LinkSent() {
    const std::string out = lab_->OutputIn("a", "cat /sys/class/net/link0/statistics/tx_bytes");
    return out.empty() ? -1 : std::stoll(out);
  }

  // Copies snapshot on a and waits until its one target settled;
  // the target, or nullopt when it did not settle within ms.
  std::optional<api::HistoryTargetSync> SendAndSettle(const clip::Snapshot& snapshot,
                                                      const std::string& request_id,
                                                      std::string* history_id,
                                                      int64_t ms = 120'000) {
    *history_id = a_->Copy(snapshot, request_id);
    std::optional<api::HistoryTargetSync> target;
    if (history_id->empty()) return std::nullopt;
    if (!Eventually([&] { return (target = a_->SettledTarget(*history_id)).has_value(); }, ms)) {
      return std::nullopt;
    }
    return target;
  }

  std::unique_ptr<netns::Lab> lab_;
  std::string dir_;
  std::string bundle_;
  std::unique_ptr<relay::Service> server_;
  std::unique_ptr<Side> a_, b_;
};

// The route side's audit recorded for the receive that made history_id ("relay", "p2p" or
// "hybrid"), or "" while it records none.
std::string ReceiveAuditRoute(Side& side, const std::string& history_id) {
  const base::Context ctx = base::Context::Background();
  api::AuditQuery q;
  q.history_id = history_id;
  auto list = side.client().ListAuditTraces(ctx, q);
  const base::json::Value* traces = list.ok() ? list->Find("traces") : nullptr;
  if (traces == nullptr) return "";
  for (const base::json::Value& t : traces->items()) {
    const base::json::Value* id = t.Find("trace_id");
    if (id == nullptr || id->kind() != base::json::Value::Kind::kString) continue;
    auto trace = side.client().GetAuditTrace(ctx, id->string_value());
    const base::json::Value* steps = trace.ok() ? trace->Find("steps") : nullptr;
    if (steps == nullptr) continue;
    for (const base::json::Value& step : steps->items()) {
      const base::json::Value* meta = step.Find("meta");
      const base::json::Value* transfer = meta ? meta->Find("receive_transfer") : nullptr;
      const base::json::Value* route = transfer ? transfer->Find("route") : nullptr;
      if (route && route->kind() == base::json::Value::Kind::kString) {
        return route->string_value();
      }
    }
  }
  return "";
}

// The time a plain HTTPS client takes to upload n bytes from namespace up to a server of the
// relay's kind in namespace r, in chunk-sized requests on one connection, and to download them
// again into namespace down; nullopt when a request failed.
std::optional<double> RawTransferSeconds(netns::Lab& lab, const std::string& dir, int64_t n,
                                         const std::string& up, const std::string& down) {
  constexpr int64_t kChunk = int64_t{1} << 20;
  const std::string chunk(static_cast<size_t>(kChunk + 16), 'r');
  relay::ServerHandlers h;
  h.http = [&chunk](const base::Context&, const httpd::Request& req) {
    httpd::Response resp;
    resp.status = req.method == "PUT" ? 204 : 200;
    if (req.method == "GET") resp.body = chunk;
    return resp;
  };
  const relay::TlsFiles tls{dir + "/server.pem", dir + "/server.key"};
  std::unique_ptr<relay::HttpServer> server;
  if (!lab.InNamespace("r", [&] {
        auto s = relay::HttpServer::Start(kRelayIP, 0, std::move(h), &tls);
        if (s) server = std::move(*s);
      }) ||
      !server) {
    return std::nullopt;
  }
  const std::string url = "https://" + std::string(kRelayIP) + ":" +
                          std::to_string(server->port()) + "/blob";
  const std::string ca = dir + "/ca.pem";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  bool ok = true;
  // libcurl itself, one handle (and so one connection) for each direction.
  const auto moves = [&](bool put) {
    CURL* c = curl_easy_init();
    if (c == nullptr) {
      ok = false;
      return;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION,
                     +[](char*, size_t size, size_t count, void*) { return size * count; });
    if (put) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
    for (int64_t done = 0; done < n && ok; done += kChunk) {
      if (put) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, chunk.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(std::min(kChunk, n - done) + 16));
      }
      long status = 0;
      ok = curl_easy_perform(c) == CURLE_OK &&
           curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
           status == (put ? 204 : 200);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
  };
  const auto began = std::chrono::steady_clock::now();
  ok = lab.InNamespace(up, [&] { moves(true); }) && ok;
  ok = lab.InNamespace(down, [&] { moves(false); }) && ok;
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  server->Stop();
  if (!ok) return std::nullopt;
  return took;
}

// A file's bytes, kept at path, as a snapshot of that one file.
clip::Snapshot FileSnapshot(const std::string& path, const std::string& data) {
  EXPECT_TRUE(base::AtomicReplace(path, data));
  clip::Snapshot files;
  const std::string name = std::filesystem::path(path).filename().string();
  files.files.push_back({name, path, static_cast<int64_t>(data.size()), false});
  return files;
}

TEST_F(CrossNetworkRelayTest, CopiesCrossThroughTheRelayWhenTheLinkIsCutOrStalls) {
  a_ = MakeSide("alpha", "a");
  b_ = MakeSide("beta", "b");
  Side& a = *a_;
  Side& b = *b_;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  const std::string a_id = a.DeviceID(), b_id = b.DeviceID();
  ASSERT_FALSE(a_id.empty());
  ASSERT_FALSE(b_id.empty());
  HistoryEvents b_events(b.client());
  const base::Context ctx = base::Context::Background();

  // Paired over the link by alpha's ticket; the relay profiles cross the session.
  auto ticket = a.client().ExportTicket(ctx);
  ASSERT_TRUE(ticket.ok()) << ticket.error().message();
  auto joined = b.client().Pair(ctx, *ticket);
  ASSERT_TRUE(joined.ok()) << joined.error().message();
  a.ApprovePending(b_id);
  if (HasFatalFailure()) return;
  b.ApprovePending(a_id);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(CopyUntilArrives(a, b, b_events, a_id, "hello")) << "nothing crossed the link";
  ASSERT_TRUE(Eventually([&] { return RouteReady(a, b_id) && RouteReady(b, a_id); }, 60'000))
      << "alpha sees beta's route: " << RouteReady(a, b_id)
      << ", beta sees alpha's: " << RouteReady(b, a_id);

  // The link cut: once alpha has lost the session, a text, a picture and a 20 MiB file go
  // through the relay, which is all either side can reach.
  ASSERT_TRUE(lab_->RunIn("a", "ip link set link0 down")) << lab_->Error();
  // The session goes once it has been silent for three of the plugin's probes.
  ASSERT_TRUE(Eventually([&] { return !Connected(a, b_id); }, 90'000)) << "the session stayed";
  clip::Snapshot text = vazeztest::TextSubmission("across networks", "unused").snapshot;
  const std::string file = landirect::testutil::Content(20 << 20, 20);
  struct Case {
    std::string name;
    clip::Snapshot snapshot;
    std::string_view kind;
    std::string bytes;
  };
  const Case cases[] = {
      {"text", text, "representation", "across networks"},
      {"png", twoservices::PictureSnapshot("image/png", kPng), "representation", std::string(kPng)},
      {"file", FileSnapshot(a.home() + "/twenty.bin", file), "file", file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id;
    std::optional<api::HistoryTargetSync> target = SendAndSettle(c.snapshot, "cut-" + c.name, &id);
    ASSERT_TRUE(target.has_value()) << "never settled";
    EXPECT_EQ(target->state, "sent") << target->error_code;
    EXPECT_EQ(target->transport_route, "relay");
    std::optional<std::string> got;
    std::optional<HistoryEvents::Seen> seen = b_events.WaitFor(
        [&](const std::string& item) {
          got = b.ContentOf(item, a_id, c.kind, static_cast<int64_t>(c.bytes.size()));
          return got.has_value();
        },
        120'000);
    ASSERT_TRUE(seen) << "it never reached beta";
    EXPECT_EQ(Sha256Hex(*got), Sha256Hex(c.bytes));
    EXPECT_TRUE(Eventually([&] { return ReceiveAuditRoute(b, seen->id) == "relay"; }))
        << "beta's audit route: " << ReceiveAuditRoute(b, seen->id);
  }

  // The relay restarts (on its data directory) midway through a file: the sender goes on with the
  // chunks it had not committed once the relay is back, and beta holds the whole file.
  {
    SCOPED_TRACE("relay restart");
    const auto stored_chunks = [&] {
      std::error_code ec;
      int64_t n = 0;
      for (auto it = std::filesystem::recursive_directory_iterator(dir_ + "/relay/chunks", ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        n += it->is_regular_file(ec) ? 1 : 0;
      }
      return n;
    };
    const int64_t before = stored_chunks();
    const std::string data = landirect::testutil::Content(20 << 20, 21);
    const std::string origin = server_->origin();
    const std::string id = a.Copy(FileSnapshot(a.home() + "/restarted.bin", data), "restart");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(Eventually([&] { return stored_chunks() >= before + 2; }, 120'000))
        << "no chunk reached the relay";
    server_->Stop();
    server_.reset();
    ASSERT_TRUE(StartRelay());
    EXPECT_EQ(server_->origin(), origin);
    std::optional<api::HistoryTargetSync> target;
    ASSERT_TRUE(Eventually([&] { return (target = a.SettledTarget(id)).has_value(); }, 180'000))
        << "never settled";
    EXPECT_EQ(target->state, "sent") << target->error_code;
    std::optional<std::string> got;
    ASSERT_TRUE(b_events.WaitFor(
        [&](const std::string& item) {
          got = b.ContentOf(item, a_id, "file", static_cast<int64_t>(data.size()));
          return got.has_value();
        },
        120'000))
        << "it never reached beta";
    EXPECT_EQ(Sha256Hex(*got), Sha256Hex(data));
  }

  // A 50 MB file through the relay, timed from the copy on alpha to its arrival on beta, beside a
  // plain HTTPS upload and download of as many bytes over the same path.
  {
    const std::string fifty = landirect::testutil::Content(50'000'000, 50);
    const auto began = std::chrono::steady_clock::now();
    std::string id;
    std::optional<api::HistoryTargetSync> target =
        SendAndSettle(FileSnapshot(a.home() + "/fifty.bin", fifty), "cut-fifty", &id);
    ASSERT_TRUE(target.has_value()) << "never settled";
    EXPECT_EQ(target->state, "sent") << target->error_code;
    std::optional<std::string> got;
    std::optional<HistoryEvents::Seen> seen = b_events.WaitFor(
        [&](const std::string& item) {
          got = b.ContentOf(item, a_id, "file", static_cast<int64_t>(fifty.size()));
          return got.has_value();
        },
        120'000);
    ASSERT_TRUE(seen) << "the 50 MB file never reached beta";
    const double relayed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(Sha256Hex(*got), Sha256Hex(fifty));
    std::optional<double> raw = RawTransferSeconds(*lab_, dir_, 50'000'000, "a", "b");
    ASSERT_TRUE(raw.has_value()) << "the raw transfer failed";
    std::printf("50 MB through the relay: %.2f s; raw HTTPS upload and download: %.2f s; "
                "ratio %.2fx\n",
                relayed, *raw, relayed / *raw);
    RecordProperty("relay_to_raw_ratio", std::to_string(relayed / *raw));
  }

  // The link back: a 24 MiB file starts over the session, which stalls midway (every packet
  // dropped, no reset). The relay carries the rest, and beta holds the whole file.
  ASSERT_TRUE(lab_->RunIn("a", "ip link set link0 up")) << lab_->Error();
  ASSERT_TRUE(Eventually([&] { return Connected(a, b_id) && Connected(b, a_id); }, 120'000))
      << "the session did not come back";
  const std::string big = landirect::testutil::Content(24 << 20, 24);
  const clip::Snapshot big_file = FileSnapshot(a.home() + "/twenty-four.bin", big);
  const int64_t sent_before = LinkSent();
  ASSERT_GE(sent_before, 0) << "the link's counters cannot be read";
  const std::string big_id = a.Copy(big_file, "stalled");
  ASSERT_FALSE(big_id.empty());
  ASSERT_TRUE(Eventually([&] { return LinkSent() - sent_before >= (6 << 20); }, 60'000))
      << "the file did not start over the session";
  ASSERT_TRUE(lab_->RunIn("a", "nft -f " + dir_ + "/stall.nft")) << lab_->Error();
  std::optional<api::HistoryTargetSync> target;
  ASSERT_TRUE(Eventually([&] { return (target = a.SettledTarget(big_id)).has_value(); }, 180'000))
      << "never settled";
  EXPECT_EQ(target->state, "sent") << target->error_code;
  EXPECT_EQ(target->transport_route, "hybrid");
  std::optional<std::string> got;
  std::optional<HistoryEvents::Seen> seen = b_events.WaitFor(
      [&](const std::string& item) {
        got = b.ContentOf(item, a_id, "file", static_cast<int64_t>(big.size()));
        return got.has_value();
      },
      120'000);
  ASSERT_TRUE(seen) << "the file never reached beta";
  EXPECT_EQ(Sha256Hex(*got), Sha256Hex(big));
  // Beta took chunks from both: over the session before the stall, from the relay after.
  EXPECT_TRUE(Eventually([&] { return ReceiveAuditRoute(b, seen->id) == "hybrid"; }))
      << "beta's audit route: " << ReceiveAuditRoute(b, seen->id);
}

}  // namespace
}  // namespace zuvi
