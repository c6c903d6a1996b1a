#include <sodium.h>

#include <array>
#include <functional>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "internal/wire/control.h"
#include "internal/wire/testing.h"

namespace zuvi::wire {
namespace {

const std::string kSecret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // 32 bytes
const std::string kTransfer = "0123456789abcdef0123456789abcdef";

LANControl Offer() {
  LANControl m;
  m.t = "lan_offer";
  m.v = 1;
  m.transfer_id = kTransfer;
  m.root_name = "photos";
  m.is_dir = true;
  m.file_count = 2;
  m.entry_count = 3;
  m.total_bytes = 100;
  m.chunk_size = 4194304;
  m.small_file_threshold = 4194304;
  m.sender_addrs = {"192.168.1.5:4000", "[fd00::5]:4000"};
  m.sender_cert_fp = kSecret;
  m.session_token = kSecret;
  m.expires_at_ms = 1700000000000;
  return m;
}

LANControl Message(std::string t) {
  LANControl m;
  m.t = std::move(t);
  m.v = 1;
  m.transfer_id = kTransfer;
  return m;
}

LANControl Accept() {
  LANControl m = Message("lan_accept");
  m.accept = true;
  m.receiver_addrs = {"10.0.0.2:5000"};
  m.receiver_cert_fp = kSecret;
  return m;
}

LANControl Refusal(std::string reason) {
  LANControl m = Message("lan_accept");
  m.reason = std::move(reason);
  return m;
}

LANControl WithReason(std::string t, std::string reason) {
  LANControl m = Message(std::move(t));
  m.reason = std::move(reason);
  return m;
}

TEST(LANControlTest, ValidTable) {
  using Change = std::function<void(LANControl&)>;
  struct Case {
    std::string name;
    LANControl msg;
    bool valid;
  };
  const auto offer_with = [](Change change) {
    LANControl m = Offer();
    change(m);
    return m;
  };
  LANControl complete = Message("lan_complete");
  complete.status = "received";
  LANControl complete_done = complete;
  complete_done.status = "done";
  LANControl accept_with_root = Accept();
  accept_with_root.root_name = "x";
  const std::vector<Case> cases = {
      {"offer", Offer(), true},
      {"accept", Accept(), true},
      {"refusal busy", Refusal("busy"), true},
      {"refusal files_disabled", Refusal("files_disabled"), true},
      {"refusal user_cancelled", Refusal("user_cancelled"), false},
      {"refusal without reason", Refusal(""), false},
      {"cancel user_cancelled", WithReason("lan_cancel", "user_cancelled"), true},
      {"cancel busy", WithReason("lan_cancel", "busy"), false},
      {"complete", complete, true},
      {"complete done", complete_done, false},
      {"dial fallback", Message("lan_dial_fallback"), true},
      {"dial fallback with reason", WithReason("lan_dial_fallback", "busy"), false},
      {"accept carrying root_name", accept_with_root, false},
      {"unknown type", Message("lan_hello"), false},
      {"version 0", offer_with([](LANControl& m) { m.v = 0; }), false},
      {"upper-case transfer id",
       offer_with([](LANControl& m) { m.transfer_id = "0123456789ABCDEF0123456789ABCDEF"; }),
       false},
      {"31-character transfer id",
       offer_with([](LANControl& m) { m.transfer_id = kTransfer.substr(1); }), false},
      {"single file with no files", offer_with([](LANControl& m) {
         m.is_dir = false;
         m.file_count = 0;
       }),
       false},
      {"empty folder", offer_with([](LANControl& m) {
         m.file_count = 0;
         m.entry_count = 1;
         m.total_bytes = 0;
       }),
       true},
      {"empty folder with bytes", offer_with([](LANControl& m) {
         m.file_count = 0;
         m.entry_count = 1;
         m.total_bytes = 1;
       }),
       false},
      {"chunk size 1 MiB", offer_with([](LANControl& m) { m.chunk_size = 1048576; }), false},
      {"entries fewer than files", offer_with([](LANControl& m) { m.entry_count = 1; }), false},
      {"no expiry", offer_with([](LANControl& m) { m.expires_at_ms = 0; }), false},
      {"invalid root name", offer_with([](LANControl& m) { m.root_name = "a/b"; }), false},
      {"padded pin", offer_with([](LANControl& m) { m.sender_cert_fp = kSecret + "="; }), false},
      {"pin with spare bits", offer_with([](LANControl& m) { m.sender_cert_fp.back() = '9'; }),
       false},
      {"offer with status", offer_with([](LANControl& m) { m.status = "received"; }), false},
      {"duplicate address", offer_with([](LANControl& m) {
         m.sender_addrs = {"10.1.1.1:80", "10.1.1.1:80"};
       }),
       false},
      {"17 addresses", offer_with([](LANControl& m) {
         m.sender_addrs.clear();
         for (int i = 1; i <= 17; ++i) m.sender_addrs.push_back("10.0.0.1:" + std::to_string(i));
       }),
       false},
      {"16 addresses", offer_with([](LANControl& m) {
         m.sender_addrs.clear();
         for (int i = 1; i <= 16; ++i) m.sender_addrs.push_back("10.0.0.1:" + std::to_string(i));
       }),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.msg.Valid(), c.valid);
  }
}

TEST(LANAddressTest, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"192.168.0.10:443", true},        {"10.1.2.3:1", true},
      {"172.16.0.1:80", true},           {"172.31.255.255:80", true},
      {"[fd00::1]:8080", true},          {"[fc00::1]:8080", true},
      {"[::ffff:192.168.1.1]:80", true}, {"172.32.0.1:80", false},
      {"192.168.0.10:0", false},         {"169.254.1.1:80", false},
      {"[fe80::1]:80", false},           {"8.8.8.8:53", false},
      {"[fd00::1%eth0]:80", false},      {"fd00::1:80", false},
      {"[192.168.0.1]:80", false},       {"192.168.0.1", false},
      {"192.168.0.1:65536", false},      {"localhost:80", false},
      {"192.168.00.1:80", false},
  };
  for (const auto& [addr, want] : cases) EXPECT_EQ(ValidLANAddressPort(addr), want) << addr;
  EXPECT_TRUE(ValidLANAddress("fd12::3", 9));
  EXPECT_FALSE(ValidLANAddress("fd12::3%2", 9));
  EXPECT_FALSE(ValidLANAddress("192.168.1.1", 0));
}

// Loopback passes only where a test program asked for it, and then only plain IPv4 loopback.
TEST(LANAddressTest, LoopbackOnlyWhenATestAllowsIt) {
  const std::pair<const char*, bool> allowed[] = {
      {"127.0.0.1:9", true}, {"127.9.8.7:9", true},           {"127.0.0.1:0", false},
      {"[::1]:9", false},    {"[::ffff:127.0.0.1]:9", false}, {"128.0.0.1:9", false},
  };
  for (const auto& [addr, want] : allowed) EXPECT_FALSE(ValidLANAddressPort(addr)) << addr;
  testing::AllowLoopbackLANForTesting(true);
  for (const auto& [addr, want] : allowed) EXPECT_EQ(ValidLANAddressPort(addr), want) << addr;
  testing::AllowLoopbackLANForTesting(false);
  EXPECT_FALSE(ValidLANAddressPort("127.0.0.1:9"));
}

TEST(LANControlTest, MarshalKeyRules) {
  EXPECT_EQ(*Refusal("busy").MarshalJSON(), "{\"t\":\"lan_accept\",\"v\":1,\"transfer_id\":\"" +
                                                kTransfer +
                                                "\",\"reason\":\"busy\",\"accept\":false}");
  LANControl empty_folder = Offer();
  empty_folder.file_count = 0;
  empty_folder.entry_count = 1;
  empty_folder.total_bytes = 0;
  empty_folder.sender_addrs = {"10.0.0.1:1"};
  EXPECT_EQ(*empty_folder.MarshalJSON(),
            "{\"t\":\"lan_offer\",\"v\":1,\"transfer_id\":\"" + kTransfer +
                "\",\"root_name\":\"photos\",\"entry_count\":1,\"chunk_size\":4194304,"
                "\"small_file_threshold\":4194304,\"sender_addrs\":[\"10.0.0.1:1\"],"
                "\"sender_cert_fp\":\"" +
                kSecret + "\",\"session_token\":\"" + kSecret +
                "\",\"expires_at_ms\":1700000000000,\"is_dir\":true,\"file_count\":0,"
                "\"total_bytes\":0}");
  LANControl cancel = WithReason("lan_cancel", "disk_full");
  cancel.accept = true;  // never shown outside an answer
  cancel.is_dir = true;
  EXPECT_EQ(*cancel.MarshalJSON(), "{\"t\":\"lan_cancel\",\"v\":1,\"transfer_id\":\"" + kTransfer +
                                       "\",\"reason\":\"disk_full\"}");
  // Reading takes any key order and case.
  for (const LANControl& m :
       {Offer(), Accept(), Refusal("busy"), WithReason("lan_cancel", "disk_full")}) {
    auto back = DecodeLANControl(*m.MarshalJSON());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Valid(), m.Valid());
  }
  auto read = DecodeLANControl(R"({"ACCEPT":true,"T":"lan_accept","V":1,"Transfer_ID":")" +
                               kTransfer + R"(","receiver_addrs":["10.0.0.2:5000"],
                               "receiver_cert_fp":")" +
                               kSecret + R"(","x":[1]})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, Accept());
}

HedgeControl Hedge(std::string state, std::string view, std::string nonce, int64_t consumed) {
  return HedgeControl{"relay_hedge",    "0123",           std::move(view),
                      std::move(nonce), std::move(state), consumed};
}

TEST(HedgeControlTest, ValidTable) {
  const std::string view(64, 'a');
  const std::string upper_view(64, 'B');
  const std::string nonce(32, '0');
  struct Case {
    std::string name;
    HedgeControl msg;
    bool valid;
  };
  HedgeControl no_type = Hedge("query", view, nonce, 0);
  no_type.t = "";
  HedgeControl long_id = Hedge("query", view, nonce, 0);
  long_id.id = std::string(97, 'x');
  const std::vector<Case> cases = {
      {"query", Hedge("query", view, nonce, 0), true},
      {"query upper-case view", Hedge("query", upper_view, nonce, 0), true},
      {"query without nonce", Hedge("query", view, "", 0), false},
      {"pending", Hedge("pending", view, nonce, 0), true},
      {"unknown with consumed", Hedge("unknown", view, nonce, 1), false},
      {"committed without nonce", Hedge("committed", view, "", 0), true},
      {"discarded with nonce", Hedge("discarded", view, nonce, 0), true},
      {"committed with short view", Hedge("committed", view.substr(1), "", 0), false},
      {"committed with non-hex view", Hedge("committed", std::string(64, 'g'), "", 0), false},
      {"progress", Hedge("progress", "", "", 32768), true},
      {"progress over the limit", Hedge("progress", "", "", 32769), false},
      {"progress with a view", Hedge("progress", view, "", 10), false},
      {"progress of zero", Hedge("progress", "", "", 0), false},
      {"other state", Hedge("done", view, nonce, 0), false},
      {"no type", no_type, false},
      {"id of 97 bytes", long_id, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.msg.Valid(), c.valid);
  }
  EXPECT_EQ(
      EncodeHedgeControl(Hedge("committed", view, "", 0)),
      "{\"t\":\"relay_hedge\",\"id\":\"0123\",\"view\":\"" + view + "\",\"state\":\"committed\"}");
  EXPECT_EQ(*DecodeHedgeControl(EncodeHedgeControl(Hedge("progress", "", "", 5))),
            Hedge("progress", "", "", 5));
}

Clip OnePart(std::string kind, std::string name, int64_t size) {
  Clip c;
  c.t = "clip";
  c.id = "id";
  c.parts = {PartMeta{std::move(kind), std::move(name), size, 0}};
  return c;
}

TEST(HedgeTest, Eligibility) {
  EXPECT_TRUE(HedgeEligible(OnePart("fmt", "text/plain", 4096)));
  EXPECT_FALSE(HedgeEligible(OnePart("fmt", "text/plain", 4097)));
  EXPECT_TRUE(HedgeEligible(OnePart("fmt", "image/png", 32768)));
  EXPECT_FALSE(HedgeEligible(OnePart("fmt", "image/png", 32769)));
  EXPECT_FALSE(HedgeEligible(OnePart("fmt", "text/plain", 0)));
  EXPECT_FALSE(HedgeEligible(OnePart("file", "text/plain", 10)));
  EXPECT_FALSE(HedgeEligible(OnePart("fmt", "text/html", 10)));
  Clip two = OnePart("fmt", "text/plain", 10);
  two.parts.push_back(two.parts[0]);
  EXPECT_FALSE(HedgeEligible(two));
}

TEST(HedgeTest, ViewIgnoresTraceAndHedgedFlag) {
  Clip c = OnePart("fmt", "text/plain", 3);
  const std::string view = HedgeView(c);
  ASSERT_EQ(view.size(), 64u);
  Clip traced = c;
  traced.traceparent = "00-abc-def-01";
  traced.hedged = true;
  EXPECT_EQ(HedgeView(traced), view);
  Clip other = c;
  other.id = "other";
  EXPECT_NE(HedgeView(other), view);
  // The view is the SHA-256 of the header's exact bytes with hedged set.
  Clip hedged = c;
  hedged.hedged = true;
  const std::string bytes = Encode(hedged);
  EXPECT_NE(bytes.find("\"hedged\":true"), std::string::npos);
  std::array<uint8_t, 32> digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(view, base::EncodeHex(digest));
}

}  // namespace
}  // namespace zuvi::wire
