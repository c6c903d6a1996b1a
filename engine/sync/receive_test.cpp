#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/fs.h"
#include "engine/audit_test_util.h"
#include "engine/sync/admission_types.h"
#include "engine/sync/held_items.h"
#include "engine/sync/sync_test_util.h"

namespace zuvi::engine::sync {
namespace {

using testing::SyncEngine;
using testing::TempDir;

clip::Snapshot Text(std::string_view text) {
  clip::Snapshot s;
  s.parts.push_back(clip::Part{"text/plain", std::vector<uint8_t>(text.begin(), text.end())});
  return s;
}

class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override { Open({}); }
  void Open(ResourcePolicy res, std::unique_ptr<AuditRecorder> audit = nullptr,
            std::unique_ptr<PluginHost> plugins = nullptr,
            std::unique_ptr<ContentPipeline> pipeline = nullptr) {
    ASSERT_TRUE(eng_.Open(ctx_, clock_, dir_.Sub("profile"), res, std::move(audit),
                          std::move(plugins), std::move(pipeline)));
    eng_.Trust("dev-a", "b1");
    baseline_ = eng_.core().content->Reserved();
  }
  void TearDown() override { eng_.Close(ctx_); }

  static ReceiveRequest Request(std::string transfer = "t1", std::string text = "hello") {
    ReceiveRequest r;
    r.backend = "b1";
    r.source = r.origin = "dev-a";
    r.transfer = std::move(transfer);
    r.view = "v1";
    r.total = static_cast<int64_t>(text.size());
    r.parts.push_back(ReceivePart{false, r.total, "text/plain"});
    return r;
  }
  // Admits and delivers text; the delivery's result.
  ReceiveResult Deliver(const std::string& transfer, const std::string& text = "hello") {
    AdmitResult a = eng_.service->Admit(Request(transfer, text));
    if (a.result != ReceiveResult::kAdmitted) return a.result;
    return a.admission->Finish({}, true, nullptr, Text(text));
  }
  std::vector<ReceivedContent> Held() {
    auto list = eng_.engine->ListReceived(ctx_);
    EXPECT_TRUE(list);
    return list ? *list : std::vector<ReceivedContent>{};
  }
  size_t HistoryCount() {
    auto page = eng_.engine->ListHistory(ctx_, {});
    EXPECT_TRUE(page);
    return page ? page->items.size() : 0;
  }
  // Nothing of a refused or undone receive stays reserved.
  void ExpectNothingReserved() {
    EXPECT_EQ(eng_.core().content->Reserved(), baseline_);
    std::lock_guard lock(eng_.core().mu());
    EXPECT_EQ(eng_.held->ReservedLocked(), 0);
  }

  TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  SyncEngine eng_;
  int64_t baseline_ = 0;
};

TEST_F(ReceiveTest, AdmissionRefusals) {
  ASSERT_TRUE(eng_.db().AddChannel("ch-1", "b2", std::vector<uint8_t>{9}, "group"));
  struct Case {
    std::string name;
    std::function<void(ReceiveRequest&)> change;
  } cases[] = {
      {"origin differs from source", [](auto& r) { r.origin = "dev-b"; }},
      {"parts short of total", [](auto& r) { r.total = 6; }},
      {"parts over total", [](auto& r) { r.total = 4; }},
      {"no parts", [](auto& r) { r.parts.clear(); }},
      {"empty transfer", [](auto& r) { r.transfer.clear(); }},
      {"empty representation",
       [](auto& r) {
         r.parts.push_back(ReceivePart{false, 0, "text/html"});
       }},
      {"original image from a plugin backend", [](auto& r) { r.parts[0].mime = "image/jpeg"; }},
      {"sender not in the directory", [](auto& r) { r.source = r.origin = "dev-x"; }},
      {"sender not bound to this backend", [](auto& r) { r.backend = "b2"; }},
      {"channel of another backend",
       [](auto& r) {
         r.channel = "ch-1";
         r.source = r.origin = "ch-1";
       }},
      {"unknown channel",
       [](auto& r) {
         r.backend = "b2";
         r.channel = r.source = r.origin = "ch-2";
       }},
      {"channel that is not the source",
       [](auto& r) {
         r.backend = "b2";
         r.channel = "ch-1";
       }},
  };
  for (const Case& tc : cases) {
    ReceiveRequest r = Request();
    tc.change(r);
    AdmitResult a = eng_.service->Admit(r);
    EXPECT_EQ(a.result, ReceiveResult::kRejected) << tc.name;
    EXPECT_FALSE(a.admission) << tc.name;
  }
  ExpectNothingReserved();
  // The same request, unchanged, passes.
  EXPECT_EQ(Deliver("t1"), ReceiveResult::kStored);
}

TEST_F(ReceiveTest, OverTheStorageBudgetReservesNothingAndFreesTheTransfer) {
  ReceiveRequest big = Request();
  big.total = int64_t{16} << 30;
  big.parts[0].size = big.total;
  AdmitResult a = eng_.service->Admit(big);
  EXPECT_EQ(a.result, ReceiveResult::kRejected);
  EXPECT_FALSE(a.admission);
  ExpectNothingReserved();
  // The refused transfer is not left in flight: it may come again.
  EXPECT_EQ(Deliver("t1"), ReceiveResult::kStored);
}

TEST_F(ReceiveTest, OriginalImagesOnlyOverThePeerToPeerBackend) {
  eng_.Trust("dev-p", std::string(kBuiltinP2P));
  ReceiveRequest r;
  r.backend = std::string(kBuiltinP2P);
  r.source = r.origin = "dev-p";
  r.transfer = "t";
  r.view = "v";
  r.parts = {{false, 4, "image/png"}, {false, 4, "image/png"}};
  r.total = 8;
  AdmitResult two_png = eng_.service->Admit(r);
  EXPECT_EQ(two_png.result, ReceiveResult::kAdmitted);
  two_png.admission.reset();  // dropped unfinished: gives everything back
  r.parts = {{false, 4, "image/jpeg"}, {false, 4, "image/jpeg"}};
  EXPECT_EQ(eng_.service->Admit(r).result, ReceiveResult::kRejected);
  r.ephemeral = true;
  r.parts = {{false, 8, "image/jpeg"}};
  EXPECT_EQ(eng_.service->Admit(r).result, ReceiveResult::kRejected);
  ExpectNothingReserved();
}

TEST_F(ReceiveTest, PolicyFilters) {
  ReceiveRequest with_file = Request();
  with_file.parts.push_back(ReceivePart{true, 3, ""});
  with_file.total += 3;
  ASSERT_TRUE(eng_.UpdateSync(ctx_, [](Settings& s) { s.backend_policies["b1"].files = false; }));
  EXPECT_EQ(eng_.service->Admit(with_file).result, ReceiveResult::kRejected);
  ASSERT_TRUE(eng_.UpdateSync(ctx_, [](Settings& s) { s.backend_policies["b1"].text = false; }));
  EXPECT_EQ(eng_.service->Admit(Request()).result, ReceiveResult::kRejected);
  ASSERT_TRUE(eng_.UpdateSync(ctx_, [](Settings& s) {
    s.backend_policies["b1"].text = true;
    s.sync.enabled = false;
  }));
  EXPECT_EQ(eng_.service->Admit(Request()).result, ReceiveResult::kRejected);
  ExpectNothingReserved();
}

// The sender's binding narrows, per kind, what may be received from it.
TEST_F(ReceiveTest, BindingDirectionsPerKind) {
  const std::string kBoth = "bidirectional";
  const ReceivePart text{false, 5, "text/plain"};
  const ReceivePart image{false, 4, "image/png"};
  const ReceivePart file{true, 3, ""};
  struct Case {
    std::string name;
    store::BindingPolicy policy;  // text, images, files
    std::vector<ReceivePart> parts;
    ReceiveResult want;
  } cases[] = {
      {"text the binding only sends",
       {"send_only", kBoth, kBoth},
       {text},
       ReceiveResult::kRejected},
      {"text the binding receives",
       {"receive_only", kBoth, kBoth},
       {text},
       ReceiveResult::kAdmitted},
      {"files disabled refuse the text beside them",
       {kBoth, kBoth, "disabled"},
       {text, file},
       ReceiveResult::kRejected},
      {"only an image it only sends",
       {kBoth, "send_only", kBoth},
       {image},
       ReceiveResult::kRejected},
      {"an image it only sends beside text",
       {kBoth, "send_only", kBoth},
       {text, image},
       ReceiveResult::kAdmitted},
  };
  int n = 0;
  for (const Case& tc : cases) {
    auto b = eng_.db().InstanceBinding("dev-a", "b1");
    ASSERT_TRUE(b);
    ASSERT_TRUE(eng_.db().SetBindingPolicy(b->ID, b->Revision, tc.policy)) << tc.name;
    ReceiveRequest r = Request("t-dir-" + std::to_string(++n));
    r.parts = tc.parts;
    r.total = 0;
    for (const ReceivePart& p : tc.parts) r.total += p.size;
    AdmitResult a = eng_.service->Admit(r);
    EXPECT_EQ(a.result, tc.want) << tc.name;
    if (a.admission) a.admission->Fail(NewErr(codes::kUnavailable, "not sent"));
  }
  ExpectNothingReserved();
}

TEST_F(ReceiveTest, DedupInFlightThenStored) {
  AdmitResult first = eng_.service->Admit(Request());
  ASSERT_EQ(first.result, ReceiveResult::kAdmitted);
  EXPECT_EQ(eng_.service->Admit(Request()).result, ReceiveResult::kInFlight);
  EXPECT_EQ(first.admission->Complete(Text("hello"), ""), "committed");
  // The first result stands.
  first.admission->Done(Text("other"), "", false);
  EXPECT_EQ(first.admission->Finish({}, false, nullptr, {}), ReceiveResult::kStored);
  EXPECT_EQ(eng_.service->Admit(Request()).result, ReceiveResult::kDuplicateStored);
  ASSERT_EQ(Held().size(), 1u);
  const ReceivedContent rc = Held()[0];
  EXPECT_EQ(rc.peer_id, "dev-a");
  EXPECT_FALSE(rc.auto_apply);
  EXPECT_EQ(rc.delivery_mode, "live");
  EXPECT_EQ(rc.expires_at_ms, clock_.Now() + 30 * 60 * 1000);
  ASSERT_EQ(rc.content.parts.size(), 1u);
  EXPECT_EQ(rc.content.parts[0].id, "p1");
  EXPECT_FALSE(rc.history_id.empty());
  EXPECT_EQ(HistoryCount(), 1u);
}

TEST_F(ReceiveTest, NotDeliveredLeavesNothing) {
  AdmitResult a = eng_.service->Admit(Request());
  ASSERT_EQ(a.result, ReceiveResult::kAdmitted);
  const std::string staging = a.admission->Inbox() + "/stage-1";
  ASSERT_TRUE(base::MkdirAll(staging));
  a.admission->Fail(NewErr(codes::kUnavailable, "the peer went away"));
  ExpectNothingReserved();
  EXPECT_TRUE(Held().empty());
  // Not delivered leaves no dedup row either: the transfer may come again.
  EXPECT_EQ(Deliver("t1"), ReceiveResult::kStored);
}

TEST_F(ReceiveTest, StagingOutsideTheInboxIsNeverRemoved) {
  AdmitResult a = eng_.service->Admit(Request());
  ASSERT_EQ(a.result, ReceiveResult::kAdmitted);
  const std::string outside = dir_.Sub("elsewhere");
  ASSERT_TRUE(base::MkdirAll(outside));
  a.admission->Done({}, outside, false);
  EXPECT_TRUE(std::filesystem::is_directory(outside));
  ExpectNothingReserved();
}

TEST_F(ReceiveTest, SenderUntrustedBeforeCommitLeavesNothing) {
  AdmitResult a = eng_.service->Admit(Request());
  ASSERT_EQ(a.result, ReceiveResult::kAdmitted);
  auto d = eng_.db().GetDevice("dev-a");
  ASSERT_TRUE(d);
  ASSERT_TRUE(eng_.db().RevokeDevice("dev-a", d->Revision));
  EXPECT_EQ(a.admission->Finish({}, true, nullptr, Text("hello")), ReceiveResult::kRejected);
  EXPECT_TRUE(Held().empty());
  EXPECT_EQ(HistoryCount(), 0u);
  auto row = eng_.db().LookupDedup(store::DedupKey{"dev-a", "t1", "v1"}, clock_.Now(),
                                   eng_.core().res.sync_dedup_ttl_ms);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->Seen);
  ExpectNothingReserved();
}

TEST_F(ReceiveTest, MissingAdmittedOriginalUndoesEverything) {
  eng_.Trust("dev-p", std::string(kBuiltinP2P));
  ReceiveRequest r;
  r.backend = std::string(kBuiltinP2P);
  r.source = r.origin = "dev-p";
  r.transfer = "t";
  r.view = "v";
  r.parts = {{false, 5, "text/plain"}, {false, 9, "image/heic"}};
  r.total = 14;
  AdmitResult a = eng_.service->Admit(r);
  ASSERT_EQ(a.result, ReceiveResult::kAdmitted);
  const std::string staging = a.admission->Inbox() + "/stage-2";
  ASSERT_TRUE(base::MkdirAll(staging));
  EXPECT_EQ(a.admission->Finish(staging, true, nullptr, Text("hello")), ReceiveResult::kRejected);
  EXPECT_FALSE(std::filesystem::exists(staging));
  EXPECT_TRUE(Held().empty());
  EXPECT_EQ(HistoryCount(), 0u);
  ExpectNothingReserved();
}

TEST_F(ReceiveTest, EphemeralReceiveIsHeldWithoutASender) {
  ReceiveRequest r = Request("t-eph");
  r.ephemeral = true;
  r.source = r.origin = "";
  AdmitResult a = eng_.service->Admit(r);
  ASSERT_EQ(a.result, ReceiveResult::kAdmitted);
  EXPECT_EQ(a.admission->Finish({}, true, nullptr, Text("hello")), ReceiveResult::kStored);
  ASSERT_EQ(Held().size(), 1u);
  EXPECT_FALSE(Held()[0].auto_apply);
  EXPECT_EQ(eng_.service->Admit(r).result, ReceiveResult::kDuplicateStored);
}

TEST_F(ReceiveTest, ChannelItemsCarryAutoApply) {
  ASSERT_TRUE(eng_.db().AddChannel("ch-1", "b2", std::vector<uint8_t>{9}, "group"));
  ReceiveRequest r = Request();
  r.backend = "b2";
  r.channel = r.source = r.origin = "ch-1";
  AdmitResult a = eng_.service->Admit(r);
  ASSERT_EQ(a.result, ReceiveResult::kAdmitted);
  EXPECT_EQ(a.admission->Finish({}, true, nullptr, Text("hello")), ReceiveResult::kStored);
  ASSERT_EQ(Held().size(), 1u);
  EXPECT_TRUE(Held()[0].auto_apply);
  EXPECT_EQ(Held()[0].channel_id, "ch-1");
  EXPECT_EQ(Held()[0].peer_id, "");
}

TEST_F(ReceiveTest, ExpiryWithLockedItems) {
  ASSERT_EQ(Deliver("t1"), ReceiveResult::kStored);
  clock_.Advance(60'000);
  ASSERT_EQ(Deliver("t2"), ReceiveResult::kStored);
  const int64_t ttl = eng_.core().res.received_ttl_ms;
  // The first expires; the second stays.
  clock_.Advance(ttl - 60'000);
  ASSERT_EQ(Held().size(), 1u);
  // Locked past its expiry, the second stays listed, and the timer is not armed for the past.
  {
    std::lock_guard lock(eng_.core().mu());
    eng_.core().nb.received->HeldLocked()[0]->locked = true;
  }
  clock_.Advance(60'000);
  EXPECT_EQ(Held().size(), 1u);
  {
    // The held items' own timer: the clock also serves the engine's other timers, which its
    // workers re-arm on their own time.
    std::lock_guard lock(eng_.core().mu());
    const auto* held = dynamic_cast<const HeldItems*>(eng_.core().nb.received.get());
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(held->ExpiryArmedLocked());
  }
  // Once unlocked, the apply's end reschedules and the item goes.
  {
    std::lock_guard lock(eng_.core().mu());
    eng_.core().nb.received->HeldLocked()[0]->locked = false;
    eng_.core().nb.received->RescheduleLocked();
  }
  clock_.Advance(0);
  EXPECT_TRUE(Held().empty());
}

TEST_F(ReceiveTest, Dismiss) {
  ASSERT_EQ(Deliver("t1"), ReceiveResult::kStored);
  const std::string id = Held()[0].receipt_id;
  EXPECT_TRUE(eng_.engine->DismissReceived(ctx_, "no-such-receipt"));
  {
    std::lock_guard lock(eng_.core().mu());
    eng_.core().nb.received->HeldLocked()[0]->locked = true;
  }
  auto st = eng_.engine->DismissReceived(ctx_, id);
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrorOf(st.error()).Text(), "in_use: the content is being applied");
  {
    std::lock_guard lock(eng_.core().mu());
    eng_.core().nb.received->HeldLocked()[0]->locked = false;
  }
  EXPECT_TRUE(eng_.engine->DismissReceived(ctx_, id));
  EXPECT_TRUE(Held().empty());
}

TEST_F(ReceiveTest, HostInbox) {
  struct Case {
    TransferOffer offer;
    std::string want;
  } cases[] = {
      {{"", "v", {{false, "text/plain", "", 1}}}, "invalid_argument: invalid transfer offer"},
      {{"t", "v", {}}, "invalid_argument: invalid transfer offer"},
      {{"t", "v", std::vector<TransferPart>(4097, TransferPart{false, "text/plain", "", 1})},
       "invalid_argument: invalid transfer offer"},
      {{"t", "v", {{false, "text/plain", "", 0}}}, "invalid_argument: invalid transfer offer"},
      {{"t", "v", {{true, "", std::string(256, 'n'), 1}}},
       "invalid_argument: invalid transfer offer"},
      {{"t", "v", {{false, "text/plain", "", (int64_t{64} << 20) + 1}}},
       "limit_exceeded: transfer part is too large"},
  };
  for (const Case& tc : cases) {
    auto inbox = eng_.service->AdmitTransfer(ctx_, tc.offer);
    ASSERT_FALSE(inbox);
    EXPECT_EQ(ErrorOf(inbox.error()).Text(), tc.want);
  }
  ExpectNothingReserved();
  TransferOffer offer{"t", "v", {{false, " Text/Plain ", "", 2}, {true, "", "empty.txt", 0}}};
  auto inbox = eng_.service->AdmitTransfer(ctx_, offer);
  ASSERT_TRUE(inbox) << inbox.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(inbox->dir));
  const std::string file = inbox->dir + "/empty.txt";
  ASSERT_TRUE(base::AtomicReplace(file, std::string_view()));
  inbox->Complete(TransferContent{{{"text/plain", {'h', 'i'}}}, {{"empty.txt", file, 0}}});
  ASSERT_EQ(Held().size(), 1u);
  EXPECT_EQ(Held()[0].content.parts.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(inbox->dir));
}

// Observers whose notice of deleted history items runs the test's hook.
class DeletionHookPlugins final : public PluginHost {
 public:
  base::Status Load(const base::Context&) override { return {}; }
  void NotifyObservers(std::string_view kind, const std::vector<std::string>&) override {
    if (kind == "clipboard.deleted" && on_deleted) on_deleted();
  }
  void Close(const base::Context&) override {}
  std::function<void()> on_deleted;
};

// A receive that loses its authorisation between its history write and its commit.
class CommitRefusalTest : public ReceiveTest {
 protected:
  void SetUp() override {
    auto audit = std::make_unique<engine::testing::RecordingAudit>();
    audit_ = audit.get();
    auto plugins = std::make_unique<DeletionHookPlugins>();
    plugins_ = plugins.get();
    Open({}, std::move(audit), std::move(plugins));
  }
  engine::testing::RecordingAudit* audit_ = nullptr;
  DeletionHookPlugins* plugins_ = nullptr;
};

TEST_F(CommitRefusalTest, AuthorisationLostAtCommitUndoesTheHistoryEntryAndTheDedupRow) {
  ASSERT_TRUE(eng_.UpdateSync(ctx_, [](Settings& s) { s.history.max_items = 1; }));
  ASSERT_EQ(Deliver("t0", "first"), ReceiveResult::kStored);
  baseline_ = eng_.core().content->Reserved();  // what the first held item owns
  // The second item's history write pushes the first out; that notice comes after the slot was
  // reserved and before the commit, and the sender is unpaired then.
  plugins_->on_deleted = [this] {
    auto d = eng_.db().GetDevice("dev-a");
    ASSERT_TRUE(d);
    ASSERT_TRUE(eng_.db().RevokeDevice("dev-a", d->Revision));
  };
  EXPECT_EQ(Deliver("t1", "second"), ReceiveResult::kRejected);
  EXPECT_EQ(HistoryCount(), 0u);
  ASSERT_EQ(Held().size(), 1u);
  EXPECT_EQ(Held()[0].content.total_size, 5);
  auto row = eng_.db().LookupDedup(store::DedupKey{"dev-a", "t1", "v1"}, clock_.Now(),
                                   eng_.core().res.sync_dedup_ttl_ms);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->Seen);
  ExpectNothingReserved();
  const auto receives = audit_->calls("RecordReceive");
  ASSERT_EQ(receives.size(), 2u);
  EXPECT_EQ(receives[0].find("error="), std::string::npos) << receives[0];
  EXPECT_TRUE(receives[1].ends_with(" error=permission_denied: receive authorization changed"))
      << receives[1];
}

// Hedge claims that grant every copy, as the only route of its transfer.
class GrantingHedgeClaims final : public HedgeClaims {
 public:
  HedgeClaim Claim(std::string_view sender, std::string_view transfer, std::string_view view,
                   uint8_t route) override {
    auto r = std::make_shared<HedgeReceive>();
    r->sender = std::string(sender);
    r->transfer = std::string(transfer);
    r->view = std::string(view);
    r->routes = route;
    last = r;
    return HedgeClaim{ReceiveResult::kAdmitted, r, [] {}};
  }
  bool OpenLocked(std::string_view, std::string_view) override { return false; }
  void DiscardClaim(const std::shared_ptr<HedgeReceive>&, std::string_view) override {}
  base::Result<bool> HasRecentDedup(std::string_view, std::string_view, std::string_view) override {
    return false;
  }
  std::shared_ptr<HedgeReceive> last;
};

TEST_F(ReceiveTest, HedgedCopyCommitsOnlyWhileTheSendersBindingSyncs) {
  auto hedges = std::make_shared<GrantingHedgeClaims>();
  eng_.service->SetHedgeClaims(hedges);
  auto hedged = [](std::string transfer) {
    ReceiveRequest r = Request(std::move(transfer));
    r.hedge_view = "hv";
    r.hedge_route = 1;
    return r;
  };
  AdmitResult a = eng_.service->Admit(hedged("t1"));
  ASSERT_EQ(a.result, ReceiveResult::kAdmitted);
  EXPECT_EQ(a.admission->Complete(Text("hello"), ""), "committed");
  EXPECT_TRUE(hedges->last->committed);
  ASSERT_EQ(Held().size(), 1u);

  baseline_ = eng_.core().content->Reserved();
  a = eng_.service->Admit(hedged("t2"));
  ASSERT_EQ(a.result, ReceiveResult::kAdmitted);
  auto b = eng_.db().InstanceBinding("dev-a", "b1");
  ASSERT_TRUE(b);
  ASSERT_TRUE(eng_.db().SetBindingSync(b->ID, b->Revision, false));
  EXPECT_EQ(a.admission->Complete(Text("hello"), ""), "");
  EXPECT_FALSE(hedges->last->committed);
  EXPECT_EQ(Held().size(), 1u);
  EXPECT_EQ(HistoryCount(), 1u);
  ExpectNothingReserved();
  eng_.service->SetHedgeClaims(nullptr);
}

// Records each span's start and end as one line.
class ReceiveSpanTracer final : public Tracer {
 public:
  std::optional<base::Context> InheritTrace(const base::Context&, const base::Context&) override {
    return std::nullopt;
  }
  SpanStart StartSpan(const base::Context&, const TraceSpanSpec& spec) override {
    const size_t n = lines.size();
    lines.push_back(spec.name + " " + spec.kind + " parent=" + spec.remote_parent + " " +
                    spec.backend + " " + spec.content_kind);
    return {std::nullopt, [this, n](const TraceSpanFinish& f) {
              lines[n] += " -> " + f.result + "/" + f.code + " " + f.backend + " " + f.content_kind;
            }};
  }
  std::string TraceParent(const base::Context&) override { return {}; }
  std::vector<std::string> lines;
};

class ReceiveSpanTest : public ReceiveTest {
 protected:
  void SetUp() override {
    eng_.tracer = tracer_;
    Open({});
  }
  std::shared_ptr<ReceiveSpanTracer> tracer_ = std::make_shared<ReceiveSpanTracer>();
};

TEST_F(ReceiveSpanTest, EachReceiveEndsItsSpanOnce) {
  ReceiveRequest r = Request();
  r.trace_parent = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";
  r.origin = "dev-b";
  EXPECT_EQ(eng_.service->Admit(r).result, ReceiveResult::kRejected);
  r.origin = r.source;
  AdmitResult a = eng_.service->Admit(r);
  ASSERT_EQ(a.result, ReceiveResult::kAdmitted);
  EXPECT_EQ(eng_.service->Admit(r).result, ReceiveResult::kInFlight);
  EXPECT_EQ(a.admission->Finish({}, true, nullptr, Text("hello")), ReceiveResult::kStored);
  a.admission->Fail(NewErr(codes::kUnavailable, "late"));  // finished already: no second end
  AdmitResult b = eng_.service->Admit(Request("t2"));
  ASSERT_EQ(b.result, ReceiveResult::kAdmitted);
  b.admission->Fail(NewErr(codes::kUnavailable, "the peer went away"));
  const std::string p = "zuvi.sync.receive server parent=" + r.trace_parent + " external text";
  const std::string q = "zuvi.sync.receive server parent= external text";
  EXPECT_EQ(tracer_->lines, (std::vector<std::string>{
                                p + " -> rejected/invalid_argument external text",
                                p + " -> succeeded/ external text",
                                p + " -> duplicate/ external text",
                                q + " -> failed/unavailable external text",
                            }));
  std::lock_guard lock(eng_.core().mu());
  ASSERT_EQ(eng_.held->HeldLocked().size(), 1u);
  EXPECT_TRUE(eng_.held->HeldLocked()[0]->trace_ctx);
}

TEST_F(ReceiveSpanTest, EachRefusalEndsWithItsOutcomeAndReservesNothing) {
  auto [cancelled, cancel] = base::WithCancel(ctx_);
  cancel();
  AdmitResult open = eng_.service->Admit(Request("t-open"));
  ASSERT_EQ(open.result, ReceiveResult::kAdmitted);
  ASSERT_EQ(Deliver("t-done"), ReceiveResult::kStored);
  ASSERT_TRUE(eng_.UpdateSync(
      ctx_, [](Settings& s) { s.backend_policies["b2"] = BackendSyncPolicy{.text = true}; }));
  eng_.Trust("dev-c", "b2");
  baseline_ = eng_.core().content->Reserved();
  struct Case {
    std::string name;
    std::function<void(ReceiveRequest&)> change;
    ReceiveResult result;
    std::string outcome;
  } cases[] = {
      {"origin differs", [](auto& r) { r.origin = "dev-b"; }, ReceiveResult::kRejected,
       "rejected/invalid_argument"},
      {"context ended", [&](auto& r) { r.ctx = cancelled; }, ReceiveResult::kRejected,
       "cancelled/cancelled"},
      {"untrusted sender", [](auto& r) { r.source = r.origin = "dev-x"; }, ReceiveResult::kRejected,
       "rejected/permission_denied"},
      {"files refused",
       [](auto& r) {
         r.backend = "b2";
         r.source = r.origin = "dev-c";
         r.parts.push_back(ReceivePart{true, 0, ""});
       },
       ReceiveResult::kRejected, "policy_filtered/"},
      {"no part allowed",
       [](auto& r) {
         r.backend = "b2";
         r.source = r.origin = "dev-c";
         r.parts[0].mime = "image/png";
       },
       ReceiveResult::kRejected, "policy_filtered/"},
      {"in flight", [](auto& r) { r.transfer = "t-open"; }, ReceiveResult::kInFlight, "duplicate/"},
      {"delivered before", [](auto& r) { r.transfer = "t-done"; }, ReceiveResult::kDuplicateStored,
       "duplicate/"},
      {"over the storage budget",
       [](auto& r) {
         r.total = int64_t{16} << 30;
         r.parts[0].size = r.total;
       },
       ReceiveResult::kRejected, "rejected/resource_exhausted"},
  };
  for (const Case& tc : cases) {
    ReceiveRequest r = Request("t-new");
    tc.change(r);
    AdmitResult a = eng_.service->Admit(r);
    EXPECT_EQ(a.result, tc.result) << tc.name;
    EXPECT_FALSE(a.admission) << tc.name;
    const std::string& line = tracer_->lines.back();
    EXPECT_EQ(line.substr(line.find(" -> ") + 4, tc.outcome.size() + 1), tc.outcome + " ")
        << tc.name << ": " << line;
  }
  ExpectNothingReserved();
  // Sync switched off refuses by policy as well.
  ASSERT_TRUE(eng_.UpdateSync(ctx_, [](Settings& s) { s.sync.enabled = false; }));
  EXPECT_EQ(eng_.service->Admit(Request("t-new")).result, ReceiveResult::kRejected);
  EXPECT_TRUE(tracer_->lines.back().ends_with(" -> policy_filtered/ external text"));
  open.admission->Fail(NewErr(codes::kUnavailable, "gone"));
}

// Staged content whose policy keeps no part, and parts the policy drops from the middle.
TEST_F(ReceiveTest, WhatThePolicyKeeps) {
  ASSERT_TRUE(eng_.UpdateSync(ctx_, [](Settings& s) { s.backend_policies["b1"].images = false; }));
  // Admitted for its text, staged with only an image: nothing is kept.
  ReceiveRequest r = Request("t-img");
  AdmitResult a = eng_.service->Admit(r);
  ASSERT_EQ(a.result, ReceiveResult::kAdmitted);
  const std::string staging = a.admission->Inbox() + "/stage-img";
  ASSERT_TRUE(base::MkdirAll(staging));
  clip::Snapshot image;
  image.parts.push_back(clip::Part{"image/png", {1, 2, 3, 4, 5}});
  EXPECT_EQ(a.admission->Finish(staging, true, nullptr, image), ReceiveResult::kRejected);
  EXPECT_FALSE(std::filesystem::exists(staging));
  EXPECT_TRUE(Held().empty());
  ExpectNothingReserved();

  // Text, a dropped image and a file: the kept parts are numbered without a gap.
  const std::string dir = eng_.core().inbox_dir + "/stage-mixed";
  ASSERT_TRUE(base::MkdirAll(dir));
  ASSERT_TRUE(base::AtomicReplace(dir + "/f.bin", std::string_view("abc")));
  r = Request("t-mixed");
  r.parts.push_back(ReceivePart{false, 2, "image/png"});
  r.parts.push_back(ReceivePart{true, 3, ""});
  r.total += 5;
  a = eng_.service->Admit(r);
  ASSERT_EQ(a.result, ReceiveResult::kAdmitted);
  clip::Snapshot mixed = Text("hello");
  mixed.parts.push_back(clip::Part{"image/png", {1, 2}});
  mixed.files.push_back(clip::File{"f.bin", dir + "/f.bin", 3, false});
  ASSERT_EQ(a.admission->Finish(dir, true, nullptr, mixed), ReceiveResult::kStored);
  ASSERT_EQ(Held().size(), 1u);
  const std::vector<PartDescriptor> parts = Held()[0].content.parts;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].id + " " + parts[0].mime, "p1 text/plain");
  EXPECT_EQ(parts[1].id + " " + parts[1].kind + " " + parts[1].name, "p2 file f.bin");
  EXPECT_EQ(Held()[0].content.total_size, 8);
}

// Processing that the test steers: failing, or keeping the item out of history.
class SteeredPipeline final : public ContentPipeline {
 public:
  base::Result<PipelineVerdict> ProcessContent(const base::Context& ctx, std::string_view event,
                                               const PipelineOrigin& origin,
                                               ProcessedContent& pc) override {
    if (fail) return base::Err(NewErr(codes::kUnavailable, "a processor failed"));
    auto verdict = inner_->ProcessContent(ctx, event, origin, pc);
    if (verdict && !persist) verdict->persist = false;
    return verdict;
  }
  bool fail = false;
  bool persist = true;

 private:
  std::unique_ptr<ContentPipeline> inner_ = NewNullPipeline();
};

class SteeredReceiveTest : public ReceiveTest {
 protected:
  void SetUp() override {
    auto pipeline = std::make_unique<SteeredPipeline>();
    pipeline_ = pipeline.get();
    Open({}, nullptr, nullptr, std::move(pipeline));
  }
  SteeredPipeline* pipeline_ = nullptr;
};

TEST_F(SteeredReceiveTest, FailedProcessingUndoesTheReceive) {
  pipeline_->fail = true;
  EXPECT_EQ(Deliver("t1"), ReceiveResult::kRejected);
  EXPECT_TRUE(Held().empty());
  EXPECT_EQ(HistoryCount(), 0u);
  ExpectNothingReserved();
  EXPECT_EQ(eng_.core().content->LiveCount(), 0u);
  // Nothing was recorded: the transfer may come again.
  pipeline_->fail = false;
  EXPECT_EQ(Deliver("t1"), ReceiveResult::kStored);
}

TEST_F(SteeredReceiveTest, ContentKeptOutOfHistoryIsHeldAndRemembered) {
  pipeline_->persist = false;
  EXPECT_EQ(Deliver("t1"), ReceiveResult::kHeld);
  ASSERT_EQ(Held().size(), 1u);
  EXPECT_TRUE(Held()[0].history_id.empty());
  EXPECT_EQ(HistoryCount(), 0u);
  // Its dedup row answers a repeat for the dedup window.
  EXPECT_EQ(eng_.service->Admit(Request("t1")).result, ReceiveResult::kDuplicate);
  clock_.Advance(eng_.core().res.sync_dedup_ttl_ms + 1);
  EXPECT_EQ(Deliver("t1"), ReceiveResult::kHeld);
}

class SmallReceiveTest : public ReceiveTest {
 protected:
  void SetUp() override { Open(ResourcePolicy{.max_received = 2}); }
};

TEST_F(SmallReceiveTest, FullSlotsEvictTheOldestUnlocked) {
  ASSERT_EQ(Deliver("t1", "one"), ReceiveResult::kStored);
  ASSERT_EQ(Deliver("t2", "two"), ReceiveResult::kStored);
  ASSERT_EQ(Deliver("t3", "three"), ReceiveResult::kStored);
  auto held = Held();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].content.total_size, 5);  // newest first
  EXPECT_EQ(held[1].content.total_size, 3);
  {
    std::lock_guard lock(eng_.core().mu());
    for (const auto& item : eng_.core().nb.received->HeldLocked()) item->locked = true;
  }
  baseline_ = eng_.core().content->Reserved();  // what the two held items own
  auto sub = eng_.engine->SubscribeEvents(ctx_);
  ASSERT_TRUE(sub) << sub.error().message();
  EXPECT_EQ(Deliver("t4", "four"), ReceiveResult::kRejected);
  EXPECT_EQ(Held().size(), 2u);
  ExpectNothingReserved();
  // Nothing could be evicted: a resource warning went out.
  auto [drained, stop] = base::WithCancel(ctx_);
  stop();
  std::vector<std::string> kinds;
  while (auto ev = (*sub)->Next(drained)) kinds.push_back((*ev)->kind);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "resource_warning"), kinds.end());
  (*sub)->Close();
}

}  // namespace
}  // namespace zuvi::engine::sync
