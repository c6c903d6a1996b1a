#include "app/desktop/internal/desktopui/workspaces/plugins/wetype_pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/external_page.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/hub.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/page_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugins_test_util.h"
#include "gui/headless_host.h"
#include "internal/localapi/errors.h"

namespace zuvi::desktopui::plugins {
namespace {

using testing::FindToast;
using testing::Installed;

constexpr std::string_view kID = "zuvi.wxime";

api::PluginInfo KeyboardApp() {
  api::PluginInfo p = Installed(std::string(kID));
  p.implementation_id = std::string(kID);
  p.external_channels = true;
  p.capabilities = {"sync_backend"};
  p.kind = "process";
  p.configured_enabled = true;
  p.running_version = "1.0.0";
  return p;
}

TEST(WeTypePairMessage, FollowsTheReasonOfTheFailure) {
  struct Case {
    std::string reason;
    std::string want;
  };
  const Case cases[] = {
      {"conflict", "此插件已有配对。请在连接选项中恢复已有连接。"},
      {"invalid_state", "没有可恢复的连接。请使用新的配对码。"},
      {"invalid_argument", "配对码无效或已过期。"},
      {"unavailable", "未能加入共享空间。请检查微信输入法并重试。"},
      {"deadline_exceeded", "未能加入共享空间。请检查微信输入法并重试。"},
      {"", "未能加入共享空间。请检查微信输入法并重试。"},
  };
  for (const Case& c : cases) {
    base::Status failed = base::Err(api::NewError("refused", c.reason, 400));
    EXPECT_EQ(WeTypePairMessage(failed), c.want) << c.reason;
  }
  EXPECT_EQ(WeTypePairMessage(base::Status{}), "");
  // A plain error without a reason (a dropped connection, the time limit) is the generic one.
  EXPECT_EQ(WeTypePairMessage(base::Err("connection reset")),
            "未能加入共享空间。请检查微信输入法并重试。");
}

TEST(WeTypePlugin, IsRecognisedByImplementationAndChannels) {
  api::PluginInfo p = KeyboardApp();
  EXPECT_TRUE(IsKeyboardAppPlugin(p));
  p.external_channels = false;
  EXPECT_FALSE(IsKeyboardAppPlugin(p));
  p = KeyboardApp();
  p.implementation_id = "zuvi.other";
  EXPECT_FALSE(IsKeyboardAppPlugin(p));
}

class WeTypePage : public testing::PluginsFixture {
 protected:
  void SetUp() override {
    PluginsFixture::SetUp();
    model().page.id = std::string(kID);
  }
  void Frame(const api::PluginInfo& p) {
    live().external_plugins = {p};
    host.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] {
        ui.Column("page").Width(gui::Pct(100)).Children([&] {
          config::Config cfg = live().config.config;
          ExternalPluginDetail(ui, v(), kit, env, p, cfg, {});
        });
      });
    });
    host.Frame();
  }
  bool Shown(std::string_view key) { return host.Bounds(key).has_value(); }
  // The window's picture, light and dark, into ZUVI_SCREENSHOT_DIR when that is set.
  void Shots(const api::PluginInfo& p, const std::string& name) {
    const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    std::filesystem::create_directories(dir);
    for (bool dark : {false, true}) {
      kit = desktopkit::For(dark);
      Frame(p);
      std::string file = name + (dark ? "-dark.png" : "-light.png");
      ASSERT_TRUE(host.SavePng(std::filesystem::path(dir) / file).has_value());
    }
    kit = desktopkit::For(false);
    Frame(p);
  }
  bool Named(std::string_view name) {
    for (const gui::AccessibleNode& n : host.Accessibility().nodes) {
      if (n.name == name || n.description == name) return true;
    }
    return false;
  }
  bool Disabled(std::string_view key) {
    for (const gui::AccessibleNode& n : host.Accessibility().nodes) {
      if (n.key == key) return n.disabled;
    }
    ADD_FAILURE() << "no accessible node " << key;
    return false;
  }
  WeTypePairing& pairing() { return WeTypePairingState(env); }
  void ClickButton(const api::PluginInfo& p, std::string_view name) {
    gui::AccessibleTree tree = host.Accessibility();
    const gui::AccessibleNode* n = tree.FindNamed(gui::Role::kButton, name);
    ASSERT_NE(n, nullptr) << name;
    std::optional<gui::Rect> r = host.ui().BoundsOf(n->id);
    ASSERT_TRUE(r);
    host.Click(gui::Point{r->x + r->w / 2, r->y + r->h / 2});
    Frame(p);
  }
  // Types into the code field (focused by a click first).
  void Type(const api::PluginInfo& p, std::string_view text) {
    host.Click(host.Center("code"));
    Frame(p);
    host.TypeText(text);
    Frame(p);
  }
  void Enter(const api::PluginInfo& p) {
    host.PressKey(gui::KeyCode::kEnter);
    Frame(p);
  }
  // Polls until the pairing's result was applied.
  [[nodiscard]] bool Answered() {
    return PumpUntil([&] { return !live().busy; });
  }

  gui::HeadlessHost host{clock, gui::HeadlessOptions{{900, 2400}, 1}};
  desktopkit::Kit kit = desktopkit::For(false);
};

TEST_F(WeTypePage, GroupShowsTheChannelTheFormOrWhyNot) {
  struct Case {
    std::string name;
    api::PluginInfo plugin;
    std::vector<ExternalChannel> channels;
    std::vector<std::string> shown, hidden, texts;
  };
  api::PluginInfo ready = KeyboardApp();
  api::PluginInfo disabled = KeyboardApp();
  disabled.configured_enabled = false;
  disabled.running_version.clear();
  api::PluginInfo restart = KeyboardApp();
  restart.restart_required = true;
  api::PluginInfo stopped = KeyboardApp();
  stopped.running_version.clear();
  const ExternalChannel joined{
      .id = "c1", .name = "Phone space", .backend_id = std::string(kID), .enabled = true};
  ExternalChannel paused = joined;
  paused.enabled = false;
  const ExternalChannel other{
      .id = "c2", .name = "Other", .backend_id = "zuvi.other", .enabled = true};
  const Case cases[] = {
      {"joined",
       ready,
       {other, joined},
       {"wetype", "connected", "wetype-options", "create-instance"},
       {"pair-form", "not-ready", "resume", "external-channels"},
       {"微信输入法共享空间", "已加入共享空间", "Phone space"}},
      {"paused",
       ready,
       {paused},
       {"connected"},
       {"pair-form", "resume"},
       {"已暂停", "Phone space"}},
      {"ready",
       ready,
       {other},
       {"pair-form", "instructions", "code", "join", "resume", "create-instance"},
       {"connected", "not-ready"},
       {"在微信输入法的跨设备设置中获取配对码。如有提示，请在微信输入法中确认配对。", "6 位配对码",
        "加入共享空间", "恢复已有连接"}},
      {"not enabled",
       disabled,
       {},
       {"not-ready"},
       {"pair-form", "resume"},
       {"已停用", "启用插件并重启后，即可输入配对码。"}},
      {"waiting for a restart",
       restart,
       {},
       {"not-ready"},
       {"pair-form", "code", "resume"},
       {"需要重启", "重启后即可输入配对码。"}},
      {"enabled, not running", stopped, {}, {"not-ready"}, {"pair-form", "resume"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v().live->roster.channels = c.channels;
    pairing().options_open = true;
    Frame(c.plugin);
    for (const std::string& k : c.shown) EXPECT_TRUE(Shown(k)) << k;
    for (const std::string& k : c.hidden) EXPECT_FALSE(Shown(k)) << k;
    for (const std::string& t : c.texts) EXPECT_TRUE(Named(t)) << t;
    std::string file = "wetype-" + c.name;
    std::replace_if(
        file.begin(), file.end(), [](char ch) { return ch == ' ' || ch == ','; }, '-');
    Shots(c.plugin, file);
  }
  // The enabled plugin that does not run shows its status alone.
  EXPECT_FALSE(Named("重启后即可输入配对码。"));
  EXPECT_FALSE(Named("启用插件并重启后，即可输入配对码。"));
}

TEST_F(WeTypePage, SixDigitsJoinByEnterOnceAndClearTheCode) {
  const api::PluginInfo p = KeyboardApp();
  calls->Hold("pair-channel");
  Frame(p);
  Type(p, "12a3b45");
  EXPECT_EQ(pairing().code, "12345");
  Shots(p, "wetype-five-digits");
  EXPECT_TRUE(Disabled("join"));
  Enter(p);
  host.Click(host.Center("join"));
  Frame(p);
  EXPECT_EQ(calls->calls("pair-channel"), 0);

  Type(p, "6");
  EXPECT_EQ(pairing().code, "123456");
  EXPECT_FALSE(Disabled("join"));
  Enter(p);
  ASSERT_TRUE(calls->WaitCalls("pair-channel", 1));
  EXPECT_TRUE(pairing().code.empty());
  EXPECT_TRUE(pairing().busy);
  EXPECT_TRUE(live().busy);
  Frame(p);
  EXPECT_TRUE(Named("正在连接…"));
  EXPECT_TRUE(Disabled("join"));
  // Neither another click nor a resume starts a second request while this one runs.
  host.Click(host.Center("join"));
  Frame(p);
  EXPECT_FALSE(PairWeType(v(), env, std::string(kID), true));

  calls->Release("pair-channel");
  ASSERT_TRUE(Answered());
  EXPECT_FALSE(pairing().busy);
  EXPECT_TRUE(pairing().message.empty());
  EXPECT_EQ(FindToast(v(), kWeTypePairToast), nullptr);
  ASSERT_EQ(calls->pairings().size(), 1u);
  const api::ChannelPairRequest sent = calls->pairings()[0];
  EXPECT_EQ(sent.backend_id, kID);
  EXPECT_EQ(sent.code, "123456");
  EXPECT_FALSE(sent.resume);
}

TEST_F(WeTypePage, AConflictAsksForTheResumeWhichSendsNoCode) {
  const api::PluginInfo p = KeyboardApp();
  calls->Fail("pair-channel", "the backend already has a pairing", "conflict");
  Frame(p);
  Type(p, "654321");
  host.Click(host.Center("join"));
  Frame(p);
  ASSERT_TRUE(calls->WaitCalls("pair-channel", 1));
  ASSERT_TRUE(Answered());
  EXPECT_EQ(pairing().message, "此插件已有配对。请在连接选项中恢复已有连接。");
  const vadorir::ToastStore::Record* toast = FindToast(v(), kWeTypePairToast);
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->title, "此插件已有配对。请在连接选项中恢复已有连接。");
  EXPECT_TRUE(pairing().code.empty());

  calls->Succeed("pair-channel");
  Frame(p);
  EXPECT_FALSE(Shown("resume"));  // the options are folded
  ClickButton(p, "连接选项");
  ASSERT_TRUE(Shown("resume"));
  host.Click(host.Center("resume"));
  Frame(p);
  ASSERT_TRUE(calls->WaitCalls("pair-channel", 2));
  // The new attempt takes the old message and its toast away at once.
  EXPECT_TRUE(pairing().message.empty());
  EXPECT_EQ(FindToast(v(), kWeTypePairToast), nullptr);
  ASSERT_TRUE(Answered());
  EXPECT_TRUE(pairing().message.empty());
  ASSERT_EQ(calls->pairings().size(), 2u);
  const api::ChannelPairRequest resumed = calls->pairings()[1];
  EXPECT_TRUE(resumed.resume);
  EXPECT_TRUE(resumed.code.empty());
  // On the wire a resume carries no code member at all.
  EXPECT_EQ(*base::json::Marshal(resumed), R"({"backend_id":"zuvi.wxime","resume":true})");
}

TEST_F(WeTypePage, AnAnswerAfterLeavingThePluginOnlyEndsTheBusyMark) {
  const api::PluginInfo p = KeyboardApp();
  calls->Hold("pair-channel");
  calls->Fail("pair-channel", "no pairing", "invalid_state");
  Frame(p);
  ASSERT_TRUE(PairWeType(v(), env, std::string(kID), true));
  ASSERT_TRUE(calls->WaitCalls("pair-channel", 1));
  ApplyNavigationChange(v(), env, "order");
  EXPECT_EQ(model().page.channel_pair, nullptr);
  calls->Release("pair-channel");
  ASSERT_TRUE(Answered());
  EXPECT_EQ(model().page.channel_pair, nullptr);
  EXPECT_EQ(FindToast(v(), kWeTypePairToast), nullptr);

  // Back on the plugin a failed resume shows its message.
  model().page.id = std::string(kID);
  model().page.view.clear();
  ASSERT_TRUE(PairWeType(v(), env, std::string(kID), true));
  ASSERT_TRUE(Answered());
  EXPECT_EQ(pairing().message, "没有可恢复的连接。请使用新的配对码。");
  EXPECT_FALSE(pairing().busy);
}

TEST_F(WeTypePage, ARefusedQueueLeavesNothingBusy) {
  // The worker waits inside a job of the test while the queue fills up behind it.
  std::mutex mu;
  std::condition_variable cv;
  bool go = false, entered = false, left = false;
  ASSERT_TRUE(EnqueueWithin(
      live(),
      [&](const base::Context&) -> Apply {
        std::unique_lock l(mu);
        entered = true;
        cv.notify_all();
        cv.wait(l, [&] { return go; });
        left = true;
        cv.notify_all();
        return [](ViewState&) {};
      },
      60'000));
  {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return entered; });
  }
  auto filler = [] { return Job([](const base::Context&) -> Apply { return [](ViewState&) {}; }); };
  for (Job j = filler(); live().core->jobs.TrySend(j); j = filler()) {
  }
  pairing().code = "123456";
  EXPECT_FALSE(PairWeType(v(), env, std::string(kID), false));
  EXPECT_FALSE(pairing().busy);
  EXPECT_FALSE(live().busy);
  EXPECT_EQ(live().busy_since, 0);
  EXPECT_FALSE(live().message.empty());  // the queue's own message
  {
    std::unique_lock l(mu);
    go = true;
    cv.notify_all();
    // The job leaves its wait before the lock and the condition it waits on go out of scope.
    cv.wait(l, [&] { return left; });
  }
  EXPECT_EQ(calls->calls("pair-channel"), 0);
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
