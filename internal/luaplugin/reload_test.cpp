#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "internal/luaplugin/luaplugin.h"
#include "internal/luaplugin/plugin_test_util.h"

namespace zuvi::luaplugin {
namespace {

using Strings = std::vector<std::string>;

std::string StatusText(const base::Status& st) { return st ? "ok" : st.error().message(); }

// Scripts that name themselves in every note, so the host's record shows which one ran.
std::string Named(const std::string& name, const std::string& extra = "") {
  return DemoScript("'observer', 'action'",
                    "P.actions = {{id='a1', title='One', accepts={'text'}}}\n"
                    "function P.init(h, cfg) H = h; note('" +
                        name +
                        " init ' .. tostring(cfg.mode)) end\n"
                        "function P.start() note('" +
                        name +
                        " start') end\n"
                        "function P.close() note('" +
                        name +
                        " close') end\n"
                        "function P.on_event() note('" +
                        name + " event') end\n" + extra);
}

class ReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A manual clock, so a slow machine never trips the per-call time limit; the step budget
    // still ends runaway scripts.
    Spec spec = DemoSpec({"observer", "action"}, Named("old"));
    spec.clock = &clock_;
    auto p = New(std::move(spec));
    ASSERT_TRUE(p) << p.error().message();
    plugin_ = std::move(*p);
    ASSERT_TRUE(plugin_->Init(ctx, host, Config("one")));
  }

  static plugin::Config Config(const std::string& mode) {
    return {{"mode", base::json::Value::String(mode)}};
  }

  std::string Event() {
    return StatusText(dynamic_cast<plugin::Observer&>(*plugin_).OnEvent(ctx, {}));
  }

  // What the host recorded since the last call, then forgotten.
  Strings Notes() { return std::exchange(host.messages, {}); }

  base::ManualClock clock_;  // outlives the plugin
  base::Context ctx = base::Context::Background();
  RecordingHost host;
  std::unique_ptr<Plugin> plugin_;
};

TEST_F(ReloadTest, EmptySourceRerunsTheCurrentScript) {
  ASSERT_EQ(StatusText(plugin_->Start(ctx)), "ok");
  Notes();
  EXPECT_EQ(StatusText(plugin_->Reload(ctx, "", Config("ignored"))), "ok");
  // Without a commit function the configuration stays.
  EXPECT_EQ(Notes(), (Strings{"old init one", "old start", "old close"}));
  EXPECT_EQ(Event(), "ok");
  EXPECT_EQ(Notes(), (Strings{"old event"}));
}

TEST_F(ReloadTest, NewScriptReplacesTheOld) {
  ASSERT_EQ(StatusText(plugin_->Start(ctx)), "ok");
  Notes();
  bool committed = false;
  auto commit = [&]() -> base::Status {
    committed = true;
    return {};
  };
  EXPECT_EQ(StatusText(plugin_->Reload(ctx, Named("new"), Config("two"), commit)), "ok");
  EXPECT_TRUE(committed);
  EXPECT_EQ(Notes(), (Strings{"new init two", "new start", "old close"}));
  EXPECT_EQ(Event(), "ok");
  EXPECT_EQ(StatusText(plugin_->Close(ctx)), "ok");
  EXPECT_EQ(Notes(), (Strings{"new event", "new close"}));
  EXPECT_EQ(plugin_->Spec().actions.size(), 1u);
}

TEST_F(ReloadTest, FailedReloadKeepsTheOldScript) {
  ASSERT_EQ(StatusText(plugin_->Start(ctx)), "ok");
  Notes();
  struct Case {
    std::string source;
    std::string want;
    Strings notes;  // of the candidate
  } cases[] = {
      {"return {", "lua plugin: callback failed", {}},
      {"while true do end", "lua plugin: resource exhausted", {}},
      {DemoScript("'observer', 'action'", "P.actions = {{id='a2', accepts={'text'}}}"),
       "lua plugin: callback failed: actions cannot change on reload",
       {}},
      {DemoScript("'observer', 'action'", ""),
       "lua plugin: callback failed: actions cannot change on reload",
       {}},
      {DemoScript("'observer'", "P.actions = {{id='a1', title='One', accepts={'text'}}}"),
       "lua plugin: callback failed: plugin table does not match its declaration",
       {}},
      {Named("bad", "function P.init() error('no') end"), "lua plugin: callback failed", {}},
      // A started candidate is closed again when a later step fails.
      {Named("bad", "function P.start() note('bad start') error('no') end"),
       "lua plugin: callback failed",
       {"bad init one", "bad start"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusText(plugin_->Reload(ctx, c.source, Config("two"))), c.want)
        << c.source.substr(0, 80);
    EXPECT_EQ(Notes(), c.notes) << c.source.substr(0, 80);
    EXPECT_EQ(Event(), "ok");
    EXPECT_EQ(Notes(), (Strings{"old event"}));
  }
}

TEST_F(ReloadTest, EmptyEffectEqualsCommitTextAcrossAReload) {
  std::string script =
      DemoScript("'observer', 'action'",
                 "P.actions = {{id='a1', title='One', accepts={'text'}, effect='commit_text'}}");
  EXPECT_EQ(StatusText(plugin_->Reload(ctx, script, {})), "ok");
  // The reported declaration stays as it was.
  EXPECT_EQ(plugin_->Spec().actions[0].effect, "");
}

TEST_F(ReloadTest, FailingCommitKeepsTheOldScriptAndConfiguration) {
  ASSERT_EQ(StatusText(plugin_->Start(ctx)), "ok");
  Notes();
  auto commit = []() -> base::Status { return base::Err(kErrRefused); };
  auto st = plugin_->Reload(ctx, Named("new"), Config("two"), commit);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kErrRefused));
  EXPECT_EQ(Notes(), (Strings{"new init two", "new start", "new close"}));
  EXPECT_EQ(Event(), "ok");
  // Re-running the current source shows the configuration it kept.
  EXPECT_EQ(StatusText(plugin_->Reload(ctx, "", Config("three"))), "ok");
  EXPECT_EQ(Notes(), (Strings{"old event", "old init one", "old start", "old close"}));
}

TEST_F(ReloadTest, ContextEndingDuringTheReloadAbortsBeforeCommit) {
  Notes();
  auto [cctx, cancel] = base::WithCancel(ctx);
  // The candidate's init is the last script code to run; the context ends while it reports.
  host.on_notify = [&cancel](std::string_view m) {
    if (m.starts_with("new init")) cancel();
  };
  bool committed = false;
  auto st = plugin_->Reload(cctx, Named("new"), Config("two"), [&]() -> base::Status {
    committed = true;
    return {};
  });
  EXPECT_EQ(StatusText(st), "context canceled");
  EXPECT_TRUE(st.error().Is(base::kCanceled));
  EXPECT_FALSE(committed);
  EXPECT_EQ(Notes(), (Strings{"new init two"}));
  EXPECT_EQ(Event(), "ok");
  EXPECT_EQ(Notes(), (Strings{"old event"}));
}

TEST_F(ReloadTest, ReloadRevivesADeadPlugin) {
  ASSERT_EQ(
      StatusText(plugin_->Reload(ctx, Named("old", "function P.on_event() error('x') end"), {})),
      "ok");
  ASSERT_EQ(StatusText(plugin_->Start(ctx)), "ok");
  EXPECT_EQ(Event(), "lua plugin: callback failed");
  EXPECT_EQ(Event(), "lua plugin: unavailable until reloaded");
  Notes();
  EXPECT_EQ(StatusText(plugin_->Reload(ctx, Named("new"), {})), "ok");
  // The dead script's close is not called.
  EXPECT_EQ(Notes(), (Strings{"new init one", "new start"}));
  EXPECT_EQ(Event(), "ok");
  EXPECT_EQ(Notes(), (Strings{"new event"}));
}

TEST_F(ReloadTest, ReloadOfAClosedPluginMakesItCallableButNotStarted) {
  ASSERT_EQ(StatusText(plugin_->Start(ctx)), "ok");
  ASSERT_EQ(StatusText(plugin_->Close(ctx)), "ok");
  Notes();
  EXPECT_EQ(Event(), "lua plugin: unavailable until reloaded");
  EXPECT_EQ(StatusText(plugin_->Reload(ctx, "", {})), "ok");
  EXPECT_EQ(Notes(), (Strings{"old init one"}));
  EXPECT_EQ(Event(), "ok");
  EXPECT_EQ(StatusText(plugin_->Close(ctx)), "ok");
  EXPECT_EQ(Notes(), (Strings{"old event"}));
}

}  // namespace
}  // namespace zuvi::luaplugin
