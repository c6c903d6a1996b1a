#include "plugin/rpc/messages_peer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "plugin/rpc/message_test_util.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::plugin::rpc {
namespace {

using testing::Hex64;
using testing::Outcome;

std::string B64Text(size_t n) {
  return base::EncodeBase64(std::vector<uint8_t>(n, 0xab), base::kBase64RawUrl);
}

Bind ValidBind() { return Bind{Hex64(), "dev-1", "Desk", 1, "builtin.p2p", "peer_sessions"}; }

SyncState ValidState() {
  SyncState s;
  s.backend_id = "builtin.p2p";
  s.binding_id = Hex64();
  s.revision = 7;
  s.runtime = "active";
  s.device_name = "Desk";
  s.peers = std::vector<StatePeer>{{"peer-1", "Phone", "addr-1", 3}};
  s.rejected = std::vector<StateRejected>{{"peer-9", 2}};
  return s;
}

TEST(BindValidateTest, Table) {
  struct Case {
    const char* name;
    std::function<void(Bind&)> change;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {"valid", [](Bind&) {}, true},
           {"wire 2", [](Bind& b) { b.wire_version = 2; }, false},
           {"object store", [](Bind& b) { b.transport_kind = "object_store"; }, false},
           {"upper hex", [](Bind& b) { b.binding_id = Hex64('A'); }, false},
           {"short hex", [](Bind& b) { b.binding_id.pop_back(); }, false},
           {"empty name", [](Bind& b) { b.self_name = ""; }, true},
           {"257-byte name", [](Bind& b) { b.self_name = std::string(257, 'n'); }, false},
           {"self id with slash", [](Bind& b) { b.self_id = "a/b"; }, false},
       }) {
    Bind b = ValidBind();
    c.change(b);
    EXPECT_EQ(Outcome(Validate(b)), c.ok ? "" : "invalid_argument") << c.name;
  }
}

TEST(SyncStateValidateTest, Table) {
  struct Case {
    const char* name;
    std::function<void(SyncState&)> change;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"valid", [](SyncState&) {}, ""},
           {"null peers", [](SyncState& s) { s.peers.reset(); }, "invalid_argument"},
           {"null rejected", [](SyncState& s) { s.rejected.reset(); }, "invalid_argument"},
           {"4097 peers",
            [](SyncState& s) {
              s.peers->clear();
              for (int i = 0; i < 4097; ++i)
                s.peers->push_back({"p" + std::to_string(i), "", "a", 0});
            },
            "resource_exhausted"},
           {"peer twice", [](SyncState& s) { s.peers->push_back(s.peers->front()); },
            "invalid_argument"},
           {"rejected is a peer",
            [](SyncState& s) {
              s.rejected->push_back({"peer-1", 1});
            },
            "invalid_argument"},
           {"rejected twice",
            [](SyncState& s) {
              s.rejected->push_back({"peer-9", 1});
            },
            "invalid_argument"},
           {"empty address", [](SyncState& s) { s.peers->front().address = ""; },
            "invalid_argument"},
           {"runtime paused", [](SyncState& s) { s.runtime = "paused"; }, "invalid_argument"},
       }) {
    SyncState s = ValidState();
    c.change(s);
    EXPECT_EQ(Outcome(Validate(s)), c.want) << c.name;
  }
}

TEST(SyncStateWireTest, NullListsDecodeAsAbsentAndEqualityIsCanonical) {
  SyncState s;
  std::string text = *Encode(ValidState());
  ASSERT_TRUE(Decode(text, s));
  EXPECT_TRUE(Equal(s, ValidState()));
  SyncState renamed = ValidState();
  renamed.peers->front().name = "Tablet";
  EXPECT_FALSE(Equal(renamed, ValidState()));
  SyncState n;
  ASSERT_TRUE(
      Decode(R"({"backend_id":"b","binding_id":"x","revision":"1","runtime":"active",)"
             R"("device_name":"","sync_enabled":false,"policy":{"text":true,"images":false,)"
             R"("files":false,"auto_file_max_bytes":"0"},"limits":{"max_file_bytes":"0",)"
             R"("max_total_bytes":"0"},"network_generation":"0","peers":null,"rejected":[]})",
             n));
  EXPECT_FALSE(n.peers.has_value());
  EXPECT_TRUE(n.rejected.has_value());
}

TEST(IdentityRecordsValidateTest, Table) {
  struct Case {
    const char* name;
    base::Status got;
    bool ok;
  };
  const std::string padded32 = base::EncodeBase64(std::vector<uint8_t>(32, 1), base::kBase64Url);
  const std::vector<Case> cases = {
      {"hello", Validate(IdentityHello{"c1", "incoming", std::nullopt, B64Text(1)}), true},
      {"hello attempt", Validate(IdentityHello{"c1", "outgoing", Hex64(), B64Text(256)}), true},
      {"hello sideways", Validate(IdentityHello{"c1", "sideways", std::nullopt, B64Text(1)}),
       false},
      {"hello 257", Validate(IdentityHello{"c1", "incoming", std::nullopt, B64Text(257)}), false},
      {"hello bad attempt", Validate(IdentityHello{"c1", "incoming", "x", B64Text(1)}), false},
      {"hello from a host",
       Validate(IdentityHello{"c1", "incoming", std::nullopt, B64Text(1), "192.0.2.7"}), true},
      {"hello from 256 bytes",
       Validate(IdentityHello{"c1", "incoming", std::nullopt, B64Text(1), std::string(256, 'h')}),
       true},
      {"hello from 257 bytes",
       Validate(IdentityHello{"c1", "incoming", std::nullopt, B64Text(1), std::string(257, 'h')}),
       false},
      {"hello from nowhere",
       Validate(IdentityHello{"c1", "incoming", std::nullopt, B64Text(1), ""}), false},
      {"hello from bad text",
       Validate(IdentityHello{"c1", "incoming", std::nullopt, B64Text(1), "\xff"}), false},
      {"dialled hello with a source",
       Validate(IdentityHello{"c1", "outgoing", std::nullopt, B64Text(1), "192.0.2.7"}), false},
      {"hello with the peer's",
       Validate(
           IdentityHello{"c1", "incoming", std::nullopt, B64Text(1), std::nullopt, B64Text(66)}),
       true},
      {"hello with a peer's of 65",
       Validate(
           IdentityHello{"c1", "incoming", std::nullopt, B64Text(1), std::nullopt, B64Text(65)}),
       false},
      {"hello with a peer's of 129",
       Validate(
           IdentityHello{"c1", "incoming", std::nullopt, B64Text(1), std::nullopt, B64Text(129)}),
       false},
      {"dialled hello with the peer's",
       Validate(
           IdentityHello{"c1", "outgoing", std::nullopt, B64Text(1), std::nullopt, B64Text(66)}),
       false},
      {"reconnect naming its device",
       Validate(IdentityHello{"c1", "outgoing", std::nullopt, B64Text(1), std::nullopt,
                              std::nullopt, "abcdefghijklmnopqrstuvwxyz"}),
       true},
      {"reconnect naming a bad device",
       Validate(IdentityHello{"c1", "outgoing", std::nullopt, B64Text(1), std::nullopt,
                              std::nullopt, "a/b"}),
       false},
      {"attempt naming a device of its own",
       Validate(IdentityHello{"c1", "outgoing", Hex64(), B64Text(1), std::nullopt, std::nullopt,
                              "abcdefghijklmnopqrstuvwxyz"}),
       false},
      {"incoming hello naming a device",
       Validate(IdentityHello{"c1", "incoming", std::nullopt, B64Text(1), std::nullopt,
                              std::nullopt, "abcdefghijklmnopqrstuvwxyz"}),
       false},
      {"hello result 66", Validate(IdentityHelloResult{B64Text(66)}), true},
      {"hello result 65", Validate(IdentityHelloResult{B64Text(65)}), false},
      {"hello result 129", Validate(IdentityHelloResult{B64Text(129)}), false},
      {"hello with newline", Validate(IdentityHelloResult{B64Text(39) + "\r\n" + B64Text(60)}),
       true},
      {"prove", Validate(IdentityProve{"c1", B64Text(128)}), true},
      {"proof 64", Validate(IdentityProveResult{B64Text(64), std::nullopt}), true},
      {"proof 63", Validate(IdentityProveResult{B64Text(63), std::nullopt}), false},
      {"pair proof 32", Validate(IdentityProveResult{B64Text(64), B64Text(32)}), true},
      {"pair proof padded", Validate(IdentityProveResult{B64Text(64), padded32}), false},
      {"check", Validate(CheckPeer{"c1", "incoming", std::nullopt, {1, "n", ""}, B64Text(64), {}}),
       true},
      {"check wire -1",
       Validate(CheckPeer{"c1", "incoming", std::nullopt, {-1, "n", ""}, B64Text(64), {}}), false},
      {"allow", Validate(PeerDecision{"p", "allow", Hex64(), 0}), true},
      {"allow without token", Validate(PeerDecision{"p", "allow", std::nullopt, 0}), false},
      {"pending with token", Validate(PeerDecision{"p", "pending", Hex64(), 0}), false},
      {"reject", Validate(PeerDecision{"p", "reject", std::nullopt, 0}), true},
      {"connected", Validate(PeerEvent{"c", Hex64(), 1, "connected", true}), true},
      {"connected unaccepted", Validate(PeerEvent{"c", Hex64(), 1, "connected", false}), false},
      {"disconnected accepted", Validate(PeerEvent{"c", Hex64(), 1, "disconnected", true}), false},
      {"sequence 0", Validate(PeerEvent{"c", Hex64(), 0, "disconnected", false}), false},
      {"introduce null", Validate(Introduce{"c", Hex64(), std::nullopt}), false},
      {"introduce empty", Validate(Introduce{"c", Hex64(), std::vector<Candidate>{}}), true},
      {"introduce 65",
       Validate(Introduce{"c", Hex64(), std::vector<Candidate>(65, Candidate{"p", "", ""})}),
       false},
      {"link empty path", Validate(PeerLinkStatus{"p", "connected", "", 0, 0}), true},
      {"link lan", Validate(PeerLinkStatus{"p", "connected", "lan", 0, 0}), false},
      {"link negative latency", Validate(PeerLinkStatus{"p", "connecting", "derp", -1, 0}), false},
      {"connect", Validate(Connect{Hex64(), "addr", ""}), true},
      {"connect bad peer", Validate(Connect{Hex64(), "addr", "a b"}), false},
      {"connect result", Validate(ConnectResult{"", false}), false},
      {"apply", Validate(ApplyState{1, StreamDesc{1, 1, "sync_state"}}), true},
      {"apply revision 0", Validate(ApplyState{0, StreamDesc{1, 1, "sync_state"}}), false},
      {"apply 64 MiB + 1", Validate(ApplyState{1, StreamDesc{1, 67108865, "sync_state"}}), false},
      {"address purpose", Validate(PairingAddressRequest{"pairing_code"}), true},
      {"address purpose bad", Validate(PairingAddressRequest{"qr"}), false},
      {"address empty", Validate(PairingAddress{""}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(c.got), c.ok ? "" : "invalid_argument") << c.name;
  }
}

TEST(IdentityWireTest, NullableTextsAreAlwaysWritten) {
  EXPECT_EQ(*Encode(IdentityHello{"c1", "incoming", std::nullopt, "AQ"}),
            R"({"connection_id":"c1","direction":"incoming","attempt_id":null,)"
            R"("context_binding":"AQ","source_address":null,"peer_hello":null,)"
            R"("expected_peer_id":null})");
  IdentityHello from;
  ASSERT_TRUE(Decode(R"({"connection_id":"c1","direction":"incoming","attempt_id":null,)"
                     R"("context_binding":"AQ","source_address":"192.0.2.7"})",
                     from));
  EXPECT_EQ(from.source_address, "192.0.2.7");
  // A plugin that does not name the source still speaks a valid hello.
  IdentityHello unnamed;
  ASSERT_TRUE(Decode(R"({"connection_id":"c1","direction":"incoming","attempt_id":null,)"
                     R"("context_binding":"AQ"})",
                     unnamed));
  EXPECT_TRUE(Validate(unnamed));
  EXPECT_FALSE(unnamed.source_address.has_value());
  PeerDecision d;
  ASSERT_TRUE(Decode(R"({"peer_id":"p","decision":"reject","session_token":null,)"
                     R"("trust_revision":"3"})",
                     d));
  EXPECT_FALSE(d.session_token.has_value());
  EXPECT_EQ(d.trust_revision.value, 3u);
}

}  // namespace
}  // namespace zuvi::plugin::rpc
