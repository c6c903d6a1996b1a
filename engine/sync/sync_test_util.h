// Test support for sync dispatch and receive: a running engine wired with the sync component, a
// recording in-process backend, devices trusted in the engine's store, and content built from
// plain parts.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/random.h"
#include "engine/content/content_store.h"
#include "engine/content/content_types.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/history/persist.h"
#include "engine/sync/backend.h"
#include "engine/sync/held_items.h"
#include "engine/sync/sync_service.h"
#include "internal/store/store.h"

namespace zuvi::engine::sync::testing {

using engine::testing::FixtureEngine;
using engine::testing::TempDir;

// A backend whose Submit runs the test's function (default: registers one device target per
// view device, or "dev-a", and queues them all).
class FakeBackend final : public SyncBackend {
 public:
  using Fn = std::function<base::Result<int>(std::shared_ptr<BackendHost>, const BackendView&)>;
  FakeBackend(std::string id, std::string kind = "object_store", BackendDescription d = {})
      : id_(std::move(id)), kind_(std::move(kind)), desc_(std::move(d)) {}
  std::string ID() const override { return id_; }
  std::string Kind() const override { return kind_; }
  BackendDescription Describe() const override { return desc_; }
  std::optional<std::string> RuntimeStatus() const override { return status; }
  base::Result<int> Submit(const base::Context&, std::shared_ptr<BackendHost> host,
                           const BackendView& view) override {
    {
      std::lock_guard lock(mu);
      views.push_back(view.id);
      part_mimes.clear();
      for (const PartRec* p : view.set.parts) part_mimes.push_back(p->desc.mime);
      last_host = host;
      last_seq = view.send_seq;
    }
    if (fn) return fn(host, view);
    std::vector<TargetKey> keys;
    for (const std::string& d :
         view.devices.empty() ? std::vector<std::string>{"dev-a"} : view.devices) {
      keys.push_back(TargetKey{id_, "device", d});
    }
    if (auto st = host->Register(keys); !st) return base::Err(st.error());
    return static_cast<int>(keys.size());
  }

  Fn fn;
  std::optional<std::string> status;
  std::mutex mu;
  std::vector<std::string> views;
  std::vector<std::string> part_mimes;  // of the last view
  std::shared_ptr<BackendHost> last_host;
  uint64_t last_seq = 0;

 private:
  std::string id_;
  std::string kind_;
  BackendDescription desc_;
};

// One part of test content.
struct TestPart {
  std::string kind = std::string(part_kinds::kRepresentation);
  std::string mime = "text/plain";
  std::string data;
  int64_t size = -1;  // -1: data's size
};

inline std::shared_ptr<ContentObj> MakeContent(const std::vector<TestPart>& parts) {
  auto c = std::make_shared<ContentObj>();
  c->id = "c-test";
  c->refs = 1;
  int i = 0;
  for (const TestPart& p : parts) {
    PartRec rec;
    rec.desc.id = "p" + std::to_string(++i);
    rec.desc.kind = p.kind;
    rec.desc.mime = p.mime;
    rec.desc.size = p.size >= 0 ? p.size : static_cast<int64_t>(p.data.size());
    if (p.kind == part_kinds::kFile) rec.desc.name = "f" + std::to_string(i);
    if (p.kind != part_kinds::kFile) rec.data = std::vector<uint8_t>(p.data.begin(), p.data.end());
    c->total += rec.desc.size;
    c->parts.push_back(std::move(rec));
  }
  return c;
}

// A running engine with sync on, automatic sync on and files allowed, the sync component wired
// in, and backends "b1", "b2" and "builtin.p2p" known.
class SyncEngine {
 public:
  [[nodiscard]] ::testing::AssertionResult Open(
      const base::Context& ctx, base::ManualClock& clock, const std::string& dir,
      ResourcePolicy res = {}, std::unique_ptr<AuditRecorder> audit = nullptr,
      std::unique_ptr<PluginHost> plugins = nullptr,
      std::unique_ptr<ContentPipeline> pipeline = nullptr) {
    Options o;
    o.data_dir = dir;
    o.clock = &clock;
    o.resources = res;
    o.neighbours.audit = std::move(audit);
    if (plugins) o.neighbours.plugins = std::move(plugins);
    if (pipeline) o.neighbours.pipeline = std::move(pipeline);
    o.tracer = tracer;
    o.extra_backends = {"b1", "b2", std::string(kBuiltinP2P)};
    SyncParts parts = NewSync();
    o.neighbours.dispatch = std::move(parts.dispatch);
    held = static_cast<HeldItems*>(parts.received.get());
    o.neighbours.received = std::move(parts.received);
    service = parts.service;
    auto opened = engine.Open(ctx, std::move(o), true);
    if (!opened) return opened;
    return UpdateSync(ctx, [](Settings& s) {
      s.sync.enabled = true;
      s.sync.automatic = true;
      s.sync.files = true;
      s.sync.cross_network_file_max_bytes = 1 << 20;
    });
  }
  [[nodiscard]] ::testing::AssertionResult UpdateSync(const base::Context& ctx,
                                                      const std::function<void(Settings&)>& fn) {
    return engine::testing::UpdateSettingsWith(*engine, ctx, fn);
  }
  void Close(const base::Context& ctx) {
    service.reset();
    engine.Close(ctx);
  }
  Core& core() { return engine->core(); }
  store::Store& db() { return core().storage->Db(); }

  // Stores id as a trusted device with an authorised binding on backend.
  void Trust(const std::string& id, const std::string& backend) {
    std::vector<uint8_t> key(32, static_cast<uint8_t>(id.size() + id.back()));
    auto d = db().AddDevice(id, key, id);
    ASSERT_TRUE(d) << d.error().message();
    auto t = db().TrustDevice(id, d->Revision);
    ASSERT_TRUE(t) << t.error().message();
    const std::vector<uint8_t> remote = {1, 2, 3};
    auto b = db().AddBinding(base::RandomHex(16), id, backend, remote);
    ASSERT_TRUE(b) << b.error().message();
    auto a = db().AuthorizeBinding(b->ID, b->Revision);
    ASSERT_TRUE(a) << a.error().message();
  }

  std::shared_ptr<Tracer> tracer;  // set before Open to trace the engine
  FixtureEngine engine;
  std::shared_ptr<SyncService> service;
  HeldItems* held = nullptr;  // owned by the engine
};

}  // namespace zuvi::engine::sync::testing
