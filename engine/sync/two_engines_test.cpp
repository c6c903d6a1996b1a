// Two engines wired by an in-process backend: what one commits arrives in the other's history and
// held items.
#include <gtest/gtest.h>

#include "engine/audit_test_util.h"
#include "engine/content/content_reader.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/sync/sync_test_util.h"
#include "internal/imagepreview/encoders_test_util.h"

namespace zuvi::engine::sync {
namespace {

using testing::FakeBackend;
using testing::SyncEngine;

// Carries a view to the receiving engine's admission as if it came from `self` (or, with a
// channel, as that channel's item on the receiver's backend "b2"), then reports the target's
// outcome.
FakeBackend::Fn CarryTo(SyncService& to, std::string self, std::string channel = "") {
  return [&to, self, channel](std::shared_ptr<BackendHost> host,
                              const BackendView& view) -> base::Result<int> {
    const TargetKey key{"b1", "device", "dev-b"};
    if (auto st = host->Register({key}); !st) return base::Err(st.error());
    ReceiveRequest r;
    r.backend = channel.empty() ? "b1" : "b2";
    r.channel = channel;
    r.source = r.origin = channel.empty() ? self : channel;
    r.transfer = view.id;
    r.view = view.set.hash;
    r.send_seq = view.send_seq;
    r.total = view.set.total;
    clip::Snapshot snap;
    for (const PartRec* p : view.set.parts) {
      r.parts.push_back(ReceivePart{false, p->desc.size, p->desc.mime});
      snap.parts.push_back(clip::Part{p->desc.mime, p->data.value_or(std::vector<uint8_t>{})});
    }
    AdmitResult a = to.Admit(r);
    if (a.result != ReceiveResult::kAdmitted) {
      host->Report(key, "failed", nullptr);
      return 1;
    }
    const std::string outcome = a.admission->Complete(std::move(snap), "");
    host->ReportReceipt(key, outcome == "committed" ? "sent" : "failed", "remote_received",
                        nullptr);
    return 1;
  };
}

class TwoEnginesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a_.Open(ctx_, clock_, dir_.Sub("a")));
    ASSERT_TRUE(b_.Open(ctx_, clock_, dir_.Sub("b")));
    b_.Trust("dev-a", "b1");
    backend_ = std::make_shared<FakeBackend>("b1");
    backend_->fn = CarryTo(*b_.service, "dev-a");
    ASSERT_TRUE(a_.service->AddBackend(backend_));
  }
  void TearDown() override {
    a_.Close(ctx_);
    b_.Close(ctx_);
  }
  SubmissionResult CommitText(std::string_view request_id, std::string_view text) {
    CommitRequest req;
    req.request_id = std::string(request_id);
    req.lease_id = engine::testing::ImportTextLease(*a_.engine, ctx_, text);
    SubmissionResult result;
    EXPECT_TRUE(a_.engine->CommitContent(ctx_, req, &result));
    return result;
  }

  engine::testing::TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  SyncEngine a_;
  SyncEngine b_;
  std::shared_ptr<FakeBackend> backend_;
};

TEST_F(TwoEnginesTest, CommittedTextArrivesInTheOtherHistory) {
  SubmissionResult sent = CommitText("r1", "copied on a");
  EXPECT_EQ(sent.sync_disposition, "queued");
  ASSERT_FALSE(sent.operation_id.empty());
  auto op = a_.engine->GetOperation(ctx_, sent.operation_id);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->phase, "completed");
  EXPECT_EQ(op->outcome, "success");
  EXPECT_EQ(op->targets[0].receipt_stage, "remote_received");

  auto held = b_.engine->ListReceived(ctx_);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0].peer_id, "dev-a");
  auto page = b_.engine->ListHistory(ctx_, {});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].id, (*held)[0].history_id);
  ASSERT_EQ((*held)[0].content.parts.size(), 1u);
  EXPECT_EQ((*held)[0].content.parts[0].mime, "text/plain");
  EXPECT_EQ((*held)[0].content.total_size, 11);
}

// The send's attempt and its target's end reach the sender's audit trail, the receive the
// receiver's, each with no engine lock held.
TEST(TwoEnginesAuditTest, SendAndReceiveAreRecorded) {
  engine::testing::TempDir dir;
  base::ManualClock clock{1'700'000'000'000};
  const base::Context ctx = base::Context::Background();
  auto audit_a = std::make_unique<engine::testing::RecordingAudit>();
  auto audit_b = std::make_unique<engine::testing::RecordingAudit>();
  auto* rec_a = audit_a.get();
  auto* rec_b = audit_b.get();
  SyncEngine a;
  SyncEngine b;
  ASSERT_TRUE(a.Open(ctx, clock, dir.Sub("a"), {}, std::move(audit_a)));
  ASSERT_TRUE(b.Open(ctx, clock, dir.Sub("b"), {}, std::move(audit_b)));
  b.Trust("dev-a", "b1");
  auto backend = std::make_shared<FakeBackend>("b1");
  backend->fn = CarryTo(*b.service, "dev-a");
  ASSERT_TRUE(a.service->AddBackend(backend));

  CommitRequest req;
  req.request_id = "r1";
  req.lease_id = engine::testing::ImportTextLease(*a.engine, ctx, "copied on a");
  SubmissionResult sent;
  ASSERT_TRUE(a.engine->CommitContent(ctx, req, &sent));
  ASSERT_EQ(sent.sync_disposition, "queued");
  const std::string& op = sent.operation_id;
  const auto registered = rec_a->calls("RecordOpRegistered");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0], "RecordOpRegistered trc_1 att_1 " + op + " b1/device/dev-b");
  EXPECT_EQ(rec_a->calls("RecordTargetFinal"),
            (std::vector<std::string>{"RecordTargetFinal trc_1 " + op + " b1/device/dev-b sent"}));

  auto page = b.engine->ListHistory(ctx, {});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(
      rec_b->calls("RecordReceive"),
      (std::vector<std::string>{"RecordReceive gen=1 backend=b1 source=dev-a channel= history=" +
                                page->items[0].id + " content"}));
  a.Close(ctx);
  b.Close(ctx);
}

TEST_F(TwoEnginesTest, EveryPartArrivesWithItsBytes) {
  const std::string text = "copied on a";
  const std::string html = "<b>copied</b> on a";
  const std::string png = imagepreview::testing::EncodePNG(
      imagepreview::testing::Solid(3, 2, imagepreview::testing::kGreen));
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"text/plain", text}, {"text/html", html}, {"image/png", png}};
  std::vector<base::BytesReader> readers;
  readers.reserve(parts.size());
  ContentInput in;
  for (const auto& [mime, data] : parts) {
    in.representations.push_back(
        {mime, static_cast<int64_t>(data.size()), &readers.emplace_back(data)});
  }
  auto h = a_.engine->ImportContent(ctx_, in);
  ASSERT_TRUE(h) << h.error().message();
  CommitRequest req;
  req.request_id = "r1";
  req.lease_id = h->lease_id;
  SubmissionResult sent;
  ASSERT_TRUE(a_.engine->CommitContent(ctx_, req, &sent));
  ASSERT_EQ(sent.sync_disposition, "queued");

  auto held = b_.engine->ListReceived(ctx_);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 1u);
  const ContentDescriptor& desc = (*held)[0].content;
  ASSERT_EQ(desc.parts.size(), parts.size());
  int64_t total = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(desc.parts[i].id, "p" + std::to_string(i + 1));
    EXPECT_EQ(desc.parts[i].mime, parts[i].first);
    EXPECT_EQ(desc.parts[i].size, static_cast<int64_t>(parts[i].second.size()));
    total += desc.parts[i].size;
  }
  EXPECT_EQ(desc.total_size, total);
  {
    std::lock_guard lock(b_.core().mu());
    ASSERT_EQ(b_.held->HeldLocked().size(), 1u);
    const auto& c = b_.held->HeldLocked()[0]->c;
    ASSERT_TRUE(c);
    for (size_t i = 0; i < parts.size(); ++i) {
      ASSERT_TRUE(c->parts[i].data) << parts[i].first;
      EXPECT_EQ(std::string(c->parts[i].data->begin(), c->parts[i].data->end()), parts[i].second)
          << parts[i].first;
    }
  }
  auto page = b_.engine->ListHistory(ctx_, {});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].id, (*held)[0].history_id);
}

TEST_F(TwoEnginesTest, HeldItemsExpireOnTheReceiverButStayInItsHistory) {
  CommitText("r1", "first");
  clock_.Advance(60'000);
  CommitText("r2", "second");
  auto held = [&] {
    auto list = b_.engine->ListReceived(ctx_);
    EXPECT_TRUE(list);
    std::vector<int64_t> sizes;
    if (list) {
      for (const auto& rc : *list) sizes.push_back(rc.content.total_size);
    }
    return sizes;
  };
  EXPECT_EQ(held(), (std::vector<int64_t>{6, 5}));  // newest first
  const int64_t ttl = b_.core().res.received_ttl_ms;
  clock_.Advance(ttl - 60'000 - 1);
  EXPECT_EQ(held(), (std::vector<int64_t>{6, 5}));
  clock_.Advance(1);
  EXPECT_EQ(held(), (std::vector<int64_t>{6}));
  clock_.Advance(60'000);
  EXPECT_TRUE(held().empty());
  auto page = b_.engine->ListHistory(ctx_, {});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->items.size(), 2u);
}

// The receiver's automatic apply: a channel that applies on its own marks its items, and of one
// peer's sends only the newest is applied automatically.
TEST_F(TwoEnginesTest, AutoApply) {
  auto ch = b_.db().AddChannel("ch-1", "b2", std::vector<uint8_t>{7}, "group");
  ASSERT_TRUE(ch) << ch.error().message();
  ASSERT_TRUE(b_.db().SetChannelAutoApply("ch-1", ch->Revision, true));
  HostCapabilities writes;
  writes.write_formats = {"text/plain"};
  writes.apply = std::string(abilities::kAvailable);
  ASSERT_TRUE(b_.engine->UpdateHostCapabilities(ctx_, writes));
  backend_->fn = CarryTo(*b_.service, "dev-a", "ch-1");
  CommitText("r1", "to the channel");
  auto held = b_.engine->ListReceived(ctx_);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 1u);
  EXPECT_TRUE((*held)[0].auto_apply);
  EXPECT_EQ((*held)[0].channel_id, "ch-1");
  auto apply = [&](const std::string& receipt, bool automatic) -> std::string {
    ApplyRequest req;
    req.receipt_id = receipt;
    req.automatic = automatic;
    auto t = b_.engine->BeginApply(ctx_, req);
    if (!t) return ErrorOf(t.error()).Text();
    EXPECT_TRUE(b_.engine->ReleaseContent(ctx_, t->lease_id));
    ApplyResult r;
    r.token = t->token;
    r.outcome = "applied";
    auto st = b_.engine->ReportApplyResult(ctx_, r);
    return st ? "applied" : ErrorOf(st.error()).Text();
  };
  EXPECT_EQ(apply((*held)[0].receipt_id, true), "applied");
  held = b_.engine->ListReceived(ctx_);
  ASSERT_TRUE(held);
  EXPECT_EQ((*held)[0].apply_state, "applied");

  // With auto-apply off, the channel's next item is only held.
  auto now = b_.db().GetChannel("ch-1");
  ASSERT_TRUE(now);
  ASSERT_TRUE(b_.db().SetChannelAutoApply("ch-1", now->Revision, false));
  CommitText("r2", "held only");
  held = b_.engine->ListReceived(ctx_);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 2u);
  EXPECT_FALSE((*held)[0].auto_apply);

  // Peer sends carry the sender's sequence: the older one loses to the newer.
  a_.service->RemoveBackend("b1");
  auto peer = std::make_shared<FakeBackend>("b1", "peer_sessions");
  peer->fn = CarryTo(*b_.service, "dev-a");
  ASSERT_TRUE(a_.service->AddBackend(peer));
  CommitText("r3", "five");
  CommitText("r4", "seven");
  held = b_.engine->ListReceived(ctx_);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 4u);
  const ReceivedContent newer = (*held)[0];
  const ReceivedContent older = (*held)[1];
  ASSERT_GT(older.send_seq, 0u);
  EXPECT_GT(newer.send_seq, older.send_seq);
  EXPECT_FALSE(newer.auto_apply_superseded);
  EXPECT_TRUE(older.auto_apply_superseded);
  EXPECT_EQ(apply(older.receipt_id, true),
            "conflict: a newer send from this device takes precedence");
  EXPECT_EQ(apply(newer.receipt_id, true), "applied");
  // Asked for by the user, the older one is still applied.
  EXPECT_EQ(apply(older.receipt_id, false), "applied");
}

TEST_F(TwoEnginesTest, AnUnpairedSenderIsRefused) {
  auto d = b_.db().GetDevice("dev-a");
  ASSERT_TRUE(d);
  ASSERT_TRUE(b_.db().RevokeDevice("dev-a", d->Revision));
  SubmissionResult sent = CommitText("r1", "copied on a");
  auto op = a_.engine->GetOperation(ctx_, sent.operation_id);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->outcome, "failed");
  auto held = b_.engine->ListReceived(ctx_);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->empty());
}

}  // namespace
}  // namespace zuvi::engine::sync
