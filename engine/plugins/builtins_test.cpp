// The built-in content plugins loaded by the host into a full-mode engine: a copied text is
// guarded, classified and previewed.
#include "engine/plugins/builtins.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "base/fs.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/pipeline/enrich_run.h"
#include "engine/plugins/host.h"
#include "engine/submit/submissions.h"

namespace zuvi::engine::plugins {
namespace {

using Strings = std::vector<std::string>;

// Keeps the enrichment results in memory; items are read from the engine.
class ResultStore final : public pipeline::EnrichmentStore {
 public:
  explicit ResultStore(Engine*& engine) : engine_(engine) {}
  base::Result<std::optional<pipeline::EnrichmentStatusRow>> Status(std::string_view,
                                                                    std::string_view) override {
    return std::optional<pipeline::EnrichmentStatusRow>{};
  }
  base::Result<pipeline::StoredItem> Item(std::string_view history_id) override {
    ZUVI_ASSIGN_OR_RETURN(HistoryItem item,
                          engine_->GetItem(base::Context::Background(), history_id));
    return pipeline::StoredItem{item.kind, item.tags,
                                pipeline::ItemOrigin{item.origin.kind, "", ""}, item.total_bytes};
  }
  base::Status SaveStatus(std::string_view, std::string_view, std::string_view,
                          std::string_view status, int64_t) override {
    std::lock_guard lock(mu_);
    statuses_.emplace_back(status);
    cv_.notify_all();
    return {};
  }
  base::Status SaveResult(std::string_view history_id, std::string_view plugin_id, std::string_view,
                          int64_t, const plugin::EnrichmentResult& r) override {
    std::lock_guard lock(mu_);
    for (const auto& a : r.annotations) {
      results_.push_back(std::string(history_id) + " " + std::string(plugin_id) + " " + a.type);
    }
    statuses_.emplace_back("ok");
    cv_.notify_all();
    return {};
  }
  Strings WaitResults() {
    std::unique_lock lock(mu_);
    // Bounded only so that a broken run fails instead of hanging the suite.
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !statuses_.empty(); }));
    return results_;
  }

 private:
  Engine*& engine_;
  std::mutex mu_;
  std::condition_variable cv_;
  Strings statuses_;
  Strings results_;
};

TEST(BuiltinPluginsTest, CopiedTextIsGuardedClassifiedAndPreviewed) {
  engine::testing::TempDir dir;
  const base::Context ctx = base::Context::Background();
  // The guard must decide even on a loaded machine: a call past its limit would keep the item.
  pipeline::PipelineOptions po;
  po.processor_limit_ms = 30'000;
  auto pipe = pipeline::Pipeline::New(std::move(po));
  Engine* raw = nullptr;
  auto store = std::make_shared<ResultStore>(raw);
  pipe->SetEnrichmentStore(store);
  HostOptions ho;
  ho.pipeline = pipe;
  ho.plugins = BuiltinContentInstances();
  auto host = Host::New(std::move(ho));
  ASSERT_TRUE(host);
  Options o;
  o.data_dir = dir.Sub("profile");
  (*host)->Wire(o);
  engine::testing::FixtureEngine engine;
  ASSERT_TRUE(engine.Open(ctx, std::move(o), true));
  raw = &*engine;
  EXPECT_EQ((*host)->Plugins().size(), 3u);

  const auto commit = [&](std::string text) {
    CommitRequest req;
    req.request_id = "r" + std::to_string(text.size());
    req.lease_id = engine::testing::ImportTextLease(*engine, ctx, text);
    SubmissionResult res;
    base::Status st = engine->CommitContent(ctx, req, &res);
    EXPECT_TRUE(st) << st.error().message();
    return res;
  };

  // Classified and previewed.
  SubmissionResult colour = commit("#A1b2C3");
  ASSERT_FALSE(colour.history_id.empty());
  auto item = engine->GetItem(ctx, colour.history_id);
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->tags, (Strings{"builtin:color", "builtin:text"}));
  EXPECT_EQ(store->WaitResults(), Strings{colour.history_id + " builtin.preview color_preview.v1"});

  // A secret never reaches history.
  SubmissionResult secret = commit("aws AKIAABCDEFGHIJKLMNOP here");
  EXPECT_TRUE(secret.history_id.empty());
  auto page = engine->ListHistory(ctx, ListHistoryRequest{});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->items.size(), 1u);
  engine.Close(ctx);
}

TEST(BuiltinP2PTest, TheExecutableIsPinnedAsItIsOrReportedMissing) {
  engine::testing::TempDir dir;
  const std::string exe = dir.Sub("zuvi-p2p");
  ASSERT_TRUE(base::AtomicReplace(exe, "abc", 0700));
  auto inst = BuiltinP2PInstance(exe);
  ASSERT_TRUE(inst) << inst.error().message();
  ASSERT_TRUE(inst->process.has_value());
  EXPECT_EQ(inst->process->path, exe);
  EXPECT_EQ(inst->process->sha256,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(inst->builtin);
  EXPECT_EQ(InstanceID(*inst), "builtin.p2p");
  EXPECT_EQ(inst->process->spec.transport_kind, "peer_sessions");

  auto missing = BuiltinP2PInstance(dir.Sub("absent"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(ErrorOf(missing.error()).code, "not_found");
  EXPECT_EQ(ErrorOf(missing.error()).message, "the peer-to-peer plugin is not installed");
}

}  // namespace
}  // namespace zuvi::engine::plugins
