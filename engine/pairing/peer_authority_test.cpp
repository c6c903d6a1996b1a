#include "engine/pairing/peer_authority.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/encoding.h"
#include "engine/pairing/pairing_test_util.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine {
namespace {

namespace rpc = plugin::rpc;
using testing::Ctx;
using testing::Link;
using testing::LinkResult;
using testing::PairingLink;
using testing::RpcCodeOf;
using testing::TestDevice;

constexpr std::string_view kBinding = "Y2hhbm5lbC1iaW5kaW5n";

std::string B64(std::span<const uint8_t> b) { return base::EncodeBase64(b, base::kBase64RawUrl); }
std::vector<uint8_t> Unb64(std::string_view s) {
  return *base::DecodeBase64(s, base::kBase64RawUrl);
}

class PeerAuthTest : public ::testing::Test {
 protected:
  // Both devices trust each other: the first connection, a pairing dial, records them; approval
  // follows.
  void Pair() {
    LinkResult r = PairingLink(a_, b_);
    ASSERT_TRUE(r.at_listener) << r.at_listener.error().message();
    ASSERT_TRUE(r.at_dialer) << r.at_dialer.error().message();
    a_.Approve(b_.id());
    b_.Approve(a_.id());
  }
  // An allowed connection from a to b (a reconnect naming b), both sides connected.
  LinkResult Session(TestDevice& dialer, TestDevice& listener, uint64_t seq = 1) {
    LinkResult r = Link(dialer, listener, std::nullopt, listener.id());
    EXPECT_EQ(RpcCodeOf(r.at_dialer), "ok");
    EXPECT_EQ(RpcCodeOf(r.at_listener), "ok");
    if (!r.at_dialer || !r.at_listener) return r;
    EXPECT_EQ(r.at_dialer->decision, "allow");
    EXPECT_EQ(r.at_listener->decision, "allow");
    EXPECT_EQ(RpcCodeOf(Event(dialer, r.dial_conn, *r.at_dialer->session_token, seq, "connected")),
              "ok");
    EXPECT_EQ(
        RpcCodeOf(Event(listener, r.listen_conn, *r.at_listener->session_token, seq, "connected")),
        "ok");
    return r;
  }
  static base::Status Event(TestDevice& d, const std::string& conn, const std::string& token,
                            uint64_t seq, std::string state) {
    const bool up = state == "connected";
    return d.auth().PeerEvent(Ctx(), {conn, token, seq, std::move(state), up});
  }

  base::ManualClock clock_;
  TestDevice a_{clock_, 1, "alpha"};
  TestDevice b_{clock_, 2, "beta"};
};

TEST_F(PeerAuthTest, NewDevicesArePendingWithTrustRevisionAndNoToken) {
  LinkResult r = PairingLink(a_, b_);
  ASSERT_TRUE(r.at_listener) << r.at_listener.error().message();
  ASSERT_TRUE(r.at_dialer) << r.at_dialer.error().message();
  EXPECT_EQ(r.at_listener->decision, "pending");
  EXPECT_EQ(r.at_listener->peer_id, a_.id());
  EXPECT_FALSE(r.at_listener->session_token.has_value());
  auto d = b_.db().GetDevice(a_.id());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Trust, "pending");
  auto bind = b_.db().InstanceBinding(a_.id(), "builtin.p2p");
  ASSERT_TRUE(bind);
  EXPECT_EQ(r.at_listener->trust_revision.value,
            static_cast<uint64_t>(d->Revision + bind->AuthRevision));
  EXPECT_EQ(std::string(bind->Endpoint.begin(), bind->Endpoint.end()), "addr-alpha");
  EXPECT_FALSE(bind->Ticket);
  // No session exists for a pending decision.
  EXPECT_EQ(RpcCodeOf(Event(b_, r.listen_conn, std::string(64, 'a'), 1, "connected")), "not_found");
}

TEST_F(PeerAuthTest, TrustedPeersGetSessionsThatConnect) {
  Pair();
  LinkResult r = Session(a_, b_);
  EXPECT_TRUE(a_.auth().Connected(b_.id()));
  EXPECT_TRUE(b_.auth().Connected(a_.id()));
  EXPECT_EQ(b_.host().changed.back(), a_.id());
  auto bind = b_.db().InstanceBinding(a_.id(), "builtin.p2p");
  ASSERT_TRUE(bind);
  EXPECT_EQ(bind->LastActiveMs, clock_.Now());
  auto view = b_.auth().Session(r.listen_conn);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->Live());
  EXPECT_FALSE(view->outgoing);
  EXPECT_EQ(view->token, *r.at_listener->session_token);
  EXPECT_EQ(*b_.auth().TrustRevision(a_.id()), r.at_listener->trust_revision.value);

  // A wrong token is refused; a disconnect ends the session and publishes a change.
  EXPECT_EQ(RpcCodeOf(Event(b_, r.listen_conn, std::string(64, '0'), 2, "connected")),
            "permission_denied");
  b_.host().changed.clear();
  EXPECT_TRUE(Event(b_, r.listen_conn, *r.at_listener->session_token, 2, "disconnected"));
  EXPECT_FALSE(b_.auth().Connected(a_.id()));
  EXPECT_EQ(b_.host().changed, std::vector<std::string>{a_.id()});
  EXPECT_EQ(RpcCodeOf(Event(b_, r.listen_conn, *r.at_listener->session_token, 3, "connected")),
            "invalid_state");
}

TEST_F(PeerAuthTest, SecondHelloForAConnectionConflicts) {
  auto first =
      a_.auth().IdentityHello(Ctx(), {"c1", "incoming", std::nullopt, std::string(kBinding)});
  ASSERT_TRUE(first);
  EXPECT_EQ(RpcCodeOf(a_.auth().IdentityHello(
                Ctx(), {"c1", "incoming", std::nullopt, std::string(kBinding)})),
            "conflict");
  // The first handshake is untouched: its prove still works.
  auto other =
      b_.auth().IdentityHello(Ctx(), {"x", "outgoing", std::nullopt, std::string(kBinding)});
  EXPECT_EQ(RpcCodeOf(a_.auth().IdentityProve(Ctx(), {"c1", other->hello})), "ok");
  EXPECT_EQ(
      RpcCodeOf(a_.auth().IdentityHello(Ctx(), {"c2", "incoming", std::nullopt, "not base64!"})),
      "invalid_argument");

  // An allowed session's connection ID is taken too.
  Pair();
  LinkResult r = Session(a_, b_);
  EXPECT_EQ(RpcCodeOf(b_.auth().IdentityHello(
                Ctx(), {r.listen_conn, "incoming", std::nullopt, std::string(kBinding)})),
            "conflict");
}

TEST_F(PeerAuthTest, AttemptsBindToOneOutgoingConnection) {
  auto id = a_.auth().NewAttempt("addr", "", {});
  ASSERT_TRUE(id);
  EXPECT_EQ(
      RpcCodeOf(a_.auth().IdentityHello(Ctx(), {"c1", "incoming", *id, std::string(kBinding)})),
      "invalid_argument");
  EXPECT_EQ(
      RpcCodeOf(a_.auth().IdentityHello(Ctx(), {"c1", "outgoing", *id, std::string(kBinding)})),
      "ok");
  EXPECT_EQ(
      RpcCodeOf(a_.auth().IdentityHello(Ctx(), {"c2", "outgoing", *id, std::string(kBinding)})),
      "conflict");
  EXPECT_EQ(RpcCodeOf(a_.auth().IdentityHello(
                Ctx(), {"c3", "outgoing", std::string(64, 'f'), std::string(kBinding)})),
            "not_found");
  a_.auth().EndAttempt(*id);
  EXPECT_EQ(
      RpcCodeOf(a_.auth().IdentityHello(Ctx(), {"c4", "outgoing", *id, std::string(kBinding)})),
      "not_found");
  // Attempts expire after five minutes.
  auto later = a_.auth().NewAttempt("addr", "", {});
  clock_.Advance(kAttemptLifeMs + 1);
  EXPECT_EQ(
      RpcCodeOf(a_.auth().IdentityHello(Ctx(), {"c5", "outgoing", *later, std::string(kBinding)})),
      "not_found");
}

TEST_F(PeerAuthTest, TablesAreBounded) {
  for (size_t i = 0; i < kMaxPairingAttempts; ++i) ASSERT_TRUE(a_.auth().NewAttempt("x", "", {}));
  EXPECT_EQ(RpcCodeOf(a_.auth().NewAttempt("x", "", {})), "resource_exhausted");
  auto hello = [&](const std::string& conn, const char* direction) {
    return RpcCodeOf(
        a_.auth().IdentityHello(Ctx(), {conn, direction, std::nullopt, std::string(kBinding)}));
  };
  for (size_t i = 0; i < kMaxHandshakes; ++i) {
    ASSERT_EQ(hello("h" + std::to_string(i), "incoming"), "ok");
  }
  // A further stranger takes the place of the oldest one.
  clock_.Advance(1);
  EXPECT_EQ(hello("h9", "incoming"), "ok");
  EXPECT_EQ(RpcCodeOf(a_.auth().IdentityProve(Ctx(), {"h0", "AA"})), "not_found");
  // The handshakes this device dials have slots of their own, bounded too.
  for (size_t i = 0; i < kMaxHandshakes; ++i) {
    ASSERT_EQ(hello("o" + std::to_string(i), "outgoing"), "ok");
  }
  EXPECT_EQ(hello("o9", "outgoing"), "resource_exhausted");
  // A stranger's handshake is swept 15 s after its hello, the others a minute after.
  clock_.Advance(kStrangerHandshakeLifeMs + 1);
  EXPECT_EQ(RpcCodeOf(a_.auth().IdentityProve(Ctx(), {"h9", "AA"})), "not_found");
  EXPECT_EQ(hello("o9", "outgoing"), "resource_exhausted");
  clock_.Advance(kHandshakeLifeMs);
  EXPECT_EQ(hello("o9", "outgoing"), "ok");
}

// Strangers that open connections and drop them after the hello, again and again, keep every
// slot of theirs taken; a paired device still reconnects, dialling or dialled.
TEST_F(PeerAuthTest, StrangersFillingTheHandshakesLeaveRoomForAPairedDevice) {
  Pair();
  int n = 0;
  auto flood = [&](TestDevice& d) {
    for (size_t i = 0; i < kMaxHandshakes; ++i) {
      ASSERT_TRUE(d.auth().IdentityHello(Ctx(), {"stranger" + std::to_string(n++), "incoming",
                                                 std::nullopt, std::string(kBinding)}));
    }
  };
  flood(a_);
  flood(b_);
  clock_.Advance(1);
  LinkResult ab = Session(a_, b_);
  ASSERT_TRUE(ab.at_listener) << ab.at_listener.error().message();
  EXPECT_TRUE(b_.auth().Connected(a_.id()));
  flood(a_);
  flood(b_);
  clock_.Advance(1);
  LinkResult ba = Session(b_, a_);
  ASSERT_TRUE(ba.at_listener) << ba.at_listener.error().message();
  EXPECT_TRUE(a_.auth().Connected(b_.id()));
}

// The listening side of a connection as a plugin reports it, incoming from source: between its
// hello and its proof, flood() runs (other connections reaching the same authority).
class ListenerFrom final : public rpc::PeerAuthority {
 public:
  ListenerFrom(rpc::PeerAuthority& auth, std::string source, std::function<void()> flood)
      : auth_(auth), source_(std::move(source)), flood_(std::move(flood)) {}
  base::Result<rpc::IdentityHelloResult> IdentityHello(const base::Context& ctx,
                                                       const rpc::IdentityHello& hello) override {
    rpc::IdentityHello from = hello;
    from.source_address = source_;
    auto r = auth_.IdentityHello(ctx, from);
    flood_();
    return r;
  }
  base::Result<rpc::IdentityProveResult> IdentityProve(const base::Context& ctx,
                                                       const rpc::IdentityProve& p) override {
    return auth_.IdentityProve(ctx, p);
  }
  base::Result<rpc::PeerDecision> CheckPeer(const base::Context& ctx,
                                            const rpc::CheckPeer& c) override {
    return auth_.CheckPeer(ctx, c);
  }
  base::Status Introduce(const base::Context& ctx, const rpc::Introduce& i) override {
    return auth_.Introduce(ctx, i);
  }
  base::Status PeerEvent(const base::Context& ctx, const rpc::PeerEvent& e) override {
    return auth_.PeerEvent(ctx, e);
  }

 private:
  rpc::PeerAuthority& auth_;
  std::string source_;
  std::function<void()> flood_;
};

// One address that opens connections and drops them after the hello, again and again, replaces
// only its own handshakes: it keeps its newest two, a stranger from another address keeps its
// handshake, and a paired device dialling from a third address between its hello and its proof
// gets through. Hellos that name no source share the strangers' slots as before.
TEST_F(PeerAuthTest, OneAddressReplacesOnlyItsOwnStrangerHandshakes) {
  Pair();
  auto hello = [&](const std::string& conn, std::optional<std::string> source) {
    rpc::IdentityHello h{conn, "incoming", std::nullopt, std::string(kBinding)};
    h.source_address = std::move(source);
    return RpcCodeOf(b_.auth().IdentityHello(Ctx(), h));
  };
  // Whether the handshake is still there (a proof for it is more than not_found); the malformed
  // proof ends it.
  auto present = [&](const std::string& conn) {
    return RpcCodeOf(b_.auth().IdentityProve(Ctx(), {conn, "AA"})) != "not_found";
  };
  ASSERT_EQ(hello("other", "192.0.2.7"), "ok");
  int n = 0;
  auto flood = [&] {
    for (size_t i = 0; i < 3 * kMaxHandshakes; ++i) {
      ASSERT_EQ(hello("flood" + std::to_string(n++), "192.0.2.66"), "ok");
    }
  };
  ListenerFrom listener(b_.auth(), "192.0.2.20", flood);
  LinkResult r = testing::Link(testing::LinkSide{a_.auth(), a_.name()},
                               testing::LinkSide{listener, b_.name()});
  ASSERT_TRUE(r.at_listener) << r.at_listener.error().message();
  EXPECT_EQ(r.at_listener->decision, "allow");
  ASSERT_TRUE(r.at_dialer) << r.at_dialer.error().message();
  EXPECT_EQ(r.at_dialer->decision, "allow");
  EXPECT_TRUE(present("other"));
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(present("flood" + std::to_string(i)), i >= n - 2) << "flood" << i;
  }

  // Without a source, the strangers' slots are the only bound: the oldest goes.
  for (size_t i = 0; i <= kMaxHandshakes; ++i) {
    ASSERT_EQ(hello("unnamed" + std::to_string(i), std::nullopt), "ok");
  }
  EXPECT_FALSE(present("unnamed0"));
  for (size_t i = 1; i <= kMaxHandshakes; ++i) EXPECT_TRUE(present("unnamed" + std::to_string(i)));
}

// A paired device's incoming connection whose hello came with the plugin's request holds a slot
// whatever strangers do between its hello and its proof: many addresses, one address, both, no
// address at all, and strangers that hand their own (unpaired) hellos over early too.
TEST_F(PeerAuthTest, APairedDevicesEarlyHelloKeepsItsSlotWhateverStrangersDo) {
  Pair();
  std::vector<uint8_t> stranger_hello(66);
  stranger_hello[0] = 1;
  stranger_hello[1] = 1;
  for (size_t i = 2; i < 66; ++i) stranger_hello[i] = static_cast<uint8_t>(i * 7);
  struct Flood {
    const char* name;
    // The source of the i-th stranger's hello; nullopt: none named.
    std::function<std::optional<std::string>(size_t i)> source;
    bool early = false;  // the strangers hand over a hello of their own too
  };
  const Flood floods[] = {
      {"many addresses", [](size_t i) { return "192.0.2." + std::to_string(i + 1); }},
      {"one address", [](size_t) { return std::string("192.0.2.66"); }},
      {"mixed",
       [](size_t i) {
         return i % 2 == 0 ? std::string("192.0.2.66") : "198.51.100." + std::to_string(i + 1);
       }},
      {"no address", [](size_t) { return std::nullopt; }},
      {"many addresses with hellos", [](size_t i) { return "203.0.113." + std::to_string(i + 1); },
       true},
  };
  int n = 0;
  for (const Flood& f : floods) {
    auto flood = [&] {
      for (size_t i = 0; i < 3 * kMaxHandshakes; ++i) {
        rpc::IdentityHello h{"stranger" + std::to_string(n++), "incoming", std::nullopt,
                             std::string(kBinding)};
        h.source_address = f.source(i);
        if (f.early) h.peer_hello = B64(stranger_hello);
        ASSERT_TRUE(b_.auth().IdentityHello(Ctx(), h)) << f.name;
      }
    };
    ListenerFrom listener(b_.auth(), "192.0.2.200", flood);
    LinkResult r = testing::Link(testing::LinkSide{a_.auth(), a_.name()},
                                 testing::LinkSide{listener, b_.name()});
    ASSERT_TRUE(r.at_listener) << f.name << ": " << r.at_listener.error().message();
    EXPECT_EQ(r.at_listener->decision, "allow") << f.name;
    ASSERT_TRUE(r.at_dialer) << f.name << ": " << r.at_dialer.error().message();
    EXPECT_EQ(r.at_dialer->decision, "allow") << f.name;
    clock_.Advance(1);
  }
}

// The hello handed over early claims a device; the proof must come for that very hello, and the
// claims of one device replace each other rather than take every known peer's slot.
TEST_F(PeerAuthTest, AnEarlyHelloBindsTheProofAndItsClaimsAreBounded) {
  Pair();
  auto a_hello =
      a_.auth().IdentityHello(Ctx(), {"dial", "outgoing", std::nullopt, std::string(kBinding)});
  ASSERT_TRUE(a_hello);
  auto claim = [&](const std::string& conn) {
    rpc::IdentityHello h{conn, "incoming", std::nullopt, std::string(kBinding)};
    h.peer_hello = a_hello->hello;
    return RpcCodeOf(b_.auth().IdentityHello(Ctx(), h));
  };
  ASSERT_EQ(claim("claim0"), "ok");
  // Another hello at the proof than the one handed over: refused, and the handshake is gone.
  TestDevice c(clock_, 3, "gamma");
  auto other =
      c.auth().IdentityHello(Ctx(), {"c", "outgoing", std::nullopt, std::string(kBinding)});
  ASSERT_TRUE(other);
  EXPECT_EQ(RpcCodeOf(b_.auth().IdentityProve(Ctx(), {"claim0", other->hello})),
            "identity_mismatch");
  EXPECT_EQ(RpcCodeOf(b_.auth().IdentityProve(Ctx(), {"claim0", a_hello->hello})), "not_found");
  // One device's claims keep the newest two, and leave the other known slots free.
  for (size_t i = 1; i <= 2 * kMaxHandshakes; ++i) {
    clock_.Advance(1);
    ASSERT_EQ(claim("claim" + std::to_string(i)), "ok");
  }
  auto present = [&](const std::string& conn) {
    return RpcCodeOf(b_.auth().IdentityProve(Ctx(), {conn, "AA"})) != "not_found";
  };
  EXPECT_FALSE(present("claim" + std::to_string(2 * kMaxHandshakes - 2)));
  EXPECT_TRUE(present("claim" + std::to_string(2 * kMaxHandshakes - 1)));
  EXPECT_TRUE(present("claim" + std::to_string(2 * kMaxHandshakes)));
  ASSERT_EQ(claim("claim-a"), "ok");
  ASSERT_EQ(claim("claim-b"), "ok");
  auto dial = [&](size_t i) {
    return RpcCodeOf(b_.auth().IdentityHello(
        Ctx(), {"o" + std::to_string(i), "outgoing", std::nullopt, std::string(kBinding)}));
  };
  for (size_t i = 0; i < kMaxHandshakes - kMaxClaimedHandshakesPerDevice; ++i) {
    EXPECT_EQ(dial(i), "ok");
  }
  // Claims are a known peer's handshakes: they count in their bound.
  EXPECT_EQ(dial(kMaxHandshakes), "resource_exhausted");
  // A hello handed over by an outgoing connection, or one that does not parse, is refused.
  rpc::IdentityHello dialled{"d", "outgoing", std::nullopt, std::string(kBinding)};
  dialled.peer_hello = a_hello->hello;
  EXPECT_EQ(RpcCodeOf(b_.auth().IdentityHello(Ctx(), dialled)), "invalid_argument");
  rpc::IdentityHello garbled{"g", "incoming", std::nullopt, std::string(kBinding)};
  garbled.peer_hello = B64(std::vector<uint8_t>(66, 0));
  EXPECT_EQ(RpcCodeOf(b_.auth().IdentityHello(Ctx(), garbled)), "invalid_argument");
}

// Peer hellos by shape: what parses, and that a refused one leaves no handshake.
TEST_F(PeerAuthTest, PeerHelloShapes) {
  std::vector<uint8_t> good(66);
  good[0] = 1;
  good[1] = 1;
  for (size_t i = 2; i < 66; ++i) good[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> short_one(good.begin(), good.end() - 1);
  std::vector<uint8_t> zero_count = good;
  zero_count[0] = 0;
  std::vector<uint8_t> only_v2 = good;
  only_v2[1] = 2;
  const struct {
    const char* name;
    std::vector<uint8_t> hello;
    std::string code;
  } cases[] = {
      {"66 bytes, one version", good, "ok"},
      {"length not count + 65", short_one, "invalid_argument"},
      {"zero versions", zero_count, "invalid_argument"},
      {"no common version", only_v2, "protocol_mismatch"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string conn = "p" + std::to_string(n++);
    ASSERT_TRUE(
        a_.auth().IdentityHello(Ctx(), {conn, "incoming", std::nullopt, std::string(kBinding)}));
    EXPECT_EQ(RpcCodeOf(a_.auth().IdentityProve(Ctx(), {conn, B64(c.hello)})), c.code) << c.name;
    if (c.code == "ok") {
      EXPECT_EQ(RpcCodeOf(a_.auth().IdentityProve(Ctx(), {conn, B64(c.hello)})), "conflict")
          << c.name;
    } else {
      EXPECT_EQ(RpcCodeOf(a_.auth().IdentityProve(Ctx(), {conn, B64(c.hello)})), "not_found")
          << c.name;
    }
  }
  ASSERT_TRUE(
      a_.auth().IdentityHello(Ctx(), {"q", "incoming", std::nullopt, std::string(kBinding)}));
  EXPECT_EQ(RpcCodeOf(a_.auth().IdentityProve(Ctx(), {"q", "***"})), "invalid_argument");
  // Not base64 changes nothing: the handshake is still there.
  EXPECT_EQ(RpcCodeOf(a_.auth().IdentityProve(Ctx(), {"q", B64(good)})), "replay");
}

TEST_F(PeerAuthTest, ReplayedNoncesAndOwnIdentityAreRefused) {
  // Echoing this device's own hello: same key, so identity first; with another key but the same
  // nonce, replay.
  auto mine =
      a_.auth().IdentityHello(Ctx(), {"e1", "incoming", std::nullopt, std::string(kBinding)});
  ASSERT_TRUE(mine);
  std::vector<uint8_t> echo = Unb64(mine->hello);
  EXPECT_EQ(RpcCodeOf(a_.auth().IdentityProve(Ctx(), {"e1", mine->hello})), "identity_mismatch");
  ASSERT_TRUE(
      a_.auth().IdentityHello(Ctx(), {"e2", "incoming", std::nullopt, std::string(kBinding)}));
  auto mine2 =
      a_.auth().IdentityHello(Ctx(), {"e3", "incoming", std::nullopt, std::string(kBinding)});
  echo = Unb64(mine2->hello);
  for (size_t i = 2; i < 34; ++i) echo[i] ^= 0x5a;  // another key, the same nonce
  EXPECT_EQ(RpcCodeOf(a_.auth().IdentityProve(Ctx(), {"e3", B64(echo)})), "replay");

  // A nonce accepted once is refused on any other connection for ten minutes.
  auto peer =
      b_.auth().IdentityHello(Ctx(), {"b1", "outgoing", std::nullopt, std::string(kBinding)});
  EXPECT_EQ(RpcCodeOf(a_.auth().IdentityProve(Ctx(), {"e2", peer->hello})), "ok");
  ASSERT_TRUE(
      a_.auth().IdentityHello(Ctx(), {"e4", "incoming", std::nullopt, std::string(kBinding)}));
  EXPECT_EQ(RpcCodeOf(a_.auth().IdentityProve(Ctx(), {"e4", peer->hello})), "replay");
  clock_.Advance(kNonceLifeMs + 1);
  ASSERT_TRUE(
      a_.auth().IdentityHello(Ctx(), {"e5", "incoming", std::nullopt, std::string(kBinding)}));
  EXPECT_EQ(RpcCodeOf(a_.auth().IdentityProve(Ctx(), {"e5", peer->hello})), "ok");
}

TEST_F(PeerAuthTest, ExpectedDeviceMustAnswer) {
  TestDevice c(clock_, 3, "gamma");
  auto attempt = a_.auth().NewAttempt("addr", c.id(), {});
  LinkResult r = Link(a_, b_, *attempt);
  EXPECT_EQ(RpcCodeOf(r.at_dialer), "identity_mismatch");
  // The refused prove took the attempt with it.
  EXPECT_EQ(
      RpcCodeOf(a_.auth().IdentityHello(Ctx(), {"z", "outgoing", *attempt, std::string(kBinding)})),
      "not_found");
  auto right = a_.auth().NewAttempt("addr", b_.id(), {});
  LinkResult ok = Link(a_, b_, *right);
  EXPECT_EQ(RpcCodeOf(ok.at_dialer), "ok");
}

TEST_F(PeerAuthTest, CheckOrderAndTampering) {
  // a has met b before: its dials reconnect.
  ASSERT_TRUE(a_.devices().RecordPeer("builtin.p2p", b_.pk(), "", "", {}, false));
  auto ha = a_.auth().IdentityHello(Ctx(), {"a", "outgoing", std::nullopt, std::string(kBinding)});
  auto hb = b_.auth().IdentityHello(Ctx(), {"b", "incoming", std::nullopt, std::string(kBinding)});
  rpc::CheckPeer early{
      "b", "incoming", std::nullopt, {1, "alpha", ""}, B64(std::vector<uint8_t>(64)), std::nullopt};
  EXPECT_EQ(RpcCodeOf(b_.auth().CheckPeer(Ctx(), early)), "invalid_state");
  auto pa = a_.auth().IdentityProve(Ctx(), {"a", hb->hello});
  auto pb = b_.auth().IdentityProve(Ctx(), {"b", ha->hello});
  ASSERT_TRUE(pa && pb);
  // The handshake survived the early check; a tampered proof is refused, once.
  std::vector<uint8_t> bad = Unb64(pa->proof);
  bad[10] ^= 1;
  rpc::CheckPeer check{"b", "incoming", std::nullopt, {1, "alpha", ""}, B64(bad), std::nullopt};
  EXPECT_EQ(RpcCodeOf(b_.auth().CheckPeer(Ctx(), check)), "bad_proof");
  check.peer_proof = pa->proof;
  EXPECT_EQ(RpcCodeOf(b_.auth().CheckPeer(Ctx(), check)), "not_found");

  // A direction that differs from the hello's.
  auto hb2 =
      b_.auth().IdentityHello(Ctx(), {"b2", "incoming", std::nullopt, std::string(kBinding)});
  auto ha2 =
      a_.auth().IdentityHello(Ctx(), {"a2", "outgoing", std::nullopt, std::string(kBinding)});
  auto pa2 = a_.auth().IdentityProve(Ctx(), {"a2", hb2->hello});
  ASSERT_TRUE(b_.auth().IdentityProve(Ctx(), {"b2", ha2->hello}));
  EXPECT_EQ(RpcCodeOf(b_.auth().CheckPeer(
                Ctx(), {"b2", "outgoing", std::nullopt, {1, "", ""}, pa2->proof, std::nullopt})),
            "binding_mismatch");
}

TEST_F(PeerAuthTest, PairProofOnlyOnIncomingAndOnlyWhenTheTicketTakesIt) {
  const std::vector<uint8_t> token(16, 7);
  auto attempt = a_.auth().NewAttempt("addr", b_.id(), token);
  std::optional<identity::Digest> seen;
  b_.host().pair_used_by = [&](std::string_view backend, std::span<const uint8_t> proof,
                               const identity::Digest& t) {
    EXPECT_EQ(backend, "builtin.p2p");
    seen = t;
    return identity::VerifyPairProof(token, proof, t).has_value();
  };
  LinkResult r = Link(a_, b_, *attempt);
  ASSERT_EQ(RpcCodeOf(r.at_listener), "ok");
  EXPECT_TRUE(seen.has_value());
  auto bind = b_.db().InstanceBinding(a_.id(), "builtin.p2p");
  ASSERT_TRUE(bind);
  EXPECT_TRUE(bind->Ticket);

  // The ticket refuses: bad_pair_proof.
  b_.host().pair_used_by = [](auto, auto, const auto&) { return false; };
  auto again = a_.auth().NewAttempt("addr", b_.id(), token);
  EXPECT_EQ(RpcCodeOf(Link(a_, b_, *again).at_listener), "bad_pair_proof");

  // A pair proof presented to the dialling side is refused even when it would verify.
  a_.host().pair_used_by = [](auto, auto, const auto&) { return true; };
  auto ha = a_.auth().IdentityHello(Ctx(), {"a", "outgoing", std::nullopt, std::string(kBinding)});
  auto hb = b_.auth().IdentityHello(Ctx(), {"b", "incoming", std::nullopt, std::string(kBinding)});
  ASSERT_TRUE(a_.auth().IdentityProve(Ctx(), {"a", hb->hello}));
  auto pb = b_.auth().IdentityProve(Ctx(), {"b", ha->hello});
  EXPECT_EQ(RpcCodeOf(a_.auth().CheckPeer(Ctx(), {"a",
                                                  "outgoing",
                                                  std::nullopt,
                                                  {1, "", ""},
                                                  pb->proof,
                                                  B64(std::vector<uint8_t>(32, 1))})),
            "bad_pair_proof");
  EXPECT_EQ(a_.host().pair_checks, 0);
}

TEST_F(PeerAuthTest, TooManyPendingDevicesAreRejected) {
  for (int i = 0; i < kMaxPendingDevices; ++i) {
    std::vector<uint8_t> key(32, static_cast<uint8_t>(i));
    key[31] = 0xee;
    ASSERT_TRUE(b_.devices().RecordPeer("builtin.p2p", key, "", "", {}, false));
  }
  LinkResult r = PairingLink(a_, b_);
  ASSERT_TRUE(r.at_listener) << r.at_listener.error().message();
  EXPECT_EQ(r.at_listener->decision, "reject");
  EXPECT_EQ(r.at_listener->peer_id, a_.id());
  EXPECT_EQ(r.at_listener->trust_revision.value, 0u);
  EXPECT_FALSE(r.at_listener->session_token.has_value());
}

TEST_F(PeerAuthTest, EventSequencesAndStates) {
  Pair();
  LinkResult r = Link(a_, b_);
  const std::string tok = *r.at_listener->session_token;
  EXPECT_TRUE(Event(b_, r.listen_conn, tok, 5, "connected"));
  EXPECT_TRUE(Event(b_, r.listen_conn, tok, 4, "disconnected"));  // late, ignored
  EXPECT_TRUE(b_.auth().Connected(a_.id()));
  EXPECT_TRUE(Event(b_, r.listen_conn, tok, 5, "connected"));
  EXPECT_EQ(RpcCodeOf(Event(b_, r.listen_conn, tok, 5, "disconnected")), "conflict");
  EXPECT_TRUE(b_.auth().Connected(a_.id()));
}

TEST_F(PeerAuthTest, ChangedTrustEndsTheSession) {
  Pair();
  LinkResult r = Session(a_, b_);
  const std::string tok = *r.at_listener->session_token;
  auto bind = b_.db().InstanceBinding(a_.id(), "builtin.p2p");
  ASSERT_TRUE(b_.db().SetBindingSync(bind->ID, bind->Revision, false));
  EXPECT_EQ(RpcCodeOf(Event(b_, r.listen_conn, tok, 2, "connected")), "permission_denied");
  EXPECT_TRUE(b_.auth().Session(r.listen_conn)->ended);
  EXPECT_EQ(RpcCodeOf(Event(b_, r.listen_conn, tok, 3, "connected")), "invalid_state");
}

TEST_F(PeerAuthTest, NetworkGenerationChangeEndsTheSession) {
  Pair();
  LinkResult r = Link(a_, b_);
  b_.host().net.network_generation = 2;
  EXPECT_EQ(RpcCodeOf(Event(b_, r.listen_conn, *r.at_listener->session_token, 1, "connected")),
            "invalid_state");
  EXPECT_TRUE(b_.auth().Session(r.listen_conn)->ended);
}

TEST_F(PeerAuthTest, RevokedDeviceCannotAuthenticate) {
  Pair();
  auto d = b_.db().GetDevice(a_.id());
  ASSERT_TRUE(b_.devices().UnpairDevice(Ctx(), {a_.id(), d->Revision}));
  LinkResult r = Link(a_, b_);
  ASSERT_TRUE(r.at_listener) << r.at_listener.error().message();
  EXPECT_EQ(r.at_listener->decision, "pending");
  EXPECT_EQ(b_.host().refreshes, 1);
  EXPECT_FALSE(b_.auth().TrustRevision(a_.id()).has_value());
}

// A reconnect that was already dialling when the user removed the device, or its binding on this
// backend, is refused at its own end and leaves the device removed (no request to approve).
TEST_F(PeerAuthTest, ADialToARemovedDeviceDoesNotBringItBack) {
  const struct {
    const char* name;
    bool whole_device;  // unpaired, else only its binding on the backend removed
  } cases[] = {{"device unpaired", true}, {"binding removed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDevice a(clock_, 1, "alpha");
    TestDevice b(clock_, 2, "beta");
    ASSERT_TRUE(PairingLink(a, b).at_dialer);
    a.Approve(b.id());
    b.Approve(a.id());
    auto d = b.db().GetDevice(a.id());
    if (c.whole_device) {
      ASSERT_TRUE(b.devices().UnpairDevice(Ctx(), {a.id(), d->Revision}));
    } else {
      auto bind = b.db().InstanceBinding(a.id(), "builtin.p2p");
      ASSERT_TRUE(b.devices().RemoveBinding(Ctx(), bind->ID, bind->Revision));
    }
    LinkResult r = Link(b, a, std::nullopt, a.id());
    ASSERT_TRUE(r.at_dialer) << r.at_dialer.error().message();
    EXPECT_EQ(r.at_dialer->decision, "reject");
    EXPECT_FALSE(r.at_dialer->session_token.has_value());
    auto after = b.db().GetDevice(a.id());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Trust, c.whole_device ? "revoked" : "trusted");
    EXPECT_FALSE(b.db().InstanceBinding(a.id(), "builtin.p2p").has_value());
    EXPECT_EQ(b.host().refreshes, 0);
    EXPECT_EQ(b.host().refused, std::vector<std::string>{a.id() + " " + a.id() + " unpaired"});
  }
}

// A paired device's address may be another device's by now (the paired one quit and another
// profile took its port). A reconnect that meets another device there is refused as an identity
// mismatch before this device proves itself, so the device met cannot verify it either: neither
// side records the other or gets a request to approve. Only a pairing attempt meets a device
// that is not known.
TEST_F(PeerAuthTest, AReconnectThatMeetsAnotherDeviceRecordsNobody) {
  Pair();
  TestDevice gamma(clock_, 3, "gamma");  // new: knows nobody, nobody knows it
  TestDevice delta(clock_, 4, "delta");  // paired with beta too
  ASSERT_TRUE(PairingLink(b_, delta).at_dialer);
  b_.Approve(delta.id());
  delta.Approve(b_.id());
  const struct {
    const char* name;
    TestDevice& answers;
    std::optional<std::string> expected;  // the device the plugin says it dials
  } cases[] = {
      {"a new device, the dial naming alpha", gamma, a_.id()},
      {"a new device, the plugin naming nobody", gamma, std::nullopt},
      {"another paired device, the dial naming alpha", delta, a_.id()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    b_.host().refused.clear();
    const size_t beta_devices = b_.db().Devices()->size();
    const size_t answers_devices = c.answers.db().Devices()->size();
    LinkResult r = Link(b_, c.answers, std::nullopt, c.expected);
    EXPECT_EQ(RpcCodeOf(r.at_dialer), "identity_mismatch");
    // No proof of beta's reached the device that answered: it cannot check beta.
    EXPECT_FALSE(r.at_listener.has_value());
    EXPECT_EQ(b_.db().Devices()->size(), beta_devices);
    EXPECT_EQ(c.answers.db().Devices()->size(), answers_devices);
    EXPECT_FALSE(b_.db().GetDevice(gamma.id()).has_value());
    EXPECT_FALSE(gamma.db().GetDevice(b_.id()).has_value());
    EXPECT_FALSE(b_.auth().Connected(c.answers.id()));
    EXPECT_EQ(b_.host().refused,
              std::vector<std::string>{c.answers.id() + " " + c.expected.value_or("") +
                                       " identity_mismatch"});
  }

  // The paired device at its address still reconnects; a pairing attempt still meets the new one,
  // and both sides then hold a request to approve.
  b_.host().refused.clear();
  LinkResult back = Session(b_, a_);
  ASSERT_TRUE(back.at_dialer);
  EXPECT_TRUE(b_.auth().Connected(a_.id()));
  LinkResult pairing = PairingLink(b_, gamma);
  ASSERT_TRUE(pairing.at_dialer && pairing.at_listener);
  EXPECT_EQ(pairing.at_dialer->decision, "pending");
  EXPECT_EQ(pairing.at_listener->decision, "pending");
  EXPECT_EQ(b_.db().GetDevice(gamma.id())->Trust, "pending");
  EXPECT_EQ(gamma.db().GetDevice(b_.id())->Trust, "pending");
  EXPECT_TRUE(b_.host().refused.empty());
}

// Both ends of two crossing connections keep the same one: the one the smaller ID initiated.
TEST_F(PeerAuthTest, DuplicateSessionsAgreeOnBothDevices) {
  Pair();
  LinkResult ab = Link(a_, b_);
  LinkResult ba = Link(b_, a_);
  ASSERT_TRUE(ab.at_dialer && ab.at_listener && ba.at_dialer && ba.at_listener);
  const bool a_first = a_.id() < b_.id();
  // Connect a->b on both ends, then b->a on both ends.
  EXPECT_TRUE(Event(a_, ab.dial_conn, *ab.at_dialer->session_token, 1, "connected"));
  EXPECT_TRUE(Event(b_, ab.listen_conn, *ab.at_listener->session_token, 1, "connected"));
  const std::string c1 =
      RpcCodeOf(Event(b_, ba.dial_conn, *ba.at_dialer->session_token, 1, "connected"));
  const std::string c2 =
      RpcCodeOf(Event(a_, ba.listen_conn, *ba.at_listener->session_token, 1, "connected"));
  EXPECT_EQ(c1, a_first ? "conflict" : "ok");
  EXPECT_EQ(c2, a_first ? "conflict" : "ok");
  EXPECT_EQ(a_.auth().Session(ab.dial_conn)->Live(), a_first);
  EXPECT_EQ(b_.auth().Session(ab.listen_conn)->Live(), a_first);
  EXPECT_EQ(a_.auth().Session(ba.listen_conn)->Live(), !a_first);
  EXPECT_EQ(b_.auth().Session(ba.dial_conn)->Live(), !a_first);
}

TEST_F(PeerAuthTest, ProcessEndEndsEverySession) {
  Pair();
  TestDevice c(clock_, 3, "gamma");
  LinkResult ac = PairingLink(a_, c);
  a_.Approve(c.id());
  c.Approve(a_.id());
  Session(b_, a_);
  Session(c, a_);
  a_.host().changed.clear();
  ASSERT_TRUE(
      a_.auth().IdentityHello(Ctx(), {"h", "incoming", std::nullopt, std::string(kBinding)}));
  a_.auth().ProcessEnded();
  EXPECT_FALSE(a_.auth().Connected(b_.id()));
  EXPECT_FALSE(a_.auth().Connected(c.id()));
  EXPECT_EQ(a_.host().changed.size(), 2u);
  EXPECT_EQ(RpcCodeOf(a_.auth().IdentityProve(Ctx(), {"h", "AA"})), "not_found");
  // Ended sessions are swept two minutes later.
  clock_.Advance(kEndedSessionLifeMs + 1);
  EXPECT_TRUE(a_.auth().PeerSessions(b_.id()).empty());
}

TEST_F(PeerAuthTest, PruneSessionsKeepsOnlyListedCurrentPeers) {
  Pair();
  LinkResult r = Session(a_, b_);
  rpc::SyncState state;
  state.peers =
      std::vector<rpc::StatePeer>{{b_.id(), "beta", "", *a_.auth().TrustRevision(b_.id())}};
  a_.auth().PruneSessions(state);
  EXPECT_TRUE(a_.auth().Connected(b_.id()));
  a_.host().changed.clear();
  state.peers->front().trust_revision = 999;
  a_.auth().PruneSessions(state);
  EXPECT_FALSE(a_.auth().Connected(b_.id()));
  EXPECT_EQ(a_.host().changed, std::vector<std::string>{b_.id()});
  EXPECT_TRUE(a_.auth().Session(r.dial_conn)->ended);
}

TEST_F(PeerAuthTest, RuntimeGenerations) {
  TestDevice x(clock_, 4, "xi", "builtin.p2p", true);
  TestDevice y(clock_, 5, "upsilon", "builtin.p2p", true);
  x.host().runtime_generation = 7;
  y.host().runtime_generation = 3;
  // x has met y before: its dial reconnects.
  ASSERT_TRUE(x.devices().RecordPeer("builtin.p2p", y.pk(), "", "", {}, false));
  auto hello = [](TestDevice& d, std::string conn, std::string dir) {
    return d.auth().IdentityHelloWithRuntime(
        Ctx(), {std::move(conn), std::move(dir), std::nullopt, std::string(kBinding)});
  };
  // A runtime hello carries versions 1 and 2 and the generation in its last 8 bytes.
  auto hx = hello(x, "x1", "outgoing");
  std::vector<uint8_t> enc = Unb64(hx->hello);
  ASSERT_EQ(enc.size(), 67u);
  EXPECT_EQ(enc[0], 2);
  EXPECT_EQ(enc.back(), 7);
  auto hy = hello(y, "y1", "incoming");
  auto px = x.auth().IdentityProve(Ctx(), {"x1", hy->hello});
  auto py = y.auth().IdentityProve(Ctx(), {"y1", hx->hello});
  auto cy = y.auth().CheckPeerWithRuntime(
      Ctx(), {"y1", "incoming", std::nullopt, {1, "xi", ""}, px->proof, std::nullopt});
  ASSERT_TRUE(cy) << cy.error().message();
  EXPECT_EQ(cy->decision.decision, "pending");
  // This device restarted sync between hello and check: the connection is stale.
  x.host().runtime_generation = 8;
  EXPECT_EQ(
      RpcCodeOf(x.auth().CheckPeerWithRuntime(
          Ctx(), {"x1", "outgoing", std::nullopt, {1, "upsilon", ""}, py->proof, std::nullopt})),
      "invalid_state");
  // Without the network side no runtime hello is built.
  x.host().net.up = false;
  EXPECT_EQ(RpcCodeOf(hello(x, "x2", "outgoing")), "unavailable");
}

TEST_F(PeerAuthTest, DeviceInfoReportsCountOnlyForLiveCurrentSessions) {
  Pair();
  LinkResult r = Session(a_, b_);
  const std::string tok = *r.at_listener->session_token;
  b_.host().changed.clear();
  b_.auth().ReportPeerDeviceInfo(r.listen_conn, std::string(64, '1'), "phone", "android");
  EXPECT_EQ(b_.db().GetDevice(a_.id())->DeviceKind, "");
  b_.auth().ReportPeerDeviceInfo(r.listen_conn, tok, "phone", "beos");
  auto d = b_.db().GetDevice(a_.id());
  EXPECT_EQ(d->DeviceKind, "phone");
  EXPECT_EQ(d->DeviceOS, "unknown");
  EXPECT_EQ(b_.host().changed, std::vector<std::string>{a_.id()});
  b_.host().history_active = false;
  b_.auth().ReportPeerDeviceInfo(r.listen_conn, tok, "tablet", "ios");
  EXPECT_EQ(b_.db().GetDevice(a_.id())->DeviceKind, "phone");
}

TEST_F(PeerAuthTest, IntroductionsNeedALiveCurrentSession) {
  Pair();
  LinkResult r = Link(a_, b_);
  const std::string tok = *r.at_listener->session_token;
  rpc::Introduce intro{r.listen_conn, tok, std::vector<rpc::Candidate>{{"x", "n", "addr"}}};
  EXPECT_EQ(RpcCodeOf(b_.auth().Introduce(Ctx(), intro)), "invalid_state");
  ASSERT_TRUE(Event(b_, r.listen_conn, tok, 1, "connected"));
  EXPECT_EQ(RpcCodeOf(b_.auth().Introduce(Ctx(), intro)), "ok");
  ASSERT_EQ(b_.host().introduced.size(), 1u);
  EXPECT_EQ(b_.host().introduced[0].first, a_.id());
  intro.session_token = std::string(64, '2');
  EXPECT_EQ(RpcCodeOf(b_.auth().Introduce(Ctx(), intro)), "permission_denied");
  intro.session_token = tok;
  b_.host().introduce_result = base::Err("disk full");
  EXPECT_EQ(RpcCodeOf(b_.auth().Introduce(Ctx(), intro)), "internal");
  auto bind = b_.db().InstanceBinding(a_.id(), "builtin.p2p");
  ASSERT_TRUE(b_.db().SetBindingSync(bind->ID, bind->Revision, false));
  EXPECT_EQ(RpcCodeOf(b_.auth().Introduce(Ctx(), intro)), "permission_denied");
}

}  // namespace
}  // namespace zuvi::engine
