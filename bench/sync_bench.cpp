// Sync dispatch plus receive admission and delivery of small text items between two in-process
// engines: one commits, an in-process backend hands each item to the other's admission.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/io.h"
#include "base/random.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "engine/sync/sync_service.h"
#include "internal/store/store.h"

namespace {

namespace base = zuvi::base;
namespace engine = zuvi::engine;
namespace sync = zuvi::engine::sync;

// Hands every view to the receiving service as if it came from device "dev-a".
class CarryBackend final : public sync::SyncBackend {
 public:
  explicit CarryBackend(sync::SyncService& to) : to_(to) {}
  std::string ID() const override { return "b1"; }
  std::string Kind() const override { return "object_store"; }
  sync::BackendDescription Describe() const override { return {}; }
  base::Result<int> Submit(const base::Context&, std::shared_ptr<sync::BackendHost> host,
                           const sync::BackendView& view) override {
    const sync::TargetKey key{"b1", "device", "dev-b", false};
    if (auto st = host->Register({key}); !st) return base::Err(st.error());
    sync::ReceiveRequest r;
    r.backend = "b1";
    r.source = r.origin = "dev-a";
    r.transfer = view.id;
    r.view = view.set.hash;
    r.total = view.set.total;
    zuvi::clip::Snapshot snap;
    for (const zuvi::engine::PartRec* p : view.set.parts) {
      r.parts.push_back(sync::ReceivePart{false, p->desc.size, p->desc.mime});
      zuvi::clip::Part& part = snap.parts.emplace_back();
      part.format = p->desc.mime;
      part.data = p->data.value_or(std::vector<uint8_t>{});
    }
    sync::AdmitResult a = to_.Admit(r);
    const bool ok = a.result == sync::ReceiveResult::kAdmitted &&
                    a.admission->Complete(std::move(snap), "") == "committed";
    host->Report(key, ok ? "sent" : "failed", nullptr);
    if (!ok) ++failures;
    return 1;
  }
  int failures = 0;

 private:
  sync::SyncService& to_;
};

struct Side {
  std::unique_ptr<engine::Engine> e;
  std::shared_ptr<sync::SyncService> service;
};

bool Open(const base::Context& ctx, const std::string& dir, Side& side, bool sync_on = true) {
  engine::Options o;
  o.data_dir = dir;
  o.extra_backends = {"b1"};
  sync::SyncParts parts = sync::NewSync();
  o.neighbours.dispatch = std::move(parts.dispatch);
  o.neighbours.received = std::move(parts.received);
  side.service = parts.service;
  auto made = engine::Engine::New(ctx, std::move(o));
  if (!made || !(*made)->Start(ctx)) return false;
  side.e = std::move(*made);
  engine::SettingsState cur;
  {
    std::lock_guard lock(side.e->core().mu());
    const engine::SettingsService& settings = *side.e->core().settings;
    cur = engine::SettingsState{settings.RevisionLocked(), settings.ValueLocked()};
  }
  engine::UpdateSettingsRequest req;
  req.expected_revision = cur.revision;
  req.value = cur.value;
  req.value.sync.enabled = sync_on;
  req.value.sync.automatic = sync_on;
  return static_cast<bool>(side.e->UpdateSettings(ctx, req));
}

bool TrustSender(Side& side) {
  zuvi::store::Store& db = side.e->core().storage->Db();
  auto d = db.AddDevice("dev-a", std::vector<uint8_t>(32, 7), "a");
  if (!d || !db.TrustDevice("dev-a", d->Revision)) return false;
  auto b = db.AddBinding(base::RandomHex(16), "dev-a", "b1", std::vector<uint8_t>{1});
  return b && db.AuthorizeBinding(b->ID, b->Revision);
}

std::string BenchRoot() {
  return (std::filesystem::temp_directory_path() / ("zuvi-sync-bench-" + base::RandomHex(6)))
      .string();
}

// Imports and commits 1,000 small texts on e per iteration, each with the sync disposition
// `want`; the count of committed items, or -1 after a failure (reported on state).
int CommitThousands(benchmark::State& state, const base::Context& ctx, engine::Engine& e,
                    std::string_view want) {
  int n = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const std::string text = "item " + std::to_string(++n);
      base::BytesReader reader(text);
      engine::ContentInput in;
      in.representations.push_back({"text/plain", static_cast<int64_t>(text.size()), &reader});
      auto h = e.ImportContent(ctx, in);
      engine::CommitRequest req;
      req.request_id = "bench-" + std::to_string(n);
      req.lease_id = h ? h->lease_id : "";
      engine::SubmissionResult result;
      if (!h || !e.CommitContent(ctx, req, &result) || result.sync_disposition != want) {
        state.SkipWithError("commit failed");
        return -1;
      }
    }
  }
  return n;
}

void ReportRate(benchmark::State& state, int n) {
  state.counters["items/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

// The send of each item to a second engine, which admits, processes, stores and holds it.
void BM_DispatchAndAdmit1000(benchmark::State& state) {
  const base::Context ctx = base::Context::Background();
  const std::string root = BenchRoot();
  Side a, b;
  if (!Open(ctx, root + "/a", a) || !Open(ctx, root + "/b", b) || !TrustSender(b)) {
    state.SkipWithError("engine set-up failed");
    return;
  }
  auto backend = std::make_shared<CarryBackend>(*b.service);
  (void)a.service->AddBackend(backend);
  const int n = CommitThousands(state, ctx, *a.e, "queued");
  if (backend->failures > 0) state.SkipWithError("a delivery failed");
  if (n >= 0) ReportRate(state, n);
  (void)a.e->Close(ctx);
  (void)b.e->Close(ctx);
  std::filesystem::remove_all(root);
}

// The reference: the same items committed on one engine with sync off, so that nothing is sent.
void BM_CommitWithoutSync1000(benchmark::State& state) {
  const base::Context ctx = base::Context::Background();
  const std::string root = BenchRoot();
  Side a;
  if (!Open(ctx, root + "/a", a, false)) {
    state.SkipWithError("engine set-up failed");
    return;
  }
  const int n = CommitThousands(state, ctx, *a.e, "disabled");
  if (n >= 0) ReportRate(state, n);
  (void)a.e->Close(ctx);
  std::filesystem::remove_all(root);
}

// Items per wall-clock second: the durable store writes wait on the disk, not the CPU (TMPDIR
// picks the profiles' file system).
BENCHMARK(BM_CommitWithoutSync1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DispatchAndAdmit1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
