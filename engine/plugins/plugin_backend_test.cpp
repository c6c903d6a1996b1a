#include "engine/plugins/plugin_backend.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/content/content_store.h"
#include "engine/pipeline/test_util.h"
#include "engine/plugins/test_util.h"
#include "engine/sync/send_set.h"

namespace zuvi::engine::plugins {
namespace {

using pipeline::FilePart;
using pipeline::MakeContent;
using pipeline::Rep;
using testing::BackendPlugin;
using testing::RecordingBackendHost;
using testing::RecordingTracer;
using testing::SpecOf;
using testing::Strings;

class PluginBackendTest : public ::testing::Test {
 protected:
  std::shared_ptr<PluginBackend> Make(plugin::Spec spec, BackendPlugin::Fn fn,
                                      bool preparing = false) {
    plugin_ = std::make_shared<BackendPlugin>(spec, nullptr, std::move(fn));
    PluginBackendServices s;
    s.hooks = &hooks_;
    s.enabled_channels = [this](std::string_view id) -> base::Result<std::vector<std::string>> {
      EXPECT_EQ(id, "zuvi.cloud");
      return channels_;
    };
    return std::make_shared<PluginBackend>("zuvi.cloud", plugin_, spec, false, s, preparing);
  }
  sync::BackendView View() {
    sync::BackendView v;
    v.set.c = MakeContent({Rep("text/plain", "hello")});
    v.set.parts = {&v.set.c->parts[0]};
    v.id = std::string(32, 'a');
    v.ts_ms = 1234;
    return v;
  }
  static plugin::Spec Channels() {
    plugin::Spec s = SpecOf("zuvi.cloud", {"sync_backend"});
    s.external_channels = true;
    return s;
  }

  std::shared_ptr<RecordingTracer> tracer_ = std::make_shared<RecordingTracer>();
  Hooks hooks_{nullptr, tracer_, nullptr, nullptr};
  std::vector<std::string> channels_;
  std::shared_ptr<BackendPlugin> plugin_;
  std::shared_ptr<RecordingBackendHost> host_ = std::make_shared<RecordingBackendHost>();
};

TEST_F(PluginBackendTest, RefusesWhilePreparingAndSkipsExplicitDevices) {
  auto b = Make(SpecOf("zuvi.cloud", {"sync_backend"}), nullptr, true);
  sync::BackendView v = View();
  auto r = b->Submit(base::Context::Background(), host_, v);
  ASSERT_FALSE(r);
  EXPECT_EQ(ErrorOf(r.error()).code, codes::kUnavailable);
  EXPECT_EQ(ErrorOf(r.error()).message, "the backend is changing versions");
  b->SetPreparing(false);
  v.devices = {"d1"};
  r = b->Submit(base::Context::Background(), host_, v);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(plugin_->submits, 0);
}

TEST_F(PluginBackendTest, ViewCarriesPartsThatOpenEachTime) {
  std::vector<std::string> read;
  auto b = Make(SpecOf("zuvi.cloud", {"sync_backend"}),
                [&](const plugin::SyncView& view, plugin::SyncHost&) -> base::Result<bool> {
                  EXPECT_EQ(view.id, std::string(32, 'a'));
                  EXPECT_EQ(view.timestamp_ms, 1234);
                  EXPECT_TRUE(view.targets.empty());
                  for (int i = 0; i < 2; ++i) {
                    auto r = view.parts.at(0).open(base::Context::Background());
                    EXPECT_TRUE(r);
                    if (!r) continue;
                    uint8_t buf[16];
                    auto n = (*r)->Read(buf);
                    EXPECT_TRUE(n);
                    if (n) read.emplace_back(reinterpret_cast<char*>(buf), *n);
                  }
                  return true;
                });
  sync::BackendView v = View();
  auto r = b->Submit(base::Context::Background(), host_, v);
  ASSERT_TRUE(r);
  // Taken without a registered target: counted as one, which dispatch refuses to follow.
  EXPECT_EQ(*r, 1);
  EXPECT_EQ(read, (Strings{"hello", "hello"}));
}

TEST_F(PluginBackendTest, ChannelBackendWithoutChannelsTakesNothing) {
  auto b = Make(Channels(), nullptr);
  sync::BackendView v = View();
  auto r = b->Submit(base::Context::Background(), host_, v);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(plugin_->submits, 0);
}

TEST_F(PluginBackendTest, RegistrationChecks) {
  channels_ = {"ch1", "ch2"};
  std::vector<std::string> errors;
  auto b = Make(Channels(),
                [&](const plugin::SyncView& view, plugin::SyncHost& h) -> base::Result<bool> {
                  EXPECT_EQ(view.targets, channels_);
                  for (const Strings& targets : {Strings{}, Strings{"ch3"}, Strings{"ch1"}}) {
                    base::Status st = h.Register(targets);
                    errors.push_back(st ? "ok" : ErrorOf(st.error()).message);
                  }
                  return true;
                });
  sync::BackendView v = View();
  ASSERT_TRUE(b->Submit(base::Context::Background(), host_, v));
  EXPECT_EQ(errors, (Strings{"a backend registers between 1 and 1024 targets",
                             "target is not an enabled channel of this backend", "ok"}));
  ASSERT_EQ(host_->registered.size(), 1u);
  EXPECT_EQ(host_->registered[0], (sync::TargetKey{"zuvi.cloud", "group", "ch1", false}));
}

TEST_F(PluginBackendTest, TargetBoundsForRepositories) {
  std::vector<std::string> errors;
  auto b = Make(SpecOf("zuvi.cloud", {"sync_backend"}),
                [&](const plugin::SyncView&, plugin::SyncHost& h) -> base::Result<bool> {
                  Strings many(1025, "t");
                  for (const Strings& targets :
                       {many, Strings{std::string(129, 'x')}, Strings{""}, Strings{"r1", "r1"}}) {
                    base::Status st = h.Register(targets);
                    errors.push_back(st ? "ok" : ErrorOf(st.error()).message);
                  }
                  return true;
                });
  sync::BackendView v = View();
  ASSERT_TRUE(b->Submit(base::Context::Background(), host_, v));
  EXPECT_EQ(errors, (Strings{"a backend registers between 1 and 1024 targets", "invalid target ID",
                             "invalid target ID", "ok"}));
  ASSERT_EQ(host_->registered.size(), 2u);
  EXPECT_EQ(host_->registered[0], (sync::TargetKey{"zuvi.cloud", "repository", "r1", true}));
  // One span for the target registered twice.
  EXPECT_EQ(tracer_->lines, (Strings{"start zuvi.sync.send client external text"}));
}

TEST_F(PluginBackendTest, ReportsMapStatesAndEndSpansOnce) {
  auto b = Make(SpecOf("zuvi.cloud", {"sync_backend"}),
                [&](const plugin::SyncView&, plugin::SyncHost& h) -> base::Result<bool> {
                  EXPECT_TRUE(h.Register(Strings{"a", "b", "c", "d"}));
                  h.Report("a", "sending", std::nullopt);
                  h.Report("a", "sent", std::nullopt);
                  h.Report("a", "sent", std::nullopt);  // reaches the host, ends nothing
                  h.Report("b", "failed", NewErr(codes::kUnavailable, "down"));
                  h.Report("c", "superseded", std::nullopt);
                  h.Report("d", "wobbling", std::nullopt);
                  return true;
                });
  sync::BackendView v = View();
  ASSERT_TRUE(b->Submit(base::Context::Background(), host_, v));
  EXPECT_EQ(
      host_->reports,
      (Strings{
          "zuvi.cloud repository a owned sending", "zuvi.cloud repository a owned sent",
          "zuvi.cloud repository a owned sent", "zuvi.cloud repository b owned failed unavailable",
          "zuvi.cloud repository c owned superseded", "zuvi.cloud repository d owned queued"}));
  const Strings& t = tracer_->lines;
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[4], "end 0 succeeded  external text");
  EXPECT_EQ(t[5], "end 1 failed unavailable external text");
  EXPECT_EQ(t[6], "end 2 superseded  external text");
}

TEST_F(PluginBackendTest, PluginFailureEndsOpenSpansAndHidesItsText) {
  auto b = Make(SpecOf("zuvi.cloud", {"sync_backend"}),
                [&](const plugin::SyncView&, plugin::SyncHost& h) -> base::Result<bool> {
                  EXPECT_TRUE(h.Register(Strings{"a", "b", "c"}));
                  h.Report("a", "sent", std::nullopt);
                  return base::Err("secret token rejected");
                });
  sync::BackendView v = View();
  auto r = b->Submit(base::Context::Background(), host_, v);
  ASSERT_FALSE(r);
  EXPECT_EQ(ErrorOf(r.error()).code, codes::kUnavailable);
  EXPECT_EQ(ErrorOf(r.error()).message, "the sync backend failed");
  const Strings& t = tracer_->lines;
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[4], "end 1 failed unavailable external text");
  EXPECT_EQ(t[5], "end 2 failed unavailable external text");
  EXPECT_EQ(host_->reports.size(), 1u);  // spans only; the delivery records stay as reported
}

TEST_F(PluginBackendTest, CancelledSubmitEndsSpansAsCancelled) {
  auto cancellable = base::WithCancel(base::Context::Background());
  const base::Context ctx = cancellable.first;
  const base::CancelFunc& cancel = cancellable.second;
  auto b = Make(SpecOf("zuvi.cloud", {"sync_backend"}),
                [&](const plugin::SyncView&, plugin::SyncHost& h) -> base::Result<bool> {
                  EXPECT_TRUE(h.Register(Strings{"a"}));
                  cancel();
                  return base::Err("gave up");
                });
  sync::BackendView v = View();
  auto r = b->Submit(ctx, host_, v);
  ASSERT_FALSE(r);
  EXPECT_EQ(ErrorOf(r.error()).code, codes::kCancelled);
  EXPECT_EQ(tracer_->lines.back(), "end 0 cancelled cancelled external text");
}

TEST_F(PluginBackendTest, LateReportsAndClosingFinishPendingTargets) {
  plugin::SyncHost* kept = nullptr;
  auto b = Make(SpecOf("zuvi.cloud", {"sync_backend"}),
                [&](const plugin::SyncView&, plugin::SyncHost& h) -> base::Result<bool> {
                  EXPECT_TRUE(h.Register(Strings{"a", "b"}));
                  kept = &h;
                  return true;
                });
  sync::BackendView v = View();
  ASSERT_TRUE(b->Submit(base::Context::Background(), host_, v));
  ASSERT_NE(kept, nullptr);
  std::thread late([&] { kept->Report("a", "sent", std::nullopt); });  // after Submit returned
  late.join();
  b->FinishPending();
  EXPECT_EQ(host_->reports, (Strings{"zuvi.cloud repository a owned sent",
                                     "zuvi.cloud repository b owned failed unavailable"}));
  EXPECT_EQ(tracer_->lines.back(), "end 1 failed unavailable external text");
}

TEST(SendContentKindTest, FromEveryPart) {
  using pipeline::TestPart;
  const struct {
    std::vector<TestPart> parts;
    std::string kind;
  } cases[] = {
      {{}, "unknown"},
      {{Rep("text/plain", "x")}, "text"},
      {{Rep("text/plain", "x"), Rep("image/png", "p")}, "mixed"},
      {{Rep("image/png", "p"), Rep("image/jpeg", "j")}, "image"},
      {{FilePart("a.txt", 3)}, "files"},
      {{Rep(std::string(kDirectoryManifestMIME), "{}")}, "files"},
  };
  for (const auto& c : cases) EXPECT_EQ(sync::ContentKind(*MakeContent(c.parts)), c.kind);
}

}  // namespace
}  // namespace zuvi::engine::plugins
