// Random hedge and LAN-direct controls as a peer sends them over its session: decoding never
// crashes or hangs, and a control that passes its check encodes back to the same control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fuzz.h"
#include "internal/wire/control.h"

namespace zuvi::wire {
namespace {

namespace fuzz = base::fuzz;

const std::string kFuzzSecret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // 32 bytes
const std::string kFuzzTransfer = "0123456789abcdef0123456789abcdef";

std::string Lan(LANControl m) {
  auto json = m.MarshalJSON();
  return json ? *json : "";
}

TEST(ControlFuzz, ControlsSurviveAndRoundTrip) {
  HedgeControl query{std::string(kHedgeType), "t-1", std::string(64, 'a'), std::string(32, '0'),
                     "query", 0};
  HedgeControl progress{std::string(kHedgeType), "t-1", "", "", "progress", 4096};
  LANControl offer;
  offer.t = "lan_offer";
  offer.v = 1;
  offer.transfer_id = kFuzzTransfer;
  offer.root_name = "photos";
  offer.is_dir = true;
  offer.file_count = 2;
  offer.entry_count = 3;
  offer.total_bytes = 100;
  offer.chunk_size = kLANChunkSize;
  offer.small_file_threshold = kLANChunkSize;
  offer.sender_addrs = {"192.168.1.5:4000", "[fd00::5]:4000", "[::ffff:10.0.0.1]:1"};
  offer.sender_cert_fp = kFuzzSecret;
  offer.session_token = kFuzzSecret;
  offer.expires_at_ms = 1700000000000;
  LANControl accept;
  accept.t = "lan_accept";
  accept.v = 1;
  accept.transfer_id = kFuzzTransfer;
  accept.accept = true;
  accept.receiver_addrs = {"10.0.0.2:5000"};
  accept.receiver_cert_fp = kFuzzSecret;
  LANControl cancel;
  cancel.t = "lan_cancel";
  cancel.v = 1;
  cancel.transfer_id = kFuzzTransfer;
  cancel.reason = "user_cancelled";
  const std::vector<std::string> corpus = {EncodeHedgeControl(query), EncodeHedgeControl(progress),
                                           Lan(offer), Lan(accept), Lan(cancel)};
  for (const std::string& c : corpus) ASSERT_FALSE(c.empty());

  fuzz::Options opt;
  opt.iterations = 4000;
  opt.dictionary = {"\"state\":\"committed\"", "\"consumed\":", "\"t\":\"lan_complete\"",
                    "\"status\":\"received\"", "\"accept\":true", "[fe80::1%eth0]:1",
                    "172.31.255.255:65535",    "65536",           "-9223372036854775808",
                    "\\u0000"};
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    if (auto hedge = DecodeHedgeControl(in); hedge && hedge->Valid()) {
      auto again = DecodeHedgeControl(EncodeHedgeControl(*hedge));
      ASSERT_TRUE(again) << fuzz::CurrentInput();
      EXPECT_EQ(*again, *hedge) << fuzz::CurrentInput();
    }
    auto lan = DecodeLANControl(in);
    if (!lan || !lan->Valid()) return;
    auto json = lan->MarshalJSON();
    ASSERT_TRUE(json) << fuzz::CurrentInput();
    auto again = DecodeLANControl(*json);
    ASSERT_TRUE(again) << *json;
    EXPECT_EQ(*again, *lan) << *json;
    EXPECT_TRUE(again->Valid()) << *json;
    for (const std::string& a : lan->sender_addrs) EXPECT_TRUE(ValidLANAddressPort(a)) << a;
    for (const std::string& a : lan->receiver_addrs) EXPECT_TRUE(ValidLANAddressPort(a)) << a;
  });
}

}  // namespace
}  // namespace zuvi::wire
