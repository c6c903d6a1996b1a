// Sustained throughput of the audit recorder: realistic trace operations (a trace, its capture,
// processing, commit and sync steps, one delivery attempt and its targets) queued from several
// producers and written by the writer task. Every run checks that nothing was lost.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "internal/audit/audit.h"

namespace zuvi::audit {
namespace {

class Dir {
 public:
  Dir() {
    const char* base = std::getenv("ZUVI_BENCH_DIR");
    std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/zuvi-audit-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~Dir() { (void)base::RemoveAll(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Queues one clip's worth of operations: 1 trace, 6 steps, 1 attempt, 2 targets.
int64_t RecordClip(Recorder& rec, int64_t gen, int64_t n) {
  const std::string id = NewID("trc_");
  TraceSummary t;
  t.Generation = gen;
  t.TraceID = id;
  t.Origin = "local_system";
  t.ContentType = "text";
  t.SizeBytes = 1200 + n % 500;
  t.ItemCount = 1;
  t.SourceAppID = "org.example.Editor";
  t.Stages.Capture = "ok";
  rec.UpsertTrace(t);
  const std::string ref = rec.TraceRef(gen, id);
  const char* steps[][2] = {{"capture", "capture.read"},       {"processing", "processing.guard"},
                            {"processing", "processing.tags"}, {"commit", "commit.stored"},
                            {"sync", "sync.dispatched"},       {"sync", "sync.attempt_finished"}};
  const std::string attempt = "att_" + std::to_string(n);
  for (auto& s : steps) {
    StepRecord st;
    st.Stage = s[0];
    st.Type = s[1];
    st.Status = "ok";
    st.DurationMs = 3;
    st.AttemptID = st.Stage == "sync" ? attempt : std::string();
    st.Meta.emplace();
    st.Meta->ProcessorStage = "guard";
    st.Meta->ContentType = "text";
    st.Meta->SizeBytes = 1200;
    rec.AppendStep(ref, std::move(st));
  }
  AttemptRecord a;
  a.AttemptID = attempt;
  a.Trigger = "auto";
  a.Disposition = "delivered";
  rec.UpsertAttempt(ref, a);
  for (const char* dev : {"dev_a", "dev_b"}) {
    TargetRecord tr;
    tr.TargetID = dev;
    tr.BackendID = "builtin.p2p";
    tr.Status = "delivered";
    tr.ReceiptStage = "remote_received";
    tr.P2POutcome = "remote_received";
    rec.UpsertTarget(ref, attempt, tr);
  }
  return 10;
}

// Producers queue bursts that fit the default queue and wait for the writer (Flush) between
// bursts: the rate is the writer's sustained rate, with nothing dropped.
void BM_RecorderSustained(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  Dir dir;
  auto rec = Recorder::Open(dir.path(), Options{});
  if (!rec) {
    state.SkipWithError(rec.error().message().c_str());
    return;
  }
  const base::Context ctx = base::Context::Background();
  const int64_t gen = (*rec)->Generation();
  int64_t ops = 0;
  int64_t n = 0;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    // 1000 operations per burst stay below the default capacity of 1024.
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&, p] {
        for (int i = 0; i < 100 / producers; ++i) RecordClip(**rec, gen, n + p * 1000 + i);
      });
    }
    for (auto& t : threads) t.join();
    ops += (100 / producers) * producers * 10;
    n += 100000;
    if (!(*rec)->Flush(ctx)) state.SkipWithError("flush failed");
  }
  const Availability a = (*rec)->Availability(ctx);
  if (a.DroppedCount != 0) state.SkipWithError("operations were lost");
  state.SetItemsProcessed(ops);
  state.counters["dropped"] = static_cast<double>(a.DroppedCount);
  (void)(*rec)->Close();
}
BENCHMARK(BM_RecorderSustained)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// The caller's side alone: sanitising and queuing, with a queue large enough for the run.
void BM_RecorderEnqueue(benchmark::State& state) {
  Dir dir;
  Options o;
  o.MaxQueueLen = 1 << 20;
  auto rec = Recorder::Open(dir.path(), o);
  if (!rec) {
    state.SkipWithError(rec.error().message().c_str());
    return;
  }
  const int64_t gen = (*rec)->Generation();
  int64_t ops = 0;
  int64_t n = 0;
  for (auto _ : state) {
    ops += RecordClip(**rec, gen, n++);
    if (ops > (1 << 19)) {
      state.PauseTiming();
      (void)(*rec)->Flush(base::Context::Background());
      ops = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations() * 10);
  (void)(*rec)->Close();
}
BENCHMARK(BM_RecorderEnqueue);

}  // namespace
}  // namespace zuvi::audit
BENCHMARK_MAIN();
