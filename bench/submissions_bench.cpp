// What audit recording adds to a submission: explicit submissions of small texts (SubmitContent,
// imported beforehand as the host does), each sent to one in-process backend target that reports
// "sent" at once, on two running engines in the same run: one without an audit recorder, one with
// the audit trail. Each figure is submissions per second until the last SubmitContent returned;
// the recorder's line also gives the rate including the wait for the trail to write everything
// queued (FlushAudit).
//
//   zuvi_submissions_bench [--runs=2000] [--rounds=3] [--history=0] [--dir=/tmp]
//
// --history=N first stores N texts of the history benchmarks' mix in each engine, created in the
// N seconds before now, with the service's default clean-up (180 days' retention, protected
// favourites) in force: run it at 0 and at 100000 to see whether a commit slows with the history.
// Prints the best round of each engine and their ratio; asserts nothing.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/io.h"
#include "engine/audit/trail.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "engine/sync/sync_service.h"
#include "platform/proc_stat.h"
#include "history_bench_data.h"

namespace {

namespace base = zuvi::base;
namespace store = zuvi::store;
namespace engine = zuvi::engine;
namespace sync = zuvi::engine::sync;

// Registers one target per item and reports it sent.
class SentBackend final : public sync::SyncBackend {
 public:
  std::string ID() const override { return "b1"; }
  std::string Kind() const override { return "object_store"; }
  sync::BackendDescription Describe() const override { return {}; }
  base::Result<int> Submit(const base::Context&, std::shared_ptr<sync::BackendHost> host,
                           const sync::BackendView&) override {
    const sync::TargetKey key{"b1", "repository", "repo-1", false};
    if (auto st = host->Register({key}); !st) return base::Err(st.error());
    host->Report(key, sync::target_states::kSent, nullptr);
    return 1;
  }
};

struct Side {
  std::unique_ptr<engine::Engine> e;
  std::shared_ptr<sync::SyncService> service;
};

// Stores count texts created in the count seconds before now, each durably deferred (the last
// write before the rounds flushes them), and reads the history's totals as a start does.
base::Status SeedHistory(engine::Engine& e, int64_t count) {
  store::Store& st = e.core().storage->Db();
  std::mt19937_64 rng(42);
  const int64_t now = base::RealClock().Now();
  for (int64_t n = 0; n < count; ++n) {
    store::HistoryItem item = zuvi::bench::MakeItem(n, rng, fmt::format("{:032x}", n));
    item.CreatedMs = now - (count - n) * 1000;
    item.UpdatedMs = item.CreatedMs;
    if (auto r = st.InsertHistory(item, store::Durability::kDeferred); !r) {
      return base::Err(std::move(r).error());
    }
  }
  std::lock_guard lock(e.core().hist->mu());
  ZUVI_RETURN_IF_ERROR(e.core().hist->RefreshBytes(st));
  if (count > 0) fmt::print(stderr, "stored {} items\n", count);
  return {};
}

base::Status Open(const base::Context& ctx, const std::string& dir, bool audit, int64_t history,
                  Side& side) {
  engine::Options o;
  o.data_dir = dir;
  o.extra_backends = {"b1"};
  if (audit) o.open_audit = engine::audittrail::NewTrailOpener({}, base::RealClock());
  sync::SyncParts parts = sync::NewSync();
  o.neighbours.dispatch = std::move(parts.dispatch);
  o.neighbours.received = std::move(parts.received);
  side.service = parts.service;
  ZUVI_ASSIGN_OR_RETURN(side.e, engine::Engine::New(ctx, std::move(o)));
  ZUVI_RETURN_IF_ERROR(side.e->Start(ctx));
  ZUVI_RETURN_IF_ERROR(SeedHistory(*side.e, history));
  engine::SettingsState cur;
  {
    std::lock_guard lock(side.e->core().mu());
    const engine::SettingsService& settings = *side.e->core().settings;
    cur = engine::SettingsState{settings.RevisionLocked(), settings.ValueLocked()};
  }
  engine::UpdateSettingsRequest req;
  req.expected_revision = cur.revision;
  req.value = cur.value;
  req.value.sync.enabled = true;
  req.value.history.auto_cleanup = true;
  req.value.history.retention_days = 180;
  req.value.history.excluded_tags = {"favorite"};
  ZUVI_RETURN_IF_ERROR(side.e->UpdateSettings(ctx, req));
  return side.service->AddBackend(std::make_shared<SentBackend>());
}

double ProcessCpuSeconds() { return zuvi::platform::ReadProcessCounters(0).cpu_seconds; }

struct Round {
  double submit_s = 0;   // until the last SubmitContent returned
  double cpu_s = 0;      // the process's CPU time (every thread) until then
  double written_s = 0;  // and the audit trail wrote everything
};

base::Result<Round> RunRound(const base::Context& ctx, Side& side, int round, int runs) {
  std::vector<std::string> leases;
  leases.reserve(static_cast<size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    std::string text = fmt::format("round {} item {:06d} ", round, i);
    text.resize(100, 'x');
    base::BytesReader reader(text);
    engine::ContentInput in;
    in.representations.push_back({"text/plain", static_cast<int64_t>(text.size()), &reader});
    ZUVI_ASSIGN_OR_RETURN(engine::ContentHandle h, side.e->ImportContent(ctx, in));
    leases.push_back(h.lease_id);
  }
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    engine::SubmitRequest req;
    req.request_id = fmt::format("bench-{}-{}", round, i);
    req.origin = "explicit";
    req.lease_id = leases[static_cast<size_t>(i)];
    ZUVI_ASSIGN_OR_RETURN(std::string op, side.e->SubmitContent(ctx, req));
    if (op.empty()) return base::Err("a submission queued no send");
  }
  const auto t1 = std::chrono::steady_clock::now();
  const double cpu1 = ProcessCpuSeconds();
  ZUVI_RETURN_IF_ERROR(side.e->FlushAudit(ctx));
  const auto t2 = std::chrono::steady_clock::now();
  for (const std::string& lease : leases) (void)side.e->ReleaseContent(ctx, lease);
  return Round{std::chrono::duration<double>(t1 - t0).count(), cpu1 - cpu0,
               std::chrono::duration<double>(t2 - t0).count()};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 2000;
  int rounds = 3;
  int64_t history = 0;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--runs=")) runs = std::max(1, std::stoi(std::string(a.substr(7))));
    if (a.starts_with("--rounds=")) rounds = std::max(1, std::stoi(std::string(a.substr(9))));
    if (a.starts_with("--history=")) history = std::max(0LL, std::stoll(std::string(a.substr(10))));
    if (a.starts_with("--dir=")) dir = std::string(a.substr(6));
  }
  dir /= "zuvi_submissions_bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  const base::Context ctx = base::Context::Background();
  Side plain, recorded;
  for (auto [side, audit, name] :
       {std::tuple{&plain, false, "plain"}, std::tuple{&recorded, true, "recorded"}}) {
    if (auto st = Open(ctx, (dir / name).string(), audit, history, *side); !st) {
      fmt::print(stderr, "open {}: {}\n", name, st.error().message());
      return 1;
    }
  }
  Round best_plain{1e9, 1e9, 1e9}, best_recorded{1e9, 1e9, 1e9};
  // Alternating rounds, so that both engines meet the same machine load.
  for (int r = 0; r < rounds; ++r) {
    for (auto [side, best] :
         {std::pair{&plain, &best_plain}, std::pair{&recorded, &best_recorded}}) {
      auto got = RunRound(ctx, *side, r, runs);
      if (!got) {
        fmt::print(stderr, "round {}: {}\n", r, got.error().message());
        return 1;
      }
      best->submit_s = std::min(best->submit_s, got->submit_s);
      best->written_s = std::min(best->written_s, got->written_s);
      best->cpu_s = std::min(best->cpu_s, got->cpu_s);
    }
  }
  const double plain_rate = runs / best_plain.submit_s;
  const double recorded_rate = runs / best_recorded.submit_s;
  fmt::print(
      "{} explicit submissions of 100-byte texts, one target each, best of {} rounds, on a "
      "history of {} items\n",
      runs, rounds, history);
  fmt::print("without audit recorder: {:.0f} submissions/s, {:.0f} us of CPU each\n", plain_rate,
             1e6 * best_plain.cpu_s / runs);
  fmt::print(
      "with audit recorder:    {:.0f} submissions/s ({:.0f}/s until the trail wrote all), {:.0f} "
      "us of CPU each\n",
      recorded_rate, runs / best_recorded.written_s, 1e6 * best_recorded.cpu_s / runs);
  fmt::print("recording costs {:.1f}% of the submission rate ({:.1f} us per submission)\n",
             100.0 * (1.0 - recorded_rate / plain_rate),
             1e6 * (best_recorded.submit_s - best_plain.submit_s) / runs);
  (void)plain.e->Close(ctx);
  (void)recorded.e->Close(ctx);
  std::filesystem::remove_all(dir);
  return 0;
}
