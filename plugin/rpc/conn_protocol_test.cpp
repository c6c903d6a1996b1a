// A host connection against a scripted raw peer: the frames a misbehaving plugin may send and
// what the connection answers or which protocol error ends it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "plugin/rpc/conn.h"
#include "plugin/rpc/message_test_util.h"
#include "plugin/rpc/test_pipes.h"

namespace zuvi::plugin::rpc {
namespace {

using testing::Outcome;

std::string Request(std::string_view timeout, uint64_t parent = 0) {
  return R"({"method":"m","timeout_ms":")" + std::string(timeout) + R"(","parent_request_id":")" +
         std::to_string(parent) + R"(","params":{}})";
}

// Run over both ways of reading: waiting for input on the descriptors, and blocking reads.
class RawPeerTest : public ::testing::TestWithParam<bool> {
 public:
  void Start(Handler handler = {}) {
    auto [h, p] = testing::StreamPair();
    h->set_offer_input(GetParam());
    raw_ = p;
    Options o;
    o.role = Role::kHost;
    o.handler = std::move(handler);
    host_ = Conn::New(h, std::move(o));
  }
  void TearDown() override {
    keep_.Close();
    if (host_) (void)host_->Close();
    if (raw_) (void)raw_->Close();
  }
  void Send(FrameType type, uint64_t req, uint64_t stream, std::string_view payload) {
    ASSERT_TRUE(WriteFrame(*raw_, type, req, stream, payload));
  }
  Frame Next() {
    base::Result<Frame> f = ReadFrame(*raw_, kDefaultLimits);
    EXPECT_TRUE(f) << f.error().message();
    return f ? std::move(*f) : Frame{};
  }
  // The protocol detail that ended the host connection.
  std::string Failure() {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10000);
    EXPECT_TRUE(host_->WaitDone(ctx));
    return Outcome(host_->Err());
  }
  // The error code of the RESPONSE to the request id.
  std::string AnswerTo(uint64_t id) {
    Frame f = Next();
    EXPECT_EQ(f.type, FrameType::kResponse);
    EXPECT_EQ(f.request_id, id);
    base::Result<base::json::Value> v = ParsePayload(f.payload);
    if (!v) return "unparsable";
    const base::json::Value* err = v->Find("error");
    if (err == nullptr) return "";
    return err->Find("code")->string_value();
  }

  std::shared_ptr<testing::PipeStream> raw_;
  std::shared_ptr<Conn> host_;
  RecvStream keep_;
};

INSTANTIATE_TEST_SUITE_P(Readers, RawPeerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WaitingForInput" : "BlockingReads";
                         });

TEST_P(RawPeerTest, FramesThatEndTheConnection) {
  struct Case {
    const char* name;
    std::function<void(RawPeerTest&)> script;
    std::string want;
  };
  auto call_then_answer = [](std::string answer) {
    return [answer](RawPeerTest& t) {
      std::thread caller([&t] {
        CallOptions o;
        o.method = "x";
        (void)t.host_->Call(base::Context::Background(), nullptr, std::move(o));
      });
      Frame req = t.Next();
      t.Send(FrameType::kResponse, req.request_id, 0, answer);
      caller.join();
    };
  };
  const std::vector<Case> cases = {
      {"odd request id", [](RawPeerTest& t) { t.Send(FrameType::kRequest, 1, 0, Request("100")); },
       "request id from wrong side"},
      {"reused request id",
       [](RawPeerTest& t) {
         t.Send(FrameType::kRequest, 4, 0, Request("100"));
         EXPECT_EQ(t.AnswerTo(4), "unsupported");
         t.Send(FrameType::kRequest, 2, 0, Request("100"));
       },
       "request id reused"},
      {"nested five deep",
       [](RawPeerTest& t) {
         for (uint64_t id = 2; id <= 10; id += 2) {
           t.Send(FrameType::kRequest, id, 0, Request("300000", id - 2));
         }
       },
       "requests nested too deeply"},
      {"parent never issued",
       [](RawPeerTest& t) { t.Send(FrameType::kRequest, 2, 0, Request("100", 8)); },
       "parent request is not active"},
      {"response nobody asked for",
       [](RawPeerTest& t) { t.Send(FrameType::kResponse, 5, 0, R"({"ok":true,"result":{}})"); },
       "response for unknown request"},
      {"success without result", call_then_answer(R"({"ok":true})"), "malformed success response"},
      {"error without error", call_then_answer(R"({"ok":false})"), "malformed error response"},
      {"unknown code",
       call_then_answer(
           R"({"ok":false,"error":{"code":"oops","retryable":false,"retry_after_ms":"0"}})"),
       "unknown error code"},
      {"duplicate key", call_then_answer(R"({"ok":true,"ok":true,"result":{}})"), "duplicate key"},
      {"data for unknown stream", [](RawPeerTest& t) { t.Send(FrameType::kData, 2, 8, "x"); },
       "data for unknown stream"},
      {"window for unknown stream",
       [](RawPeerTest& t) { t.Send(FrameType::kWindow, 1, 1, R"({"credit_bytes":"1"})"); },
       "window for unknown stream"},
      {"data beyond credit",
       [](RawPeerTest& t) {
         base::Result<RecvStream> rs =
             t.host_->Expect(base::Context::Background(), 2, {2, 10, "x"}, 10);
         ASSERT_TRUE(rs);
         t.keep_ = std::move(*rs);  // a dropped stream would absorb the frames as late
         EXPECT_EQ(t.Next().type, FrameType::kWindow);
         t.Send(FrameType::kData, 2, 2, std::string(11, 'd'));
       },
       "data beyond granted credit"},
      {"end with the wrong size",
       [](RawPeerTest& t) {
         base::Result<RecvStream> rs =
             t.host_->Expect(base::Context::Background(), 2, {2, 10, "x"}, 10);
         ASSERT_TRUE(rs);
         t.keep_ = std::move(*rs);  // a dropped stream would absorb the frames as late
         (void)t.Next();
         t.Send(FrameType::kData, 2, 2, "abc");
         t.Send(FrameType::kEnd, 2, 2, R"({"ok":true,"size":"3"})");
       },
       "stream ended with the wrong size"},
  };
  for (const Case& c : cases) {
    // Requests stay in flight until the connection ends, so nesting can build up.
    Start([](const base::Context& ctx, const Call& call) -> Reply {
      if (call.method != "m" || (call.parent == 0 && call.id == 4)) {
        return base::Err(MakeError(kCodeUnsupported));
      }
      base::Event never;
      (void)never.Wait(ctx);
      return base::Err(MakeError(kCodeCancelled));
    });
    c.script(*this);
    EXPECT_EQ(Failure(), c.want) << c.name;
    TearDown();
  }
}

// The peer's last frame and the end of its stream are both there before the connection reads:
// once it has taken the frame, the connection still sees the end, though no later input comes
// to wake a reader.
TEST_P(RawPeerTest, AnEndThatCameWithTheLastFrameEndsTheConnection) {
  auto [h, p] = testing::StreamPair();
  h->set_offer_input(GetParam());
  ASSERT_TRUE(WriteFrame(*p, FrameType::kCancel, 2, 0, ""));  // cancels nothing: ignored
  ASSERT_TRUE(p->Close());
  Options o;
  o.role = Role::kHost;
  host_ = Conn::New(h, std::move(o));
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10000);
  EXPECT_TRUE(host_->WaitDone(ctx)) << "the end of the stream went unnoticed";
}

TEST_P(RawPeerTest, TimeoutBoundsAreAnsweredNotFatal) {
  Start();
  struct Case {
    std::string timeout;
    std::string want;
  };
  uint64_t id = 2;
  for (const Case& c : std::vector<Case>{{"0", "invalid_argument"},
                                         {"1", "unsupported"},
                                         {"300000", "unsupported"},
                                         {"300001", "invalid_argument"}}) {
    Send(FrameType::kRequest, id, 0, Request(c.timeout));
    std::string answer = AnswerTo(id);
    // A 1 ms limit is in range, but on a busy machine it may pass before the handler answers.
    if (c.timeout == "1" && answer == "timeout") answer = c.want;
    EXPECT_EQ(answer, c.want) << c.timeout;
    id += 2;
  }
  EXPECT_TRUE(host_->Err());
}

TEST_P(RawPeerTest, LateResponsesAreAbsorbedUpToTheAllowance) {
  Start();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  CallOptions o;
  o.method = "x";
  o.sent = [&](uint64_t) { cancel(); };
  CallResult r = host_->Call(ctx, nullptr, std::move(o));
  EXPECT_EQ(CodeOf(r.status.error()), kCodeCancelled);
  EXPECT_EQ(Next().type, FrameType::kRequest);
  EXPECT_EQ(Next().type, FrameType::kCancel);
  const std::string late = R"({"ok":true,"result":{"pad":")" + std::string(1000000, 'p') + R"("}})";
  // The first answer within the grace is taken by the given-up call; the next eight are late.
  for (int i = 0; i < 9; ++i) Send(FrameType::kResponse, r.id, 0, late);
  // A round trip proves they were all read and absorbed.
  Send(FrameType::kRequest, 2, 0, Request("100"));
  EXPECT_EQ(AnswerTo(2), "unsupported");
  EXPECT_TRUE(host_->Err());
  EXPECT_EQ(host_->Drained(), static_cast<int64_t>(8 * late.size()));
  Send(FrameType::kResponse, r.id, 0, late);
  EXPECT_EQ(Failure(), "too many late frames");
}

TEST_P(RawPeerTest, ZeroSizeStreamEndsWithoutCredit) {
  Start();
  base::Result<RecvStream> rs = host_->Expect(base::Context::Background(), 2, {2, 0, "x"}, 10);
  ASSERT_TRUE(rs);
  Send(FrameType::kEnd, 2, 2, R"({"ok":true,"size":"0"})");
  base::Result<std::string> all = base::ReadAll(*rs, 10);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(*all, "");
  // No WINDOW was granted: the next frame the peer sees answers its request.
  Send(FrameType::kRequest, 2, 0, Request("100"));
  EXPECT_EQ(AnswerTo(2), "unsupported");
  // The sending side: a zero-size stream closes at once with END size 0.
  base::Result<SendStream> s = host_->NewSend(base::Context::Background(), 1, "x", 0);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->Close());
  Frame end = Next();
  EXPECT_EQ(end.type, FrameType::kEnd);
  EXPECT_EQ(base::AsText(end.payload), R"({"ok":true,"size":"0"})");
}

}  // namespace
}  // namespace zuvi::plugin::rpc
