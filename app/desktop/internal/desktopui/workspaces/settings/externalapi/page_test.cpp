#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"

namespace zuvi::desktopui::externalapi {
namespace {

using gui::Role;

// The service's token routes, scripted: each call answers the next reply (or an error).
struct TokenRoutes {
  std::mutex mu;
  std::string token;
  bool fail = false;
  int loads = 0, ensures = 0, rotations = 0;
  std::shared_future<void> gate;  // when set, calls wait for it before answering

  api::Reply<std::string> Answer(int& counter, const std::function<void()>& change) {
    std::shared_future<void> wait;
    {
      std::lock_guard lock(mu);
      wait = gate;
    }
    if (wait.valid()) wait.wait();
    std::lock_guard lock(mu);
    ++counter;
    api::Reply<std::string> r;
    if (fail) {
      r.status = base::Err("service failed");
      return r;
    }
    if (change) change();
    r.value = token;
    return r;
  }
  TokenCalls Calls() {
    return {
        .load = [this](const base::Context&) { return Answer(loads, nullptr); },
        .ensure =
            [this](const base::Context&) {
              return Answer(ensures, [this] {
                if (token.empty()) token = "zuvi_ext_first0123456789";
              });
            },
        .rotate =
            [this](const base::Context&) {
              return Answer(rotations, [this] { token = "zuvi_ext_second987654321"; });
            },
    };
  }
  int Loads() {
    std::lock_guard lock(mu);
    return loads;
  }
};

class ExternalAPIPageTest : public settings::testing::SettingsFixture {
 protected:
  void OpenPage(const config::Config& cfg) {
    settings::SettingsHooks hooks;
    hooks.pages["external-api"] =
        ExternalAPIPageHook(state, {.tokens = routes.Calls(),
                                    .copy_secret =
                                        [this](std::string_view text) {
                                          secret_copies.emplace_back(text);
                                          return base::Status();
                                        },
                                    .lan_address = [this] { return lan_address; }});
    Open(cfg, "external-api", std::move(hooks));
  }
  static config::Config Enabled(std::string listen = "127.0.0.1:17420") {
    config::Config cfg;
    cfg.external_api.enabled = true;
    cfg.external_api.listen = std::move(listen);
    return cfg;
  }
  // The configuration as the service now holds it (an edit made elsewhere), shown next frame.
  void Configure(const config::Config& cfg) {
    ASSERT_TRUE(Settle());
    api::ConfigState st = live().config;
    st.config = cfg;
    fake->SetConfig(st);
    live().config = st;
    Frame();
  }
  // Lets dialogs finish their motion (a closing one still takes the pointer).
  void Settled() {
    clock.Advance(500);
    Frame();
  }
  void OpenRotateDialog() {
    Settled();
    // Press and release in separate frames, as a hand does: a dialog opened by the frame that
    // also saw the press would take the press for one outside it.
    const gui::AccessibleNode* n = Named(Role::kButton, "重新生成");
    ASSERT_NE(n, nullptr);
    gui::Point at = CenterOf(n);
    host.PointerDown(at);
    Frame();
    host.PointerUp(at);
    Frame();
    clock.Advance(500);  // let it finish opening
    Frame();
  }
  bool Shows(std::string_view text) {
    tree = host.Accessibility();
    return tree.Dump().find(text) != std::string::npos;
  }
  bool ToastShows(std::string_view title) {
    for (const auto& t : v().toasts.items()) {
      if (t.title == title) return true;
    }
    return false;
  }
  // Types text into the port field (replacing the draft) and draws it.
  void Draft(std::string_view text) {
    state->port_draft = std::string(text);
    Frame();
  }
  void WaitTokenLoaded() {
    ASSERT_TRUE(PumpUntil([&] { return state->token_loaded; }));
    Frame();
  }
  void WaitTokenIdle() {
    ASSERT_TRUE(PumpUntil([&] { return !state->token_busy; }));
    Frame();
  }

  StatePtr state = std::make_shared<ExternalAPISettingsState>();
  TokenRoutes routes;
  std::vector<std::string> secret_copies;
  std::string lan_address = "192.168.1.20";
};

TEST_F(ExternalAPIPageTest, DisabledShowsOnlyTheSwitchAndTheDocsAndAsksNothing) {
  OpenPage({});
  EXPECT_FALSE(SwitchOn("启用外部接口"));
  EXPECT_TRUE(Shows("允许其他程序通过 HTTP 访问剪贴板。"));
  EXPECT_EQ(Named(Role::kSwitch, "允许读取剪贴板"), nullptr);
  EXPECT_FALSE(Shows("网络与监听"));
  EXPECT_FALSE(Shows("接口地址"));
  EXPECT_FALSE(Shows("HTTP Bearer"));
  EXPECT_FALSE(Shows("监听中"));
  EXPECT_TRUE(Shows("外部剪贴板接口文档"));
  EXPECT_NE(Named(Role::kButton, "打开文档 ↗"), nullptr);
  EXPECT_EQ(routes.Loads(), 0);
  EXPECT_FALSE(state->token_loading);
}

TEST_F(ExternalAPIPageTest, SwitchingOnSavesThenLoadsTheTokenAndShowsTheGroups) {
  routes.token = "zuvi_ext_abcdef0123456789";
  OpenPage({});
  Toggle("启用外部接口");
  SettleSave();
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_TRUE(Saved()[0].external_api.enabled);
  EXPECT_EQ(Saved()[0].external_api.listen, "127.0.0.1:17420");
  WaitTokenLoaded();
  EXPECT_EQ(routes.Loads(), 1);
  EXPECT_TRUE(Shows("监听中"));
  EXPECT_TRUE(Shows("网络与监听"));
  EXPECT_TRUE(SwitchOn("允许读取剪贴板"));
  EXPECT_TRUE(SwitchOn("允许写入剪贴板"));
  EXPECT_TRUE(Shows("http://127.0.0.1:17420"));
  EXPECT_TRUE(Shows("本机 HTTP 监听地址，所有端点以 /ext/v1 开头。"));
  EXPECT_TRUE(Shows("zuvi_ext_••••••••••••••••6789")) << "masked until shown";
  EXPECT_FALSE(Shows("zuvi_ext_abcdef0123456789"));
  Frame();
  EXPECT_EQ(routes.Loads(), 1) << "read once";

  Toggle("允许写入剪贴板");
  SettleSave();
  EXPECT_FALSE(Saved().back().external_api.allow_write);
  EXPECT_TRUE(Saved().back().external_api.allow_read);
}

TEST_F(ExternalAPIPageTest, RefusedSaveBringsTheSwitchBack) {
  OpenPage({});
  fake->Fail("SaveConfig", base::Error("disk full"));
  Toggle("启用外部接口");
  SettleSave();
  Frame();
  EXPECT_FALSE(SwitchOn("启用外部接口"));
  EXPECT_FALSE(Shows("网络与监听"));
}

TEST_F(ExternalAPIPageTest, PortDraftsAreCheckedAndAppliedCanonically) {
  const struct {
    std::string listen;
    std::string draft;
    std::string saved;  // empty: nothing may be applied
    const char* description;
  } cases[] = {
      {"127.0.0.1:17420", "08080", "", "请输入 1 至 65535 之间的整数端口号。"},
      {"127.0.0.1:17420", "+8080", "", "请输入 1 至 65535 之间的整数端口号。"},
      {"127.0.0.1:17420", "0", "", "请输入 1 至 65535 之间的整数端口号。"},
      {"127.0.0.1:17420", "65536", "", "请输入 1 至 65535 之间的整数端口号。"},
      {"127.0.0.1:17420", "", "", "请输入 1 至 65535 之间的整数端口号。"},
      {"127.0.0.1:17420", " 8080", "127.0.0.1:8080", "自定义 HTTP 端口"},
      {"127.0.0.1:17420", "80", "127.0.0.1:80", "1024 以下为系统保留端口"},
      {"localhost:17420", "9000", "localhost:9000", "自定义 HTTP 端口"},
      {"[::1]:17420", "9000", "[::1]:9000", "自定义 HTTP 端口"},
      {"bogus", "9000", "127.0.0.1:9000", "自定义 HTTP 端口"},
  };
  OpenPage(Enabled());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listen + " <- '" + c.draft + "'");
    config::Config cfg = live().config.config;
    cfg.external_api.listen = c.listen;
    Configure(cfg);
    size_t saves = fake->saved_toml().size();
    Draft(c.draft);
    EXPECT_TRUE(Shows(c.description));
    if (c.saved.empty()) {
      EXPECT_TRUE(Disabled(Role::kButton, "应用"));
      Click(Role::kTextField, "监听端口");
      host.PressKey(gui::KeyCode::kEnter);
      Frame();
      EXPECT_EQ(fake->saved_toml().size(), saves);
      continue;
    }
    Click(Role::kButton, "应用");
    SettleSave();
    ASSERT_EQ(Saved().size(), saves + 1);
    EXPECT_EQ(Saved().back().external_api.listen, c.saved);
    EXPECT_EQ(state->port_draft, SplitExternalListen(c.saved).port);
    EXPECT_EQ(Named(Role::kButton, "应用"), nullptr) << "no longer dirty";
  }
}

TEST_F(ExternalAPIPageTest, EnterAppliesEscapeDiscardsAndResetRestoresTheDefault) {
  OpenPage(Enabled());
  EXPECT_EQ(Named(Role::kButton, "恢复默认"), nullptr) << "default port, clean draft";
  Draft("9000");
  EXPECT_NE(Named(Role::kButton, "恢复默认"), nullptr);
  Click(Role::kTextField, "监听端口");
  host.PressKey(gui::KeyCode::kEscape);
  Frame();
  EXPECT_EQ(state->port_draft, "17420");
  EXPECT_TRUE(fake->saved_toml().empty());

  Draft("9000");
  host.PressKey(gui::KeyCode::kEnter);
  Frame();
  SettleSave();
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[0].external_api.listen, "127.0.0.1:9000");

  Click(Role::kButton, "恢复默认");
  SettleSave();
  ASSERT_EQ(Saved().size(), 2u);
  EXPECT_EQ(Saved()[1].external_api.listen, "127.0.0.1:17420");
  EXPECT_EQ(state->port_draft, "17420");
}

// Enter applies the port as typed up to it, also when the last digits and the Enter reach the
// window in one frame (a fast typist, a loaded machine).
TEST_F(ExternalAPIPageTest, EnterAppliesTheDigitsTypedInItsOwnFrame) {
  OpenPage(Enabled());
  Click(Role::kTextField, "监听端口");
  host.PressKey(gui::KeyCode::kA, gui::kModCtrl);
  host.PressKey(gui::KeyCode::kBackspace);
  host.TypeText("18");
  Frame();
  host.TypeText("431");
  host.PressKey(gui::KeyCode::kEnter);
  Frame();
  SettleSave();
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[0].external_api.listen, "127.0.0.1:18431");

  // Typed back to the port in force: nothing to apply.
  host.PressKey(gui::KeyCode::kBackspace);
  Frame();
  host.TypeText("1");
  host.PressKey(gui::KeyCode::kEnter);
  Frame();
  EXPECT_EQ(Saved().size(), 1u);
}

TEST_F(ExternalAPIPageTest, ScopeWritesTheConfiguredPortAndKeepsTheDraft) {
  OpenPage(Enabled("localhost:17420"));
  const gui::AccessibleNode* loopback = Named(Role::kToggleButton, "仅本机 (127.0.0.1)");
  ASSERT_NE(loopback, nullptr);
  EXPECT_TRUE(loopback->Is(gui::kStateSelected) || loopback->Is(gui::kStateChecked));
  EXPECT_TRUE(Shows("http://localhost:17420"));
  Draft("9000");
  Click(Role::kToggleButton, "局域网 (0.0.0.0)");
  SettleSave();
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[0].external_api.listen, "0.0.0.0:17420");
  EXPECT_EQ(state->port_draft, "9000");
  EXPECT_NE(Named(Role::kButton, "应用"), nullptr) << "still dirty";
  EXPECT_TRUE(Shows("局域网可访问"));
  EXPECT_TRUE(Shows("安全提示：接口已绑定到 0.0.0.0"));
  EXPECT_TRUE(Shows("允许本机及同局域网设备通过 HTTP 访问剪贴板。"));
  EXPECT_TRUE(Shows("局域网访问示例：http://192.168.1.20:17420"));

  lan_address.clear();
  Frame();
  EXPECT_TRUE(Shows("已监听所有网络接口，可使用本机局域网 IP 访问 /ext/v1 端点。"));

  Click(Role::kToggleButton, "仅本机 (127.0.0.1)");
  SettleSave();
  EXPECT_EQ(Saved().back().external_api.listen, "127.0.0.1:17420");
  EXPECT_FALSE(Shows("安全提示"));
}

TEST_F(ExternalAPIPageTest, EditsElsewhereRefreshTheDraft) {
  OpenPage(Enabled());
  EXPECT_EQ(state->port_draft, "17420");
  Draft("12");
  Frame();
  EXPECT_EQ(state->port_draft, "12") << "kept while the configured value stays";
  config::Config cfg = live().config.config;
  cfg.external_api.listen = "127.0.0.1:9100";
  Configure(cfg);
  EXPECT_EQ(state->port_draft, "9100");
}

TEST_F(ExternalAPIPageTest, FailedListenNamesTheAddress) {
  config::Config cfg = Enabled("0.0.0.0:80");
  cfg.external_api.listen_error = "listen tcp 0.0.0.0:80: bind: permission denied";
  OpenPage(cfg);
  EXPECT_TRUE(Shows("监听失败"));
  EXPECT_FALSE(Shows("监听中"));
  EXPECT_TRUE(Shows("端口监听失败：无法监听 0.0.0.0:80。"));

  cfg.external_api.enabled = false;
  Configure(cfg);
  EXPECT_FALSE(Shows("监听失败"));
  EXPECT_FALSE(Shows("端口监听失败"));
}

TEST_F(ExternalAPIPageTest, GenerateShowsTheNewTokenAndRotateReplacesIt) {
  OpenPage(Enabled());
  WaitTokenLoaded();
  EXPECT_TRUE(Shows("尚未生成访问令牌"));
  EXPECT_EQ(Named(Role::kButton, "复制"), nullptr);
  Click(Role::kButton, "生成令牌");
  WaitTokenIdle();
  EXPECT_TRUE(ToastShows("已生成新的访问令牌"));
  EXPECT_TRUE(Shows("zuvi_ext_first0123456789")) << "shown in full";
  EXPECT_TRUE(Shows("已更新"));
  EXPECT_TRUE(Shows("zuvi api token show"));

  Click(Role::kButton, "隐藏");
  Frame();
  EXPECT_FALSE(Shows("zuvi_ext_first0123456789"));
  v().commands.Run<cmd::ShowSettingsSection>(v(), std::string_view("general"));
  Frame();
  v().commands.Run<cmd::ShowSettingsSection>(v(), std::string_view("external-api"));
  Frame();
  EXPECT_FALSE(Shows("zuvi_ext_first0123456789")) << "stays hidden";
  EXPECT_TRUE(Shows("已更新"));

  OpenRotateDialog();
  ASSERT_TRUE(state->rotate_dialog_open);
  EXPECT_TRUE(Shows("重新生成访问令牌？"));
  Click(Role::kButton, "取消");
  EXPECT_FALSE(state->rotate_dialog_open);
  EXPECT_EQ(routes.rotations, 0);

  OpenRotateDialog();
  ASSERT_TRUE(state->rotate_dialog_open) << "opens again";
  std::promise<void> answer;
  routes.gate = answer.get_future().share();
  Click(Role::kButton, "确认重新生成");
  EXPECT_FALSE(state->rotate_dialog_open) << "closes at once";
  EXPECT_TRUE(state->token_busy);
  Frame();
  EXPECT_TRUE(Disabled(Role::kButton, "重新生成"));
  answer.set_value();
  WaitTokenIdle();
  EXPECT_EQ(routes.rotations, 1);
  EXPECT_TRUE(ToastShows("已重新生成访问令牌，旧令牌已失效"));
  EXPECT_TRUE(Shows("zuvi_ext_second987654321"));

  routes.fail = true;
  OpenRotateDialog();
  Click(Role::kButton, "确认重新生成");
  WaitTokenIdle();
  EXPECT_TRUE(ToastShows("重新生成访问令牌失败"));
  EXPECT_EQ(state->token, "zuvi_ext_second987654321") << "the previous token stays";
}

TEST_F(ExternalAPIPageTest, FailedLoadOffersGenerateAndFailedGenerateSaysSo) {
  routes.fail = true;
  OpenPage(Enabled());
  WaitTokenLoaded();
  EXPECT_TRUE(v().toasts.items().empty()) << "a failed read says nothing";
  Click(Role::kButton, "生成令牌");
  WaitTokenIdle();
  EXPECT_TRUE(ToastShows("生成访问令牌失败"));
  EXPECT_NE(Named(Role::kButton, "生成令牌"), nullptr);
}

TEST_F(ExternalAPIPageTest, TokenCopiesAsASecretAndTheAddressAsText) {
  routes.token = "zuvi_ext_abcdef0123456789";
  OpenPage(Enabled());
  WaitTokenLoaded();
  Click(Role::kButton, "复制");
  ASSERT_EQ(secret_copies.size(), 1u);
  EXPECT_EQ(secret_copies[0], "zuvi_ext_abcdef0123456789");
  EXPECT_TRUE(host.clipboard().Text().value_or("").empty()) << "never through the text clipboard";
  EXPECT_TRUE(ToastShows("已复制访问令牌"));
  for (const auto& t : v().toasts.items()) {
    EXPECT_EQ(t.title.find("zuvi_ext_abcdef"), std::string::npos) << t.title;
  }

  Click(Role::kButton, "复制地址");
  EXPECT_EQ(host.clipboard().Text().value_or(""), "http://127.0.0.1:17420");
  EXPECT_TRUE(ToastShows("已复制 http://127.0.0.1:17420"));
}

TEST_F(ExternalAPIPageTest, TokenCopyWithoutASecretClipboardFails) {
  routes.token = "zuvi_ext_abcdef0123456789";
  settings::SettingsHooks hooks;
  hooks.pages["external-api"] = ExternalAPIPageHook(state, {.tokens = routes.Calls()});
  Open(Enabled(), "external-api", std::move(hooks));
  WaitTokenLoaded();
  Click(Role::kButton, "复制");
  EXPECT_TRUE(ToastShows("复制失败"));
  EXPECT_TRUE(host.clipboard().Text().value_or("").empty());
}

TEST_F(ExternalAPIPageTest, DocsOpenInTheLanguageAndAFailureIsShown) {
  OpenPage({});
  std::vector<std::string> opened;
  base::Status answer;
  v().commands.Handle<cmd::OpenExternalURL>([&](std::string_view url) {
    opened.emplace_back(url);
    return answer;
  });
  Click(Role::kButton, "打开文档 ↗");
  Click(Role::kButton, "查看完整文档 ↗");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], ExternalAPIDocsURL(CurrentLanguage(v())));
  EXPECT_EQ(opened[1], opened[0]);
  answer = base::Err("no browser");
  Click(Role::kButton, "打开文档 ↗");
  EXPECT_TRUE(ToastShows("无法打开文档链接"));
}

TEST_F(ExternalAPIPageTest, ALoadRefusedByAFullQueueIsRetriedAtMostOnceASecond) {
  OpenPage({});
  // Hold the worker and fill its queue.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  std::future<void> held = holding.get_future();
  ASSERT_TRUE(EnqueueWithin(
      live(),
      [released, &holding](const base::Context&) -> Apply {
        holding.set_value();
        released.wait();
        return nullptr;
      },
      60'000));
  ASSERT_EQ(held.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  // Fillers run only once the worker is let go; the last one says the queue is drained.
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto queued = std::make_shared<std::atomic<int>>(0);
  auto drained = std::make_shared<std::promise<void>>();
  auto filler = [ran, queued, drained](const base::Context&) -> Apply {
    if (++*ran == queued->load()) drained->set_value();
    return nullptr;
  };
  int fillers = 0;
  while (EnqueueWithin(live(), filler, 60'000)) ++fillers;
  ASSERT_GT(fillers, 0);
  queued->store(fillers);
  live().message.clear();
  config::Config cfg = live().config.config;
  cfg.external_api.enabled = true;
  Configure(cfg);
  EXPECT_FALSE(state->token_loading);
  EXPECT_FALSE(live().message.empty()) << "the queue said it is busy";
  live().message.clear();
  clock.Advance(kLoadRetryMs - 1);
  Frame();
  EXPECT_TRUE(live().message.empty()) << "not tried again within the second";
  clock.Advance(1);
  Frame();
  EXPECT_FALSE(live().message.empty()) << "tried again";
  release.set_value();
  ASSERT_EQ(drained->get_future().wait_for(std::chrono::seconds(15)), std::future_status::ready);
  clock.Advance(kLoadRetryMs);
  Frame();
  EXPECT_TRUE(state->token_loading);
  ASSERT_TRUE(PumpUntil([&] { return state->token_loaded; }));
  EXPECT_EQ(routes.Loads(), 1);
}

// The page's four states in both appearances, as pictures when ZUVI_SCREENSHOT_DIR is set.
TEST_F(ExternalAPIPageTest, PicturesOfEachState) {
  config::Config lan = Enabled("0.0.0.0:17420");
  config::Config failed = Enabled("0.0.0.0:80");
  failed.external_api.listen_error = "listen tcp 0.0.0.0:80: bind: permission denied";
  const struct {
    const char* name;
    config::Config cfg;
    const char* shows;
  } states[] = {
      {"off", {}, "允许其他程序通过 HTTP 访问剪贴板。"},
      {"loopback", Enabled(), "仅监听 127.0.0.1 回环地址"},
      {"lan", lan, "局域网可访问"},
      {"failed-listen", failed, "端口监听失败：无法监听 0.0.0.0:80。"},
  };
  routes.token = "zuvi_ext_abcdef0123456789";
  painted = true;
  OpenPage({});
  for (bool in_dark : {false, true}) {
    dark = in_dark;
    for (const auto& st : states) {
      Configure(st.cfg);
      if (st.cfg.external_api.enabled) WaitTokenLoaded();
      EXPECT_TRUE(Shows(st.shows)) << st.name << "\n" << tree.Dump();
      PictureIfAsked(std::string("external-api-") + st.name);
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::externalapi
