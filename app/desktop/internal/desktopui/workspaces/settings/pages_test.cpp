// The general, storage retention and quick panel pages as a user drives them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/workspaces/settings/quick_panel.h"
#include "app/desktop/internal/desktopui/workspaces/settings/requests.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/settings/state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/sync_values.h"
#include "base/text.h"
#include "internal/localconfig/template.h"

namespace zuvi::desktopui::settings {
namespace {

using gui::Role;

class GeneralPageTest : public testing::SettingsFixture {};

TEST_F(GeneralPageTest, BackgroundStartFollowsTheModeInTheSameFrame) {
  config::Config cfg;
  cfg.desktop.mode = "lightweight";
  Open(cfg, "general");
  EXPECT_TRUE(Dimmed("background"));
  EXPECT_TRUE(Disabled(Role::kSwitch, "后台启动"));
  Choose("运行模式", "normal");
  EXPECT_FALSE(Dimmed("background"));
  SettleSave();
  Frame();
  EXPECT_FALSE(Disabled(Role::kSwitch, "后台启动"));
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[0].desktop.mode, "normal");
}

TEST_F(GeneralPageTest, LoginFooterShowsAMismatchOrTheHostsErrorAndRetries) {
  std::pair<bool, std::string> status{false, ""};
  int retries = 0;
  config::Config cfg;
  cfg.desktop.launch_at_login = true;
  setup = [&](Desktop& d) { d.SetLoginStatus([&] { return status; }, [&] { ++retries; }); };
  Open(cfg, "general");
  tree = host.Accessibility();
  EXPECT_NE(tree.Dump().find("系统登录注册状态与配置不一致，可重新应用。"), std::string::npos);
  EXPECT_NE(tree.Dump().find("系统登录启动已关闭"), std::string::npos);
  Click(Role::kButton, "重新应用登录启动设置");
  EXPECT_EQ(retries, 1);

  status = {true, ""};
  Frame();
  EXPECT_EQ(Named(Role::kButton, "重新应用登录启动设置"), nullptr) << "states agree";
  EXPECT_NE(tree.Dump().find("系统登录启动已开启"), std::string::npos);

  status = {true, "helper: autostart entry not writable"};
  Frame();
  tree = host.Accessibility();
  EXPECT_NE(tree.Dump().find("helper: autostart entry not writable"), std::string::npos)
      << "the host's text, verbatim, even when the states agree";
}

// The fields that show what the service holds follow its reads until the user types over them.
TEST_F(GeneralPageTest, TheNameAndRelayFieldsFollowTheServiceUntilTyped) {
  fake->SetStatus(api::Status{.id = "svc-1", .name = "Desk"});
  Open(config::Config{}, "general");
  EXPECT_EQ(Pages(v()).device_name, "Desk");
  struct Case {
    const char* what;
    std::function<void(SettingsPagesState&)> type;  // what the user does before the read
    std::string name, relay;                        // what the service holds then
    std::string want_name, want_draft, want_error;
  } cases[] = {
      {"untouched fields take the new values", nullptr, "Laptop", "https://relay.one", "Laptop",
       "https://relay.one", ""},
      {"typed text stays while the relay address stays",
       [](SettingsPagesState& s) {
         s.device_name = "Mine";
         s.relay_url_draft = "typed";
         s.relay_url_error = "请输入有效的 http(s) 地址";
       },
       "Other", "https://relay.one", "Mine", "typed", "请输入有效的 http(s) 地址"},
      {"a new relay address replaces the typed one and its message", nullptr, "Other again",
       "https://relay.two", "Mine", "https://relay.two", ""},
  };
  int revision = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.type) c.type(Pages(v()));
    fake->SetStatus(api::Status{.id = "svc-1", .name = c.name});
    api::ConfigState st;
    st.revision = "r" + std::to_string(++revision);
    st.config.sync.relay.url = c.relay;
    fake->SetConfig(st);
    live().next_refresh = 0;
    ASSERT_TRUE(PumpUntil([&] {
      return live().config.config.sync.relay.url == c.relay && !LiveRoster(v()).devices.empty() &&
             LiveRoster(v()).devices.front().name == c.name;
    }));
    EXPECT_EQ(Pages(v()).device_name, c.want_name);
    EXPECT_EQ(Pages(v()).relay_url_draft, c.want_draft);
    EXPECT_EQ(Pages(v()).relay_url_error, c.want_error);
  }
}

TEST_F(GeneralPageTest, DeviceNameSavesTrimmedOnEnterAndNeverBlank) {
  Open(config::Config{}, "general");
  Pages(v()).device_name = "   ";
  Click(Role::kTextField, "设备名称");
  host.PressKey(gui::KeyCode::kEnter);
  Frame();
  EXPECT_TRUE(fake->saved_toml().empty()) << "a blank name is never saved";
  Pages(v()).device_name = "  Desk PC ";
  Frame();
  host.PressKey(gui::KeyCode::kEnter);
  Frame();
  SettleSave();
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[0].device_name, "Desk PC");
}

TEST_F(GeneralPageTest, StopServiceSendsOneRequestAndReportsFailure) {
  std::vector<std::function<void(base::Status)>> calls;
  setup = [&](Desktop& d) {
    d.SetServiceStopper([&](std::function<void(base::Status)> done) { calls.push_back(done); });
  };
  Open(config::Config{}, "general");
  QueueClick(Role::kButton, "停止服务并退出");
  Frame();
  Click(Role::kButton, "停止服务并退出");
  ASSERT_EQ(calls.size(), 1u) << "a second click while stopping does nothing";
  calls[0](base::Err(base::Error("service: not stopped")));
  ASSERT_TRUE(PumpUntil([&] { return !live().stopping_service; }));
  ASSERT_EQ(v().toasts.items().size(), 1u);
  EXPECT_EQ(v().toasts.items()[0].title, "无法停止后台服务，请重试或运行 zuvi daemon stop。");
}

TEST_F(GeneralPageTest, RestartRunsOneAtATimeAndReportsFailure) {
  std::vector<std::pair<bool, std::function<void(base::Status)>>> calls;
  setup = [&](Desktop& d) {
    d.SetRestarter(
        [&](bool full, std::function<void(base::Status)> done) { calls.emplace_back(full, done); });
  };
  Open(config::Config{}, "general");
  RequestRestart(v(), false);
  RequestRestart(v(), true);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].first);
  calls[0].second(base::Err(base::Error("desktop session is not ready to restart")));
  ASSERT_TRUE(PumpUntil([&] { return !live().restarting; }));
  EXPECT_EQ(live().message, "无法重启应用。请手动退出并重新启动桌面端。");
  ASSERT_FALSE(v().toasts.items().empty());
  EXPECT_EQ(v().toasts.items().back().id, "restart-error");
  RequestRestart(v(), true);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].first);
  EXPECT_TRUE(v().toasts.items().empty()) << "a new request dismisses the old error";
}

TEST(SelectItems, NumberChoicesAndFileLimits) {
  ViewState v;
  const int64_t days[] = {7, 30, 90, 180, 365, 0};
  auto labels = [](const std::vector<desktopkit::SelectItem>& items) {
    std::vector<std::string> out;
    for (const auto& it : items) out.push_back(it.Value + "=" + it.Label);
    return out;
  };
  EXPECT_EQ(labels(NumberChoiceItems(v, 14, "天", days)),
            (std::vector<std::string>{"7=7 天", "30=30 天", "90=90 天", "180=180 天", "365=365 天",
                                      "0=无限制", "14=14 天"}));
  EXPECT_EQ(NumberChoiceItems(v, 30, "天", days).size(), 6u);
  EXPECT_EQ(labels(FileLimitItems(v, 5000000)).back(), "5000000=5000000 B");
  EXPECT_EQ(labels(FileLimitItems(v, 0)),
            (std::vector<std::string>{"0=禁用（0）", "10485760=10 MiB", "26214400=25 MiB",
                                      "52428800=50 MiB", "104857600=100 MiB（默认）"}));
  EXPECT_EQ(labels(CueDurationItems(v)).front(), "3000=3 秒");
}

TEST(ParseDecimal, WholeTextOnly) {
  EXPECT_EQ(ParseDecimal("104857600"), 104857600);
  EXPECT_EQ(ParseDecimal("-3"), -3);
  EXPECT_EQ(ParseDecimal(""), std::nullopt);
  EXPECT_EQ(ParseDecimal("12 B"), std::nullopt);
  EXPECT_EQ(ParseDecimal("99999999999999999999"), std::nullopt);
}

class RetentionTest : public testing::SettingsFixture {
 protected:
  void OpenWithTags(config::Config cfg, SettingsHooks hooks = {}) {
    fake->SetTags({"work", "home"});
    Open(cfg, "storage", std::move(hooks));
  }
};

TEST_F(RetentionTest, TagPillsAddRemoveEveryCopyAndKeepUnknownIDs) {
  config::Config cfg;
  cfg.history.excluded_tags = {"gone", "work", "work"};
  OpenWithTags(cfg);
  EXPECT_EQ(Named(Role::kButton, "保留 #gone"), nullptr) << "unknown IDs are not shown";
  ASSERT_NE(Named(Role::kButton, "保留 #work"), nullptr);
  EXPECT_TRUE(Named(Role::kButton, "保留 #work")->Is(gui::kStateSelected));
  Click(Role::kButton, "保留 #work");
  SettleSave();
  Click(Role::kButton, "保留 #home");
  SettleSave();
  std::vector<config::Config> saved = Saved();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].history.excluded_tags, (std::vector<std::string>{"gone"}));
  EXPECT_EQ(saved[1].history.excluded_tags, (std::vector<std::string>{"gone", "home"}));
  EXPECT_FALSE(Disabled(Role::kButton, "清空历史"));
  Click(Role::kButton, "清空历史");
  EXPECT_EQ(v().confirm.ID, "history:clear-all") << "the window's own dialog without a hook";
  EXPECT_EQ(v().confirm.Title, "删除本机全部历史记录？");
}

// A protected-tag pill shows its tag as the sidebar does: a built-in tag named as a tag of
// content ("Files", where one item's kind is "File"), the colour the user chose for it, a
// built-in tag's own colour otherwise.
TEST_F(RetentionTest, TagPillsNameAndColourTheirTagsAsTheSidebarDoes) {
  config::Config cfg;
  cfg.desktop.language = "en";
  cfg.desktop.tag_colors[TagColorKey("work")] = "purple";
  cfg.history.excluded_tags = {"work"};
  OpenWithTags(cfg);
  const gui::AccessibleNode* files = Named(Role::kButton, "Keep #Files");
  ASSERT_NE(files, nullptr) << tree.Dump();
  ASSERT_NE(Named(Role::kButton, "Keep #work"), nullptr) << tree.Dump();

  const gui::Tree& t = host.LastTree();
  auto node = [&](std::string_view key) -> const gui::Node* {
    for (uint32_t i = 0; i < t.size(); ++i) {
      if (t.Key(t.at(i)) == key) return &t.at(i);
    }
    return nullptr;
  };
  auto dot = [&](const gui::Node* pill) -> const gui::Node* {
    for (uint32_t c = pill ? pill->first_child : gui::kNoNode; c != gui::kNoNode;
         c = t.at(c).next_sibling) {
      if (t.Key(t.at(c)) == "dot") return &t.at(c);
    }
    return nullptr;
  };
  const desktopkit::Kit kit = desktopkit::For(dark);
  const gui::Node* work = node("tag-work");
  ASSERT_NE(dot(work), nullptr);
  EXPECT_EQ(work->background, desktopkit::TagTint(kit, "purple").first) << "selected: its tint";
  EXPECT_EQ(dot(work)->background, desktopkit::SwatchColor(kit, "purple"));
  const gui::Node* files_dot = dot(node("tag-builtin:files"));
  ASSERT_NE(files_dot, nullptr);
  EXPECT_EQ(files_dot->background, desktopkit::SwatchColor(kit, "orange"));
}

TEST_F(RetentionTest, CleanupOffDisablesItsRowsAndTheClearButtonAsks) {
  config::Config cfg;
  cfg.history.auto_cleanup = false;
  cfg.history.retention_days = 14;
  SettingsHooks hooks;
  std::vector<mainprompts::Confirmation> asked;
  hooks.confirm = [&](ViewState&, mainprompts::Confirmation c) { asked.push_back(c); };
  OpenWithTags(cfg, std::move(hooks));
  for (const char* key : {"days", "count", "excluded-tags"}) EXPECT_TRUE(Dimmed(key)) << key;
  EXPECT_FALSE(Dimmed("clear-history"));
  EXPECT_TRUE(Disabled(Role::kComboBox, "历史保留时间"));
  EXPECT_TRUE(Disabled(Role::kButton, "保留 #work"));
  Toggle("自动清理历史");
  EXPECT_FALSE(Disabled(Role::kComboBox, "历史保留时间")) << "enabled in the same frame";
  SettleSave();
  Choose("历史保留时间", "30");
  SettleSave();
  ASSERT_EQ(Saved().size(), 2u);
  EXPECT_EQ(Saved()[1].history.retention_days, 30);
  Click(Role::kButton, "清空历史");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].ID, "history:clear-all");
  EXPECT_EQ(asked[0].Label, "确认清空");
  EXPECT_TRUE(asked[0].Entries.empty());
}

class QuickPanelTest : public testing::SettingsFixture {};

TEST_F(QuickPanelTest, ShortcutPillByStatus) {
  ViewState v;
  struct Case {
    ShortcutStatus st;
    const char* key;
    const char* label;
    desktopkit::StatusTone tone;
  } cases[] = {
      {{"Ctrl+Alt+V", ""}, "active-pill", "已注册：Ctrl+Alt+V", desktopkit::ToneSuccess},
      {{"Ctrl+Alt+V", "taken"},
       "conflict-pill",
       "注册冲突 · 仍为 Ctrl+Alt+V",
       desktopkit::ToneWarning},
      {{"", "taken"}, "conflict-pill", "注册冲突", desktopkit::ToneWarning},
      {{"", ""}, "off-pill", "已关闭", desktopkit::ToneNeutral},
  };
  for (const Case& c : cases) {
    PillText p = ShortcutPill(v, c.st);
    EXPECT_EQ(p.key, c.key) << c.label;
    EXPECT_EQ(p.label, c.label);
    EXPECT_EQ(p.tone, c.tone) << c.label;
  }
}

TEST_F(QuickPanelTest, BoundShortcutOpensTheShortcutsPage) {
  config::Config cfg;
  cfg.desktop.shortcuts["global.toggleQuickPanel"] = {"ctrl+shift+v"};
  Open(cfg, "quickPanel");
  EXPECT_EQ(Named(Role::kComboBox, "全局快捷键"), nullptr);
  Click(Role::kButton, "编辑快捷键");
  EXPECT_EQ(Pages(v()).sections.Value, "shortcuts");
}

TEST_F(QuickPanelTest, OptionalSwitchesAreWrittenExplicitlyAndCueRowsFollowTheCue) {
  Open(config::Config{}, "quickPanel");
  EXPECT_TRUE(Disabled(Role::kButton, "打开快捷面板")) << "no opener";
  Toggle("网页链接");
  SettleSave();
  Toggle("网页链接");
  SettleSave();
  Toggle("启用动作轻提示");
  EXPECT_TRUE(Disabled(Role::kComboBox, "显示时长"));
  EXPECT_TRUE(Disabled(Role::kSwitch, "允许本机复制触发轻提示"));
  EXPECT_TRUE(Dimmed("cue-allow-local"));
  SettleSave();
  std::vector<config::Config> saved = Saved();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0].desktop.quick_open.url, std::optional<bool>(false));
  EXPECT_EQ(saved[1].desktop.quick_open.url, std::optional<bool>(true));
  EXPECT_EQ(saved[2].desktop.cue.enabled, std::optional<bool>(false));
}

TEST_F(QuickPanelTest, DurationOutsideTheRangeShowsAsFiveSeconds) {
  config::Config cfg;
  cfg.desktop.cue.duration_ms = 20000;
  Open(cfg, "quickPanel");
  const gui::AccessibleNode* sel = Named(Role::kComboBox, "显示时长");
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->value_text, "5 秒") << tree.Dump();
  Choose("显示时长", "8000");
  SettleSave();
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[0].desktop.cue.duration_ms, 8000);
}

// With no language configured the window follows the system's: the choice shows that language, and
// choosing any language saves it, the one shown too; choosing the saved one again saves nothing.
struct LanguageCase {
  std::vector<std::string> system;
  std::string configured, shown, pick;
  bool saves;
};

class LanguageChoiceTest : public testing::SettingsFixture,
                           public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageChoiceTest, ShowsTheLanguageInUse) {
  const LanguageCase& c = GetParam();
  config::Config cfg;
  cfg.desktop.language = c.configured;
  setup = [&c](Desktop& d) { d.SetPreferredLanguages(c.system); };
  Open(cfg, "general");
  Frame();
  tree = host.Accessibility();
  // The row is labelled in the language the window is in.
  const std::string label = Tr(v(), "界面语言");
  const gui::AccessibleNode* sel = Named(Role::kComboBox, label);
  ASSERT_NE(sel, nullptr) << tree.Dump();
  EXPECT_EQ(sel->value_text, c.shown);
  Choose(label, c.pick);
  SettleSave();
  ASSERT_EQ(Saved().size(), c.saves ? 1u : 0u);
  if (c.saves) EXPECT_EQ(Saved()[0].desktop.language, c.pick);
}

INSTANTIATE_TEST_SUITE_P(Cases, LanguageChoiceTest,
                         ::testing::Values(LanguageCase{{"en-US"}, "", "English", "zh-CN", true},
                                           LanguageCase{{}, "", "简体中文", "en", true},
                                           LanguageCase{{"en-US"}, "de", "Deutsch", "de", false},
                                           LanguageCase{{"de-DE"}, "", "Deutsch", "de", true}));

// An edit on any page writes what it changed into config.toml and nothing else: the defaults the
// file leaves out stay out (a later default still reaches the user), what it sets stays.
TEST_F(GeneralPageTest, EditsWriteOnlyWhatTheyChangeIntoTheFile) {
  const std::string dir = ::testing::TempDir() + "zuvi-settings-file-XXXXXX";
  std::string made = dir;
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const std::string path = made + "/config.toml";
  const std::string file = "device_name = \"laptop\"\n" + std::string(config::kTemplate);
  {
    std::ofstream out(path);
    out << file;
  }
  base::Result<config::ParseResult> in_force = config::ParseWithMeta(file);
  ASSERT_TRUE(in_force.has_value());
  Open(in_force->config, "general", {}, path);
  // The lines of the text that set a key, without their indentation.
  auto set_lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const std::string_view set = base::TrimSpace(line);
      if (set.find('=') != std::string_view::npos && !set.starts_with("#")) {
        out.emplace_back(set);
      }
    }
    return out;
  };
  Choose(Tr(v(), "界面语言"), "de");
  SettleSave();
  ASSERT_EQ(fake->saved_toml().size(), 1u);
  EXPECT_EQ(set_lines(fake->saved_toml()[0]),
            (std::vector<std::string>{"device_name = \"laptop\"", "language = \"de\""}))
      << fake->saved_toml()[0];

  Pages(v()).sections.Value = "sync";
  Frame();
  Frame();
  Toggle(Tr(v(), "自动同步"));
  SettleSave();
  ASSERT_EQ(fake->saved_toml().size(), 2u);
  EXPECT_EQ(set_lines(fake->saved_toml()[1]),
            (std::vector<std::string>{"device_name = \"laptop\"", "language = \"de\"",
                                      "automatic = false"}))
      << fake->saved_toml()[1];
  std::filesystem::remove_all(made);
}

TEST_F(GeneralPageTest, PickingAnItemShowsItsTitleWithoutWaitingForInput) {
  Open(config::Config{}, "general");
  EXPECT_EQ(layout.props.Title, "通用");
  Click(gui::Role::kListItem, "快捷面板");
  // The click's frame built the title before the pick; the page asks for the next frame itself.
  ASSERT_TRUE(host.FrameIfDue());
  EXPECT_EQ(layout.props.Title, "快捷面板");
}

}  // namespace
}  // namespace zuvi::desktopui::settings
