#include "engine/pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "engine/pipeline/test_util.h"

namespace zuvi::engine::pipeline {
namespace {

// A plugin that is both a processor and an observer.
class ProcObs final : public FakePlugin, public plugin::Processor, public plugin::Observer {
 public:
  ProcObs() : FakePlugin(FakeProcessor::SpecOf("p.both", "")) {}
  base::Status Process(const base::Context&, plugin::ProcessContext&) override { return {}; }
  base::Status OnEvent(const base::Context&, const plugin::Event&) override { return {}; }
};

TEST(RegistrationTest, EventsSplitByCapability) {
  auto pipe = Pipeline::New({});
  Instance inst;
  inst.events = {"clipboard.pasted", "clipboard.received"};
  inst.on_error = "block_sync";
  ASSERT_TRUE(pipe->Register(inst, std::make_shared<ProcObs>()));
  ASSERT_EQ(pipe->processors().size(), 1u);
  EXPECT_EQ(pipe->processors()[0]->events, Strings{"clipboard.received"});
  EXPECT_EQ(pipe->processors()[0]->stage, "annotate");
  EXPECT_TRUE(pipe->processors()[0]->block_sync);
  pipe->Close(base::Context::Background());
}

TEST(RegistrationTest, AFailingGuardBlocksSyncWhateverThePolicy) {
  struct Case {
    std::string stage, on_error;
    bool sync;
  } cases[] = {
      {"guard", "continue", false},      {"guard", "", false},
      {"guard", "block_sync", false},    {"annotate", "continue", true},
      {"annotate", "block_sync", false},
  };
  for (const Case& c : cases) {
    auto pipe = Pipeline::New({});
    Instance inst;
    inst.on_error = c.on_error;
    auto fails = [](auto&, plugin::ProcessContext& pc) {
      (void)pc.SetSync(false);
      return base::Status(base::Err("boom"));
    };
    ASSERT_TRUE(pipe->Register(inst, std::make_shared<FakeProcessor>("p.fails", c.stage, fails)));
    Tasks tasks;
    Item item;
    item.type = "text";
    item.text = "-----BEGIN PRIVATE KEY-----";
    auto r = RunProcessors(base::Context::Background(), kCapturedEvent, item, true,
                           pipe->processors(), tasks, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->policy.sync, c.sync) << c.stage << " " << c.on_error;
    EXPECT_TRUE(r->policy.persist) << c.stage << " " << c.on_error;
    pipe->Close(base::Context::Background());
  }
}

TEST(RegistrationTest, ActionsOrderPostActionsAndRefusedCues) {
  auto pipe = Pipeline::New({});
  const auto action = [](std::string id, std::string effect) {
    plugin::ActionSpec a;
    a.id = std::move(id);
    a.accepts = {"text"};
    a.effect = std::move(effect);
    return a;
  };
  ASSERT_TRUE(pipe->Register(
      {}, std::make_shared<FakeActor>(
              ActorSpec("p.one", {action("a", ""), action("b", "export_file"), action("c", "")}),
              [](auto&, auto&) { return base::Status{}; })));
  plugin::ActionSpec cued = action("d", "");
  cued.cue = plugin::ActionCueSpec{{"explicit"}, 0, std::nullopt};  // text-only without predicate
  auto refused =
      pipe->Register({}, std::make_shared<FakeActor>(ActorSpec("p.bad", {cued}),
                                                     [](auto&, auto&) { return base::Status{}; }));
  ASSERT_FALSE(refused);
  EXPECT_EQ(ErrorOf(refused.error()).code, "invalid_argument");
  ASSERT_TRUE(pipe->Register(
      {}, std::make_shared<FakeActor>(ActorSpec("p.two", {action("x", ""), action("y", "")}),
                                      [](auto&, auto&) { return base::Status{}; })));
  EXPECT_EQ(pipe->ActionKeys(), (Strings{"p.one/a", "p.one/b", "p.one/c", "p.two/x", "p.two/y"}));
}

TEST(HostTest, NotifyThrottleAndCut) {
  base::ManualClock clock;
  std::vector<std::pair<std::string, std::string>> got;
  PipelineOptions opts;
  opts.clock = &clock;
  opts.plugin_notify = [&](std::string_view id, std::string_view msg) {
    got.emplace_back(id, msg);
  };
  auto pipe = Pipeline::New(opts);
  auto plugin =
      std::make_shared<FakeProcessor>("p.n", "", [](auto&, auto&) { return base::Status{}; });
  ASSERT_TRUE(pipe->Load(base::Context::Background(), {}, plugin));
  plugin::Host& host = *plugin->host();
  host.Notify(base::Context::Background(), "one");
  clock.Advance(400);
  host.Notify(base::Context::Background(), "two");
  clock.Advance(600);
  std::string long_msg(255, 'a');
  long_msg += "\xc3\xa9\xc3\xa9";
  host.Notify(base::Context::Background(), long_msg);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<std::string, std::string>{"p.n", "one"}));
  EXPECT_EQ(got[1].second, std::string(255, 'a'));
}

TEST(HostTest, CloseOrder) {
  auto pipe = Pipeline::New({});
  Strings closed;
  auto first =
      std::make_shared<FakeProcessor>("p.a", "", [](auto&, auto&) { return base::Status{}; });
  auto second = std::make_shared<FakeObserver>("p.b", [&](auto&, const plugin::Event& ev) {
    closed.push_back("event " + ev.kind);
    return base::Status{};
  });
  first->on_close = [&] { closed.push_back("close p.a"); };
  second->on_close = [&] { closed.push_back("close p.b"); };
  ASSERT_TRUE(pipe->Load(base::Context::Background(), {}, first));
  ASSERT_TRUE(pipe->Load(base::Context::Background(), {}, second));
  auto host = pipe->AsPluginHost();
  host->NotifyObservers("app.shutdown", {""});
  host->Close(base::Context::Background());
  EXPECT_EQ(closed, (Strings{"event app.shutdown", "close p.b", "close p.a"}));
}

TEST(CuePublishTest, HookGetsEveryStoredItemButActionOutput) {
  std::vector<CueMatch> got;
  PipelineOptions opts;
  opts.on_cue_match = [&](const CueMatch& m) { got.push_back(m); };
  auto pipe = Pipeline::New(opts);
  plugin::ActionSpec a;
  a.id = "open";
  a.title = "Open";
  a.accepts = {"text"};
  a.cue = plugin::ActionCueSpec{{"local_system"}, 3, CueMatchOf({}, "https?://", 0, 0, {})};
  ASSERT_TRUE(
      pipe->Register({}, std::make_shared<FakeActor>(ActorSpec("p.url", {a}),
                                                     [](auto&, auto&) { return base::Status{}; })));
  auto c = TextContent("see https://example.com");
  pipe->PublishCue("h1", *c, ItemOrigin{"local_system", "", ""}, "text", {"link"});
  pipe->PublishCue("h2", *TextContent("plain"), ItemOrigin{"local_system", "", ""}, "text", {});
  pipe->PublishCue("h3", *c, ItemOrigin{"action", "", "p.url"}, "text", {});
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].actions.size(), 1u);
  EXPECT_EQ(got[0].actions[0].key, "p.url/open");
  EXPECT_EQ(got[0].tags, Strings{"link"});
  EXPECT_TRUE(got[1].actions.empty());
}

// A store in memory, for enrichment runs.
class MemStore final : public EnrichmentStore {
 public:
  base::Result<std::optional<EnrichmentStatusRow>> Status(std::string_view h,
                                                          std::string_view p) override {
    std::lock_guard lock(mu);
    auto it = rows.find(std::string(h) + "/" + std::string(p));
    if (it == rows.end()) return std::optional<EnrichmentStatusRow>{};
    return std::optional<EnrichmentStatusRow>(it->second);
  }
  base::Result<StoredItem> Item(std::string_view h) override {
    if (h != "h1") return Fail(codes::kNotFound, "no such history item");
    return StoredItem{"text", {}, ItemOrigin{"explicit", "", ""}, 5};
  }
  base::Status SaveStatus(std::string_view h, std::string_view p, std::string_view v,
                          std::string_view status, int64_t) override {
    std::lock_guard lock(mu);
    rows[std::string(h) + "/" + std::string(p)] = {std::string(v), std::string(status)};
    cv.notify_all();
    return {};
  }
  base::Status SaveResult(std::string_view h, std::string_view p, std::string_view v, int64_t,
                          const plugin::EnrichmentResult& r) override {
    std::lock_guard lock(mu);
    if (fail_save) return Fail(codes::kResourceExhausted, "history storage budget exhausted");
    rows[std::string(h) + "/" + std::string(p)] = {std::string(v), "ok"};
    results.push_back(r);
    cv.notify_all();
    return {};
  }
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, EnrichmentStatusRow> rows;
  std::vector<plugin::EnrichmentResult> results;
  bool fail_save = false;
};

// An enricher that takes text items only up to limit bytes; it tells when it was asked.
class SizeLimitedEnricher final : public FakePlugin,
                                  public plugin::Enricher,
                                  public EnrichmentContentLimiter {
 public:
  SizeLimitedEnricher(plugin::Spec spec, int64_t limit)
      : FakePlugin(std::move(spec)), limit_(limit) {}
  base::Status Enrich(const base::Context&, plugin::EnrichContext& ec) override {
    ++enriched;
    plugin::EnrichmentResult r;
    r.status = "skipped";
    return ec.SetResult(r);
  }
  int64_t EnrichmentContentLimit(std::string_view kind) const override {
    std::lock_guard lock(mu);
    asked.push_back(std::string(kind));
    cv.notify_all();
    return limit_;
  }
  // False when the run never asked within a generous bound.
  bool WaitAsked() const {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return !asked.empty(); });
  }

  std::atomic<int> enriched{0};
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  mutable Strings asked;

 private:
  const int64_t limit_;
};

class EnrichRunTest : public ::testing::Test {
 protected:
  void Prepare(FakeEnricher::Fn fn, int64_t timeout_ms = 0) {
    plugin::EnricherSpec spec{
        {"text"}, {}, {"on_commit", "manual"}, {"json_preview.v1"}, timeout_ms};
    Prepare(std::make_shared<FakeEnricher>(EnricherSpecOf("p.enr", spec), std::move(fn)));
  }
  void Prepare(std::shared_ptr<plugin::Enricher> enricher) {
    PipelineOptions opts;
    pipe = Pipeline::New(opts);
    PipelineServices s;
    s.load_history = [](std::string_view) -> base::Result<std::shared_ptr<ContentObj>> {
      return TextContent("hello");
    };
    s.unref = [](ContentObj&) {};
    s.diagnostic = [this](const base::Context&, const DiagnosticRecord& r) {
      std::lock_guard lock(store->mu);
      diags.push_back(r.result + " " + r.code);
      store->cv.notify_all();
    };
    pipe->Attach(std::move(s));
    pipe->SetEnrichmentStore(store);
    ASSERT_TRUE(pipe->Register({}, std::move(enricher)));
    pipe->enrichment().Start(base::Context::Background());
  }
  void WaitDiags(size_t n) {
    std::unique_lock lock(store->mu);
    store->cv.wait(lock, [&] { return diags.size() >= n; });
  }
  void TearDown() override {
    if (pipe) pipe->enrichment().Stop();
  }

  std::shared_ptr<MemStore> store = std::make_shared<MemStore>();
  std::shared_ptr<Pipeline> pipe;
  Strings diags;
};

TEST_F(EnrichRunTest, StoredOnceThenCurrent) {
  std::atomic<int> calls{0};
  Prepare([&](auto&, plugin::EnrichContext& ec) {
    ++calls;
    plugin::EnrichmentResult r;
    r.status = "ok";
    r.add_tags = {"json"};
    r.annotations = {{"json_preview.v1", R"({"k":1})", {}}};
    EXPECT_EQ(ec.Item().text, "hello");
    return ec.SetResult(r);
  });
  pipe->EnqueueCommitEnrichment(0, "h1", "text", {});
  WaitDiags(1);
  EXPECT_EQ(diags, Strings{"succeeded "});
  ASSERT_EQ(store->results.size(), 1u);
  // A current result is not recomputed; a manual request forces a run.
  pipe->EnqueueCommitEnrichment(0, "h1", "text", {});
  ASSERT_TRUE(pipe->RequestEnrichment("h1", "text", {}, "p.enr", true, 0));
  WaitDiags(2);
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(TextOf(pipe->RequestEnrichment("h1", "text", {}, "p.none", false, 0).error()),
            "not_found: no such enricher plugin");
  EXPECT_TRUE(pipe->RequestEnrichment("h1", "image", {}, "p.enr", false, 0));
}

TEST_F(EnrichRunTest, FailuresAreStoredAsFailed) {
  Prepare([](auto&, plugin::EnrichContext& ec) -> base::Status {
    plugin::EnrichmentResult r;
    r.status = "ok";
    EXPECT_TRUE(ec.SetResult(r));
    (void)ec.SetResult(r);  // a second result spoils the run
    return {};
  });
  pipe->EnqueueCommitEnrichment(0, "h1", "text", {});
  WaitDiags(1);
  EXPECT_EQ(diags, Strings{"failed invalid_argument"});
  EXPECT_EQ(store->rows["h1/p.enr"].status, "failed");
  EXPECT_TRUE(store->results.empty());
}

TEST_F(EnrichRunTest, ResultThatCannotBeStoredIsReportedAsFailed) {
  store->fail_save = true;
  Prepare([](auto&, plugin::EnrichContext& ec) {
    plugin::EnrichmentResult r;
    r.status = "ok";
    return ec.SetResult(r);
  });
  pipe->EnqueueCommitEnrichment(0, "h1", "text", {});
  WaitDiags(1);
  EXPECT_EQ(diags, Strings{"failed resource_exhausted"});
}

// An in-process enricher finds reads at an offset on the reader of a part that has them.
TEST_F(EnrichRunTest, AnEnricherReadsItsPartAtAnOffset) {
  Prepare([](const base::Context& ctx, plugin::EnrichContext& ec) -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(plugin::PartReader r, ec.OpenPart(ctx, 0));
    auto* at = dynamic_cast<plugin::PartReaderAt*>(r.get());
    if (at == nullptr) return Fail(codes::kUnsupported, "no reads at an offset");
    uint8_t buf[3];
    ZUVI_ASSIGN_OR_RETURN(size_t n, at->ReadAt(buf, 1));
    plugin::EnrichmentResult res;
    res.status = "ok";
    res.add_tags = {std::string(base::AsText(std::span(buf, n)))};
    return ec.SetResult(res);
  });
  pipe->EnqueueCommitEnrichment(0, "h1", "text", {});
  WaitDiags(1);
  EXPECT_EQ(diags, Strings{"succeeded "});
  std::lock_guard lock(store->mu);
  ASSERT_EQ(store->results.size(), 1u);
  EXPECT_EQ(store->results[0].add_tags, Strings{"ell"});
}

TEST_F(EnrichRunTest, NoResultFails) {
  Prepare([](auto&, auto&) { return base::Status{}; });
  pipe->EnqueueCommitEnrichment(0, "h1", "text", {});
  WaitDiags(1);
  EXPECT_EQ(diags, Strings{"failed invalid_argument"});
  EXPECT_EQ(store->rows["h1/p.enr"].status, "failed");
}

// An enricher that ignores its context: it stays in its call until the test lets it go, then
// tries to set a result and keeps what that answered.
struct StuckEnricher {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
  std::optional<std::string> late_answer;

  static FakeEnricher::Fn Fn(std::shared_ptr<StuckEnricher> self) {
    return [self](const base::Context&, plugin::EnrichContext& ec) {
      std::unique_lock lock(self->mu);
      self->entered = true;
      self->cv.notify_all();
      self->cv.wait(lock, [&] { return self->released; });
      plugin::EnrichmentResult r;
      r.status = "ok";
      base::Status st = ec.SetResult(r);
      self->late_answer = st ? "ok" : TextOf(st.error());
      self->cv.notify_all();
      return st;
    };
  }
  bool WaitEntered() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered; });
  }
  // Lets the plugin return and waits for its late answer.
  std::string ReleaseAndWait() {
    std::unique_lock lock(mu);
    released = true;
    cv.notify_all();
    cv.wait(lock, [&] { return late_answer.has_value(); });
    return *late_answer;
  }
};

TEST_F(EnrichRunTest, StopDoesNotWaitForAnEnricherIgnoringItsContext) {
  auto stuck = std::make_shared<StuckEnricher>();
  Prepare(StuckEnricher::Fn(stuck));
  pipe->EnqueueCommitEnrichment(0, "h1", "text", {});
  ASSERT_TRUE(stuck->WaitEntered());
  pipe->enrichment().Stop();  // returns although the plugin is still in its call
  EXPECT_TRUE(diags.empty());
  EXPECT_TRUE(store->rows.empty());
  EXPECT_EQ(stuck->ReleaseAndWait(), "resource_expired: the enrichment has ended");
  EXPECT_TRUE(store->results.empty());
}

TEST_F(EnrichRunTest, AnEnricherOverrunningItsLimitFailsAndItsLateResultIsRefused) {
  auto stuck = std::make_shared<StuckEnricher>();
  Prepare(StuckEnricher::Fn(stuck), 50);
  pipe->EnqueueCommitEnrichment(0, "h1", "text", {});
  WaitDiags(1);  // the run went on once its 50 ms had passed
  EXPECT_EQ(diags, Strings{"failed timeout"});
  EXPECT_EQ(store->rows["h1/p.enr"].status, "failed");
  EXPECT_EQ(stuck->ReleaseAndWait(), "resource_expired: the enrichment has ended");
  EXPECT_TRUE(store->results.empty());
}

// The stored item is 5 bytes: a limit below that ends the run before the plugin is called and
// stores nothing; a limit of exactly its size, or none, lets it run.
TEST_F(EnrichRunTest, ContentLimitOfThePluginSkipsLargerItems) {
  const struct {
    int64_t limit;
    bool runs;
  } cases[] = {{4, false}, {5, true}, {0, true}, {-1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    store = std::make_shared<MemStore>();
    diags.clear();
    plugin::EnricherSpec spec{{"text"}, {}, {"on_commit"}, {}, 0};
    auto enr = std::make_shared<SizeLimitedEnricher>(EnricherSpecOf("p.lim", spec), c.limit);
    Prepare(enr);
    pipe->EnqueueCommitEnrichment(0, "h1", "text", {});
    if (c.runs) {
      WaitDiags(1);
      EXPECT_EQ(store->rows["h1/p.lim"].status, "skipped");
    } else {
      ASSERT_TRUE(enr->WaitAsked());
      pipe->enrichment().Stop();  // waits for the run to end
      EXPECT_TRUE(diags.empty());
      EXPECT_TRUE(store->rows.empty());
    }
    EXPECT_EQ(enr->enriched.load(), c.runs ? 1 : 0);
    EXPECT_EQ(enr->asked, Strings{"text"});
    pipe->enrichment().Stop();
  }
}

}  // namespace
}  // namespace zuvi::engine::pipeline
