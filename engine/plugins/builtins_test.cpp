// The built-in content plugins loaded by the host into a full-mode engine: a copied text is
// guarded, classified and previewed, and a copied picture can be exported.
#include "engine/plugins/builtins.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <utility>

#include "base/fs.h"
#include "base/io.h"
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

// A full-mode engine with the built-in content plugins loaded by the host.
class BuiltinPluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The guard must decide even on a loaded machine: a call past its limit would keep the item.
    pipeline::PipelineOptions po;
    po.processor_limit_ms = 30'000;
    pipe = pipeline::Pipeline::New(std::move(po));
    store = std::make_shared<ResultStore>(raw);
    pipe->SetEnrichmentStore(store);
    HostOptions ho;
    ho.pipeline = pipe;
    ho.plugins = BuiltinContentInstances();
    auto made = Host::New(std::move(ho));
    ASSERT_TRUE(made);
    host = std::move(*made);
    Options o;
    o.data_dir = dir.Sub("profile");
    host->Wire(o);
    ASSERT_TRUE(engine.Open(ctx, std::move(o), true));
    raw = &*engine;
  }
  void TearDown() override { engine.Close(ctx); }

  // Imports the representations (MIME type, bytes) and commits them as request_id's item.
  SubmissionResult Commit(const std::string& request_id,
                          const std::vector<std::pair<std::string, std::string>>& reps) {
    std::vector<std::unique_ptr<base::BytesReader>> readers;
    ContentInput in;
    for (const auto& [mime, bytes] : reps) {
      readers.push_back(std::make_unique<base::BytesReader>(bytes));
      in.representations.push_back({mime, static_cast<int64_t>(bytes.size()), readers.back().get()});
    }
    auto lease = engine->ImportContent(ctx, in);
    EXPECT_TRUE(lease) << (lease ? "" : lease.error().message());
    CommitRequest req;
    req.request_id = request_id;
    req.lease_id = lease ? lease->lease_id : "";
    SubmissionResult res;
    base::Status st = engine->CommitContent(ctx, req, &res);
    EXPECT_TRUE(st) << st.error().message();
    return res;
  }

  engine::testing::TempDir dir;
  const base::Context ctx = base::Context::Background();
  std::shared_ptr<pipeline::Pipeline> pipe;
  Engine* raw = nullptr;
  std::shared_ptr<ResultStore> store;
  std::shared_ptr<Host> host;
  engine::testing::FixtureEngine engine;
};

TEST_F(BuiltinPluginsTest, CopiedTextIsGuardedClassifiedAndPreviewed) {
  EXPECT_EQ(host->Plugins().size(), 4u);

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
}

// The export action is registered like any plugin action and, seeing the original images the
// host hides from other plugins, exports the picture in the encoding it was copied in.
TEST_F(BuiltinPluginsTest, AnImageItemIsExportedInItsCopiedEncoding) {
  std::vector<pipeline::ActionInfo> actions = pipe->ListActions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].key, "builtin.export/export");
  EXPECT_EQ(actions[0].effect, "export_file");
  EXPECT_EQ(actions[0].accepts, Strings{"image"});
  EXPECT_EQ(actions[0].post_actions, Strings{"notify"});

  // A 1x1 grey PNG.
  const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
      "\x00\x01\x08\x00\x00\x00\x00\x3a\x7e\x9b\x55\x00\x00\x00\x0a\x49\x44\x41\x54\x78\x9c"
      "\x63\x60\x00\x00\x00\x02\x00\x01\x48\xaf\xa4\x71\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42"
      "\x60\x82",
      67);
  const std::string tiff("II*\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16);
  // A JPEG's start and the frame header of a 1x1 picture, as far as the import checks one.
  const std::string jpeg(
      "\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x01\x00\x01\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00",
      21);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> reps;
    int64_t part_index;
    std::string mime;
    std::string extension;
  } cases[] = {
      {"png", {{"image/png", png}}, 0, "image/png", ".png"},
      {"jpeg before its png", {{"image/jpeg", jpeg}, {"image/png", png}}, 0, "image/jpeg", ".jpg"},
      {"tiff original after its png", {{"image/png", png}, {"image/tiff", tiff}}, 1, "image/tiff",
       ".tiff"},
      {"tiff original first", {{"image/tiff", tiff}, {"image/png", png}}, 0, "image/tiff",
       ".tiff"},
  };
  for (const Case& c : cases) {
    SubmissionResult item = Commit("img-" + c.name, c.reps);
    ASSERT_FALSE(item.history_id.empty()) << c.name;
    RunActionRequest req{item.history_id, "builtin.export/export", "run-" + c.name};
    ActionResult res;
    base::Status st = engine->RunAction(ctx, req, &res);
    ASSERT_TRUE(st) << c.name << ": " << st.error().message();
    ASSERT_TRUE(res.effect && res.effect->export_file) << c.name;
    const ActionExportFile& exp = *res.effect->export_file;
    EXPECT_EQ(res.effect->kind, "export_file") << c.name;
    EXPECT_EQ(exp.history_id, item.history_id) << c.name;
    EXPECT_EQ(exp.part_index, c.part_index) << c.name;
    EXPECT_EQ(exp.mime, c.mime) << c.name;
    // "图片-YYYYMMDD-HHMMSS" and the extension of the type.
    EXPECT_TRUE(exp.suggested_name.starts_with("图片-") &&
                exp.suggested_name.ends_with(c.extension) &&
                exp.suggested_name.size() == std::string("图片-").size() + 15 + c.extension.size())
        << c.name << ": " << exp.suggested_name;
  }

  // A text item is not offered the export and is refused when asked.
  SubmissionResult text = Commit("txt", {{"text/plain", "just words"}});
  ASSERT_FALSE(text.history_id.empty());
  ActionResult res;
  base::Status st =
      engine->RunAction(ctx, {text.history_id, "builtin.export/export", "run-text"}, &res);
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrorOf(st.error()).code, "unsupported");
  EXPECT_EQ(ErrorOf(st.error()).message, "this action does not accept this item");
  EXPECT_FALSE(res.effect);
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
