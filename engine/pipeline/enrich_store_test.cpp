// Enrichment of stored items in a full-mode engine: explicit requests through the engine queue
// runs whose results land in history (annotations with their assets, tags, search documents), a
// current result is not run again without force, and refused requests.
#include "engine/pipeline/enrich_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/fs.h"
#include "engine/audit_test_util.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/pipeline/pipeline.h"

namespace zuvi::engine::pipeline {
namespace {

using testing::CodeOf;
using testing::MessageOf;

// "test.note": enriches text items tagged "wanted" when asked; its n-th run on an item stores a
// "note.v1" annotation with payload {"n":n}, an "image" asset "img-<n>", the tag "noted" and a
// search document "zebranote". Given other types, it stores one such annotation per type, in
// their order.
class NoteEnricher final : public plugin::Enricher {
 public:
  explicit NoteEnricher(std::string id = "test.note", std::vector<std::string> types = {"note.v1"})
      : id_(std::move(id)), types_(std::move(types)) {}
  base::Status Init(const base::Context&, plugin::Host&, const plugin::Config&) override {
    return {};
  }
  base::Status Start(const base::Context&) override { return {}; }
  base::Status Close(const base::Context&) override { return {}; }
  plugin::Spec Spec() const override {
    plugin::Spec s;
    s.id = id_;
    s.version = "1";
    s.api_version = 1;
    s.capabilities = {"enricher"};
    s.enricher = plugin::EnricherSpec{{"text"}, {"wanted"}, {"on_demand", "manual"}, types_, 0};
    return s;
  }
  base::Status Enrich(const base::Context&, plugin::EnrichContext& ec) override {
    int n = 0;
    {
      std::lock_guard lock(mu);
      n = ++calls[ec.Item().text];
    }
    std::string img = "img-" + std::to_string(n);
    img.resize(img.size() + pad.load(), '.');
    plugin::EnrichmentResult r;
    r.status = "ok";
    r.add_tags = {"noted"};
    r.search_docs = {{"note", "zebranote"}};
    for (const std::string& type : types_) {
      r.annotations.push_back(
          {type,
           R"({"n":)" + std::to_string(n) + "}",
           {{"image", "image/png", std::vector<uint8_t>(img.begin(), img.end())}}});
    }
    return ec.SetResult(r);
  }
  int Calls(const std::string& text) {
    std::lock_guard lock(mu);
    return calls[text];
  }

  std::mutex mu;
  std::map<std::string, int> calls;
  std::atomic<size_t> pad{0};  // bytes added to every asset

 private:
  const std::string id_;
  const std::vector<std::string> types_;
};

class EnrichOnRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe_ = Pipeline::New({});
    for (const auto& e : EarlierEnrichers()) ASSERT_TRUE(pipe_->Register({}, e));
    ASSERT_TRUE(pipe_->Register({}, note_));
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.clock = &clock_;
    o.diagnostics = [this](const base::Context&, const DiagnosticRecord& rec) {
      if (rec.stage != "enrich") return;
      std::lock_guard lock(mu_);
      runs_.push_back(rec.result);
      cv_.notify_all();
    };
    o.neighbours.pipeline = pipe_->AsContentPipeline();
    o.neighbours.plugins = pipe_->AsPluginHost();
    o.neighbours.enrichment = pipe_->AsEnrichmentScheduler();
    Tweak(o);
    ASSERT_TRUE(engine_.Open(ctx_, std::move(o), true));
  }
  void TearDown() override { engine_.Close(ctx_); }
  virtual void Tweak(Options&) {}
  // Enrichers registered before note_.
  virtual std::vector<std::shared_ptr<plugin::Enricher>> EarlierEnrichers() { return {}; }

  // Commits text; with wanted, tags the item "wanted" so that the enricher takes it.
  std::string Commit(std::string_view text, bool wanted) {
    CommitRequest req;
    req.request_id = "r-" + std::string(text);
    req.lease_id = testing::ImportTextLease(*engine_, ctx_, text);
    req.local_only = true;
    SubmissionResult res;
    base::Status st = engine_->CommitContent(ctx_, req, &res);
    EXPECT_TRUE(st) << st.error().message();
    if (wanted) {
      auto item = engine_->GetItem(ctx_, res.history_id);
      EXPECT_TRUE(item);
      auto up = engine_->UpdateItem(ctx_, {res.history_id, item ? item->revision : 0,
                                           std::vector<std::string>{"wanted"}, std::nullopt});
      EXPECT_TRUE(up) << up.error().message();
    }
    return res.history_id;
  }

  // Waits until n enrichment runs in all have reported; false after a generous bound.
  bool WaitRuns(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return runs_.size() >= n; });
  }
  std::vector<std::string> Runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }

  std::string ReadAsset(std::string_view id) {
    auto a = engine_->OpenHistoryAnnotationAsset(ctx_, id, "test.note", "note.v1", "image");
    EXPECT_TRUE(a) << a.error().message();
    if (!a) return "";
    auto all = base::ReadAll(*a->reader, 1024);
    EXPECT_TRUE(a->reader->Close());
    return all ? *all : "";
  }

  testing::TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  const base::Context ctx_ = base::Context::Background();
  std::shared_ptr<NoteEnricher> note_ = std::make_shared<NoteEnricher>();
  std::shared_ptr<Pipeline> pipe_;
  testing::FixtureEngine engine_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> runs_;
};

TEST_F(EnrichOnRequestTest, ARequestRunsOnceAndItsResultIsStored) {
  const std::string a = Commit("alpha", true);
  ASSERT_TRUE(engine_->EnrichHistory(ctx_, {a, "", false}));
  ASSERT_TRUE(WaitRuns(1));
  EXPECT_EQ(Runs(), std::vector<std::string>{"succeeded"});
  EXPECT_EQ(note_->Calls("alpha"), 1);

  auto list = engine_->GetHistoryAnnotations(ctx_, a);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].plugin_id, "test.note");
  EXPECT_EQ((*list)[0].plugin_version, "1");
  EXPECT_EQ((*list)[0].payload.ToJson(), R"({"n":1})");
  EXPECT_EQ((*list)[0].assets, (std::vector<HistoryAnnotationAsset>{{"image", "image/png", 5}}));
  EXPECT_EQ(ReadAsset(a), "img-1");

  auto item = engine_->GetItem(ctx_, a);
  ASSERT_TRUE(item);
  std::vector<std::string> tags = item->tags;
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::string>{"noted", "wanted"}));
  HistorySearchRequest search;
  search.query.text_terms = {"zebranote"};
  auto found = engine_->SearchHistory(ctx_, search);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->hits.size(), 1u);
  EXPECT_EQ(found->hits[0].item.id, a);
}

TEST_F(EnrichOnRequestTest, ACurrentResultRunsAgainOnlyWithForce) {
  const std::string a = Commit("alpha", true);
  const std::string b = Commit("beta", true);
  ASSERT_TRUE(engine_->EnrichHistory(ctx_, {a, "test.note", false}));
  ASSERT_TRUE(WaitRuns(1));
  // Runs of one enricher go one at a time in request order: once b's run reported, a's second
  // request has been taken and found its result current.
  ASSERT_TRUE(engine_->EnrichHistory(ctx_, {a, "test.note", false}));
  ASSERT_TRUE(engine_->EnrichHistory(ctx_, {b, "test.note", false}));
  ASSERT_TRUE(WaitRuns(2));
  EXPECT_EQ(note_->Calls("alpha"), 1);
  EXPECT_EQ(note_->Calls("beta"), 1);

  // A reader opened before a forced run replaced the result still reads the old asset.
  auto held = engine_->OpenHistoryAnnotationAsset(ctx_, a, "test.note", "note.v1", "image");
  ASSERT_TRUE(held) << held.error().message();
  ASSERT_TRUE(engine_->EnrichHistory(ctx_, {a, "", true}));
  ASSERT_TRUE(WaitRuns(3));
  EXPECT_EQ(note_->Calls("alpha"), 2);
  EXPECT_EQ(ReadAsset(a), "img-2");
  auto old = base::ReadAll(*held->reader, 1024);
  ASSERT_TRUE(old) << old.error().message();
  EXPECT_EQ(*old, "img-1");
  EXPECT_TRUE(held->reader->Close());
  EXPECT_EQ(Runs(), (std::vector<std::string>{"succeeded", "succeeded", "succeeded"}));

  // Only the current asset files remain in the history directory (one per item).
  int blobs = 0;
  for (const auto& e : std::filesystem::directory_iterator(engine_->core().hist->Dir())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("ann-")) {
      ++blobs;
      EXPECT_TRUE(ValidAnnotationBlobName(name)) << name;
    }
    EXPECT_FALSE(name.starts_with(".ann-")) << name;
  }
  EXPECT_EQ(blobs, 2);
  // The owned bytes follow each stored and replaced result without a re-read of the history, and
  // agree with the store's own figure.
  std::lock_guard lock(engine_->core().hist->mu());
  auto totals = engine_->core().storage->Db().HistoryTotals();
  ASSERT_TRUE(totals) << totals.error().message();
  EXPECT_EQ(engine_->core().hist->Bytes(), totals->Bytes);
}

TEST_F(EnrichOnRequestTest, AnItemTheEnricherDoesNotTakeIsNotRun) {
  const std::string plain = Commit("plain", false);
  const std::string a = Commit("alpha", true);
  // Accepted without error, though nothing is queued for it.
  ASSERT_TRUE(engine_->EnrichHistory(ctx_, {plain, "test.note", true}));
  ASSERT_TRUE(engine_->EnrichHistory(ctx_, {a, "test.note", true}));
  ASSERT_TRUE(WaitRuns(1));
  EXPECT_EQ(note_->Calls("plain"), 0);
  EXPECT_EQ(Runs().size(), 1u);
  auto none = engine_->GetHistoryAnnotations(ctx_, plain);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(EnrichOnRequestTest, RefusedRequests) {
  const std::string a = Commit("alpha", true);
  struct Case {
    HistoryEnrichRequest req;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {{"", "", false}, "invalid_argument", "history ID is required"},
      {{a, "test.none", false}, "not_found", "no such enricher plugin"},
      {{"0123456789abcdef0123456789abcdef", "", false}, "not_found", "no such history item"},
      {{"0123456789abcdef0123456789abcdef", "test.none", true},
       "not_found",
       "no such history item"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.req.history_id + " " + c.req.plugin_id);
    base::Status st = engine_->EnrichHistory(ctx_, c.req);
    ASSERT_FALSE(st);
    EXPECT_EQ(CodeOf(st), c.code);
    EXPECT_EQ(MessageOf(st.error()), c.message);
  }
  EXPECT_TRUE(Runs().empty());
  EXPECT_EQ(note_->Calls("alpha"), 0);
}

// "test.zeta" registered before "test.note", storing "zeta.v1" before "alpha.v1".
class AnnotationOrderTest : public EnrichOnRequestTest {
 protected:
  std::vector<std::shared_ptr<plugin::Enricher>> EarlierEnrichers() override { return {zeta_}; }
  std::vector<std::string> Listed(std::string_view id) {
    std::vector<std::string> out;
    auto list = engine_->GetHistoryAnnotations(ctx_, id);
    EXPECT_TRUE(list) << list.error().message();
    if (list) {
      for (const HistoryAnnotation& a : *list) out.push_back(a.plugin_id + " " + a.type);
    }
    return out;
  }
  std::shared_ptr<NoteEnricher> zeta_ =
      std::make_shared<NoteEnricher>("test.zeta", std::vector<std::string>{"zeta.v1", "alpha.v1"});
};

TEST_F(AnnotationOrderTest, ByRegistrationThenTypeAndUnregisteredPluginsLast) {
  const std::string a = Commit("alpha", true);
  ASSERT_TRUE(engine_->EnrichHistory(ctx_, {a, "test.note", false}));
  ASSERT_TRUE(WaitRuns(1));
  ASSERT_TRUE(engine_->EnrichHistory(ctx_, {a, "test.zeta", false}));
  ASSERT_TRUE(WaitRuns(2));
  EXPECT_EQ(Listed(a), (std::vector<std::string>{"test.zeta alpha.v1", "test.zeta zeta.v1",
                                                 "test.note note.v1"}));
  // Its annotations stay stored, now behind those of the enrichers still registered.
  pipe_->Unregister("test.zeta");
  EXPECT_EQ(Listed(a), (std::vector<std::string>{"test.note note.v1", "test.zeta alpha.v1",
                                                 "test.zeta zeta.v1"}));
}

// A history of 100,000 bytes with a recording audit trail.
class EnrichStoreFailureTest : public EnrichOnRequestTest {
 protected:
  void Tweak(Options& o) override {
    o.history.max_bytes = 100'000;
    auto audit = std::make_unique<testing::RecordingAudit>();
    audit_ = audit.get();
    o.neighbours.audit = std::move(audit);
  }
  testing::RecordingAudit* audit_ = nullptr;  // owned by the engine
};

// A result beyond the history's limit is not stored, and the run says so: its diagnostic and its
// audit step report a failure, no annotation or blob file is left, and as no current result was
// stored the next request runs the enricher again.
TEST_F(EnrichStoreFailureTest, AResultThatCannotBeStoredIsReportedFailed) {
  const std::string a = Commit("alpha", true);
  note_->pad = 200'000;
  ASSERT_TRUE(engine_->EnrichHistory(ctx_, {a, "", false}));
  ASSERT_TRUE(WaitRuns(1));
  EXPECT_EQ(Runs(), std::vector<std::string>{"failed"});
  ASSERT_TRUE(audit_->WaitCalls("RecordEnrichment", 1));
  EXPECT_EQ(audit_->calls("RecordEnrichment"),
            std::vector<std::string>{"RecordEnrichment " + a + " test.note failed"});
  auto none = engine_->GetHistoryAnnotations(ctx_, a);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
  for (const auto& e : std::filesystem::directory_iterator(engine_->core().hist->Dir())) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find("ann-"), std::string::npos) << name;
  }

  note_->pad = 0;
  ASSERT_TRUE(engine_->EnrichHistory(ctx_, {a, "", false}));
  ASSERT_TRUE(WaitRuns(2));
  EXPECT_EQ(Runs(), (std::vector<std::string>{"failed", "succeeded"}));
  EXPECT_EQ(note_->Calls("alpha"), 2);
  ASSERT_TRUE(audit_->WaitCalls("RecordEnrichment", 2));
  EXPECT_EQ(audit_->calls("RecordEnrichment").back(), "RecordEnrichment " + a + " test.note ok");
}

TEST(EnrichStoppedEngineTest, ARequestNeedsARunningEngine) {
  testing::TempDir dir;
  base::ManualClock clock;
  const base::Context ctx = base::Context::Background();
  Options o;
  o.data_dir = dir.Sub("profile");
  o.clock = &clock;
  testing::FixtureEngine engine;
  ASSERT_TRUE(engine.Open(ctx, std::move(o), false));
  base::Status st = engine->EnrichHistory(ctx, {"0123456789abcdef0123456789abcdef", "", false});
  EXPECT_EQ(CodeOf(st), "invalid_state");
  EXPECT_EQ(MessageOf(st.error()), "the engine is not running");
  engine.Close(ctx);
}

TEST(AnnotationBlobWriteTest, WritesANamedFileAndLeavesNoTemporary) {
  testing::TempDir dir;
  const std::string text = "asset";
  auto name = WriteAnnotationBlob(dir.path(), base::AsBytes(text));
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_TRUE(ValidAnnotationBlobName(*name)) << *name;
  auto back = base::ReadFile(dir.path() + "/" + *name, 1024);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
  // An unwritable place fails and leaves nothing.
  EXPECT_FALSE(WriteAnnotationBlob(dir.path() + "/missing", base::AsBytes(text)));
}

}  // namespace
}  // namespace zuvi::engine::pipeline
