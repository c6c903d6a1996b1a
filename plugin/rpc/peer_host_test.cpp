#include "plugin/rpc/peer_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "plugin/rpc/message_test_util.h"
#include "plugin/rpc/test_pipes.h"

namespace zuvi::plugin::rpc {
namespace {

using testing::Hex64;
using testing::Outcome;

using testing::RawOf;

template <typename R = Empty>
CallResult CallFrom(const base::Context& ctx, Conn& conn, uint64_t parent, std::string_view method,
                    base::json::Raw params, R* result = nullptr) {
  CallOptions o;
  o.method = std::string(method);
  o.parent = parent;
  o.params = std::move(params);
  R sink;
  return conn.Call(ctx, result != nullptr ? result : &sink, std::move(o));
}

Bind TheBind() { return Bind{Hex64(), "dev-1", "Desk", 1, "builtin.p2p", "peer_sessions"}; }

SyncState State(uint64_t revision, std::string peer_name = "Phone") {
  SyncState s;
  s.backend_id = "builtin.p2p";
  s.binding_id = Hex64();
  s.revision = revision;
  s.runtime = "active";
  s.peers = std::vector<StatePeer>{{"peer-1", std::move(peer_name), "addr", 1}};
  s.rejected = std::vector<StateRejected>{};
  return s;
}

Clip TwoPartClip() {
  Clip c;
  c.wire_id = "w";
  c.origin = "dev-2";
  c.hash = Hex64('c');
  c.parts = {ClipPart{0, "representation", "text/plain", "", 5},
             ClipPart{1, "representation", "text/html", "", 0}};
  return c;
}

// The host end of the pipes, telling when the connection that owns it is gone: a handler still
// running when the test lets go of the connection keeps it alive, and the handler uses the router
// and the peer host, which must outlive it.
class TrackedStream final : public ByteStream {
 public:
  TrackedStream(std::shared_ptr<ByteStream> inner, std::shared_ptr<base::Event> gone)
      : inner_(std::move(inner)), gone_(std::move(gone)) {}
  ~TrackedStream() override { gone_->Set(); }
  base::Result<size_t> Read(std::span<uint8_t> buf) override { return inner_->Read(buf); }
  base::Status Write(std::span<const uint8_t> data) override { return inner_->Write(data); }
  base::Status Close() override { return inner_->Close(); }

 private:
  std::shared_ptr<ByteStream> inner_;
  std::shared_ptr<base::Event> gone_;
};

class PeerHostTest : public ::testing::Test {
 protected:
  void Start(Handler plugin_handler) {
    PeerHostOptions opts;
    opts.clock = &clock_;
    opts.end_process = [this] { ++ended_; };
    peer_ = std::make_unique<PeerHost>(std::move(opts));
    peer_->AddHandlers(router_);
    auto [h, p] = testing::StreamPair();
    Options ho;
    ho.role = Role::kHost;
    ho.handler = router_.AsHandler();
    Options po;
    po.role = Role::kPlugin;
    po.handler = std::move(plugin_handler);
    host_gone_ = std::make_shared<base::Event>();
    host_ = Conn::New(std::make_shared<TrackedStream>(h, host_gone_), std::move(ho));
    plugin_ = Conn::New(p, std::move(po));
  }
  void TearDown() override {
    if (host_) (void)host_->Close();
    if (plugin_) (void)plugin_->Close();
    host_.reset();
    plugin_.reset();
    if (host_gone_) {
      auto [ctx, cancel] = base::WithTimeout(bg_, 10000);
      EXPECT_TRUE(host_gone_->Wait(ctx)) << "a host handler never returned";
      cancel();
    }
  }
  std::string Top(std::string_view method, base::json::Raw params) {
    return Outcome(CallFrom(bg_, *plugin_, 0, method, std::move(params)).status);
  }

  base::Context bg_ = base::Context::Background();
  base::ManualClock clock_;
  Router router_;
  std::unique_ptr<PeerHost> peer_;
  std::shared_ptr<base::Event> host_gone_;
  std::shared_ptr<Conn> host_;
  std::shared_ptr<Conn> plugin_;
  std::atomic<int> ended_{0};
};

TEST_F(PeerHostTest, BindOnceAndStatesOnlyMoveForward) {
  std::vector<std::string> calls;
  std::mutex mu;
  Start([&](const base::Context& ctx, const Call& call) -> Reply {
    std::lock_guard<std::mutex> lock(mu);
    if (call.method == "backend.bind") {
      calls.push_back("bind");
      return ReplyWith(Empty{});
    }
    ApplyState a;
    EXPECT_TRUE(DecodeValue(call.params, a));
    base::Result<RecvStream> rs = call.conn->Expect(ctx, call.id, a.snapshot, a.snapshot.size);
    SyncState s;
    EXPECT_TRUE(Decode(*base::ReadAll(*rs, a.snapshot.size), s));
    calls.push_back("state " + std::to_string(s.revision.value) + " " + s.peers->front().name);
    return ReplyWith(Revision{a.revision});
  });
  EXPECT_EQ(Outcome(peer_->ApplyState(bg_, host_.get(), State(7), 1000)), "invalid_state");
  ASSERT_TRUE(peer_->Bind(bg_, host_.get(), TheBind(), 1000));
  EXPECT_TRUE(peer_->Bind(bg_, host_.get(), TheBind(), 1000)) << "equal: no call";
  Bind other = TheBind();
  other.self_name = "Other";
  EXPECT_EQ(Outcome(peer_->Bind(bg_, host_.get(), other, 1000)), "conflict");
  ASSERT_TRUE(peer_->ApplyState(bg_, host_.get(), State(7), 1000));
  EXPECT_EQ(Outcome(peer_->ApplyState(bg_, host_.get(), State(5), 1000)), "conflict");
  EXPECT_EQ(Outcome(peer_->ApplyState(bg_, host_.get(), State(7, "Tablet"), 1000)), "conflict");
  EXPECT_TRUE(peer_->ApplyState(bg_, host_.get(), State(7), 1000)) << "unchanged: sent again";
  SyncState foreign = State(8);
  foreign.binding_id = Hex64('b');
  EXPECT_EQ(Outcome(peer_->ApplyState(bg_, host_.get(), foreign, 1000)), "invalid_state");
  // Without a process the state is kept for the replay.
  ASSERT_TRUE(peer_->ApplyState(bg_, nullptr, State(9, "Later"), 1000));
  ASSERT_TRUE(peer_->Replay(bg_, *host_, 1000, 1000));
  EXPECT_EQ(calls, (std::vector<std::string>{"bind", "state 7 Phone", "state 7 Phone", "bind",
                                             "state 9 Later"}));
  EXPECT_EQ(ended_.load(), 0);
}

TEST_F(PeerHostTest, RefusedStateRollsBackOrEndsTheProcess) {
  Start([](const base::Context&, const Call& call) -> Reply {
    if (call.method == "backend.bind") return ReplyWith(Empty{});
    return base::Err(MakeError(kCodeConflict));
  });
  ASSERT_TRUE(peer_->Bind(bg_, host_.get(), TheBind(), 1000));
  // No previous state counts as taking something away: the process is ended, success returned.
  EXPECT_TRUE(peer_->ApplyState(bg_, host_.get(), State(3), 1000));
  EXPECT_EQ(ended_.load(), 1);
  ASSERT_TRUE(peer_->Current().has_value());
  EXPECT_EQ(peer_->Current()->revision.value, 3u);
}

TEST_F(PeerHostTest, IdentityHandlersWithoutAnAuthority) {
  Start({});
  EXPECT_EQ(
      Top("sync_host.identity_hello", RawOf(IdentityHello{"c1", "incoming", std::nullopt, "AQ"})),
      "unsupported");
  EXPECT_EQ(Top("sync_host.peer_event", RawOf(PeerEvent{"c1", Hex64(), 1, "connected", true})),
            "invalid_argument");
}

class FakeSendSource final : public SendSource {
 public:
  std::vector<std::string> log;
  base::Result<SendGrant> Authorize(const base::Context&, const rpc::Authorize&) override {
    log.push_back("authorize");
    return SendGrant{Hex64('9'), 4};
  }
  base::Result<plugin::PartReader> OpenPart(const base::Context&, std::string_view,
                                            int64_t index) override {
    log.push_back("open " + std::to_string(index));
    return plugin::PartReader(
        std::make_unique<base::BytesReader>(std::string_view(index == 0 ? "hello" : "")));
  }
  base::Status ReportProgress(const base::Context&, const SendProgress& p) override {
    log.push_back("progress " + std::to_string(p.bytes_sent.value));
    return {};
  }
};

TEST_F(PeerHostTest, SendGrantPartsAndProgressRules) {
  std::vector<std::string> got;
  std::string part0;
  const Send send{"d1",       "op",          "peer-1",      "c1",      Hex64('1'),
                  Hex64('2'), TwoPartClip(), "builtin.p2p", "explicit"};
  Start([&](const base::Context& ctx, const Call& call) -> Reply {
    auto nested = [&](std::string_view method, base::json::Raw params, auto* out) {
      got.push_back(
          std::string(method).substr(10) + " " +
          Outcome(CallFrom(ctx, *call.conn, call.id, method, std::move(params), out).status));
    };
    Empty none;
    StreamDesc d;
    SendGrant g;
    const std::string grant = Hex64('9');
    nested("sync_host.open_send_part", RawOf(OpenSendPart{grant, 0}), &d);
    nested("sync_host.authorize_send", RawOf(rpc::Authorize{"d1", Hex64('2'), "c1", Hex64('3')}),
           &g);
    nested("sync_host.authorize_send", RawOf(rpc::Authorize{"d1", Hex64('2'), "c1", Hex64('1')}),
           &g);
    nested("sync_host.authorize_send", RawOf(rpc::Authorize{"d1", Hex64('2'), "c1", Hex64('1')}),
           &g);
    nested("sync_host.open_send_part", RawOf(OpenSendPart{grant, 0}), &d);
    base::Result<RecvStream> rs = call.conn->Expect(ctx, call.id, d, 5);
    part0 = *base::ReadAll(*rs, 5);
    nested("sync_host.open_send_part", RawOf(OpenSendPart{grant, 0}), &d);
    nested("sync_host.open_send_part", RawOf(OpenSendPart{grant, 1}), &d);
    EXPECT_EQ(d, (StreamDesc{0, 0, "sync_part"}));
    nested("sync_host.open_send_part", RawOf(OpenSendPart{grant, 2}), &d);
    nested("sync_host.send_progress", RawOf(SendProgress{grant, "sending", 3, 5, std::nullopt}),
           &none);
    nested("sync_host.send_progress", RawOf(SendProgress{grant, "sending", 2, 5, std::nullopt}),
           &none);
    nested("sync_host.send_progress", RawOf(SendProgress{grant, "sending", 4, 6, std::nullopt}),
           &none);
    nested("sync_host.send_progress",
           RawOf(SendProgress{grant, "awaiting_receipt", 5, 5, std::nullopt}), &none);
    nested("sync_host.send_progress", RawOf(SendProgress{grant, "sending", 5, 5, std::nullopt}),
           &none);
    return ReplyWith(SendResult{"sent", "remote_received", ""});
  });
  FakeSendSource source;
  base::Result<SendResult> r = peer_->Send(bg_, host_.get(), send, source, 5000);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->receipt_stage, "remote_received");
  EXPECT_EQ(part0, "hello");
  EXPECT_EQ(got,
            (std::vector<std::string>{
                "open_send_part permission_denied", "authorize_send permission_denied",
                "authorize_send ", "authorize_send conflict", "open_send_part ",
                "open_send_part conflict", "open_send_part ", "open_send_part invalid_argument",
                "send_progress ", "send_progress conflict", "send_progress invalid_argument",
                "send_progress ", "send_progress conflict"}));
  EXPECT_EQ(source.log, (std::vector<std::string>{"authorize", "open 0", "open 1", "progress 3",
                                                  "progress 5"}));
  // Without a running process nothing is sent.
  base::Result<SendResult> none = peer_->Send(bg_, nullptr, send, source, 5000);
  ASSERT_FALSE(none);
  EXPECT_EQ(CodeOf(none.error()), kCodeUnavailable);
}

class FakeReceiver final : public PeerReceiver {
 public:
  std::atomic<int> opens{0};
  std::vector<std::string> parts;
  base::Result<ReceiveGrant> OpenReceive(const base::Context&, const ReceiveOpen&) override {
    const int n = ++opens;
    std::string id = Hex64('0');
    id[63] = static_cast<char>('a' + n % 6);
    id[62] = static_cast<char>('a' + n / 6);
    return ReceiveGrant{"accept", id, ""};
  }
  base::Result<std::string> Receive(const base::Context& ctx, std::string_view,
                                    ReceiveParts& source) override {
    for (;;) {
      auto next = source.Next(ctx);
      if (!next) {
        if (next.error().Is(base::kErrEOF)) break;
        return base::Err(next.error());
      }
      parts.push_back(std::to_string(next->first) + ":" + *base::ReadAll(*next->second, 100));
    }
    return std::string("committed");
  }
};

TEST_F(PeerHostTest, ReceiveGrantsPartsAndExpiry) {
  FakeReceiver receiver;
  std::vector<std::string> got;
  Start([&](const base::Context&, const Call&) -> Reply {
    return base::Err(MakeError(kCodeUnsupported));
  });
  peer_->SetPeerReceiver(&receiver);
  const ReceiveOpen open{"c1", Hex64(), TwoPartClip()};
  ReceiveGrant g;
  ASSERT_TRUE(CallFrom(bg_, *plugin_, 0, "sync_host.receive_open", RawOf(open), &g).status);
  ASSERT_EQ(g.decision, "accept");
  const std::string id = *g.receive_id;
  // The receive request, with its parts nested under it from another task.
  PeerReceiveResult result;
  CallResult receive;
  std::thread parts_task;
  std::thread receiver_task([&] {
    CallOptions o;
    o.method = "sync_host.receive";
    o.params = RawOf(PeerReceive{id});
    o.sent = [&](uint64_t rid) {
      parts_task = std::thread([&, rid] {
        auto part = [&](int64_t index, StreamDesc desc) {
          got.push_back(Outcome(CallFrom(bg_, *plugin_, rid, "sync_host.receive_part",
                                         RawOf(PeerReceivePart{id, index, desc}))
                                    .status));
        };
        part(1, StreamDesc{0, 0, "receive_part"});
        base::Result<SendStream> s = plugin_->NewSend(bg_, rid, "receive_part", 5);
        part(0, s->desc());
        EXPECT_TRUE(s->Write(base::AsBytes(std::string_view("hello"))).second);
        EXPECT_TRUE(s->Close());
        part(1, StreamDesc{4, 0, "receive_part"});
        part(1, StreamDesc{0, 0, "receive_part"});
      });
    };
    receive = plugin_->Call(bg_, &result, std::move(o));
  });
  receiver_task.join();
  parts_task.join();
  ASSERT_TRUE(receive.status) << receive.status.error().message();
  EXPECT_EQ(result.outcome, "committed");
  EXPECT_EQ(got, (std::vector<std::string>{"conflict", "", "invalid_argument", ""}));
  EXPECT_EQ(receiver.parts, (std::vector<std::string>{"0:hello", "1:"}));
  EXPECT_EQ(Top("sync_host.receive", RawOf(PeerReceive{id})), "permission_denied");

  // A grant is good for ten seconds.
  ASSERT_TRUE(CallFrom(bg_, *plugin_, 0, "sync_host.receive_open", RawOf(open), &g).status);
  clock_.Advance(11000);
  EXPECT_EQ(Top("sync_host.receive", RawOf(PeerReceive{*g.receive_id})), "resource_expired");
  // The 33rd outstanding grant is discarded without asking the engine.
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(CallFrom(bg_, *plugin_, 0, "sync_host.receive_open", RawOf(open), &g).status);
    ASSERT_EQ(g.decision, "accept") << i;
  }
  const int asked = receiver.opens.load();
  ASSERT_TRUE(CallFrom(bg_, *plugin_, 0, "sync_host.receive_open", RawOf(open), &g).status);
  EXPECT_EQ(g.decision, "discard");
  EXPECT_EQ(receiver.opens.load(), asked);
}

// Records how the engine's Receive ended.
class EndingReceiver final : public PeerReceiver {
 public:
  base::Result<ReceiveGrant> OpenReceive(const base::Context&, const ReceiveOpen&) override {
    return ReceiveGrant{"accept", Hex64('e'), ""};
  }
  base::Result<std::string> Receive(const base::Context& ctx, std::string_view,
                                    ReceiveParts& source) override {
    auto next = source.Next(ctx);
    base::Status st;
    if (!next) {
      st = base::Err(next.error());
    } else if (base::Result<std::string> data = base::ReadAll(*next->second, 100); !data) {
      st = base::Err(data.error());
    }
    std::lock_guard<std::mutex> lock(mu);
    ended = true;
    failed = !st;
    cv.notify_all();
    if (!st) return base::Err(st.error());
    return std::string("committed");
  }
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  bool failed = false;
};

TEST_F(PeerHostTest, APluginGivingUpMidPartEndsTheEnginesReceive) {
  EndingReceiver receiver;
  Start([&](const base::Context&, const Call&) -> Reply {
    return base::Err(MakeError(kCodeUnsupported));
  });
  peer_->SetPeerReceiver(&receiver);
  ReceiveGrant g;
  ASSERT_TRUE(CallFrom(bg_, *plugin_, 0, "sync_host.receive_open",
                       RawOf(ReceiveOpen{"c1", Hex64(), TwoPartClip()}), &g)
                  .status);
  auto [rctx, rcancel] = base::WithCancel(bg_);
  std::thread parts_task;
  CallOptions o;
  o.method = "sync_host.receive";
  o.params = RawOf(PeerReceive{*g.receive_id});
  o.sent = [&, rcancel = rcancel](uint64_t rid) {
    parts_task = std::thread([&, rid, rcancel] {
      base::Result<SendStream> s = plugin_->NewSend(bg_, rid, "receive_part", 5);
      ASSERT_TRUE(s);
      ASSERT_TRUE(CallFrom(bg_, *plugin_, rid, "sync_host.receive_part",
                           RawOf(PeerReceivePart{*g.receive_id, 0, s->desc()}))
                      .status);
      EXPECT_TRUE(s->Write(base::AsBytes(std::string_view("he"))).second);
      rcancel();  // the rest of the part never comes
    });
  };
  PeerReceiveResult result;
  const CallResult receive = plugin_->Call(rctx, &result, std::move(o));
  parts_task.join();
  EXPECT_FALSE(receive.status);
  std::unique_lock<std::mutex> lock(receiver.mu);
  ASSERT_TRUE(receiver.cv.wait_for(lock, std::chrono::seconds(10), [&] { return receiver.ended; }));
  EXPECT_TRUE(receiver.failed);
}

}  // namespace
}  // namespace zuvi::plugin::rpc
