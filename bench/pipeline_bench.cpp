// The processor stage's cost per item: five in-process processors, each adding a tag, over a
// 1 KiB text.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/content/content_store.h"
#include "engine/pipeline/pipeline.h"
#include "plugin/plugin.h"

namespace {

namespace pl = zuvi::engine::pipeline;
namespace plugin = zuvi::plugin;
namespace base = zuvi::base;

class Tagger final : public plugin::Processor {
 public:
  explicit Tagger(std::string id) : id_(std::move(id)) {}
  base::Status Init(const base::Context&, plugin::Host&, const plugin::Config&) override {
    return {};
  }
  base::Status Start(const base::Context&) override { return {}; }
  plugin::Spec Spec() const override {
    plugin::Spec s;
    s.id = id_;
    s.version = "1";
    s.capabilities = {"processor"};
    return s;
  }
  base::Status Close(const base::Context&) override { return {}; }
  base::Status Process(const base::Context&, plugin::ProcessContext& pc) override {
    return pc.AddTag(id_.substr(id_.find('.') + 1));
  }

 private:
  std::string id_;
};

// c gets one 1 KiB "text/plain" part.
void AddKibText(zuvi::engine::ContentObj& c) {
  zuvi::engine::PartRec part;
  part.desc.kind = "representation";
  part.desc.mime = "text/plain";
  part.desc.size = 1024;
  part.data = std::vector<uint8_t>(1024, 'a');
  c.parts.push_back(std::move(part));
}

// The stage over processors processors, each adding its tag.
void RunStage(benchmark::State& state, int processors) {
  auto pipe = pl::Pipeline::New({});
  for (int i = 0; i < processors; ++i) {
    if (!pipe->Register({}, std::make_shared<Tagger>("bench.t" + std::to_string(i)))) {
      state.SkipWithError("register failed");
      return;
    }
  }
  zuvi::engine::ContentObj c;
  AddKibText(c);
  const base::Context ctx = base::Context::Background();
  for (auto _ : state) {
    auto r = pipe->Process(ctx, pl::kCapturedEvent, c, pl::ItemOrigin{"explicit", "", ""});
    if (!r || r->policy.tags.size() != static_cast<size_t>(processors)) {
      state.SkipWithError("processing failed");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}

void BM_ProcessFiveProcessors(benchmark::State& state) { RunStage(state, 5); }

// The reference beside it: the same item through a stage with no processor (describing the item,
// the policy and the result), and five plugin calls made directly on one processing context.
void BM_ProcessNoProcessor(benchmark::State& state) { RunStage(state, 0); }

void BM_DirectFiveCalls(benchmark::State& state) {
  std::vector<std::shared_ptr<Tagger>> taggers;
  for (int i = 0; i < 5; ++i)
    taggers.push_back(std::make_shared<Tagger>("bench.t" + std::to_string(i)));
  zuvi::engine::ContentObj c;
  AddKibText(c);
  const auto item = std::make_shared<const pl::Item>(
      pl::DescribeItem("i", c, pl::ItemOrigin{"explicit", "", ""}));
  const base::Context ctx = base::Context::Background();
  for (auto _ : state) {
    pl::ProcessingContext pc(std::string(pl::kCapturedEvent), item, pl::Policy{});
    for (auto& t : taggers) {
      if (!t->Process(ctx, pc)) {
        state.SkipWithError("processing failed");
        return;
      }
    }
    benchmark::DoNotOptimize(pc.End());
  }
}

// The median comes with repetitions: --benchmark_repetitions=10.
BENCHMARK(BM_ProcessFiveProcessors)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessNoProcessor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectFiveCalls)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
