// The peer receiver: grants, the clip limits, and refusals of parts that do not match their
// announcement, each undoing everything it reserved.
#include <gtest/gtest.h>

#include "engine/peer/clip_limits.h"
#include "engine/peer/peer_test_util.h"
#include "engine/audit_test_util.h"
#include "engine/core/error.h"
#include "internal/clip/clip.h"
#include "internal/wire/wire.h"

namespace zuvi::engine::peer {
namespace {

namespace rpc = plugin::rpc;
using testing::FakeParts;
using testing::PeerEngine;

constexpr std::string_view kSender = "sendersendersendersender22";

class PeerReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(b_.Open(ctx_, clock_, dir_.Sub("b")));
    b_.Trust(std::string(kSender));
    session_ = b_.Connect(std::string(kSender), "conn-1");
    ASSERT_TRUE(b_.backend->Push(ctx_));
  }
  void TearDown() override { b_.Close(ctx_); }

  // A clip of text parts whose hash matches their bytes.
  rpc::ReceiveOpen Open(const std::vector<std::string>& texts, std::string wire_id = "w-1") {
    rpc::ReceiveOpen o;
    o.connection_id = session_.conn;
    o.session_token = session_.token;
    clip::Snapshot snap;
    for (size_t i = 0; i < texts.size(); ++i) {
      rpc::ClipPart p;
      p.index = static_cast<int64_t>(i);
      p.kind = "representation";
      p.mime = i == 0 ? "text/plain" : "text/html";
      p.size = texts[i].size();
      o.clip.parts.push_back(p);
      clip::Part part;
      part.format = p.mime;
      part.data.assign(texts[i].begin(), texts[i].end());
      snap.parts.push_back(part);
    }
    o.clip.wire_id = std::move(wire_id);
    o.clip.origin = std::string(kSender);
    o.clip.at_ms = 1;
    o.clip.hash = clip::Hash(snap);
    return o;
  }
  size_t History() {
    auto page = b_.engine->ListHistory(ctx_, {});
    return page ? page->items.size() : 0;
  }

  engine::testing::TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  PeerEngine b_;
  PeerSession session_;
};

TEST_F(PeerReceiveTest, AnAnnouncedClipIsGrantedAndCommitted) {
  auto g = b_.backend->OpenReceive(ctx_, Open({"hello", "<b>hello</b>"}));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->decision, "accept");
  ASSERT_TRUE(g->receive_id);
  EXPECT_EQ(g->receive_id->size(), 64u);
  FakeParts parts({{0, "hello"}, {1, "<b>hello</b>"}});
  auto out = b_.backend->Receive(ctx_, *g->receive_id, parts);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "committed");
  EXPECT_EQ(History(), 1u);
  // The receive ID is spent.
  FakeParts again({{0, "hello"}, {1, "<b>hello</b>"}});
  auto second = b_.backend->Receive(ctx_, *g->receive_id, again);
  ASSERT_FALSE(second);
  EXPECT_EQ(rpc::CodeOf(second.error()), "not_found");
}

TEST_F(PeerReceiveTest, PartsThatDoNotMatchTheirAnnouncementAreRefusedAndUndone) {
  struct Case {
    std::string name;
    std::vector<std::pair<int64_t, std::string>> parts;
  };
  const Case cases[] = {
      {"fewer parts", {{0, "hello"}}},
      {"more parts", {{0, "hello"}, {1, "world"}, {2, "extra"}}},
      {"out of order", {{1, "world"}, {0, "hello"}}},
      {"short body", {{0, "hell"}, {1, "world"}}},
      {"long body", {{0, "hello!"}, {1, "world"}}},
      {"other bytes", {{0, "jello"}, {1, "world"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = b_.backend->OpenReceive(ctx_, Open({"hello", "world"}));
    ASSERT_TRUE(g);
    ASSERT_EQ(g->decision, "accept");
    FakeParts parts(c.parts);
    auto out = b_.backend->Receive(ctx_, *g->receive_id, parts);
    ASSERT_FALSE(out);
    EXPECT_EQ(rpc::CodeOf(out.error()), "invalid_state");
    EXPECT_EQ(b_.backend->PendingReceives(), 0u);
  }
  EXPECT_EQ(History(), 0u);
  // Nothing stays reserved: the same clip is admitted and committed afterwards.
  auto g = b_.backend->OpenReceive(ctx_, Open({"hello", "world"}));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->decision, "accept");
  FakeParts parts({{0, "hello"}, {1, "world"}});
  auto out = b_.backend->Receive(ctx_, *g->receive_id, parts);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "committed");
}

// Hands out its parts, and runs a function before the second.
class InterruptedParts final : public rpc::ReceiveParts {
 public:
  InterruptedParts(std::vector<std::pair<int64_t, std::string>> parts, std::function<void()> fn)
      : parts_(std::move(parts)), fn_(std::move(fn)) {}
  base::Result<std::pair<int64_t, plugin::PartReader>> Next(const base::Context& ctx) override {
    if (calls_++ == 1) fn_();
    return parts_.Next(ctx);
  }

 private:
  FakeParts parts_;
  std::function<void()> fn_;
  int calls_ = 0;
};

TEST_F(PeerReceiveTest, AReceiveDiscardedByTheUserEndsDiscarded) {
  auto g = b_.backend->OpenReceive(ctx_, Open({"hello", "world"}));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->decision, "accept");
  std::string op_id;
  InterruptedParts parts({{0, "hello"}, {1, "world"}}, [&] {
    auto ops = b_.engine->ListOperations(ctx_);
    ASSERT_TRUE(ops);
    for (const Operation& op : *ops) {
      if (op.kind == "receive") op_id = op.id;
    }
    ASSERT_FALSE(op_id.empty());
    ASSERT_TRUE(b_.engine->DiscardReceive(ctx_, op_id));
  });
  auto out = b_.backend->Receive(ctx_, *g->receive_id, parts);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "discarded");
  EXPECT_EQ(History(), 0u);
  auto op = b_.engine->GetOperation(ctx_, op_id);
  ASSERT_TRUE(op);
  ASSERT_TRUE(op->receive);
  EXPECT_EQ(op->receive->state, "discarded");
}

TEST_F(PeerReceiveTest, AnExpiredGrantFreesItsSlot) {
  auto g = b_.backend->OpenReceive(ctx_, Open({"hello"}));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->decision, "accept");
  EXPECT_EQ(b_.backend->PendingReceives(), 1u);
  // The same clip is under way: a second announcement is not admitted.
  auto busy = b_.backend->OpenReceive(ctx_, Open({"hello"}));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->decision, "discard");
  clock_.Advance(10'500);
  EXPECT_EQ(b_.backend->PendingReceives(), 0u);
  FakeParts parts({{0, "hello"}});
  auto late = b_.backend->Receive(ctx_, *g->receive_id, parts);
  ASSERT_FALSE(late);
  EXPECT_EQ(rpc::CodeOf(late.error()), "not_found");
  auto again = b_.backend->OpenReceive(ctx_, Open({"hello"}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->decision, "accept");
}

// Ends its part stream as a sender that cancelled the clip.
class CancelledParts final : public rpc::ReceiveParts {
 public:
  base::Result<std::pair<int64_t, plugin::PartReader>> Next(const base::Context&) override {
    return base::Err(base::Wrap(base::Error(wire::kErrClipCancelled), "part stream"));
  }
};

TEST_F(PeerReceiveTest, ASenderCancelIsReportedAsSuch) {
  auto g = b_.backend->OpenReceive(ctx_, Open({"hello"}));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->decision, "accept");
  CancelledParts parts;
  auto out = b_.backend->Receive(ctx_, *g->receive_id, parts);
  ASSERT_FALSE(out);
  const Error e = ErrorOf(out.error());
  EXPECT_EQ(e.code, "cancelled");
  EXPECT_EQ(e.message, "cancelled by sender");
  EXPECT_EQ(History(), 0u);
}

TEST_F(PeerReceiveTest, SessionsAndLimitsAreCheckedBeforeAnyByteMoves) {
  rpc::ReceiveOpen unknown = Open({"hello"});
  unknown.connection_id = "conn-other";
  auto r = b_.backend->OpenReceive(ctx_, unknown);
  ASSERT_FALSE(r);
  EXPECT_EQ(rpc::CodeOf(r.error()), "not_found");

  rpc::ReceiveOpen forged = Open({"hello"});
  forged.session_token = std::string(64, 'a');
  r = b_.backend->OpenReceive(ctx_, forged);
  ASSERT_FALSE(r);
  EXPECT_EQ(rpc::CodeOf(r.error()), "permission_denied");

  ASSERT_TRUE(b_.UpdateSettings(ctx_, [](Settings& s) { s.limits.max_total_bytes = 3; }));
  r = b_.backend->OpenReceive(ctx_, Open({"hello"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->decision, "discard");
  EXPECT_EQ(r->reason, "limit_exceeded");

  auto binding = b_.db().InstanceBinding(std::string(kSender), "builtin.p2p");
  ASSERT_TRUE(b_.db().SetBindingSync(binding->ID, binding->Revision, false));
  r = b_.backend->OpenReceive(ctx_, Open({"hi"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->decision, "discard");
  EXPECT_EQ(r->reason, "");
  EXPECT_EQ(b_.backend->PendingReceives(), 0u);
}

// The receiver's audit trail: how an item travelled, and a clip refused for its size.
TEST(PeerReceiveAuditTest, TransfersAndSizeRejectionsAreRecorded) {
  engine::testing::TempDir dir;
  base::ManualClock clock{1'700'000'000'000};
  const base::Context ctx = base::Context::Background();
  auto audit = std::make_unique<engine::testing::RecordingAudit>();
  audit->set_available(true);
  engine::testing::RecordingAudit* rec = audit.get();
  PeerEngine b;
  ASSERT_TRUE(b.Open(ctx, clock, dir.Sub("b"), true, nullptr, std::move(audit)));
  b.Trust(std::string(kSender));
  PeerSession s = b.Connect(std::string(kSender), "conn-1");
  ASSERT_TRUE(b.backend->Push(ctx));

  rpc::ReceiveOpen open;
  open.connection_id = s.conn;
  open.session_token = s.token;
  rpc::ClipPart p;
  p.index = 0;
  p.kind = "representation";
  p.mime = "text/plain";
  p.size = 5;
  open.clip.parts.push_back(p);
  clip::Snapshot snap;
  clip::Part part;
  part.format = "text/plain";
  part.data = {'h', 'e', 'l', 'l', 'o'};
  snap.parts.push_back(part);
  open.clip.wire_id = "w-1";
  open.clip.origin = std::string(kSender);
  open.clip.at_ms = 1;
  open.clip.hash = clip::Hash(snap);
  auto g = b.backend->OpenReceive(ctx, open);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->decision, "accept");
  FakeParts parts({{0, "hello"}});
  auto out = b.backend->Receive(ctx, *g->receive_id, parts);
  ASSERT_TRUE(out);
  auto received = rec->calls("RecordReceive");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0].find(" route=p2p mode=live p2p_bytes=5"), std::string::npos)
      << received[0];

  ASSERT_TRUE(b.UpdateSettings(ctx, [](Settings& st) { st.limits.max_total_bytes = 3; }));
  open.clip.wire_id = "w-2";
  g = b.backend->OpenReceive(ctx, open);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->reason, "limit_exceeded");
  EXPECT_EQ(rec->calls("RecordReceiveRejected"),
            (std::vector<std::string>{"RecordReceiveRejected peer=" + std::string(kSender) +
                                      " backend=builtin.p2p type=text size=5 files=0 "
                                      "reason=size_limit"}));
  b.Close(ctx);
}

TEST_F(PeerReceiveTest, AnEndedSessionIsDiscarded) {
  b_.table->End(session_.conn, clock_.Now());
  auto r = b_.backend->OpenReceive(ctx_, Open({"hello"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->decision, "discard");
}

rpc::ClipPart Part(std::string kind, std::string mime, uint64_t size) {
  rpc::ClipPart p;
  p.kind = std::move(kind);
  p.mime = std::move(mime);
  p.size = size;
  return p;
}

TEST(ClipLimitsTest, Table) {
  constexpr uint64_t kGiB4 = 4294967296;
  constexpr uint64_t kMiB = 1048576;
  const std::string manifest = "application/vnd.zuvi.directory+json";
  const ClipLimits big{int64_t{8} << 30, int64_t{8} << 30, int64_t{8} << 30};
  struct Case {
    std::string name;
    std::vector<rpc::ClipPart> parts;
    ClipLimits limits;
    std::string code;  // "" passes
  };
  const Case cases[] = {
      {"text", {Part("representation", "text/plain", 5)}, big, ""},
      {"manifest at the limit",
       {Part("representation", manifest, 524288), Part("file", "", 1)},
       big,
       ""},
      {"manifest too large", {Part("representation", manifest, 524289)}, big, "invalid_argument"},
      {"empty manifest", {Part("representation", manifest, 0)}, big, "invalid_argument"},
      {"manifest second",
       {Part("file", "", 1), Part("representation", manifest, 10)},
       big,
       "invalid_argument"},
      {"manifest then representation",
       {Part("representation", manifest, 10), Part("representation", "text/plain", 1)},
       big,
       "invalid_argument"},
      {"manifest without cross-network room",
       {Part("representation", manifest, 0)},
       {1 << 30, 1 << 30, 0},
       "limit_exceeded"},
      {"reference",
       {Part("representation", "application/vnd.zuvi.directory-reference", 3)},
       big,
       "invalid_argument"},
      {"file of 4 GiB", {Part("file", "", kGiB4)}, big, ""},
      {"file over 4 GiB", {Part("file", "", kGiB4 + 1)}, big, "limit_exceeded"},
      {"file limit falls back to the total",
       {Part("file", "", 11)},
       {0, 10, 100},
       "limit_exceeded"},
      {"files over the cross-network limit",
       {Part("file", "", 6 * kMiB), Part("file", "", 6 * kMiB)},
       {1 << 30, 1 << 30, 10 << 20},
       "limit_exceeded"},
      {"png of 65 MiB", {Part("representation", "image/png", 65 * kMiB)}, big, "limit_exceeded"},
      {"jpeg of 65 MiB", {Part("representation", "image/jpeg", 65 * kMiB)}, big, ""},
      {"negative size",
       {Part("representation", "text/plain", uint64_t{1} << 63)},
       big,
       "limit_exceeded"},
  };
  for (const Case& c : cases) {
    base::Status st = CheckClipLimits(c.parts, c.limits);
    EXPECT_EQ(st ? "" : std::string(rpc::CodeOf(st.error())), c.code) << c.name;
  }
}

TEST(ClipLimitsTest, ContentKinds) {
  EXPECT_EQ(ClipContentKind({}), "unknown");
  const std::vector<rpc::ClipPart> mixed = {Part("representation", "text/plain", 1),
                                            Part("file", "", 1)};
  EXPECT_EQ(ClipContentKind(mixed), "mixed");
  const std::vector<rpc::ClipPart> image = {Part("representation", "image/png", 1)};
  EXPECT_EQ(ClipContentKind(image), "image");
}

}  // namespace
}  // namespace zuvi::engine::peer
