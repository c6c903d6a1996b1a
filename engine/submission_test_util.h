// A running full-mode engine for the submission, commit and operations tests, with a pipeline that
// can be held inside processing and a device directory the test fills.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "engine/audit_test_util.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/history/persist.h"

namespace zuvi::engine::testing {

// Passes content through like the null pipeline; while held, processing waits for the submission's
// context to end (or for Release) and reports when it got there. A test may change what processing
// decided (set `adjust`) and what actions produce (set `produce`) before its first submission, and
// reads the cues and enrichments asked for as lines ("cue <id>", "enrich <gen> <id> <kind>").
class HoldingPipeline final : public ContentPipeline {
 public:
  using Adjust = std::function<void(ProcessedContent&, PipelineVerdict&)>;
  using Produce = std::function<base::Result<ActionOutput>(const ActionRun&, ActionAuditRecord&)>;

  base::Result<PipelineVerdict> ProcessContent(const base::Context& ctx, std::string_view event,
                                               const PipelineOrigin& origin,
                                               ProcessedContent& pc) override {
    {
      std::unique_lock lock(mu_);
      ++entered_;
      origins_.push_back(origin.kind + "/" + origin.plugin_id);
      cv_.notify_all();
      if (hold_) {
        base::Status st = ctx.Wait(lock, cv_, [this] { return !hold_; });
        if (!st) return base::Err(CtxErr(st.error()));
      }
    }
    auto verdict = inner_->ProcessContent(ctx, event, origin, pc);
    if (verdict && adjust) adjust(pc, *verdict);
    return verdict;
  }
  base::Result<ActionOutput> ProduceAction(const base::Context& ctx, const ActionRun& run,
                                           ActionAuditRecord& audit) override {
    if (produce) return produce(run, audit);
    return inner_->ProduceAction(ctx, run, audit);
  }
  void PublishCue(std::string_view history_id, const ProcessedContent&) override {
    Record("cue " + std::string(history_id));
  }
  void EnqueueCommitEnrichment(uint64_t gen, std::string_view history_id, std::string_view kind,
                               const std::vector<std::string>&) override {
    Record("enrich " + std::to_string(gen) + " " + std::string(history_id) + " " +
           std::string(kind));
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // "kind/plugin" of every origin processing saw.
  std::vector<std::string> origins() {
    std::lock_guard lock(mu_);
    return origins_;
  }

  Adjust adjust;
  Produce produce;
  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  // Blocks until n runs entered processing.
  void WaitEntered(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_ >= n; });
  }

 private:
  void Record(std::string line) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(line));
  }

  std::unique_ptr<ContentPipeline> inner_ = NewNullPipeline();
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::string> origins_;
  std::condition_variable cv_;
  bool hold_ = false;
  int entered_ = 0;
};

// Devices by ID with their trust word.
class FakeDevices final : public DeviceDirectory {
 public:
  explicit FakeDevices(std::map<std::string, std::string> trust) : trust_(std::move(trust)) {}
  base::Result<std::optional<DeviceRecord>> LoadDevice(std::string_view id) override {
    auto it = trust_.find(std::string(id));
    if (it == trust_.end()) return std::optional<DeviceRecord>{};
    return std::optional<DeviceRecord>(DeviceRecord{it->first, it->second});
  }

 private:
  std::map<std::string, std::string> trust_;
};

class SubmissionTest : public ::testing::Test {
 protected:
  // Creates (and unless told otherwise starts) the engine; call from the test or SetUp.
  void Open(bool start = true, ResourcePolicy res = {}) {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.clock = &clock_;
    o.resources = res;
    o.extra_backends = {"b1", "b2"};
    auto pipeline = std::make_unique<HoldingPipeline>();
    pipeline_ = pipeline.get();
    o.neighbours.pipeline = std::move(pipeline);
    o.neighbours.devices = std::make_unique<FakeDevices>(std::map<std::string, std::string>{
        {"dev-a", "trusted"}, {"dev-b", "trusted"}, {"dev-u", "untrusted"}});
    if (configure_) configure_(o);
    ASSERT_TRUE(engine_.Open(ctx_, std::move(o), start));
  }
  void TearDown() override {
    if (pipeline_ != nullptr) pipeline_->Release();
    engine_.Close(ctx_);
  }

  Engine& E() { return *engine_; }
  Core& C() { return engine_->core(); }

  std::string Lease(std::string_view text) { return ImportTextLease(*engine_, ctx_, text); }

  CommitRequest Commit(std::string request_id, std::string lease) {
    CommitRequest r;
    r.request_id = std::move(request_id);
    r.lease_id = std::move(lease);
    return r;
  }

  // "ok" or "code: message".
  static std::string Outcome(const base::Status& st) {
    return st ? "ok" : ErrorOf(st.error()).Text();
  }
  static std::string Outcome(const base::Error& err) { return ErrorOf(err).Text(); }

  size_t HistoryCount() {
    auto page = engine_->ListHistory(ctx_, {});
    EXPECT_TRUE(page) << (page ? "" : page.error().message());
    return page ? page->items.size() : 0;
  }

  // Changes the options Open builds (neighbours, hooks) just before the engine is made.
  std::function<void(Options&)> configure_;
  TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  FixtureEngine engine_;
  HoldingPipeline* pipeline_ = nullptr;  // owned by the engine
};

// A SubmissionTest whose engine records what reaches the audit trail, the log and the product
// events ("<name> <result> <code> <content kind> <action category>"). Set dispatch_ before
// OpenRecorded to use a dispatch of the test's own.
class RecordedSubmissionTest : public SubmissionTest {
 protected:
  void OpenRecorded() {
    configure_ = [this](Options& o) {
      auto audit = std::make_unique<RecordingAudit>();
      audit_ = audit.get();
      o.neighbours.audit = std::move(audit);
      if (dispatch_) o.neighbours.dispatch = std::move(dispatch_);
      o.logger = &logger_;
      o.product_events = [this](const base::Context&, const ProductEvent& ev) {
        std::lock_guard lock(events_mu_);
        events_.push_back(ev.name + " " + ev.result + " " + ev.code + " " + ev.content_kind + " " +
                          ev.action_category);
      };
    };
    Open();
  }
  // The product events so far whose name is `name`.
  std::vector<std::string> Events(std::string_view name) {
    std::lock_guard lock(events_mu_);
    std::vector<std::string> out;
    for (const std::string& e : events_) {
      if (e.starts_with(std::string(name) + " ")) out.push_back(e);
    }
    return out;
  }
  // Stops the engine, which waits for every run to end (their reports come after the result).
  void WaitRuns() { ASSERT_TRUE(engine_->Stop(ctx_)); }

  std::unique_ptr<SyncDispatch> dispatch_;
  RecordingAudit* audit_ = nullptr;  // owned by the engine
  NameLogger logger_;
  std::mutex events_mu_;
  std::vector<std::string> events_;
};

}  // namespace zuvi::engine::testing
