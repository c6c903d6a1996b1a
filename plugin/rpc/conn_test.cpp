#include "plugin/rpc/conn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "plugin/rpc/test_pipes.h"

namespace zuvi::plugin::rpc {

struct Text {
  std::string text;
};
struct Count {
  U64 bytes;
};

}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {
template <>
struct Fields<plugin::rpc::Text> {
  static constexpr auto kList = FieldList{Field("text", &plugin::rpc::Text::text)};
};
template <>
struct Fields<plugin::rpc::Count> {
  static constexpr auto kList = FieldList{Field("bytes", &plugin::rpc::Count::bytes)};
};
}  // namespace zuvi::base::json

namespace zuvi::plugin::rpc {
namespace {

base::json::Raw Params(const auto& v) { return base::json::Raw{*Encode(v)}; }

CallOptions Opts(std::string method, base::json::Raw params = {}) {
  CallOptions o;
  o.method = std::move(method);
  o.params = std::move(params);
  return o;
}

CallOptions WithBuild(std::string method,
                      std::function<base::Result<base::json::Raw>(uint64_t)> build) {
  CallOptions o = Opts(std::move(method));
  o.build = std::move(build);
  return o;
}

// Run over both ways of reading: waiting for input on the descriptors, and blocking reads.
class ConnTest : public ::testing::TestWithParam<bool> {
 protected:
  void Start(Handler plugin_handler, Limits limits = kDefaultLimits, base::Clock* clock = nullptr,
             Handler host_handler = {}) {
    auto [h, p] = testing::StreamPair();
    h->set_offer_input(GetParam());
    p->set_offer_input(GetParam());
    Options ho;
    ho.role = Role::kHost;
    ho.limits = limits;
    ho.cancel_grace_ms = 1000;
    ho.on_stuck = [this] { ++stuck_; };
    ho.clock = clock;
    ho.handler = std::move(host_handler);
    Options po;
    po.role = Role::kPlugin;
    po.limits = limits;
    po.handler = std::move(plugin_handler);
    host_ = Conn::New(h, std::move(ho));
    plugin_ = Conn::New(p, std::move(po));
  }
  void TearDown() override {
    if (host_) (void)host_->Close();
    if (plugin_) (void)plugin_->Close();
  }

  base::Context bg_ = base::Context::Background();
  base::ManualClock clock_;  // declared before the connections, so it outlives them
  std::shared_ptr<Conn> host_;
  std::shared_ptr<Conn> plugin_;
  std::atomic<int> stuck_{0};
};

INSTANTIATE_TEST_SUITE_P(Readers, ConnTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WaitingForInput" : "BlockingReads";
                         });

TEST_P(ConnTest, ConcurrentCallsAnsweredOutOfOrder) {
  base::Event fast_done;
  Start([&](const base::Context& ctx, const Call& call) -> Reply {
    Text in;
    EXPECT_TRUE(DecodeValue(call.params, in));
    if (call.method == "slow") {
      // Answers only after the later call has been answered.
      EXPECT_TRUE(fast_done.Wait(ctx));
    }
    return ReplyWith(Text{call.method + ":" + in.text});
  });
  Text slow_result;
  CallResult slow;
  std::thread t([&] { slow = host_->Call(bg_, &slow_result, Opts("slow", Params(Text{"a"}))); });
  Text fast_result;
  CallResult fast = host_->Call(bg_, &fast_result, Opts("fast", Params(Text{"b"})));
  fast_done.Set();
  t.join();
  ASSERT_TRUE(fast.status) << fast.status.error().message();
  ASSERT_TRUE(slow.status) << slow.status.error().message();
  EXPECT_EQ(fast_result.text, "fast:b");
  EXPECT_EQ(slow_result.text, "slow:a");
  EXPECT_EQ(slow.id % 2, 1u);
  EXPECT_EQ(fast.id % 2, 1u);
  EXPECT_NE(slow.id, fast.id);
}

TEST_P(ConnTest, RequestsOfEverySizeInTurnArriveWhole) {
  // Each request is built where the one before it was: a small one after a large one, and a
  // large one past the room kept, must each arrive exactly as sent.
  Start([](const base::Context&, const Call& call) -> Reply {
    Text in;
    if (!DecodeValue(call.params, in)) return base::Err(MakeError(kCodeInvalidArgument));
    return ReplyWith(Text{call.method + ":" + in.text});
  });
  for (size_t size : {size_t{3}, size_t{100000}, size_t{1}, size_t{70000}, size_t{0}, size_t{9}}) {
    const std::string text(size, static_cast<char>('a' + size % 26));
    Text out;
    CallResult r = host_->Call(bg_, &out, Opts("m" + std::to_string(size), Params(Text{text})));
    ASSERT_TRUE(r.status) << size << ": " << r.status.error().message();
    EXPECT_EQ(out.text, "m" + std::to_string(size) + ":" + text) << size;
  }
  // One too large for the peer is refused before it goes out, and the next one goes out whole.
  const auto control = static_cast<size_t>(kDefaultLimits.control_bytes);
  Text out;
  CallResult big = host_->Call(bg_, &out, Opts("big", Params(Text{std::string(control, 'x')})));
  ASSERT_FALSE(big.status);
  EXPECT_EQ(CodeOf(big.status.error()), kCodeLimitExceeded);
  CallResult after = host_->Call(bg_, &out, Opts("after", Params(Text{"y"})));
  ASSERT_TRUE(after.status) << after.status.error().message();
  EXPECT_EQ(out.text, "after:y");
}

TEST_P(ConnTest, AnswersInTurnCarryNothingOfTheOneBefore) {
  // A thread's calls reuse what the one before kept: each must see its own answer alone, and a
  // call given up (its context cancelled) leaves nothing for the next one.
  // Shared with the handler, which may still be waking from it once the test has returned.
  auto release = std::make_shared<base::Event>();
  Start([release](const base::Context& ctx, const Call& call) -> Reply {
    if (call.method == "err") return base::Err(MakeError(kCodeUnavailable, true, 100));
    if (call.method == "late") {
      (void)release->Wait(ctx);
      return base::json::Raw{R"({"late":"1"})"};
    }
    if (call.method == "big") return ReplyWith(Text{std::string(5000, 'b')});
    return base::json::Raw{call.method};
  });
  struct Case {
    std::string method;
    std::string answer;  // the result's text, or the error's code
  };
  const std::vector<Case> cases = {
      {R"({"a":"1","b":"2","c":true})", R"({"a":"1","b":"2","c":true})"},
      {"err", std::string(kCodeUnavailable)},
      {R"({"a":"x"})", R"({"a":"x"})"},
      {"late", std::string(kCodeCancelled)},
      {"{}", "{}"},
      {"big", R"({"text":")" + std::string(5000, 'b') + R"("})"},
      {R"({"n":[1,{"m":null}]})", R"({"n":[1,{"m":null}]})"},
      {R"({"a":"y"})", R"({"a":"y"})"},
  };
  auto [cancelled, cancel] = base::WithCancel(bg_);
  cancel();
  for (const Case& c : cases) {
    std::string got;
    CallResult r = host_->CallRaw(c.method == "late" ? cancelled : bg_, Opts(c.method),
                                  [&](const base::json::Value& v) {
                                    got = v.ToJson();
                                    return base::Status();
                                  });
    if (r.status) {
      EXPECT_EQ(got, c.answer) << c.method;
    } else {
      EXPECT_EQ(CodeOf(r.status.error()), c.answer) << c.method;
      EXPECT_EQ(got, "") << c.method;
    }
  }
  release->Set();
  EXPECT_TRUE(host_->Err());
}

TEST_P(ConnTest, BlockedHandlersLeaveRoomForEveryOtherRequestUpToTheLimit) {
  // The lowest limits allow four requests in flight. Two handlers block; a third makes a nested
  // call whose handler calls back into the plugin: the fourth request must still be served.
  Limits limits = kLowestLimits;
  ASSERT_EQ(limits.max_requests, 4);
  auto release = std::make_shared<base::Event>();
  auto blocked = std::make_shared<base::WaitGroup>();
  blocked->Add(2);
  auto nested = [](const base::Context& ctx, const Call& call, std::string method) -> Reply {
    Text out;
    CallOptions o = Opts(std::move(method));
    o.parent = call.id;
    CallResult r = call.conn->Call(ctx, &out, std::move(o));
    if (!r.status) return base::Err(r.status.error());
    return ReplyWith(Text{call.method + "<" + out.text});
  };
  Start(
      [release, blocked, nested](const base::Context& ctx, const Call& call) -> Reply {
        if (call.method == "block") {
          blocked->Done();
          (void)release->Wait(ctx);
          return ReplyWith(Text{"released"});
        }
        if (call.method == "outer") return nested(ctx, call, "middle");
        return ReplyWith(Text{call.method});
      },
      limits, nullptr,
      [nested](const base::Context& ctx, const Call& call) -> Reply {
        return nested(ctx, call, "inner");
      });
  std::vector<std::thread> waiting;
  std::vector<Text> released(2);
  for (Text& out : released) {
    waiting.emplace_back([this, &out] { (void)host_->Call(bg_, &out, Opts("block")); });
  }
  ASSERT_TRUE(blocked->Wait(bg_));
  Text out;
  CallResult r = host_->Call(bg_, &out, Opts("outer"));
  release->Set();
  for (std::thread& t : waiting) t.join();
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(out.text, "outer<middle<inner");
  for (const Text& t : released) EXPECT_EQ(t.text, "released");
}

TEST_P(ConnTest, CancelReachesHandlerAndStuckFiresAfterGrace) {
  base::ManualClock& clock = clock_;
  // The handler's thread outlives the call and can still be waking from
  // `release` after the test returns, so what it touches is shared with it.
  auto handler_cancelled = std::make_shared<base::Event>();
  auto release = std::make_shared<base::Event>();
  Start(
      [handler_cancelled, release](const base::Context& ctx, const Call&) -> Reply {
        base::Event never;
        (void)never.Wait(ctx);  // returns when the CANCEL arrives
        handler_cancelled->Set();
        (void)release->Wait(base::Context::Background());  // then hangs past the grace
        return ReplyWith(Empty{});
      },
      kDefaultLimits, &clock);
  auto [ctx, cancel] = base::WithCancel(bg_);
  std::thread t(
      [handler_cancelled] { ASSERT_TRUE(handler_cancelled->Wait(base::Context::Background())); });
  // Cancel once the request is in flight.
  CallOptions opts = Opts("wait");
  opts.sent = [&](uint64_t) { cancel(); };
  CallResult r = host_->Call(ctx, nullptr, std::move(opts));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(CodeOf(r.status.error()), kCodeCancelled);
  t.join();
  EXPECT_EQ(stuck_.load(), 0);
  clock.Advance(999);
  EXPECT_EQ(stuck_.load(), 0);
  clock.Advance(1);
  EXPECT_EQ(stuck_.load(), 1);
  clock.Advance(5000);
  EXPECT_EQ(stuck_.load(), 1);
  release->Set();
  EXPECT_TRUE(host_->Err());  // the late answer is dropped, the connection lives
}

TEST_P(ConnTest, ErrorCodesAndUnknownMethods) {
  Start([](const base::Context&, const Call& call) -> Reply {
    if (call.method == "odd") return base::Err(MakeError("not_a_code", true, 250));
    if (call.method == "busy") return base::Err(MakeError(kCodeUnavailable, true, 100));
    if (call.method == "panic") throw std::runtime_error("boom");
    return base::Err(base::Error("plain failure"));
  });
  struct Case {
    std::string method;
    std::string_view code;
    bool retryable;
    uint64_t retry_after_ms;
  };
  for (const Case& c : std::vector<Case>{{"odd", kCodeInternal, true, 250},
                                         {"busy", kCodeUnavailable, true, 100},
                                         {"panic", kCodePluginPanic, false, 0},
                                         {"plain", kCodeInternal, false, 0}}) {
    CallResult r = host_->Call(bg_, nullptr, Opts(c.method));
    ASSERT_FALSE(r.status) << c.method;
    const Error* e = AsRPC(r.status.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, c.code) << c.method;
    EXPECT_EQ(e->retryable, c.retryable) << c.method;
    EXPECT_EQ(e->retry_after_ms, c.retry_after_ms) << c.method;
    EXPECT_EQ(r.status.error().message(), "plugin rpc: " + std::string(c.code));
  }
  EXPECT_TRUE(host_->Err());
}

TEST_P(ConnTest, ResultJustUnderTheLimitIsAnsweredInternalNotRefused) {
  Limits limits = kLowestLimits;  // control_bytes 4096
  Start(
      [](const base::Context&, const Call&) -> Reply {
        // The result fits control_bytes, the RESPONSE around it would not.
        return ReplyWith(Text{std::string(4096 - 12, 'x')});
      },
      limits);
  Text out;
  CallResult r = host_->Call(bg_, &out, Opts("big"));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(CodeOf(r.status.error()), kCodeInternal);
  EXPECT_TRUE(host_->Err()) << "the connection must survive";
}

TEST_P(ConnTest, AfterCloseCallsAreUnavailable) {
  Start({});
  ASSERT_TRUE(host_->Close());
  EXPECT_FALSE(host_->Err());
  EXPECT_TRUE(host_->Err().error().Is(kErrConnClosed));
  CallResult r = host_->Call(bg_, nullptr, Opts("x"));
  EXPECT_EQ(CodeOf(r.status.error()), kCodeUnavailable);
  EXPECT_EQ(r.id, 0u);
}

// Drain ends the connection and returns once the handler still running on it has returned and
// its thread has ended.
TEST_P(ConnTest, DrainWaitsForTheHandlersStillRunning) {
  auto started = std::make_shared<base::Event>();
  std::atomic<bool> returned{false};
  Start([&](const base::Context& ctx, const Call&) -> Reply {
    started->Set();
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mu);
    (void)ctx.Wait(lock, cv, [] { return false; });  // until the connection ends
    returned = true;
    return ReplyWith(Text{"late"});
  });
  std::thread caller([&] { (void)host_->Call(bg_, nullptr, Opts("block")); });
  ASSERT_TRUE(started->Wait(bg_));
  plugin_->Drain();
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(plugin_->Err().error().Is(kErrConnClosed));
  (void)host_->Close();
  caller.join();
}

// Calls the peer never answers end by themselves, each of several waiting ones when its own time
// comes: at the call's deadline or its context's (on the connection's clock or another), when its
// context is cancelled, and all at once when the connection closes. The later call is sent first,
// so the earlier deadline comes after the connection started watching the later one.
TEST_P(ConnTest, UnansweredCallsEndAtTheirDeadlineOnCancelAndOnClose) {
  enum class End { kClock, kCancel, kClose };
  struct Case {
    std::string name;
    bool conn_on_clock;
    bool ctx_deadline;  // the context's deadline ends the call, not the call's own
    End end;
    std::string_view code;
  };
  for (const Case& c : std::vector<Case>{
           {"own deadline", true, false, End::kClock, kCodeTimeout},
           {"context deadline", true, true, End::kClock, kCodeTimeout},
           {"own deadline on another clock", false, false, End::kClock, kCodeTimeout},
           {"context deadline on another clock", false, true, End::kClock, kCodeTimeout},
           {"cancelled", true, false, End::kCancel, kCodeCancelled},
           {"closed", true, false, End::kClose, kCodeUnavailable}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    // The handlers outlive the calls until released, so what they touch is shared with them.
    auto started = std::make_shared<base::WaitGroup>();
    started->Add(2);
    auto release = std::make_shared<base::Event>();
    Start(
        [started, release](const base::Context&, const Call&) -> Reply {
          started->Done();
          (void)release->Wait(base::Context::Background());  // never answers in time
          return ReplyWith(Empty{});
        },
        kDefaultLimits, c.conn_on_clock ? &clock_ : nullptr);
    const base::Context root = base::Context::Background(clock_);
    // The later call waits 2000 ms, the earlier 1000 ms.
    auto call_ctx = [&](int64_t ms) {
      if (c.ctx_deadline) return base::WithTimeout(root, ms);
      return base::WithCancel(root);
    };
    auto call_opts = [&](int64_t ms) {
      CallOptions o = Opts("hang");
      if (!c.ctx_deadline) o.timeout_ms = ms;
      return o;
    };
    auto [later_ctx, cancel_later] = call_ctx(2000);
    auto [earlier_ctx, cancel_earlier] = call_ctx(1000);
    CallResult later;
    CallResult earlier;
    std::atomic<bool> later_done{false};
    base::Event later_sent;
    std::thread later_caller([&] {
      CallOptions o = call_opts(2000);
      o.sent = [&](uint64_t) { later_sent.Set(); };
      later = host_->Call(later_ctx, nullptr, std::move(o));
      later_done = true;
    });
    ASSERT_TRUE(later_sent.Wait(bg_));
    std::thread earlier_caller(
        [&] { earlier = host_->Call(earlier_ctx, nullptr, call_opts(1000)); });
    ASSERT_TRUE(started->Wait(bg_));
    switch (c.end) {
      case End::kClock:
        clock_.Advance(1000);
        earlier_caller.join();
        EXPECT_FALSE(later_done.load());
        clock_.Advance(1000);
        later_caller.join();
        break;
      case End::kCancel:
        cancel_earlier();
        earlier_caller.join();
        EXPECT_FALSE(later_done.load());
        cancel_later();
        later_caller.join();
        break;
      case End::kClose:
        (void)host_->Close();
        earlier_caller.join();
        later_caller.join();
        break;
    }
    for (const CallResult* r : {&earlier, &later}) {
      ASSERT_FALSE(r->status);
      EXPECT_EQ(CodeOf(r->status.error()), c.code);
    }
    release->Set();
  }
}

TEST_P(ConnTest, TimeoutLeftBelowOneMillisecondSendsNothing) {
  Start({});
  auto [ctx, cancel] = base::WithTimeout(bg_, 0);
  CallResult r = host_->Call(ctx, nullptr, Opts("x"));
  EXPECT_EQ(r.id, 0u);
  EXPECT_EQ(CodeOf(r.status.error()), kCodeTimeout);
}

TEST_P(ConnTest, CreditExhaustionAndResumption) {
  Limits limits = kDefaultLimits;
  limits.stream_window_bytes = 65536;
  limits.data_bytes = 16384;
  constexpr uint64_t kSize = 1 << 20;
  base::Event expecting;
  base::Event go;
  int64_t budget_before_reading = -1;
  Start(
      [&](const base::Context& ctx, const Call& call) -> Reply {
        StreamDesc desc;
        EXPECT_TRUE(DecodeValue(call.params, desc));
        base::Result<RecvStream> rs = call.conn->Expect(ctx, call.id, desc, kSize);
        if (!rs) return base::Err(rs.error());
        expecting.Set();
        EXPECT_TRUE(go.Wait(ctx));
        budget_before_reading = call.conn->BudgetUsed();
        base::Result<std::string> all = base::ReadAll(*rs, kSize);
        if (!all) return base::Err(all.error());
        return ReplyWith(Count{all->size()});
      },
      limits);
  SendStream stream;
  Count count;
  CallResult result;
  std::thread caller([&] {
    result = host_->Call(bg_, &count,
                         WithBuild("sink", [&](uint64_t id) -> base::Result<base::json::Raw> {
                           auto s = host_->NewSend(bg_, id, "test", kSize);
                           if (!s) return base::Err(s.error());
                           stream = std::move(*s);
                           return Params(stream.desc());
                         }));
  });
  ASSERT_TRUE(expecting.Wait(bg_));
  const std::vector<uint8_t> data(kSize, 0x5a);
  // Nobody reads yet, so the writer is held at the first window until the reader starts.
  std::pair<size_t, base::Status> first;
  std::thread writer([&] { first = stream.Write(data); });
  go.Set();
  writer.join();
  ASSERT_TRUE(first.second) << first.second.error().message();
  EXPECT_EQ(first.first, kSize);
  ASSERT_TRUE(stream.Close());
  caller.join();
  ASSERT_TRUE(result.status) << result.status.error().message();
  EXPECT_EQ(count.bytes.value, kSize);
  EXPECT_LE(budget_before_reading, 65536);
  EXPECT_GT(budget_before_reading, 0);
  host_->ReleaseRoot(result.id);
  EXPECT_EQ(plugin_->BudgetUsed(), 0);
}

TEST_P(ConnTest, PeerClosingMidStreamEndsWriterAndCall) {
  base::Event got_some;
  Start([&](const base::Context& ctx, const Call& call) -> Reply {
    StreamDesc desc;
    EXPECT_TRUE(DecodeValue(call.params, desc));
    base::Result<RecvStream> rs = call.conn->Expect(ctx, call.id, desc, desc.size);
    if (!rs) return base::Err(rs.error());
    uint8_t buf[100];
    EXPECT_TRUE(rs->Read(buf));
    got_some.Set();
    (void)call.conn->Close();  // the plugin goes away mid-stream
    return ReplyWith(Empty{});
  });
  SendStream stream;
  base::Event opened;
  CallResult result;
  std::thread caller([&] {
    result = host_->Call(bg_, nullptr,
                         WithBuild("sink", [&](uint64_t id) -> base::Result<base::json::Raw> {
                           auto s = host_->NewSend(bg_, id, "test", 4 << 20);
                           if (!s) return base::Err(s.error());
                           stream = std::move(*s);
                           opened.Set();
                           return Params(stream.desc());
                         }));
  });
  // The build runs before the REQUEST leaves.
  ASSERT_TRUE(opened.Wait(bg_));
  const std::vector<uint8_t> data(4 << 20, 1);
  std::pair<size_t, base::Status> w = stream.Write(data);
  EXPECT_FALSE(w.second);
  EXPECT_LT(w.first, data.size());
  caller.join();
  ASSERT_FALSE(result.status);
  EXPECT_EQ(CodeOf(result.status.error()), kCodeUnavailable);
  EXPECT_TRUE(got_some.IsSet());
  EXPECT_FALSE(host_->Err());
}

TEST_P(ConnTest, StreamLimitsAndArguments) {
  Limits limits = kDefaultLimits;
  limits.max_streams = 2;
  Start({}, limits);
  auto a = host_->NewSend(bg_, 1, "x", 10);
  auto b = host_->NewSend(bg_, 1, "x", 10);
  ASSERT_TRUE(a && b);
  auto c = host_->NewSend(bg_, 1, "x", 10);
  ASSERT_FALSE(c);
  EXPECT_EQ(CodeOf(c.error()), kCodeResourceExhausted);
  // A write beyond the declared size sends nothing.
  std::vector<uint8_t> eleven(11, 0);
  auto w = a->Write(eleven);
  EXPECT_EQ(w.first, 0u);
  EXPECT_EQ(CodeOf(w.second.error()), kCodeInvalidArgument);
  // A short stream cannot be ended.
  EXPECT_EQ(CodeOf(b->Close().error()), kCodeInvalidState);
  // Expect: own parity, zero ID and oversize are invalid_argument.
  struct Case {
    StreamDesc desc;
    uint64_t max;
  };
  for (const Case& k :
       std::vector<Case>{{{0, 1, "x"}, 10}, {{3, 1, "x"}, 10}, {{2, 11, "x"}, 10}}) {
    auto r = host_->Expect(bg_, 2, k.desc, k.max);
    ASSERT_FALSE(r);
    EXPECT_EQ(CodeOf(r.error()), kCodeInvalidArgument);
  }
  host_->ReleaseRoot(1);
  EXPECT_EQ(host_->OpenStreams(), 0u);
}

TEST_P(ConnTest, PeerStreamIDsInAnyOrderButNeverTwice) {
  Start({});
  std::vector<RecvStream> keep;
  for (uint64_t id : {4, 2, 8, 6}) {
    auto r = host_->Expect(bg_, 2, {id, 0, "x"}, 10);
    ASSERT_TRUE(r) << id;
    keep.push_back(std::move(*r));
  }
  for (auto& r : keep) r.Close();
  auto again = host_->Expect(bg_, 2, {4, 0, "x"}, 10);
  ASSERT_FALSE(again);
  EXPECT_EQ(CodeOf(again.error()), kCodeInvalidState);
}

}  // namespace
}  // namespace zuvi::plugin::rpc
