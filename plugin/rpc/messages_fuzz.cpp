// Random request and result payloads as a plugin process sends them, bound to each message record
// the host reads and checked by its validator: nothing may crash or hang, and a record that
// passes its validator writes back to a payload that binds and validates to the same text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/fuzz.h"
#include "plugin/rpc/codec.h"
#include "plugin/rpc/messages_backend.h"
#include "plugin/rpc/messages_lan.h"
#include "plugin/rpc/messages_peer.h"
#include "plugin/rpc/messages_plugin.h"
#include "plugin/rpc/messages_transfer.h"

namespace zuvi::plugin::rpc {
namespace {

namespace fuzz = base::fuzz;

// One record type: its payload is bound, validated and, when valid, written back.
struct Kind {
  std::function<void(std::string_view)> check;
  std::vector<std::string> seeds;
};

template <typename T>
Kind KindOf(std::vector<T> valid) {
  Kind k;
  k.check = [](std::string_view payload) {
    T rec;
    if (!Decode(payload, rec) || !Validate(rec)) return;
    auto text = Encode(rec);
    ASSERT_TRUE(text) << fuzz::CurrentInput();
    T again;
    ASSERT_TRUE(Decode(*text, again)) << fuzz::CurrentInput() << "\nwritten: " << *text;
    EXPECT_TRUE(Validate(again)) << fuzz::CurrentInput() << "\nwritten: " << *text;
    EXPECT_EQ(Encode(again).value_or(""), *text) << fuzz::CurrentInput();
  };
  valid.emplace_back();  // every field name, for the mutator to work on
  for (const T& rec : valid) {
    if (auto text = Encode(rec)) k.seeds.push_back(*text);
  }
  return k;
}

std::string B64(size_t n) {
  return base::EncodeBase64(std::vector<uint8_t>(n, 0xab), base::kBase64RawUrl);
}

TEST(MessagesFuzz, RecordsSurviveAndRoundTrip) {
  const std::string hex(64, 'a');
  const std::vector<Kind> kinds = {
      KindOf<IdentityHello>({{"c1", "outgoing", hex, B64(256)}}),
      KindOf<IdentityProve>({{"c1", B64(128)}}),
      KindOf<CheckPeer>({{"c1", "incoming", std::nullopt, {1, "n", ""}, B64(64), {}}}),
      KindOf<PeerEvent>({{"c", hex, 1, "connected", true}}),
      KindOf<Introduce>({{"c", hex, std::vector<Candidate>{{"p", "Phone", "addr"}}}}),
      KindOf<ConnectResult>({{"peer-1", true}}),
      KindOf<PairingAddress>({{"10.0.0.2:9"}}),
      KindOf<PeerDecision>({{"p", "allow", hex, 3}}),
      KindOf<SyncState>({}),
      KindOf<Register>({}),
      KindOf<Report>({}),
      KindOf<Receive>({}),
      KindOf<ChannelContext>({}),
      KindOf<AuthorizeChannel>({}),
      KindOf<Patch>({}),
      KindOf<EnrichResult>({}),
      KindOf<Notify>({}),
      KindOf<LanSession>({}),
      KindOf<LanControlMsg>({}),
      KindOf<SendResult>({}),
      KindOf<SendGrant>({}),
      KindOf<ReceiveOpen>({}),
      KindOf<ReceiveGrant>({}),
      KindOf<PeerReceive>({}),
      KindOf<PeerReceiveResult>({}),
  };
  // The first byte picks the record, the rest is its payload.
  std::vector<std::string> corpus;
  for (size_t i = 0; i < kinds.size(); ++i) {
    for (const std::string& seed : kinds[i].seeds) corpus.push_back(static_cast<char>(i) + seed);
  }
  fuzz::Options opt;
  opt.iterations = 10000;
  opt.dictionary = {hex,
                    B64(32),
                    "\"incoming\"",
                    "\"outgoing\"",
                    "\"connected\"",
                    "null",
                    "[]",
                    "\"1\"",
                    "\"18446744073709551616\"",
                    "\\u0000",
                    "\"\\u00e9\""};
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    if (in.empty()) return;
    kinds[static_cast<unsigned char>(in[0]) % kinds.size()].check(in.substr(1));
  });
}

}  // namespace
}  // namespace zuvi::plugin::rpc
