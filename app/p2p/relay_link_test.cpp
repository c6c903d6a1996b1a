#include "app/p2p/relay_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/rpc/error.h"
#include "plugin/rpc/messages_relay.h"
#include "plugin/rpc/test_pipes.h"

namespace zuvi::p2p {
namespace {

namespace rpc = plugin::rpc;

// A link whose frames to the peer are recorded, and whose engine is a host connection over real
// pipes that records what it is handed.
class RelayLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [h, p] = rpc::testing::StreamPair();
    rpc::Options ho;
    ho.role = rpc::Role::kHost;
    ho.handler = [this](const base::Context& ctx, const rpc::Call& call) {
      return Engine(ctx, call);
    };
    rpc::Options po;
    po.role = rpc::Role::kPlugin;
    host_ = rpc::Conn::New(h, std::move(ho));
    plugin_ = rpc::Conn::New(p, std::move(po));
    link_ = std::make_unique<RelayLink>(plugin_, "out-1", [this](FrameType t, std::string_view s) {
      std::lock_guard<std::mutex> lock(mu_);
      sent_.push_back(Frame{t, std::string(s)});
      sent_cv_.notify_all();
      return base::Status{};
    });
    link_->SetPeer("peer-b");
  }
  void TearDown() override {
    (void)host_->Close();
    (void)plugin_->Close();
  }

  rpc::Reply Engine(const base::Context& ctx, const rpc::Call& call) {
    if (call.method == rpc::kMethodRelayChunkReceived) {
      rpc::RelayChunkMsg m;
      EXPECT_TRUE(rpc::DecodeValue(call.params, m));
      auto s = call.conn->Expect(ctx, call.id, m.stream, m.stream.size);
      if (!s) return base::Err(s.error());
      auto bytes = base::ReadAll(*s, m.stream.size.value);
      Note(call.method + " " + m.session_id + " " + m.transfer_id + " " + std::to_string(m.index) +
           " " + std::to_string(bytes ? bytes->size() : 0));
      return rpc::ReplyWith(rpc::RelayChunkAck{m.transfer_id, m.index, "completed", "AQ", 9});
    }
    if (call.method == rpc::kMethodRelayClipAck) {
      rpc::RelayClipAckMsg m;
      EXPECT_TRUE(rpc::DecodeValue(call.params, m));
      Note(call.method + " " + m.session_id + " " + m.transfer_id + " " + m.status);
      return rpc::ReplyWith(rpc::Empty{});
    }
    if (call.method == rpc::kMethodRelayOffered) {
      rpc::RelayOfferMsg m;
      EXPECT_TRUE(rpc::DecodeValue(call.params, m));
      Note(call.method + " " + m.offer.transfer_id);
      if (m.offer.transfer_id == "busy") return base::Err(rpc::MakeError(rpc::kCodeUnavailable));
      return rpc::ReplyWith(rpc::RelayHandoffAck{m.offer.transfer_id, true, "", "", "Bw"});
    }
    Note(call.method);
    return rpc::ReplyWith(rpc::Empty{});
  }
  void Note(std::string line) {
    std::lock_guard<std::mutex> lock(mu_);
    engine_.push_back(std::move(line));
  }
  std::vector<std::string> EngineSaw() {
    std::lock_guard<std::mutex> lock(mu_);
    return engine_;
  }
  std::vector<Frame> Sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  template <typename T>
  static Frame Msg(FrameType t, const T& v) {
    return Frame{t, *base::json::Marshal(v)};
  }
  static Frame Data(size_t n, char c) { return Frame{FrameType::kRelayData, std::string(n, c)}; }

  std::shared_ptr<rpc::Conn> host_;
  std::shared_ptr<rpc::Conn> plugin_;
  std::unique_ptr<RelayLink> link_;
  std::mutex mu_;
  std::condition_variable sent_cv_;
  std::vector<Frame> sent_;          // guarded by mu_
  std::vector<std::string> engine_;  // guarded by mu_
};

TEST_F(RelayLinkTest, AChunkArrivesWholeWithOtherRelayFramesBetweenItsPieces) {
  const size_t size = 2 * kDataChunk + 100;
  ASSERT_TRUE(link_->OnFrame(Msg(FrameType::kRelayChunk, RelayChunkFrame{"t1", 3, size})));
  ASSERT_TRUE(link_->OnFrame(Data(kDataChunk, 'a')));
  ASSERT_TRUE(link_->OnFrame(Msg(FrameType::kRelayClipAck, RelayClipAckFrame{"t0", "received"})));
  ASSERT_TRUE(link_->OnFrame(Data(kDataChunk, 'b')));
  EXPECT_EQ(Sent().size(), 0u) << "nothing answered before the chunk is whole";
  ASSERT_TRUE(link_->OnFrame(Data(100, 'c')));
  EXPECT_EQ(EngineSaw(),
            (std::vector<std::string>{"sync_host.relay_clip_ack out-1 t0 received",
                                      "sync_host.relay_chunk out-1 t1 3 " + std::to_string(size)}));
  std::vector<Frame> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, FrameType::kRelayChunkAck);
  auto ack = base::json::Unmarshal<rpc::RelayChunkAck>(sent[0].payload, base::json::kStrict);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->status, "completed");
  EXPECT_EQ(ack->index, 3);
}

TEST_F(RelayLinkTest, MalformedRelayFramesEndTheSession) {
  struct Case {
    const char* name;
    std::vector<Frame> frames;  // the last one must fail
  };
  const Case cases[] = {
      {"data outside a chunk", {Data(10, 'x')}},
      {"longer than announced",
       {Msg(FrameType::kRelayChunk, RelayChunkFrame{"t", 0, 5}), Data(6, 'x')}},
      {"a chunk inside another",
       {Msg(FrameType::kRelayChunk, RelayChunkFrame{"t", 0, 5}),
        Msg(FrameType::kRelayChunk, RelayChunkFrame{"t", 1, 5})}},
      {"an empty chunk", {Msg(FrameType::kRelayChunk, RelayChunkFrame{"t", 0, 0})}},
      {"a chunk over the largest",
       {Msg(FrameType::kRelayChunk,
            RelayChunkFrame{"t", 0, static_cast<int64_t>(rpc::kMaxRelayChunkBytes) + 1})}},
      {"not JSON", {Frame{FrameType::kRelayOffer, "{"}}},
      {"an answer with both",
       {Frame{FrameType::kRelayOfferAnswer, R"({"id":1,"ack":{"transfer_id":"t"},"code":"x"})"}}},
  };
  for (const Case& c : cases) {
    RelayLink link(plugin_, "out-2", [](FrameType, std::string_view) { return base::Status{}; });
    link.SetPeer("peer-b");
    for (size_t i = 0; i + 1 < c.frames.size(); ++i) {
      ASSERT_TRUE(link.OnFrame(c.frames[i])) << c.name;
    }
    base::Status st = link.OnFrame(c.frames.back());
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().Is(kErrProtocol)) << c.name;
  }
  // What the engine cannot take costs nothing: a profile it would refuse is simply not handed.
  rpc::RelayProfile bad;
  bad.max_bytes = -1;
  EXPECT_TRUE(link_->OnFrame(Msg(FrameType::kRelayProfile, RelayProfileFrame{bad, true})));
  EXPECT_TRUE(EngineSaw().empty());
}

TEST_F(RelayLinkTest, OffersAreAnsweredByNumberAndEndWithTheSession) {
  auto answer_last = [&](const RelayOfferAnswerFrame& a) {
    return link_->OnFrame(Msg(FrameType::kRelayOfferAnswer, a));
  };
  auto wait_sent = [&](size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return sent_cv_.wait_for(lock, std::chrono::seconds(20), [&] { return sent_.size() >= n; });
  };
  const base::Context bg = base::Context::Background();
  auto first = std::async(std::launch::async, [&] {
    return link_->Offer(bg, rpc::RelayHandoffOffer{"t1", {'{', '}'}, ""});
  });
  ASSERT_TRUE(wait_sent(1));
  auto offer = base::json::Unmarshal<RelayOfferFrame>(Sent()[0].payload, base::json::kStrict);
  ASSERT_TRUE(offer);
  // An answer to nothing asked is passed over; the right number ends the wait.
  ASSERT_TRUE(answer_last(RelayOfferAnswerFrame{offer->id + 7, std::nullopt, "unavailable"}));
  rpc::RelayHandoffAck ack{"t1", true, "", "", "Aw"};
  ASSERT_TRUE(answer_last(RelayOfferAnswerFrame{offer->id, ack, ""}));
  base::Result<rpc::RelayHandoffAck> got = first.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->want_p2p_bitmap, "Aw");

  // A failure the peer's engine answered keeps its code.
  auto second = std::async(std::launch::async, [&] {
    return link_->Offer(bg, rpc::RelayHandoffOffer{"t2", {'{', '}'}, ""});
  });
  ASSERT_TRUE(wait_sent(2));
  offer = base::json::Unmarshal<RelayOfferFrame>(Sent()[1].payload, base::json::kStrict);
  ASSERT_TRUE(answer_last(RelayOfferAnswerFrame{offer->id, std::nullopt, "resource_exhausted"}));
  got = second.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(rpc::CodeOf(got.error()), "resource_exhausted");

  // A deadline gives "timeout"; the session's end fails what still waits.
  auto [short_ctx, cancel] = base::WithTimeout(bg, 20);
  got = link_->Offer(short_ctx, rpc::RelayHandoffOffer{"t3", {'{', '}'}, ""});
  cancel();
  ASSERT_FALSE(got);
  EXPECT_EQ(rpc::CodeOf(got.error()), "timeout");
  auto fourth = std::async(std::launch::async, [&] {
    return link_->Offer(bg, rpc::RelayHandoffOffer{"t4", {'{', '}'}, ""});
  });
  ASSERT_TRUE(wait_sent(4));
  link_->Close();
  got = fourth.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(rpc::CodeOf(got.error()), "unavailable");

  // The peer's offers are answered from this engine: an acknowledgement, or its failure code.
  ASSERT_TRUE(link_->OnFrame(Msg(
      FrameType::kRelayOffer, RelayOfferFrame{5, rpc::RelayHandoffOffer{"in", {'{', '}'}, ""}})));
  ASSERT_TRUE(link_->OnFrame(Msg(
      FrameType::kRelayOffer, RelayOfferFrame{6, rpc::RelayHandoffOffer{"busy", {'{', '}'}, ""}})));
  std::vector<Frame> sent = Sent();
  ASSERT_EQ(sent.size(), 6u);
  auto a5 = base::json::Unmarshal<RelayOfferAnswerFrame>(sent[4].payload, base::json::kStrict);
  auto a6 = base::json::Unmarshal<RelayOfferAnswerFrame>(sent[5].payload, base::json::kStrict);
  ASSERT_TRUE(a5 && a6);
  EXPECT_EQ(a5->id, 5u);
  ASSERT_TRUE(a5->ack);
  EXPECT_EQ(a5->ack->want_p2p_bitmap, "Bw");
  EXPECT_EQ(a6->id, 6u);
  EXPECT_FALSE(a6->ack);
  EXPECT_EQ(a6->code, "unavailable");
}

}  // namespace
}  // namespace zuvi::p2p
