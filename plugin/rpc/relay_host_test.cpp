#include "plugin/rpc/relay_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/sync.h"
#include "plugin/rpc/encode_raw.h"
#include "plugin/rpc/message_rules.h"
#include "plugin/rpc/message_test_util.h"
#include "plugin/rpc/test_pipes.h"

namespace zuvi::plugin::rpc {
namespace {

using testing::Outcome;

// A host connection serving the relay methods and a plugin connection the test speaks through,
// over real pipes; the plugin's handler records the engine's calls and answers them.
class RelayHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.AddHandlers(router_);
    auto [h, p] = testing::StreamPair();
    Options ho;
    ho.role = Role::kHost;
    ho.handler = router_.AsHandler();
    Options po;
    po.role = Role::kPlugin;
    po.handler = [this](const base::Context& ctx, const Call& call) { return Plugin(ctx, call); };
    host_conn_ = Conn::New(h, std::move(ho));
    plugin_conn_ = Conn::New(p, std::move(po));
  }
  void TearDown() override {
    (void)host_conn_->Close();
    (void)plugin_conn_->Close();
  }

  // The plugin side of the engine's calls.
  Reply Plugin(const base::Context& ctx, const Call& call) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(call.method);
    if (call.method == kMethodRelayOffer) {
      RelayOfferMsg m;
      if (!DecodeValue(call.params, m)) return base::Err(InvalidArgument());
      last_session_ = m.session_id;
      return ReplyWith(RelayHandoffAck{m.offer.transfer_id, true, "", "AQ", "Ag"});
    }
    if (call.method == kMethodRelayChunk) {
      RelayChunkMsg m;
      if (!DecodeValue(call.params, m)) return base::Err(InvalidArgument());
      base::Result<RecvStream> rs = call.conn->Expect(ctx, call.id, m.stream, m.stream.size);
      if (!rs) return base::Err(rs.error());
      base::Result<std::string> data = base::ReadAll(*rs, m.stream.size.value);
      if (!data) return base::Err(data.error());
      chunk_ = *data;
      last_session_ = m.session_id;
      return ReplyWith(Empty{});
    }
    if (call.method == kMethodRelaySendClipAck) {
      RelayClipAckMsg m;
      if (!DecodeValue(call.params, m)) return base::Err(InvalidArgument());
      return ReplyWith(RelaySent{m.status == "received"});
    }
    return ReplyWith(Empty{});
  }

  template <typename R = Empty, typename P>
  std::string FromPlugin(std::string_view method, const P& params, R* result = nullptr) {
    CallOptions o;
    o.method = std::string(method);
    o.params = *EncodeRaw(params);
    R sink;
    return Outcome(plugin_conn_->Call(bg_, result ? result : &sink, std::move(o)).status);
  }
  std::string Announce(const std::string& peer, const std::string& session, RelayFlags flags,
                       uint64_t seq) {
    return FromPlugin(kMethodRelaySession, RelaySessionMsg{peer, session, flags, seq});
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

  static constexpr RelayFlags kAll{true, true, true, true};

  base::Context bg_ = base::Context::Background();
  RelayHost host_;
  Router router_;
  std::shared_ptr<Conn> host_conn_;
  std::shared_ptr<Conn> plugin_conn_;
  std::mutex mu_;
  std::vector<std::string> calls_;  // guarded by mu_
  std::string last_session_;        // guarded by mu_
  std::string chunk_;               // guarded by mu_
};

RelayProfile Profile(std::string mailbox) {
  RelayProfile p;
  p.relay_origin = "https://relay.example";
  p.mailbox_id = std::move(mailbox);
  p.delivery_token = "tok";
  p.max_bytes = 104857600;
  p.epoch = 18446744073709551615ull;
  p.original_images = true;
  p.signature = "c2ln";
  return p;
}

TEST_F(RelayHostTest, TheCurrentSessionCarriesFlagsWaitersAndTheirEnd) {
  std::vector<std::pair<std::string, bool>> ups;
  host_.SetHandoffCallbacks(nullptr, nullptr, [&](std::string_view peer, bool up, bool) {
    ups.emplace_back(std::string(peer), up);
  });
  EXPECT_FALSE(host_.RegisterClipWaiter("p", "t1").registered) << "no session yet";
  HandoffCaps none = host_.Caps("p");
  EXPECT_FALSE(none.a || none.b || none.c || none.d);

  ASSERT_EQ(Announce("p", "out-1", RelayFlags{true, true, false, true}, 2), "");
  HandoffCaps caps = host_.Caps("p");
  EXPECT_TRUE(caps.a && caps.b && !caps.c && caps.d);
  AckWaiter<std::string> clip = host_.RegisterClipWaiter("p", "t1");
  AckWaiter<RelayChunkAck> chunks = host_.RegisterChunkWaiter("p", "t1");
  ASSERT_TRUE(clip.registered && chunks.registered);
  EXPECT_EQ(clip.done, chunks.done) << "one session, one end signal";

  // Acknowledgements reach the waiter only from its own session and transfer.
  RelayChunkAck ack{"t1", 3, "recorded", "CA", 1000};
  ASSERT_EQ(FromPlugin(kMethodRelayChunkAck, RelayChunkAckMsg{"p", "in-9", ack}), "");
  ASSERT_EQ(FromPlugin(kMethodRelayChunkAck, RelayChunkAckMsg{"p", "out-1", ack}), "");
  ack.transfer_id = "t2";
  ASSERT_EQ(FromPlugin(kMethodRelayChunkAck, RelayChunkAckMsg{"p", "out-1", ack}), "");
  ASSERT_EQ(FromPlugin(kMethodRelayClipAck, RelayClipAckMsg{"p", "out-1", "t1", "received"}), "");
  std::optional<RelayChunkAck> got = chunks.acks->TryReceive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->index, 3);
  EXPECT_EQ(got->have_bitmap, "CA");
  EXPECT_EQ(got->bytes_received, 1000);
  EXPECT_FALSE(chunks.acks->TryReceive()) << "other sessions and transfers are not this waiter's";
  EXPECT_EQ(clip.acks->TryReceive(), std::optional<std::string>("received"));

  // A late notice changes nothing; another session ends the first one's waiters.
  ASSERT_EQ(Announce("p", "in-2", kAll, 1), "");
  EXPECT_EQ(host_.Session("p"), "out-1");
  EXPECT_FALSE(clip.done->IsSet());
  ASSERT_EQ(Announce("p", "in-2", kAll, 3), "");
  EXPECT_TRUE(clip.done->IsSet());
  EXPECT_TRUE(host_.Caps("p").c);
  ASSERT_EQ(FromPlugin(kMethodRelayClipAck, RelayClipAckMsg{"p", "in-2", "t1", "discarded"}), "");
  EXPECT_FALSE(clip.acks->TryReceive()) << "registered on the session that ended";

  // Cancelling lets go of the entry; the next waiter of the transfer belongs to in-2.
  clip.cancel();
  chunks.cancel();
  AckWaiter<std::string> again = host_.RegisterClipWaiter("p", "t1");
  ASSERT_EQ(FromPlugin(kMethodRelayClipAck, RelayClipAckMsg{"p", "in-2", "t1", "discarded"}), "");
  EXPECT_EQ(again.acks->TryReceive(), std::optional<std::string>("discarded"));

  // No session at all: its end is signalled and the flags fall.
  ASSERT_EQ(Announce("p", "", RelayFlags{}, 4), "");
  EXPECT_TRUE(again.done->IsSet());
  EXPECT_FALSE(host_.Caps("p").a);
  EXPECT_EQ(ups,
            (std::vector<std::pair<std::string, bool>>{{"p", true}, {"p", true}, {"p", false}}));
}

TEST_F(RelayHostTest, ProfilesPlainAndFleetReachTheirOwnCallbacks) {
  EXPECT_EQ(FromPlugin(kMethodRelayProvide, RelayProvideMsg{"p", std::nullopt}), "unsupported");
  EXPECT_EQ(FromPlugin(kMethodRelayProfile, RelayProfileMsg{"p", Profile("m"), std::nullopt}),
            "unsupported");
  std::vector<std::string> seen;
  host_.SetCallbacks(
      [](std::string_view peer) -> std::pair<RelayProfile, bool> {
        if (peer == "nobody") return {RelayProfile{}, false};
        return {Profile("plain"), true};
      },
      [&](std::string_view peer, const RelayProfile& p) {
        seen.push_back(std::string(peer) + " plain " + p.mailbox_id + " " +
                       std::to_string(p.epoch));
      });
  host_.SetFleetCallbacks(
      [](std::string_view, bool preferred) -> std::pair<RelayProfile, bool> {
        return {Profile(preferred ? "preferred" : "official"), true};
      },
      [&](std::string_view peer, const RelayProfile& p, bool preferred) {
        seen.push_back(std::string(peer) + " fleet " + p.mailbox_id + (preferred ? " *" : ""));
      });

  struct Case {
    std::optional<bool> fleet;
    std::string peer;
    bool found;
    std::string mailbox;
  };
  const Case cases[] = {{std::nullopt, "p", true, "plain"},
                        {std::nullopt, "nobody", false, ""},
                        {false, "p", true, "official"},
                        {true, "p", true, "preferred"}};
  for (const Case& c : cases) {
    RelayProvideResult r;
    ASSERT_EQ(FromPlugin(kMethodRelayProvide, RelayProvideMsg{c.peer, c.fleet}, &r), "");
    EXPECT_EQ(r.found, c.found) << c.mailbox;
    EXPECT_EQ(r.profile.has_value(), c.found);
    if (r.profile) {
      EXPECT_EQ(r.profile->mailbox_id, c.mailbox);
      EXPECT_EQ(*r.profile, Profile(c.mailbox)) << "every field survives the trip";
    }
  }
  ASSERT_EQ(FromPlugin(kMethodRelayProfile, RelayProfileMsg{"p", Profile("m1"), std::nullopt}), "");
  ASSERT_EQ(FromPlugin(kMethodRelayProfile, RelayProfileMsg{"p", Profile("m2"), true}), "");
  ASSERT_EQ(FromPlugin(kMethodRelayProfile, RelayProfileMsg{"p", Profile("m3"), false}), "");
  EXPECT_EQ(seen, (std::vector<std::string>{"p plain m1 18446744073709551615", "p fleet m2 *",
                                            "p fleet m3"}));
}

TEST_F(RelayHostTest, OffersAndChunksFromThePeerReachTheEngine) {
  std::vector<std::string> offers;
  std::string chunk;
  host_.SetHandoffCallbacks(
      [&](std::string_view peer, const RelayHandoffOffer& o) {
        offers.push_back(std::string(peer) + " " + o.transfer_id + " " +
                         std::string(o.envelope_json.begin(), o.envelope_json.end()) + " " +
                         o.relay_uploaded_bitmap);
        return RelayHandoffAck{o.transfer_id, false, "discarded", "", ""};
      },
      [&](std::string_view, std::string_view transfer, int64_t index,
          std::span<const uint8_t> bytes) {
        chunk.assign(bytes.begin(), bytes.end());
        return RelayChunkAck{std::string(transfer), index, "completed", "Bw", 0};
      },
      nullptr);
  RelayHandoffOffer offer{"t1", {'{', '}'}, "AA"};
  EXPECT_EQ(FromPlugin(kMethodRelayOffered, RelayOfferMsg{"p", "s1", offer}), "not_found")
      << "no session with the peer";
  ASSERT_EQ(Announce("p", "s1", kAll, 1), "");
  RelayHandoffAck ack;
  ASSERT_EQ(FromPlugin(kMethodRelayOffered, RelayOfferMsg{"p", "s1", offer}, &ack), "");
  EXPECT_EQ(ack.reason, "discarded");
  EXPECT_EQ(offers, std::vector<std::string>{"p t1 {} AA"});
  EXPECT_EQ(FromPlugin(kMethodRelayOffered, RelayOfferMsg{"p", "s0", offer}), "not_found");

  // A chunk larger than one control message travels as a stream.
  auto send_chunk = [&](const std::string& bytes, int64_t index, std::optional<int64_t> duration,
                        RelayChunkAck& chunk_ack) {
    CallOptions o;
    o.method = std::string(kMethodRelayChunkReceived);
    SendStream stream;
    std::thread writer;
    o.build = [&](uint64_t id) -> base::Result<base::json::Raw> {
      auto s = plugin_conn_->NewSend(bg_, id, std::string(kPurposeRelayChunk), bytes.size());
      if (!s) return base::Err(s.error());
      stream = std::move(*s);
      return EncodeRaw(RelayChunkMsg{"p", "s1", "t1", index, stream.desc(), duration});
    };
    o.sent = [&](uint64_t) {
      writer = std::thread([&] {
        if (stream.Write(base::AsBytes(bytes)).second) (void)stream.Close();
      });
    };
    CallResult r = plugin_conn_->Call(bg_, &chunk_ack, std::move(o));
    if (writer.joinable()) writer.join();
    return Outcome(r.status);
  };
  const std::string bytes(3 * 1024 * 1024 + 5, 'x');
  RelayChunkAck chunk_ack;
  ASSERT_EQ(send_chunk(bytes, 7, 5000, chunk_ack), "");
  EXPECT_EQ(chunk_ack.index, 7);
  EXPECT_EQ(chunk_ack.status, "completed");
  EXPECT_EQ(chunk, bytes);

  // Once the engine times chunks, each reaches it with the duration the plugin measured.
  std::vector<int64_t> durations;
  host_.SetTimedChunkReceiver([&](std::string_view, std::string_view transfer, int64_t index,
                                  std::span<const uint8_t> got, int64_t duration_ns) {
    durations.push_back(duration_ns);
    chunk.assign(got.begin(), got.end());
    return RelayChunkAck{std::string(transfer), index, "recorded", "", 0};
  });
  ASSERT_EQ(send_chunk("abc", 8, 1234, chunk_ack), "");
  EXPECT_EQ(chunk_ack.status, "recorded");
  ASSERT_EQ(send_chunk("de", 9, std::nullopt, chunk_ack), "");
  EXPECT_EQ(durations, (std::vector<int64_t>{1234, -1})) << "-1: the plugin gave none";
  EXPECT_EQ(chunk, "de");
}

TEST_F(RelayHostTest, TheEnginesCallsGoOverTheCurrentSession) {
  Conn* conn = host_conn_.get();
  RelayHandoffOffer offer{"t1", {'{', '}'}, ""};
  const std::vector<uint8_t> bytes(2 * 1024 * 1024 + 16, 0x5a);
  EXPECT_EQ(Outcome(base::Err(host_.SendOffer(bg_, conn, "p", offer).error())), "unavailable");
  EXPECT_EQ(Outcome(host_.SendChunk(bg_, conn, "p", "t1", 0, bytes)), "unavailable");
  EXPECT_EQ(Outcome(base::Err(host_.SendOffer(bg_, nullptr, "p", offer).error())), "unavailable");

  ASSERT_EQ(Announce("p", "s7", kAll, 1), "");
  base::Result<RelayHandoffAck> ack = host_.SendOffer(bg_, conn, "p", offer);
  ASSERT_TRUE(ack) << ack.error().message();
  EXPECT_TRUE(ack->accept);
  EXPECT_EQ(ack->want_p2p_bitmap, "Ag");
  ASSERT_TRUE(host_.SendChunk(bg_, conn, "p", "t1", 4, bytes));
  {
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_EQ(last_session_, "s7");
    EXPECT_EQ(chunk_, std::string(bytes.begin(), bytes.end()));
  }
  EXPECT_TRUE(host_.SendClipAck(conn, "p", "t1", "received", 5000));
  EXPECT_FALSE(host_.SendClipAck(conn, "p", "t1", "failed", 5000)) << "the plugin did not send";
  EXPECT_FALSE(host_.SendClipAck(nullptr, "p", "t1", "received", 5000));
  host_.Push(conn, 5000);
  host_.Wake(conn, "p", 5000);
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         std::string(kMethodRelayOffer), std::string(kMethodRelayChunk),
                         std::string(kMethodRelaySendClipAck), std::string(kMethodRelaySendClipAck),
                         std::string(kMethodRelayPush), std::string(kMethodRelayWake)}));
  EXPECT_EQ(Outcome(host_.SendChunk(bg_, conn, "p", "t1", 0, {})), "invalid_argument");
}

TEST_F(RelayHostTest, TheProcessEndEndsEverySession) {
  ASSERT_EQ(Announce("p", "s1", kAll, 1), "");
  ASSERT_EQ(Announce("q", "s2", kAll, 2), "");
  AckWaiter<std::string> p = host_.RegisterClipWaiter("p", "t");
  AckWaiter<RelayChunkAck> q = host_.RegisterChunkWaiter("q", "t");
  host_.ProcessEnded();
  EXPECT_TRUE(p.done->IsSet());
  EXPECT_TRUE(q.done->IsSet());
  EXPECT_FALSE(host_.Caps("p").a);
  EXPECT_FALSE(host_.RegisterClipWaiter("p", "t").registered);
  // The next process counts its notices from 1 again.
  ASSERT_EQ(Announce("p", "s9", kAll, 1), "");
  EXPECT_EQ(host_.Session("p"), "s9");
}

TEST_F(RelayHostTest, MalformedMessagesAreRefused) {
  RelayHandoffOffer ok_offer{"t", {'{', '}'}, ""};
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {kMethodRelaySession, R"({"peer_id":"","session_id":"s","flags":{},"sequence":"1"})"},
      {kMethodRelaySession, R"({"peer_id":"p","session_id":"s","flags":{},"sequence":"0"})"},
      {kMethodRelaySession,
       R"({"peer_id":"p","session_id":"","flags":{"first":true},"sequence":"1"})"},
      {kMethodRelaySession, R"({"peer_id":"p","session_id":"a b","flags":{},"sequence":"1"})"},
      {kMethodRelaySession, R"({"peer_id":"p","session_id":"s","flags":{},"sequence":"1","x":1})"},
      {kMethodRelayProvide, R"({"peer_id":"p q"})"},
      {kMethodRelayProfile, R"({"peer_id":"p","profile":{"max_bytes":-1}})"},
      {kMethodRelayProfile, R"({"peer_id":"p","profile":{"epoch":7}})"},
      {kMethodRelayOffered,
       R"({"peer_id":"p","session_id":"s","offer":{"transfer_id":"t","envelope_json":""}})"},
      {kMethodRelayOffered,
       R"({"peer_id":"p","session_id":"s","offer":{"transfer_id":"","envelope_json":"e30="}})"},
      {kMethodRelayChunkReceived,
       R"({"peer_id":"p","session_id":"s","transfer_id":"t","index":0,)"
       R"("stream":{"stream_id":"2","size":"99999999","purpose":"relay_chunk"}})"},
      {kMethodRelayChunkReceived,
       R"({"peer_id":"p","session_id":"s","transfer_id":"t","index":-1,)"
       R"("stream":{"stream_id":"2","size":"9","purpose":"relay_chunk"}})"},
      {kMethodRelayChunkReceived,
       R"({"peer_id":"p","session_id":"s","transfer_id":"t","index":0,)"
       R"("stream":{"stream_id":"2","size":"9","purpose":"sync_part"}})"},
      {kMethodRelayChunkReceived,
       R"({"peer_id":"p","session_id":"s","transfer_id":"t","index":0,)"
       R"("stream":{"stream_id":"2","size":"9","purpose":"relay_chunk"},"duration_ns":-5})"},
      {kMethodRelayChunkAck,
       R"({"peer_id":"p","session_id":"s","ack":{"transfer_id":"t","index":0,"status":""}})"},
      {kMethodRelayClipAck, R"({"peer_id":"p","transfer_id":"t","status":"received"})"},
  };
  for (const auto& [method, params] : cases) {
    CallOptions o;
    o.method = std::string(method);
    o.params = base::json::Raw{params};
    Empty sink;
    EXPECT_EQ(Outcome(plugin_conn_->Call(bg_, &sink, std::move(o)).status), "invalid_argument")
        << method << " " << params;
  }
  EXPECT_TRUE(Validate(ok_offer));
}

}  // namespace
}  // namespace zuvi::plugin::rpc
