// The owner's listing of a full mailbox, against the relay as zuvi-relay starts it on either
// store: what it holds does not grow with what the mailbox holds, even for clients that never
// read their answer, and the client reads it as it always did.
//
// The mailbox of "many small transfers" holds 1,500 of them in the suite (about 1 MB of listing);
// ZUVI_RELAY_LISTING_TRANSFERS=12000 lists a mailbox of that many (about 8 MB), as an operator's
// figure, at the cost of building it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "internal/relayclient/client.h"
#include "internal/relaycrypto/envelope.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relayserver/default_relay_test_util.h"
#include "internal/relayserver/heap_meter_test_util.h"
#include "internal/relayserver/raw_http_test_util.h"

namespace zuvi::relay {
namespace {

using testing::DefaultRelay;

// The envelope JSON of a transfer of chunks chunks, as senders encode it.
std::string ListedEnvelope(const std::string& transfer_id, int64_t chunks) {
  const auto b64 = [](size_t bytes, uint8_t fill) {
    return relaycrypto::EncodeRelayBase64(std::vector<uint8_t>(bytes, fill));
  };
  relaycrypto::Envelope env;
  env.v = relaycrypto::kEnvelopeVersion;
  env.transfer_id = transfer_id;
  env.sender_id = identity::DeviceID(std::vector<uint8_t>(32, 2));
  env.recipient_id = identity::DeviceID(std::vector<uint8_t>(32, 1));
  env.created_ms = DefaultRelay::kNow;
  env.expires_ms = DefaultRelay::kNow + 3'600'000;
  env.chunk_size = 1024;
  env.total_chunks = chunks;
  env.total_ciphertext_bytes = chunks * (1024 + 16);
  env.eph_pub = b64(32, 3);
  env.wrapped_cek = b64(48, 4);
  env.chunk_hashes.assign(static_cast<size_t>(chunks), b64(32, 5));
  env.sig = b64(64, 6);
  return relaycrypto::EncodeEnvelope(env);
}

// What the test program has resident, in KB (the relay's figure as an operator reads it, with
// the little the test's clients hold).
int64_t ResidentKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

int64_t SmallTransfers() {
  const char* env = std::getenv("ZUVI_RELAY_LISTING_TRANSFERS");
  return env != nullptr && std::atoll(env) > 0 ? std::atoll(env) : 1500;
}

class TransferListingTest : public ::testing::TestWithParam<std::string> {};

// 48 listings whose clients never read past the answer's headers, of a mailbox of many small
// transfers and of one of few whose envelopes are at their longest, each listing about as long
// as the client reads: together they hold under 300 MB.
TEST_P(TransferListingTest, ListingsThatAreNotReadHoldLittle) {
  struct Case {
    const char* name;
    int64_t transfers;
    int64_t chunks;  // of each transfer
  } cases[] = {
      {"many small transfers", SmallTransfers(), 1},
      {"few transfers of the longest envelopes", 44, relaycrypto::kMaxChunks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the listener's minimum rate, which would cut these readers before they are
    // measured: what they hold while they stay is the figure.
    DefaultRelay relay(GetParam(), [](Options& o) { o.answer_rate_window_ms = 3'600'000; });
    ASSERT_TRUE(relay.ok()) << relay.error();
    ASSERT_TRUE(relay.AddKey("k"));
    Service& service = relay.service();
    auto owner = testing::SeededDevice(1);
    const std::string mailbox =
        relaycrypto::DeriveMailboxID(service.origin(), owner->Public()).value();
    const base::Context ctx = base::Context::Background();
    for (int64_t i = 0; i < c.transfers; ++i) {
      char id[33];
      std::snprintf(id, sizeof id, "%032llx", static_cast<unsigned long long>(i));
      TransferRecord t;
      t.mailbox = mailbox;
      t.transfer_id = id;
      t.sender_token_hash = relaycrypto::TokenHash("sender");
      t.envelope_json = ListedEnvelope(id, c.chunks);
      t.total_chunks = c.chunks;
      t.chunk_size = 1024;
      t.total_bytes = c.chunks * (1024 + 16);
      t.expires_ms = DefaultRelay::kNow + 3'600'000;
      t.created_ms = DefaultRelay::kNow;
      t.upload_mode = "presigned";
      ASSERT_TRUE(service.relay().store().CreateTransfer(ctx, t)) << i;
    }
    relayclient::Config cfg;
    cfg.base_url = service.origin();
    cfg.access_key = "k";
    cfg.clock = &relay.clock();
    auto client = relayclient::Client::New(std::move(cfg)).value();
    // Read whole, oldest first, and cut where the client's read would be passed.
    auto listed = client->ListTransfers(ctx, owner.get(), mailbox);
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    ASSERT_FALSE(listed->empty());
    EXPECT_LE(static_cast<int64_t>(listed->size()), c.transfers);
    for (size_t i = 0; i < listed->size(); ++i) {
      char id[33];
      std::snprintf(id, sizeof id, "%032zx", i);
      ASSERT_EQ((*listed)[i].transfer_id, id);
    }
    const size_t answer_bytes = [&] {
      size_t n = 0;
      for (const auto& t : *listed) n += relaycrypto::EncodeEnvelope(t.envelope).size() + 120;
      return n;
    }();

    constexpr size_t kListings = 48;
    std::vector<std::string> requests;
    for (size_t i = 0; i < kListings; ++i) {
      relayclient::HttpRequest req;
      req.url = service.origin() + "/v1/relay/mailboxes/" + mailbox + "/transfers";
      ASSERT_TRUE(client->SignOwnerRequest(req, owner.get(), ""));
      std::string raw = "GET /v1/relay/mailboxes/" + mailbox +
                        "/transfers HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zuvi-Relay-Key: k\r\n";
      for (const auto& [name, value] : req.headers) raw += name + ": " + value + "\r\n";
      requests.push_back(raw + "\r\n");
    }
    // The client's connection goes with it: the listener serves the listings alone.
    client.reset();
    WaitConnectionsAtMost(service.control_server(), 0);
    const int64_t before = testing::HeapInUse();
    const int64_t resident_before = ResidentKB();
    std::vector<platform::TcpConn> listings;
    for (size_t i = 0; i < kListings; ++i) {
      listings.push_back(DialFrom("127.0.0." + std::to_string(2 + i % 8), service.control_port()));
      WriteAll(listings.back(), requests[i]);
      ASSERT_NE(ReadUntil(listings.back(), "\r\n\r\n").find(" 200 "), std::string::npos) << i;
    }
    // Every one of them has stopped moving: its answer fills what the sockets hold, or it is
    // written and its connection waits for the next request.
    ASSERT_TRUE(
        Eventually([&] { return service.control_server().ClosableConnections() >= kListings; }));
    const int64_t held = testing::HeapInUse() - before;
    std::printf(
        "%s (%s): %lld transfers, a listing of about %zu KB; %zu unread listings hold "
        "%lld KB of heap (%lld KB more resident)\n",
        c.name, GetParam().c_str(), static_cast<long long>(c.transfers), answer_bytes >> 10,
        kListings, static_cast<long long>(held >> 10),
        static_cast<long long>(ResidentKB() - resident_before));
    EXPECT_LT(held, int64_t{300} << 20);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, TransferListingTest, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace zuvi::relay
