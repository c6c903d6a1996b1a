#include <gtest/gtest.h>

#include "engine/core/error.h"
#include "engine/submit/operations.h"
#include "engine/sync/reports.h"
#include "engine/sync/send_set.h"
#include "engine/sync/sync_test_util.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine::sync {
namespace {

using testing::FakeBackend;
using testing::MakeContent;
using testing::SyncEngine;
using testing::TempDir;
using testing::TestPart;

const std::string kFileKind(part_kinds::kFile);

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(eng_.Open(ctx_, clock_, dir_.Sub("profile"))); }
  void TearDown() override { eng_.Close(ctx_); }

  std::shared_ptr<FakeBackend> Add(std::string id, std::string kind = "object_store") {
    auto b = std::make_shared<FakeBackend>(std::move(id), std::move(kind));
    EXPECT_TRUE(eng_.service->AddBackend(b));
    return b;
  }

  struct Run {
    std::string origin = std::string(origins::kExplicit);
    std::vector<TestPart> parts = {{.data = "hello"}};
    bool local_only = false;
    bool policy_sync = true;
    std::optional<std::vector<std::string>> backend_ids;
    std::optional<std::vector<std::string>> devices;
    bool blocked = false;
    std::string request_id;  // empty: a fresh one
  };
  base::Result<DispatchOutcome> Dispatch(const Run& run) {
    ProcessedContent pc;
    pc.c = MakeContent(run.parts);
    contents_.push_back(pc.c);
    SubmitRequest req;
    req.request_id = run.request_id.empty() ? "req-" + std::to_string(++n_) : run.request_id;
    req.origin = run.origin;
    req.local_only = run.local_only;
    req.backend_ids = run.backend_ids;
    req.device_ids = run.devices;
    DispatchInput in;
    in.pc = &pc;
    in.req = &req;
    in.policy_sync = run.policy_sync;
    in.cross_network_file_blocked = run.blocked;
    return eng_.service->DispatchProcessed(ctx_, in);
  }
  // "backend=disposition" of each result, then "=" and the overall disposition.
  static std::string Summary(const DispatchOutcome& out) {
    std::string s;
    for (const auto& r : out.results) {
      s += r.backend_id + "=" + r.disposition + (r.error ? "(" + r.error->message + ")" : "") + " ";
    }
    return s + "=" + out.disposition;
  }
  std::string Summary(const Run& run) {
    auto out = Dispatch(run);
    if (!out) return "error " + ErrorOf(out.error()).Text();
    return Summary(*out);
  }
  void Settings(const std::function<void(engine::Settings&)>& fn) {
    ASSERT_TRUE(eng_.UpdateSync(ctx_, fn));
  }
  std::optional<Operation> Op(const std::string& id) {
    auto op = eng_.engine->GetOperation(ctx_, id);
    if (!op) return std::nullopt;
    return *op;
  }

  TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  SyncEngine eng_;
  std::vector<std::shared_ptr<ContentObj>> contents_;
  int n_ = 0;
};

TEST_F(DispatchTest, DecisionsAboveTheBackends) {
  EXPECT_EQ(Summary(Run{}), "=no_backend");
  Add("b1");
  Add("b2");
  EXPECT_EQ(Summary(Run{.backend_ids = std::vector<std::string>{"zz"}}), "=no_backend");
  EXPECT_EQ(Summary(Run{.local_only = true}), "=not_requested");
  EXPECT_EQ(Summary(Run{.policy_sync = false}), "b1=not_requested b2=not_requested =not_requested");
  EXPECT_EQ(Summary(Run{.backend_ids = std::vector<std::string>{"b2"}}), "b2=queued =queued");
  // 4096 parts go, 4097 do not.
  EXPECT_EQ(Summary(Run{.parts = std::vector<TestPart>(4096, TestPart{.data = "x"})}),
            "b1=queued b2=queued =queued");
  EXPECT_EQ(Summary(Run{.parts = std::vector<TestPart>(4097, TestPart{.data = "x"})}),
            "b1=policy_filtered b2=policy_filtered =policy_filtered");

  Settings([](engine::Settings& s) { s.sync.automatic = false; });
  EXPECT_EQ(Summary(Run{.origin = std::string(origins::kClipboard)}),
            "b1=not_requested b2=not_requested =not_requested");
  EXPECT_EQ(Summary(Run{}), "b1=queued b2=queued =queued");
  Settings([](engine::Settings& s) { s.sync.enabled = false; });
  EXPECT_EQ(Summary(Run{}), "b1=disabled b2=disabled =disabled");
}

TEST_F(DispatchTest, BackendReadinessDecidesWhoIsCalled) {
  auto b1 = Add("b1");
  b1->status = "unavailable";
  EXPECT_EQ(Summary(Run{}), "=no_backend");
  EXPECT_TRUE(b1->views.empty());
  auto b2 = Add("b2");
  b2->status = "restarting";
  EXPECT_EQ(Summary(Run{}), "b2=queued =queued");
  b1->status = "running";
  EXPECT_EQ(Summary(Run{}), "b1=queued b2=queued =queued");
  // Still listed while it can take nothing.
  b1->status = "unavailable";
  auto list = eng_.engine->ListSyncBackends(ctx_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].state, "unavailable");
}

TEST_F(DispatchTest, LargeExplicitSendsToDevicesGoLanDirectFirst) {
  Add("b1");
  Settings([](engine::Settings& s) { s.sync.lan_direct.enabled = true; });
  std::vector<TestPart> parts(4097, TestPart{.data = "x"});
  parts[0] = TestPart{.mime = std::string(kDirectoryReferenceMIME), .data = "ref"};
  // No backend here has LAN direct, so the hand-off fails; the folder reference rule is not
  // reached.
  auto out = Dispatch(Run{.parts = parts, .devices = std::vector<std::string>{"dev-a"}});
  ASSERT_TRUE(out);
  EXPECT_EQ(Summary(*out), "=failed");
  ASSERT_TRUE(out->sync_error);
  EXPECT_EQ(out->sync_error->Text(), "unsupported: no LAN Direct backend is available");
  // Without devices the folder reference decides.
  EXPECT_EQ(Summary(Run{.parts = parts}), "b1=not_requested =not_requested");
}

TEST_F(DispatchTest, HardErrors) {
  Add("b1");
  ASSERT_TRUE(eng_.engine->SetRuntimeState(ctx_, "suspended"));
  EXPECT_EQ(Summary(Run{}), "error suspended: the host suspended networking");
  ASSERT_TRUE(eng_.engine->SetRuntimeState(ctx_, "active"));
  ASSERT_TRUE(eng_.engine->Stop(ctx_));
  EXPECT_EQ(Summary(Run{}), "error invalid_state: the engine is not running");
}

TEST_F(DispatchTest, FileLimits) {
  Add("b1");
  Add("p2p", "peer_sessions");
  const Run file{.parts = {{.kind = kFileKind, .size = 10}}};
  Settings([](engine::Settings& s) { s.sync.cross_network_file_max_bytes = 0; });
  // An automatic file over the cross-network limit marks the content for good.
  Run automatic = file;
  automatic.origin = std::string(origins::kClipboard);
  auto out = Dispatch(automatic);
  ASSERT_TRUE(out);
  EXPECT_EQ(Summary(*out), "b1=auto_file_too_large p2p=auto_file_too_large =policy_filtered");
  EXPECT_TRUE(out->cross_network_file_blocked);
  Run marked{.origin = std::string(origins::kClipboard), .blocked = true};
  EXPECT_EQ(Summary(marked), "b1=auto_file_too_large p2p=auto_file_too_large =policy_filtered");
  // Sent explicitly, only the peer-session backend is held to it.
  EXPECT_EQ(Summary(file),
            "b1=queued p2p=failed(files exceed the cross-network file limit) =queued");

  Settings([](engine::Settings& s) {
    s.sync.cross_network_file_max_bytes = 1000;
    s.backend_policies["b1"].auto_file_max_bytes = 9;
  });
  EXPECT_EQ(Summary(automatic), "b1=auto_file_too_large p2p=queued =queued");
  EXPECT_EQ(Summary(file), "b1=queued p2p=queued =queued");

  Settings([](engine::Settings& s) {
    s.limits.max_file_bytes = 0;
    s.limits.max_total_bytes = 100;
  });
  EXPECT_EQ(Summary(Run{.parts = {{.kind = kFileKind, .size = 101}}}),
            "b1=failed(the content is over the configured size limit) "
            "p2p=failed(the content is over the configured size limit) =failed");
  // A total limit of 0 would refuse every item: the setting itself is refused.
  EXPECT_FALSE(eng_.UpdateSync(ctx_, [](engine::Settings& s) { s.limits.max_total_bytes = 0; }));
  EXPECT_EQ(Summary(Run{.parts = {{.kind = kFileKind, .size = 100}}}),
            "b1=queued p2p=queued =queued");
  Settings([](engine::Settings& s) {
    s.limits.max_file_bytes = 50;
    s.limits.max_total_bytes = 100;
  });
  EXPECT_EQ(Summary(Run{.parts = {{.kind = kFileKind, .size = 51}}}),
            "b1=failed(a file is over the configured size limit) "
            "p2p=failed(a file is over the configured size limit) =failed");
}

TEST_F(DispatchTest, FilesSwitchOffSendsNothingOfAnItemWithFiles) {
  auto b1 = Add("b1");
  Settings([](engine::Settings& s) { s.backend_policies["b1"].files = false; });
  EXPECT_EQ(Summary(Run{.parts = {{.data = "t"}, {.kind = kFileKind, .size = 3}}}),
            "b1=policy_filtered =policy_filtered");
  EXPECT_TRUE(b1->views.empty());
}

TEST_F(DispatchTest, ImagesPerBackend) {
  auto b1 = Add("b1");
  auto p2p = Add(std::string(kBuiltinP2P), "peer_sessions");
  ASSERT_EQ(Summary(Run{.parts = {{.mime = "image/jpeg", .data = "j"},
                                  {.mime = "image/png", .data = "p"}}}),
            "b1=queued builtin.p2p=queued =queued");
  EXPECT_EQ(b1->part_mimes, (std::vector<std::string>{"image/png"}));
  EXPECT_EQ(p2p->part_mimes, (std::vector<std::string>{"image/jpeg", "image/png"}));
  // One view ID per dispatch, shared by every backend; the peer-session backend gets a sequence.
  EXPECT_EQ(b1->views, p2p->views);
  EXPECT_EQ(b1->last_seq, p2p->last_seq);
  EXPECT_GT(p2p->last_seq, 0u);
}

TEST_F(DispatchTest, BackendAnswers) {
  struct Case {
    FakeBackend::Fn fn;
    std::string want;
  } cases[] = {
      {[](auto, const BackendView&) -> base::Result<int> { return 0; },
       "b1=no_targets =no_targets"},
      {[](auto, const BackendView& v) -> base::Result<int> {
         v.filtered = true;
         return 0;
       },
       "b1=policy_filtered =policy_filtered"},
      {[](auto, const BackendView&) -> base::Result<int> {
         return base::Err(plugin::rpc::MakeError(plugin::rpc::kCodeSyncDisabled));
       },
       "b1=disabled =disabled"},
      {[](auto, const BackendView&) -> base::Result<int> {
         return Fail(codes::kUnavailable, "the sync backend failed");
       },
       "b1=failed(the sync backend failed) =failed"},
      // A count without registered targets cannot be followed.
      {[](auto, const BackendView&) -> base::Result<int> { return 2; },
       "b1=failed(the backend queued targets it did not register) =failed"},
  };
  auto b1 = Add("b1");
  for (const Case& tc : cases) {
    b1->fn = tc.fn;
    EXPECT_EQ(Summary(Run{}), tc.want);
  }
}

TEST_F(DispatchTest, QueuedSendCompletesThroughReports) {
  auto b1 = Add("b1");
  auto out = Dispatch(Run{.devices = std::vector<std::string>{"dev-a", "dev-b"}});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->disposition, "queued");
  ASSERT_FALSE(out->operation_id.empty());
  auto op = Op(out->operation_id);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->phase, "queued");
  ASSERT_EQ(op->targets.size(), 2u);
  EXPECT_EQ(op->targets[0].peer_id, "dev-a");
  // The content stays referenced by the open send.
  EXPECT_EQ(contents_.back()->refs, 2);

  auto host = b1->last_host;
  host->Report(TargetKey{"b1", "device", "dev-a"}, "sent", nullptr);
  EXPECT_EQ(Op(out->operation_id)->phase, "sending");
  const base::Error cause = plugin::rpc::MakeError(plugin::rpc::kCodeTimeout);
  host->Report(TargetKey{"b1", "device", "dev-b"}, "failed", &cause);
  op = Op(out->operation_id);
  EXPECT_EQ(op->phase, "completed");
  EXPECT_EQ(op->outcome, "partial");
  ASSERT_TRUE(op->targets[1].error);
  EXPECT_EQ(op->targets[1].error->Text(), "timeout: the transfer timed out");
  EXPECT_EQ(contents_.back()->refs, 1);
}

// A request dispatched again under its RequestID is answered with its earlier operation, which
// the second dispatch leaves as it was, and the second dispatch keeps no hold on its content.
TEST_F(DispatchTest, ARepeatedRequestAnswersWithItsEarlierOperation) {
  auto b1 = Add("b1");
  auto first = Dispatch(Run{.request_id = "req-same"});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->disposition, "queued");
  auto earlier = b1->last_host;
  auto again = Dispatch(Run{.request_id = "req-same"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->disposition, "queued");
  EXPECT_EQ(again->operation_id, first->operation_id);
  EXPECT_EQ(contents_.back()->refs, 1);
  // The second backend call's reports do not reach the earlier operation.
  b1->last_host->Report(TargetKey{"b1", "device", "dev-a"}, "failed", nullptr);
  auto op = Op(first->operation_id);
  ASSERT_TRUE(op);
  ASSERT_EQ(op->targets.size(), 1u);
  EXPECT_EQ(op->targets[0].state, "queued");
  EXPECT_EQ(op->phase, "queued");
  earlier->Report(TargetKey{"b1", "device", "dev-a"}, "sent", nullptr);
  op = Op(first->operation_id);
  EXPECT_EQ(op->outcome, "success");
  EXPECT_EQ(contents_.front()->refs, 1);
}

TEST_F(DispatchTest, ClosingBackendEndsItsPendingTargets) {
  Add("b1");
  auto out = Dispatch(Run{});
  ASSERT_TRUE(out);
  eng_.service->RemoveBackend("b1");
  auto op = Op(out->operation_id);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->phase, "completed");
  EXPECT_EQ(op->outcome, "failed");
  ASSERT_TRUE(op->targets[0].error);
  EXPECT_EQ(op->targets[0].error->Text(), "unavailable: the sync backend closed");
  EXPECT_EQ(Summary(Run{}), "=no_backend");
}

TEST_F(DispatchTest, ListSyncBackends) {
  auto b = std::make_shared<FakeBackend>(
      "b2", "peer_sessions", BackendDescription{.implementation_id = "impl", .pairing = true});
  ASSERT_TRUE(eng_.service->AddBackend(b));
  auto c = std::make_shared<FakeBackend>(
      "b1", "object_store",
      BackendDescription{.implementation_id = "chan", .pairing = true, .external_channels = true});
  c->status = "restarting";
  ASSERT_TRUE(eng_.service->AddBackend(c));
  EXPECT_FALSE(eng_.service->AddBackend(c));
  auto list = eng_.engine->ListSyncBackends(ctx_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (SyncBackendInfo{"b1", "chan", "object_store", false, true, "restarting"}));
  EXPECT_EQ((*list)[1], (SyncBackendInfo{"b2", "impl", "peer_sessions", true, false, "running"}));
  ASSERT_TRUE(eng_.engine->SetRuntimeState(ctx_, "suspended"));
  list = eng_.engine->ListSyncBackends(ctx_);
  ASSERT_TRUE(list);
  for (const auto& info : *list) EXPECT_EQ(info.state, "suspended");
}

}  // namespace
}  // namespace zuvi::engine::sync
