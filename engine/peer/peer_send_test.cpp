// Two engines wired through fake peer plugins: what one commits reaches the other over the
// peer-session backend, one final report per target, supersession and retries.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "engine/engine_test_util.h"
#include "engine/peer/peer_test_util.h"

namespace zuvi::engine::peer {
namespace {

namespace rpc = plugin::rpc;
using testing::PeerEngine;

std::string PngHead() {
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29);
  s.append(4, '\0');
  return s;
}

// Blocks the sends it is installed for until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0;
  bool open = false;
  void Wait() {
    std::unique_lock lock(mu);
    ++entered;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void AwaitEntered(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered >= n; });
  }
  void Open() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

class PeerSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a_.Open(ctx_, clock_, dir_.Sub("a")));
    ASSERT_TRUE(b_.Open(ctx_, clock_, dir_.Sub("b")));
    testing::Pair(a_, b_);
    ASSERT_TRUE(a_.backend->Push(ctx_));
    ASSERT_TRUE(b_.backend->Push(ctx_));
  }
  void TearDown() override {
    a_.Close(ctx_);
    b_.Close(ctx_);
  }
  SubmissionResult Commit(std::string_view request_id, ContentInput in) {
    auto h = a_.engine->ImportContent(ctx_, in);
    EXPECT_TRUE(h) << (h ? "" : h.error().message());
    CommitRequest req;
    req.request_id = std::string(request_id);
    req.lease_id = h ? h->lease_id : "";
    SubmissionResult result;
    EXPECT_TRUE(a_.engine->CommitContent(ctx_, req, &result));
    return result;
  }
  SubmissionResult CommitText(std::string_view request_id, std::string_view text) {
    base::BytesReader reader(text);
    ContentInput in;
    in.representations.push_back({"text/plain", static_cast<int64_t>(text.size()), &reader});
    return Commit(request_id, in);
  }
  Operation Op(const SubmissionResult& r) {
    auto op = a_.engine->GetOperation(ctx_, r.operation_id);
    EXPECT_TRUE(op) << r.operation_id;
    return op ? *op : Operation{};
  }
  size_t HistoryOfB() {
    auto page = b_.engine->ListHistory(ctx_, {});
    EXPECT_TRUE(page);
    return page ? page->items.size() : 0;
  }

  engine::testing::TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  PeerEngine a_;
  PeerEngine b_;
};

TEST_F(PeerSendTest, TextImagesAndFilesArrive) {
  const std::string text = "copied on a";
  const std::string png = PngHead();
  const std::string file = "file body bytes";
  struct Case {
    std::string name;
    std::string mime;
    std::string data;
    bool is_file = false;
  };
  const Case cases[] = {
      {"text", "text/plain", text},
      {"image", "image/png", png},
      {"file", "text/plain", file, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::BytesReader reader(c.data);
    ContentInput in;
    if (c.is_file) {
      in.files.push_back({"notes.txt", c.mime, static_cast<int64_t>(c.data.size()), &reader, {}});
    } else {
      in.representations.push_back({c.mime, static_cast<int64_t>(c.data.size()), &reader});
    }
    SubmissionResult sent = Commit("r-" + c.name, in);
    ASSERT_EQ(sent.sync_disposition, "queued");
    a_.backend->WaitIdle();
    Operation op = Op(sent);
    EXPECT_EQ(op.outcome, "success");
    ASSERT_EQ(op.targets.size(), 1u);
    EXPECT_EQ(op.targets[0].target_id, b_.self());
    EXPECT_EQ(op.targets[0].state, "sent");
    EXPECT_EQ(op.targets[0].receipt_stage, "remote_received");
    EXPECT_EQ(op.targets[0].transport_route, "p2p");
    ++n;
    auto held = b_.engine->ListReceived(ctx_);
    ASSERT_TRUE(held);
    ASSERT_EQ(held->size(), static_cast<size_t>(n));
    EXPECT_EQ(held->back().peer_id, a_.self());
  }
  EXPECT_EQ(HistoryOfB(), 3u);
  auto sends = a_.plugin->Sends();
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[2].clip.parts[0].kind, "file");
  EXPECT_EQ(sends[2].clip.parts[0].name, "notes.txt");
  // A commit is a send the user asked for.
  EXPECT_EQ(sends[0].clip.send_intent, "explicit");
  EXPECT_NE(sends[0].clip.send_seq.value, 0u);
  EXPECT_EQ(sends[0].mode, "explicit");
}

TEST_F(PeerSendTest, ANewerCopySupersedesTheQueuedOne) {
  auto gate = std::make_shared<Gate>();
  {
    std::lock_guard lock(a_.plugin->mu);
    a_.plugin->send_script.push_back([gate, p = a_.plugin.get()](const base::Context& ctx,
                                                                 const rpc::Send& s,
                                                                 rpc::SendSource& src) {
      gate->Wait();
      return p->Deliver(ctx, s, src);
    });
  }
  SubmissionResult first = CommitText("r1", "first");
  gate->AwaitEntered(1);
  SubmissionResult second = CommitText("r2", "second");
  SubmissionResult third = CommitText("r3", "third");
  EXPECT_EQ(Op(second).outcome, "superseded");
  ASSERT_EQ(Op(second).targets.size(), 1u);
  EXPECT_EQ(Op(second).targets[0].state, "superseded");
  gate->Open();
  a_.backend->WaitIdle();
  EXPECT_EQ(Op(first).outcome, "success");
  EXPECT_EQ(Op(third).outcome, "success");
  EXPECT_EQ(HistoryOfB(), 2u);
  EXPECT_EQ(a_.plugin->Sends().size(), 2u);
}

TEST_F(PeerSendTest, AFailedAttemptRetriesOnTheNextSession) {
  a_.Connect(b_.self(), "conn-a-2");
  {
    std::lock_guard lock(a_.plugin->mu);
    // The first attempt gets its grant, then the session breaks.
    a_.plugin->send_script.push_back([](const base::Context& ctx, const rpc::Send& s,
                                        rpc::SendSource& src) -> base::Result<rpc::SendResult> {
      auto g =
          src.Authorize(ctx, {s.dispatch_id, s.content_handle, s.connection_id, s.session_token});
      if (!g) return base::Err(g.error());
      return base::Err(rpc::MakeError(rpc::kCodeUnavailable));
    });
  }
  SubmissionResult sent = CommitText("r1", "retried");
  a_.backend->WaitIdle();
  auto sends = a_.plugin->Sends();
  ASSERT_EQ(sends.size(), 2u) << Op(sent).targets[0].state << " "
                              << (Op(sent).targets[0].error ? Op(sent).targets[0].error->Text()
                                                            : "");
  EXPECT_EQ(sends[0].connection_id, "conn-a-1");
  EXPECT_EQ(sends[1].connection_id, "conn-a-2");
  EXPECT_NE(sends[0].dispatch_id, sends[1].dispatch_id);
  EXPECT_NE(sends[0].content_handle, sends[1].content_handle);
  Operation op = Op(sent);
  EXPECT_EQ(op.outcome, "success");
  ASSERT_EQ(op.targets.size(), 1u);
  EXPECT_EQ(op.targets[0].state, "sent");
  EXPECT_EQ(HistoryOfB(), 1u);
}

TEST_F(PeerSendTest, ASessionLostBeforeTheGrantIsAwaitedAndUsedOnceBack) {
  {
    std::lock_guard lock(a_.plugin->mu);
    a_.plugin->send_script.push_back([](const base::Context&, const rpc::Send&,
                                        rpc::SendSource&) -> base::Result<rpc::SendResult> {
      return base::Err(rpc::MakeError(rpc::kCodeUnavailable));
    });
    // Waking the peer brings a new session up.
    a_.plugin->on_wake = [this](std::string_view) {
      a_.table->End("conn-a-1", clock_.Now());
      a_.Connect(b_.self(), "conn-a-2");
    };
  }
  SubmissionResult sent = CommitText("r1", "after reconnect");
  a_.backend->WaitIdle();
  auto sends = a_.plugin->Sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[1].connection_id, "conn-a-2");
  EXPECT_EQ(a_.plugin->wakes.size(), 1u);
  EXPECT_EQ(Op(sent).outcome, "success");
  EXPECT_EQ(HistoryOfB(), 1u);
}

TEST_F(PeerSendTest, AnAttemptThatCannotBeRetriedFailsOnce) {
  {
    std::lock_guard lock(a_.plugin->mu);
    a_.plugin->send_script.push_back([](const base::Context&, const rpc::Send&,
                                        rpc::SendSource&) -> base::Result<rpc::SendResult> {
      return base::Err(rpc::MakeError(rpc::kCodeInvalidArgument));
    });
  }
  SubmissionResult sent = CommitText("r1", "refused");
  a_.backend->WaitIdle();
  EXPECT_EQ(a_.plugin->Sends().size(), 1u);
  Operation op = Op(sent);
  EXPECT_EQ(op.outcome, "failed");
  ASSERT_EQ(op.targets.size(), 1u);
  EXPECT_EQ(op.targets[0].state, "failed");
}

TEST_F(PeerSendTest, TheReceiverDiscardsWhatExceedsItsLimit) {
  ASSERT_TRUE(b_.UpdateSettings(ctx_, [](Settings& s) { s.limits.max_total_bytes = 4; }));
  SubmissionResult sent = CommitText("r1", "too long for b");
  a_.backend->WaitIdle();
  Operation op = Op(sent);
  ASSERT_EQ(op.targets.size(), 1u);
  EXPECT_EQ(op.targets[0].state, "discarded");
  EXPECT_EQ(op.targets[0].receipt_stage, "remote_discarded");
  ASSERT_TRUE(op.targets[0].error);
  EXPECT_EQ(op.targets[0].error->code, "limit_exceeded");
  EXPECT_EQ(op.targets[0].error->message, "receiver size limit exceeded");
  EXPECT_EQ(HistoryOfB(), 0u);
}

TEST_F(PeerSendTest, AnAutomaticSendFollowsTheBindingDirections) {
  auto b = a_.db().InstanceBinding(b_.self(), "builtin.p2p");
  ASSERT_TRUE(b);
  ASSERT_TRUE(a_.db().SetBindingPolicy(
      b->ID, b->Revision, store::BindingPolicy{"receive_only", "bidirectional", "bidirectional"}));
  SubmissionResult automatic;
  ASSERT_TRUE(a_.engine->CommitAutomaticText(ctx_, {"r1", "automatic text"}, &automatic));
  a_.backend->WaitIdle();
  EXPECT_NE(automatic.sync_disposition, "queued");
  EXPECT_TRUE(a_.plugin->Sends().empty());

  // The user's own send is not narrowed by the directions.
  SubmissionResult manual = CommitText("r2", "sent by hand");
  a_.backend->WaitIdle();
  EXPECT_EQ(manual.sync_disposition, "queued");
  ASSERT_EQ(a_.plugin->Sends().size(), 1u);
  EXPECT_EQ(a_.plugin->Sends()[0].mode, "explicit");
}

TEST_F(PeerSendTest, WithoutALiveSessionNothingIsQueued) {
  a_.table->End("conn-a-1", clock_.Now());
  SubmissionResult sent = CommitText("r1", "nobody listens");
  a_.backend->WaitIdle();
  EXPECT_NE(sent.sync_disposition, "queued");
  EXPECT_TRUE(a_.plugin->Sends().empty());
}

}  // namespace
}  // namespace zuvi::engine::peer
