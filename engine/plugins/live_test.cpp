// Live start, stop and replacement of external plugins, over the test plugin executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/history/history_cursor.h"
#include "engine/plugins/host.h"
#include "engine/plugins/test_util.h"
#include "engine/submissions.h"
#include "plugin/plugin_json.h"

namespace zuvi::engine::plugins {
namespace {

using testing::Strings;

std::string Message(const base::Status& st) { return st ? "" : ErrorOf(st.error()).message; }
std::string Code(const base::Status& st) { return st ? "" : ErrorOf(st.error()).code; }

base::Status Ok() { return {}; }

class LiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("ZUVI_BIN_DIR");
    if (bin == nullptr) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
    bin_ = std::string(bin) + "/zuvi_testplugin";
    std::ifstream in(bin_, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    pin_ = Sha256Hex(data);
    HostOptions ho;
    ho.pipeline = pipe_;
    ho.plugins = Initial();
    auto host = Host::New(std::move(ho));
    ASSERT_TRUE(host);
    host_ = *host;
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.resources.max_sync_backends = 1;
    host_->Wire(o);
    ASSERT_TRUE(engine_.Open(ctx_, std::move(o), true));
    auto sub = engine_->SubscribeEvents(ctx_);
    ASSERT_TRUE(sub);
    sub_ = *sub;
  }
  // The instances the engine loads at creation.
  virtual std::vector<PluginInstance> Initial() { return {}; }

  void TearDown() override {
    if (sub_) sub_->Close();
    engine_.Close(ctx_);
  }

  // An action plugin "test.shout" answering in upper case (its version in its declaration).
  PluginInstance Action(std::string version = "1.0.0", std::string extra = "") {
    plugin::Spec s = testing::SpecOf("test.shout", {"action"});
    s.version = std::move(version);
    s.actions[0].id = "shout";
    return Process(s, R"(,"action":{"upper":true})" + extra);
  }
  PluginInstance Channels(std::string id, std::string version = "1", std::string extra = "") {
    plugin::Spec s = testing::SpecOf("test.cloud", {"sync_backend"});
    s.version = std::move(version);
    s.external_channels = true;
    PluginInstance inst = Process(s, extra);
    inst.id = std::move(id);
    return inst;
  }
  PluginInstance Process(const plugin::Spec& spec, const std::string& extra) {
    const std::string file = dir_.Sub("scenario" + std::to_string(++files_) + ".json");
    auto wire = base::json::Marshal(spec);
    EXPECT_TRUE(wire);
    std::ofstream(file) << "{\"spec\":" << *wire << extra << "}";
    PluginInstance inst;
    inst.process = PluginProcess{};
    inst.process->path = bin_;
    inst.process->sha256 = pin_;
    inst.process->args = {file};
    inst.process->spec = spec;
    inst.process->options.process_timeout_ms = 5000;
    inst.process->options.stop_timeout_ms = 2000;
    inst.process->options.backoff_ms = {5};
    return inst;
  }

  // Runs the shout action on a new item; the text it produced, or the error's message.
  std::string Shout(std::string text) {
    CommitRequest req;
    req.request_id = "r" + std::to_string(++requests_);
    req.lease_id = engine::testing::ImportTextLease(*engine_, ctx_, text);
    SubmissionResult res;
    base::Status st = engine_->CommitContent(ctx_, req, &res);
    EXPECT_TRUE(st) << Message(st);
    auto run = std::make_shared<ActionRun>(ActionRun{"test.shout", "shout", false, res.history_id});
    ActionResult out;
    st = SubmitAction(engine_->core(), engine_->lifecycle(), ctx_, run,
                      "a" + std::to_string(requests_), false, &out);
    if (!st) return Message(st);
    if (out.submission.error) return out.submission.error->message;
    auto item = engine_->GetItem(ctx_, out.submission.history_id);
    if (!item) return Message(base::Status(base::Err(item.error())));
    return Text(item->id);
  }

  // The text of a stored item.
  std::string Text(const std::string& history_id) {
    auto lease = engine_->RetainHistoryContent(ctx_, history_id);
    if (!lease) return Message(base::Status(base::Err(lease.error())));
    std::string text;
    {
      auto reader = engine_->ReadContent(ctx_, lease->lease_id, "p1");
      if (!reader) return Message(base::Status(base::Err(reader.error())));
      uint8_t buf[256];
      for (;;) {
        auto n = (*reader)->Read(buf);
        if (!n) break;
        text.append(reinterpret_cast<char*>(buf), *n);
      }
      (void)(*reader)->Close();
    }
    (void)engine_->ReleaseContent(ctx_, lease->lease_id);
    return text;
  }

  // The kinds of the events published since the last call, without those of history changes.
  Strings Events() {
    Strings kinds;
    for (;;) {
      auto [ctx, cancel] = base::WithCancel(ctx_);
      cancel();
      auto ev = sub_->Next(ctx);
      if (!ev) break;
      if ((*ev)->kind != "history") kinds.push_back((*ev)->kind);
    }
    return kinds;
  }

  engine::testing::TempDir dir_;
  const base::Context ctx_ = base::Context::Background();
  std::shared_ptr<pipeline::Pipeline> pipe_ = pipeline::Pipeline::New({});
  std::shared_ptr<Host> host_;
  engine::testing::FixtureEngine engine_;
  std::shared_ptr<Subscription> sub_;
  std::string bin_, pin_;
  int files_ = 0;
  int requests_ = 0;
};

TEST_F(LiveTest, StartStopAndReplaceAnActionPlugin) {
  EXPECT_EQ(Shout("hi"), "no such action");
  ASSERT_TRUE(host_->StartExternalPlugin(ctx_, Action(), {}, Ok)) << "start";
  EXPECT_EQ(Events(), Strings{"capabilities"});
  EXPECT_EQ(Shout("hello"), "HELLO");

  // The running version is replaced; the action keeps working.
  int commits = 0;
  ASSERT_TRUE(host_->ReplaceExternalPlugins(ctx_, {Action("1.1.0")}, [&]() -> base::Status {
    ++commits;
    return {};
  }));
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(host_->Instances().at("test.shout")->Spec().version, "1.1.0");
  EXPECT_EQ(Shout("again"), "AGAIN");

  // A new version that refuses to start: the previous one runs again.
  base::Status st =
      host_->ReplaceExternalPlugins(ctx_, {Action("1.2.0", R"(,"life":{"fail_start":true})")}, Ok);
  EXPECT_EQ(Code(st), codes::kUnavailable);
  EXPECT_EQ(Message(st), "plugin startup failed");
  EXPECT_EQ(host_->Instances().at("test.shout")->Spec().version, "1.1.0");
  EXPECT_EQ(Shout("still"), "STILL");
  Events();

  ASSERT_TRUE(host_->StopExternalPlugin(ctx_, "test.shout", Ok));
  EXPECT_EQ(Events(), Strings{"capabilities"});
  EXPECT_EQ(Shout("gone"), "no such action");
  EXPECT_EQ(Message(host_->StopExternalPlugin(ctx_, "test.shout", Ok)), "the plugin is not active");
}

TEST_F(LiveTest, StartRefusals) {
  PluginInstance builtin_id = Action();
  builtin_id.id = "builtin.shout";
  PluginInstance other_id = Action();
  other_id.id = "test.other";
  PluginInstance processor = Process(testing::SpecOf("test.proc", {"processor"}), "");
  const struct {
    std::string name;
    PluginInstance inst;
    bool commit;
    std::string code, message;
  } cases[] = {
      {"builtin prefix", builtin_id, true, "invalid_argument",
       "plugin \"builtin.shout\": invalid instance ID"},
      {"action under another ID", other_id, true, "invalid_argument",
       "plugin \"test.other\": invalid instance ID"},
      {"processor", processor, true, "unsupported", "this plugin cannot be started live"},
      {"no commit", Action(), false, "unsupported", "this plugin cannot be started live"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status st = host_->StartExternalPlugin(ctx_, c.inst, {}, c.commit ? Ok : CommitFunc{});
    EXPECT_EQ(Code(st), c.code);
    EXPECT_EQ(Message(st), c.message);
  }
  ASSERT_TRUE(host_->StartExternalPlugin(ctx_, Action(), {}, Ok));
  base::Status again = host_->StartExternalPlugin(ctx_, Action(), {}, Ok);
  EXPECT_EQ(Code(again), codes::kConflict);
  EXPECT_EQ(Message(again), "the plugin is already active");
}

TEST_F(LiveTest, ReplaceRefusalsChangeNothing) {
  ASSERT_TRUE(host_->StartExternalPlugin(ctx_, Action(), {}, Ok));
  EXPECT_EQ(Message(host_->ReplaceExternalPlugins(ctx_, {}, Ok)),
            "plugin replacements and an installation commit are required");
  EXPECT_EQ(Message(host_->ReplaceExternalPlugins(ctx_, {Action(), Action()}, Ok)),
            "replacements must name distinct instances of one implementation");
  EXPECT_EQ(Message(host_->ReplaceExternalPlugins(ctx_, {Channels("test.cloud")}, Ok)),
            "the running plugin cannot be replaced by this version");
  EXPECT_EQ(host_->Instances().at("test.shout")->Spec().version, "1.0.0");
  EXPECT_EQ(Shout("fine"), "FINE");
}

TEST_F(LiveTest, ChannelBackendStartAndStop) {
  // A failed commit leaves nothing running and the directory unlocked.
  base::Status st = host_->StartExternalPlugin(ctx_, Channels("test.cloud.home"), {}, [] {
    return Fail(codes::kConflict, "the configuration changed");
  });
  EXPECT_EQ(Message(st), "the configuration changed");
  EXPECT_TRUE(host_->Backends().empty());
  EXPECT_EQ(engine_->core().inst_locks.count("test.cloud.home"), 0u);
  Events();

  BackendSyncPolicy policy{true, false, false, 0};
  ASSERT_TRUE(host_->StartExternalPlugin(ctx_, Channels("test.cloud.home"), policy, Ok));
  EXPECT_EQ(Events(), (Strings{"settings", "capabilities", "devices"}));
  ASSERT_EQ(host_->Backends().size(), 1u);
  EXPECT_EQ(host_->Backends()[0]->ID(), "test.cloud.home");
  EXPECT_EQ(engine_->core().inst_locks.count("test.cloud.home"), 1u);
  {
    std::lock_guard lock(engine_->core().mu());
    EXPECT_EQ(engine_->core().settings.value.backend_policies.at("test.cloud.home"), policy);
  }
  // The engine allows one sync backend here.
  st = host_->StartExternalPlugin(ctx_, Channels("test.cloud.work"), policy, Ok);
  EXPECT_EQ(Code(st), codes::kLimitExceeded);
  EXPECT_EQ(Message(st), "too many sync backends are enabled");

  ASSERT_TRUE(host_->StopExternalPlugin(ctx_, "test.cloud.home", Ok));
  EXPECT_EQ(Events(), (Strings{"settings", "capabilities", "devices"}));
  EXPECT_TRUE(host_->Backends().empty());
  EXPECT_EQ(engine_->core().inst_locks.count("test.cloud.home"), 0u);
  // Its directory is free again: the instance can start once more.
  EXPECT_TRUE(host_->StartExternalPlugin(ctx_, Channels("test.cloud.home"), policy, Ok));
}

// A running channel backend replaced by a new version keeps its place, its directory and its
// policy; a replacement that will not start gives way to the old version again.
TEST_F(LiveTest, ChannelBackendReplacement) {
  BackendSyncPolicy policy{true, false, false, 0};
  ASSERT_TRUE(host_->StartExternalPlugin(ctx_, Channels("test.cloud.home"), policy, Ok));
  ASSERT_EQ(host_->Backends().size(), 1u);
  const auto first = host_->Backends()[0];
  Events();

  base::Status st = host_->ReplaceExternalPlugins(ctx_, {Channels("test.cloud.home", "2")}, Ok);
  ASSERT_TRUE(st) << Message(st);
  EXPECT_EQ(Events(), (Strings{"capabilities", "devices"}));
  ASSERT_EQ(host_->Backends().size(), 1u);
  const auto second = host_->Backends()[0];
  EXPECT_NE(second, first);
  EXPECT_EQ(second->ID(), "test.cloud.home");
  EXPECT_EQ(second->RuntimeStatus(), "running");
  EXPECT_EQ(host_->Instances().at("test.cloud.home")->Spec().version, "2");
  EXPECT_EQ(engine_->core().inst_locks.count("test.cloud.home"), 1u);
  {
    std::lock_guard lock(engine_->core().mu());
    EXPECT_EQ(engine_->core().settings.value.backend_policies.at("test.cloud.home"), policy);
  }

  st = host_->ReplaceExternalPlugins(
      ctx_, {Channels("test.cloud.home", "3", R"(,"life":{"fail_start":true})")}, Ok);
  EXPECT_EQ(Message(st), "plugin startup failed");
  ASSERT_EQ(host_->Backends().size(), 1u);
  EXPECT_EQ(host_->Backends()[0]->ID(), "test.cloud.home");
  EXPECT_EQ(host_->Backends()[0]->RuntimeStatus(), "running");
  EXPECT_EQ(host_->Instances().at("test.cloud.home")->Spec().version, "2");
}

TEST_F(LiveTest, StopRefusals) {
  EXPECT_EQ(Message(host_->StopExternalPlugin(ctx_, "test.shout", nullptr)),
            "a configuration commit is required");
  EXPECT_EQ(Message(host_->StopExternalPlugin(ctx_, "test.none", Ok)), "the plugin is not active");
  ASSERT_TRUE(host_->StartExternalPlugin(ctx_, Action(), {}, Ok));
  base::Status st = host_->StopExternalPlugin(
      ctx_, "test.shout", [] { return Fail(codes::kConflict, "the configuration changed"); });
  EXPECT_EQ(Message(st), "the configuration changed");
  EXPECT_EQ(Shout("kept"), "KEPT");
}

TEST_F(LiveTest, RestartRefusesARunningProcess) {
  ASSERT_TRUE(host_->StartExternalPlugin(ctx_, Action(), {}, Ok));
  base::Status st = engine_->RestartPlugin(ctx_, "test.shout");
  EXPECT_EQ(Code(st), codes::kInvalidState);
  EXPECT_EQ(Message(st), "the plugin is not unavailable");
}

class LoadedProcessTest : public LiveTest {
 protected:
  std::vector<PluginInstance> Initial() override { return {Action()}; }
};

TEST_F(LoadedProcessTest, ProcessPluginLoadedAtCreation) {
  EXPECT_EQ(Shout("loaded"), "LOADED");
  base::Status st = engine_->RestartPlugin(ctx_, "test.shout");
  EXPECT_EQ(Message(st), "the plugin is not unavailable");
  // A plugin loaded at creation can be replaced and stopped live like one started live.
  ASSERT_TRUE(host_->ReplaceExternalPlugins(ctx_, {Action("2.0.0")}, Ok));
  EXPECT_EQ(Shout("new"), "NEW");
  ASSERT_TRUE(host_->StopExternalPlugin(ctx_, "test.shout", Ok));
  EXPECT_EQ(Shout("gone"), "no such action");
}

}  // namespace
}  // namespace zuvi::engine::plugins
