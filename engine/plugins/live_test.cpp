// Live start, stop and replacement of external plugins, over the test plugin executable.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/history/history_cursor.h"
#include "engine/plugins/host.h"
#include "engine/plugins/test_util.h"
#include "engine/submit/submissions.h"
#include "internal/store/store.h"
#include "plugin/plugin_json.h"

namespace zuvi::engine::plugins {
namespace {

using engine::testing::CodeOf;
using engine::testing::MessageOf;
using testing::Strings;

base::Status Ok() { return {}; }

class LiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("ZUVI_BIN_DIR");
    if (bin == nullptr) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
    bin_ = std::string(bin) + "/zuvi_testplugin";
    // Read in one go: the sanitized executable is tens of megabytes.
    const std::string data = base::ReadFile(bin_, size_t{1} << 30).value_or(std::string());
    pin_ = Sha256Hex(data);
    HostOptions ho;
    ho.pipeline = pipe_;
    ho.plugins = Initial();
    auto host = Host::New(std::move(ho));
    ASSERT_TRUE(host);
    host_ = *host;
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.resources.max_sync_backends = MaxSyncBackends();
    host_->Wire(o);
    ASSERT_TRUE(engine_.Open(ctx_, std::move(o), true));
    auto sub = engine_->SubscribeEvents(ctx_);
    ASSERT_TRUE(sub);
    sub_ = *sub;
  }
  // The instances the engine loads at creation.
  virtual std::vector<PluginInstance> Initial() { return {}; }
  virtual int64_t MaxSyncBackends() { return 1; }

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
    const int n = ++requests_;
    req.request_id = "r" + std::to_string(n);
    req.lease_id = engine::testing::ImportTextLease(*engine_, ctx_, text);
    SubmissionResult res;
    base::Status st = engine_->CommitContent(ctx_, req, &res);
    EXPECT_TRUE(st) << MessageOf(st);
    auto run = std::make_shared<ActionRun>(ActionRun{"test.shout", "shout", false, res.history_id});
    ActionResult out;
    st = engine_->core().submissions->SubmitAction(ctx_, run, "a" + std::to_string(n), false, &out);
    if (!st) return MessageOf(st);
    if (out.submission.error) return out.submission.error->message;
    auto item = engine_->GetItem(ctx_, out.submission.history_id);
    if (!item) return MessageOf(item.error());
    return Text(item->id);
  }

  // The text of a stored item.
  std::string Text(const std::string& history_id) {
    auto lease = engine_->RetainHistoryContent(ctx_, history_id);
    if (!lease) return MessageOf(lease.error());
    std::string text;
    {
      auto reader = engine_->ReadContent(ctx_, lease->lease_id, "p1");
      if (!reader) return MessageOf(reader.error());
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
  std::atomic<int> requests_ = 0;
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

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
  EXPECT_EQ(CodeOf(st), codes::kUnavailable);
  EXPECT_EQ(MessageOf(st), "plugin startup failed");
  EXPECT_EQ(host_->Instances().at("test.shout")->Spec().version, "1.1.0");
  EXPECT_EQ(Shout("still"), "STILL");
  Events();

  ASSERT_TRUE(host_->StopExternalPlugin(ctx_, "test.shout", Ok));
  EXPECT_EQ(Events(), Strings{"capabilities"});
  EXPECT_EQ(Shout("gone"), "no such action");
  EXPECT_EQ(MessageOf(host_->StopExternalPlugin(ctx_, "test.shout", Ok)),
            "the plugin is not active");
}

// Items are processed by the action while it is started, replaced, rolled back and stopped: each
// run either gets the running version's answer or is refused, and every change is published.
TEST_F(LiveTest, ActionRunsWhileThePluginChanges) {
  std::mutex mu;
  std::condition_variable cv;
  int answered = 0;  // runs that got the action's text, guarded by mu
  Strings refusals;  // guarded by mu
  Strings wrong;     // answers that are neither the text nor a refusal, guarded by mu
  std::atomic<bool> done = false;
  // Each run publishes history events; read as they come, so that the subscription's bounded
  // queue never overflows however fast the runs go. A run waits until they have been read.
  Strings kinds;            // guarded by mu
  uint64_t read_up_to = 0;  // the revision of the last event read, guarded by mu
  bool ended = false;       // the subscription ended, guarded by mu
  base::Status end;         // why, guarded by mu
  std::thread reader([&] {
    for (;;) {
      auto ev = sub_->Next(ctx_);
      std::lock_guard lock(mu);
      if (!ev) {
        ended = true;
        end = base::Err(ev.error());
        cv.notify_all();
        return;
      }
      if ((*ev)->kind != "history") kinds.push_back((*ev)->kind);
      read_up_to = (*ev)->revision;
      cv.notify_all();
    }
  });
  std::thread worker([&] {
    for (int i = 0; !done; ++i) {
      const std::string in = "item " + std::to_string(i);
      const std::string out = Shout(in);
      auto state = engine_->GetState(ctx_);
      std::unique_lock lock(mu);
      if (out == Upper(in)) {
        ++answered;
      } else if (out.find(in) == std::string::npos && out.find(Upper(in)) == std::string::npos) {
        refusals.push_back(out);
      } else {
        wrong.push_back(out);
      }
      cv.notify_all();
      if (state) cv.wait(lock, [&] { return ended || read_up_to >= state->revision; });
    }
  });
  // Waits until the worker has had n more answers.
  const auto answers = [&](int n) {
    std::unique_lock lock(mu);
    const int want = answered + n;
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return answered >= want; });
  };

  ASSERT_TRUE(host_->StartExternalPlugin(ctx_, Action(), {}, Ok));
  EXPECT_TRUE(answers(3));
  ASSERT_TRUE(host_->ReplaceExternalPlugins(ctx_, {Action("1.1.0")}, Ok));
  EXPECT_TRUE(answers(3));
  EXPECT_FALSE(
      host_->ReplaceExternalPlugins(ctx_, {Action("1.2.0", R"(,"life":{"fail_start":true})")}, Ok));
  EXPECT_TRUE(answers(3));
  ASSERT_TRUE(host_->StopExternalPlugin(ctx_, "test.shout", Ok));
  {
    // Once stopped, runs find no action.
    std::unique_lock lock(mu);
    const size_t seen = refusals.size();
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] {
      return refusals.size() > seen && refusals.back() == "no such action";
    }));
  }
  done = true;
  worker.join();
  sub_->Close();
  reader.join();

  EXPECT_TRUE(wrong.empty()) << wrong.front();
  for (const std::string& r : refusals) {
    EXPECT_TRUE(r == "no such action" || r == "the action failed") << r;
  }
  EXPECT_EQ(host_->Instances().count("test.shout"), 0u);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().Is(base::kErrEOF)) << end.error().message();
  EXPECT_EQ(kinds, (Strings{"capabilities", "capabilities", "devices", "capabilities", "devices",
                            "capabilities"}));
}

// A start during which the engine begins to close commits nothing and leaves nothing running.
TEST_F(LiveTest, StartWhileTheEngineStopsCommitsNothing) {
  PluginInstance inst = Action("1.0.0", R"(,"life":{"notify_on_start":"starting"})");
  // The plugin's notice during its start is the moment the engine is told to close.
  inst.process->options.notify = [this](std::string_view) {
    auto [ctx, cancel] = base::WithCancel(ctx_);
    cancel();
    (void)engine_->Close(ctx);
  };
  int commits = 0;
  base::Status st = host_->StartExternalPlugin(ctx_, std::move(inst), {}, [&]() -> base::Status {
    ++commits;
    return {};
  });
  EXPECT_EQ(CodeOf(st), codes::kInvalidState);
  EXPECT_EQ(MessageOf(st), "the engine is stopping");
  EXPECT_EQ(commits, 0);
  EXPECT_TRUE(host_->Instances().empty());
  EXPECT_TRUE(host_->Plugins().empty());
}

// A replacement whose new version fails and whose previous version cannot start again leaves the
// instance stranded: still registered with its closed plugin, whose action fails, and nothing is
// published; a stop and another replacement both accept it.
TEST_F(LiveTest, FailedRollbackStrandsTheInstanceUntilStoppedOrReplaced) {
  const std::string old_bin = dir_.Sub("old-plugin");
  for (const std::string way : {"stop", "replace"}) {
    SCOPED_TRACE(way);
    std::filesystem::copy_file(bin_, old_bin, std::filesystem::copy_options::overwrite_existing);
    PluginInstance old = Action();
    old.process->path = old_bin;
    ASSERT_TRUE(host_->StartExternalPlugin(ctx_, old, {}, Ok));
    EXPECT_EQ(Shout("old"), "OLD");
    Events();
    // The previous executable no longer matches its pin.
    std::ofstream(old_bin, std::ios::trunc) << "not the plugin";

    base::Status st = host_->ReplaceExternalPlugins(
        ctx_, {Action("1.2.0", R"(,"life":{"fail_start":true})")}, Ok);
    EXPECT_EQ(CodeOf(st), codes::kUnavailable);
    EXPECT_EQ(MessageOf(st), "plugin update failed and the previous process could not restart");
    ASSERT_EQ(host_->Instances().count("test.shout"), 1u);
    EXPECT_EQ(host_->Instances().at("test.shout")->Spec().version, "1.0.0");
    EXPECT_EQ(host_->Plugins().size(), 1u);
    EXPECT_EQ(Events(), Strings{});
    EXPECT_EQ(Shout("stranded"), "the action failed");

    if (way == "stop") {
      ASSERT_TRUE(host_->StopExternalPlugin(ctx_, "test.shout", Ok));
      EXPECT_EQ(Events(), Strings{"capabilities"});
      EXPECT_EQ(Shout("gone"), "no such action");
      EXPECT_TRUE(host_->Plugins().empty());
    } else {
      ASSERT_TRUE(host_->ReplaceExternalPlugins(ctx_, {Action("1.3.0")}, Ok));
      EXPECT_EQ(Events(), (Strings{"capabilities", "devices"}));
      EXPECT_EQ(host_->Instances().at("test.shout")->Spec().version, "1.3.0");
      EXPECT_EQ(Shout("again"), "AGAIN");
    }
  }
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
    EXPECT_EQ(CodeOf(st), c.code);
    EXPECT_EQ(MessageOf(st), c.message);
  }
  ASSERT_TRUE(host_->StartExternalPlugin(ctx_, Action(), {}, Ok));
  base::Status again = host_->StartExternalPlugin(ctx_, Action(), {}, Ok);
  EXPECT_EQ(CodeOf(again), codes::kConflict);
  EXPECT_EQ(MessageOf(again), "the plugin is already active");
}

TEST_F(LiveTest, ReplaceRefusalsChangeNothing) {
  ASSERT_TRUE(host_->StartExternalPlugin(ctx_, Action(), {}, Ok));
  EXPECT_EQ(MessageOf(host_->ReplaceExternalPlugins(ctx_, {}, Ok)),
            "plugin replacements and an installation commit are required");
  EXPECT_EQ(MessageOf(host_->ReplaceExternalPlugins(ctx_, {Action(), Action()}, Ok)),
            "replacements must name distinct instances of one implementation");
  EXPECT_EQ(MessageOf(host_->ReplaceExternalPlugins(ctx_, {Channels("test.cloud")}, Ok)),
            "the running plugin cannot be replaced by this version");
  EXPECT_EQ(host_->Instances().at("test.shout")->Spec().version, "1.0.0");
  EXPECT_EQ(Shout("fine"), "FINE");
}

TEST_F(LiveTest, ChannelBackendStartAndStop) {
  // A failed commit leaves nothing running and the directory unlocked.
  base::Status st = host_->StartExternalPlugin(ctx_, Channels("test.cloud.home"), {}, [] {
    return Fail(codes::kConflict, "the configuration changed");
  });
  EXPECT_EQ(MessageOf(st), "the configuration changed");
  EXPECT_TRUE(host_->Backends().empty());
  EXPECT_FALSE(engine_->lifecycle().HoldsInstanceLock("test.cloud.home"));
  Events();

  BackendSyncPolicy policy{true, false, false, 0};
  ASSERT_TRUE(host_->StartExternalPlugin(ctx_, Channels("test.cloud.home"), policy, Ok));
  EXPECT_EQ(Events(), (Strings{"settings", "capabilities", "devices"}));
  ASSERT_EQ(host_->Backends().size(), 1u);
  EXPECT_EQ(host_->Backends()[0]->ID(), "test.cloud.home");
  EXPECT_TRUE(engine_->lifecycle().HoldsInstanceLock("test.cloud.home"));
  {
    std::lock_guard lock(engine_->core().mu());
    EXPECT_EQ(engine_->core().settings->ValueLocked().backend_policies.at("test.cloud.home"),
              policy);
  }
  // The engine allows one sync backend here.
  st = host_->StartExternalPlugin(ctx_, Channels("test.cloud.work"), policy, Ok);
  EXPECT_EQ(CodeOf(st), codes::kLimitExceeded);
  EXPECT_EQ(MessageOf(st), "too many sync backends are enabled");

  ASSERT_TRUE(host_->StopExternalPlugin(ctx_, "test.cloud.home", Ok));
  EXPECT_EQ(Events(), (Strings{"settings", "capabilities", "devices"}));
  EXPECT_TRUE(host_->Backends().empty());
  EXPECT_FALSE(engine_->lifecycle().HoldsInstanceLock("test.cloud.home"));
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
  ASSERT_TRUE(st) << MessageOf(st);
  EXPECT_EQ(Events(), (Strings{"capabilities", "devices"}));
  ASSERT_EQ(host_->Backends().size(), 1u);
  const auto second = host_->Backends()[0];
  EXPECT_NE(second, first);
  EXPECT_EQ(second->ID(), "test.cloud.home");
  EXPECT_EQ(second->RuntimeStatus(), "running");
  EXPECT_EQ(host_->Instances().at("test.cloud.home")->Spec().version, "2");
  EXPECT_TRUE(engine_->lifecycle().HoldsInstanceLock("test.cloud.home"));
  {
    std::lock_guard lock(engine_->core().mu());
    EXPECT_EQ(engine_->core().settings->ValueLocked().backend_policies.at("test.cloud.home"),
              policy);
  }

  st = host_->ReplaceExternalPlugins(
      ctx_, {Channels("test.cloud.home", "3", R"(,"life":{"fail_start":true})")}, Ok);
  EXPECT_EQ(MessageOf(st), "plugin startup failed");
  ASSERT_EQ(host_->Backends().size(), 1u);
  EXPECT_EQ(host_->Backends()[0]->ID(), "test.cloud.home");
  EXPECT_EQ(host_->Backends()[0]->RuntimeStatus(), "running");
  EXPECT_EQ(host_->Instances().at("test.cloud.home")->Spec().version, "2");
}

// A replacement writes the new configuration's binding before the caller's installation commit;
// when that commit fails, the binding of the configuration that runs again is restored.
TEST_F(LiveTest, ChannelReplacementBindsBeforeItsCommit) {
  const auto channels = [this] {
    auto all = engine_->core().storage->Db().Channels();
    EXPECT_TRUE(all);
    Strings ids;
    for (const auto& c : all ? *all : std::vector<store::Channel>{}) ids.push_back(c.ID);
    return ids;
  };
  const auto add_channel = [this](std::string_view id) {
    const std::vector<uint8_t> remote = {1, 2, 3};
    ASSERT_TRUE(engine_->core().storage->Db().AddChannel(id, "test.cloud.home", remote, "shared"));
  };
  const auto with_config = [](PluginInstance inst, int k) {
    inst.config["k"] = base::json::Value::Number(std::to_string(k));
    return inst;
  };
  ASSERT_TRUE(host_->StartExternalPlugin(ctx_, with_config(Channels("test.cloud.home"), 1),
                                         BackendSyncPolicy{true, false, false, 0}, Ok));
  add_channel("ch-1");

  Strings at_commit = {"not called"};
  base::Status st = host_->ReplaceExternalPlugins(
      ctx_, {with_config(Channels("test.cloud.home", "2"), 2)}, [&]() -> base::Status {
        at_commit = channels();
        return Fail(codes::kConflict, "the installation failed");
      });
  EXPECT_EQ(MessageOf(st), "the installation failed");
  // The changed configuration was bound (dropping the instance's channel) before the commit.
  EXPECT_EQ(at_commit, Strings{});
  EXPECT_EQ(host_->Instances().at("test.cloud.home")->Spec().version, "1");
  ASSERT_EQ(host_->Backends().size(), 1u);
  EXPECT_EQ(host_->Backends()[0]->RuntimeStatus(), "running");

  // The stored configuration is the running one again: a new version with it keeps the channels.
  add_channel("ch-2");
  ASSERT_TRUE(
      host_->ReplaceExternalPlugins(ctx_, {with_config(Channels("test.cloud.home", "3"), 1)}, Ok));
  EXPECT_EQ(channels(), Strings{"ch-2"});
  EXPECT_EQ(host_->Instances().at("test.cloud.home")->Spec().version, "3");
}

TEST_F(LiveTest, StopRefusals) {
  EXPECT_EQ(MessageOf(host_->StopExternalPlugin(ctx_, "test.shout", nullptr)),
            "a configuration commit is required");
  EXPECT_EQ(MessageOf(host_->StopExternalPlugin(ctx_, "test.none", Ok)),
            "the plugin is not active");
  ASSERT_TRUE(host_->StartExternalPlugin(ctx_, Action(), {}, Ok));
  base::Status st = host_->StopExternalPlugin(
      ctx_, "test.shout", [] { return Fail(codes::kConflict, "the configuration changed"); });
  EXPECT_EQ(MessageOf(st), "the configuration changed");
  EXPECT_EQ(Shout("kept"), "KEPT");
}

TEST_F(LiveTest, RestartRefusesARunningProcess) {
  ASSERT_TRUE(host_->StartExternalPlugin(ctx_, Action(), {}, Ok));
  base::Status st = engine_->RestartPlugin(ctx_, "test.shout");
  EXPECT_EQ(CodeOf(st), codes::kInvalidState);
  EXPECT_EQ(MessageOf(st), "the plugin is not unavailable");
}

class LoadedProcessTest : public LiveTest {
 protected:
  std::vector<PluginInstance> Initial() override { return {Action()}; }
};

TEST_F(LoadedProcessTest, ProcessPluginLoadedAtCreation) {
  EXPECT_EQ(Shout("loaded"), "LOADED");
  base::Status st = engine_->RestartPlugin(ctx_, "test.shout");
  EXPECT_EQ(MessageOf(st), "the plugin is not unavailable");
  // A plugin loaded at creation can be replaced and stopped live like one started live.
  ASSERT_TRUE(host_->ReplaceExternalPlugins(ctx_, {Action("2.0.0")}, Ok));
  EXPECT_EQ(Shout("new"), "NEW");
  ASSERT_TRUE(host_->StopExternalPlugin(ctx_, "test.shout", Ok));
  EXPECT_EQ(Shout("gone"), "no such action");
}

// Two instances of one external channel backend in the engine's options are loaded at creation,
// each in a directory the engine owns, and each can then be stopped live.
class LoadedChannelProcessTest : public LiveTest {
 protected:
  std::vector<PluginInstance> Initial() override {
    return {Channels("test.cloud.home"), Channels("test.cloud.work")};
  }
  int64_t MaxSyncBackends() override { return 2; }
};

TEST_F(LoadedChannelProcessTest, ChannelBackendProcessesLoadedAtCreation) {
  ASSERT_EQ(host_->Backends().size(), 2u);
  for (const auto& b : host_->Backends()) EXPECT_EQ(b->RuntimeStatus(), "running") << b->ID();
  EXPECT_EQ(host_->Backends()[0]->ID(), "test.cloud.home");
  EXPECT_EQ(host_->Backends()[1]->ID(), "test.cloud.work");
  for (std::string id : {"test.cloud.home", "test.cloud.work"}) {
    EXPECT_TRUE(std::filesystem::is_directory(dir_.Sub("profile/plugin-data/" + id))) << id;
    EXPECT_TRUE(engine_->lifecycle().HoldsInstanceLock(id)) << id;
  }
  ASSERT_TRUE(host_->StopExternalPlugin(ctx_, "test.cloud.home", Ok));
  ASSERT_EQ(host_->Backends().size(), 1u);
  EXPECT_EQ(host_->Backends()[0]->ID(), "test.cloud.work");
  EXPECT_FALSE(engine_->lifecycle().HoldsInstanceLock("test.cloud.home"));
}

}  // namespace
}  // namespace zuvi::engine::plugins
