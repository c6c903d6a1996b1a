// The main window against the real service: a vazez started with a profile of its own.
#include "app/desktop/internal/desktopui/windows/main/main_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "app/desktop/internal/desktopui/windows/main/own_service_test_util.h"
#include "app/desktop/internal/desktopui/windows/main/screen_test_util.h"
#include "app/desktop/internal/desktopui/windows/main/settings_hosts.h"
#include "app/desktop/internal/desktopui/workspace_commands.h"
#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/fs.h"
#include "gui/headless_host.h"
#include "platform/dbus_test_util.h"

namespace zuvi::desktopui::mainwindow {
namespace {

namespace fs = std::filesystem;

class MainWindowServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OwnService::Built()) GTEST_SKIP() << "vazez is not built";
    ASSERT_TRUE(service_.Start());
  }
  void TearDown() override {
    if (window_) window_->Close();
    window_.reset();
  }
  void Woken() { wakes_.Wake(); }
  // Draws frames until pred holds, waiting for a wake between them.
  [[nodiscard]] bool FramesUntil(gui::HeadlessHost& host, const std::function<bool()>& pred) {
    return wakes_.FramesUntil([&] { host.Frame(); }, pred, std::chrono::seconds(30),
                              std::chrono::seconds(240));
  }

  static const gui::Node* TextNode(const gui::HeadlessHost& host, std::string_view text) {
    const gui::Tree& t = host.LastTree();
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n) == text) return &n;
    }
    return nullptr;
  }
  static bool Shows(const gui::HeadlessHost& host, std::string_view text) {
    const gui::Tree& t = host.LastTree();
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n).find(text) != std::string_view::npos) return true;
    }
    return false;
  }
  // Clicks the first element whose text is exactly text, then draws.
  void ClickText(gui::HeadlessHost& host, std::string_view text) {
    const gui::Node* n = TextNode(host, text);
    ASSERT_NE(n, nullptr) << text;
    host.Click({n->geo.window.x + n->geo.window.w / 2, n->geo.window.y + n->geo.window.h / 2});
    host.Frame();
  }
  // Draws frames until the button named name can be pressed (no read of the page is in flight).
  [[nodiscard]] bool Enabled(gui::HeadlessHost& host, std::string_view name) {
    return FramesUntil(host, [&] {
      gui::AccessibleTree tree = host.Accessibility();
      const gui::AccessibleNode* n = tree.FindNamed(gui::Role::kButton, name);
      return n && !n->disabled;
    });
  }
  // The service's current log levels, as JSON text.
  std::string Levels() {
    api::Reply<base::json::Value> r = api::Client(sock_).LogLevels(base::Context::Background());
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->ToJson() : "";
  }

  // As FramesUntil, but gives up after 60 s however often the window is woken, and moves the
  // screen's clock on so that dialogs and popups finish their motion.
  [[nodiscard]] bool Until(gui::HeadlessHost& host, const std::function<bool()>& pred) {
    return wakes_.FramesUntil([&] { host.Frame(); },
                              [&] {
                                if (pred()) return true;
                                if (screen_clock_ != nullptr) screen_clock_->Advance(50);
                                return false;
                              });
  }

  // Waits for the named control, clicks it and lets the motion it starts finish.
  [[nodiscard]] bool Press(gui::HeadlessHost& host, gui::Role role, std::string_view name) {
    if (!Until(host, [&] { return ClickNamed(host, role, name); })) return false;
    for (int i = 0; i < 3; ++i) {
      host.Frame();
      if (screen_clock_ != nullptr) screen_clock_->Advance(200);
    }
    return true;
  }

  base::ManualClock* screen_clock_ = nullptr;
  OwnService service_;
  const std::string& home_ = service_.home();
  const std::string& sock_ = service_.sock();
  std::unique_ptr<MainWindow> window_;
  WindowWakes wakes_;
};

TEST_F(MainWindowServiceTest, DrawsTheFirstHistoryFrameAndReportsIt) {
  std::string text = "clipboard text from the service";
  api::SubmitInput in = vazeztest::TextSubmission(text, "desktop-mainwindow-1");
  in.local_only = true;
  ASSERT_TRUE(api::Client(sock_).Submit(base::Context::Background(), in).ok());

  int first_frames = 0;
  std::vector<int> pending;
  MainWindowHost host{
      .socket = sock_,
      .wake = [this] { Woken(); },
      .pending_count_changed = [&pending](int n) { pending.push_back(n); },
      .first_history_frame = [&first_frames] { ++first_frames; },
  };
  window_ = NewMainWindow(base::Context::Background(), std::move(host));
  EXPECT_FALSE(window_->Loaded());

  base::ManualClock clock;
  gui::HeadlessHost screen(clock, gui::HeadlessOptions{.size = {1100, 720}});
  screen.SetView([this](gui::Ui& ui) { window_->View(ui); });
  ASSERT_TRUE(FramesUntil(screen, [&] { return first_frames > 0; }));
  EXPECT_TRUE(window_->Loaded());
  EXPECT_EQ(pending, std::vector<int>{0});
  ASSERT_TRUE(FramesUntil(screen, [&] {
    const gui::Tree& t = screen.LastTree();
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n).find(text) != std::string_view::npos) return true;
    }
    return false;
  })) << "the submitted text shows in the list";
  screen.Frame();
  EXPECT_EQ(first_frames, 1) << "reported once";

  // A route to a device opens the devices page in place of the history.
  window_->Open("devices:d1");
  screen.Frame();
  EXPECT_EQ(screen.Bounds("v3-layout-stage"), std::nullopt);

  // Without a lightweight-close handler the window may close at once.
  EXPECT_TRUE(window_->RequestLightweightClose());
}

// Every command some part of the window runs where it needs it is handled by another part: none
// does nothing because its owner forgot to register it.
TEST_F(MainWindowServiceTest, EveryCommandItNeedsHasAHandler) {
  EXPECT_FALSE(NeededCommands().empty());
  MainWindowHost host{
      .socket = sock_,
      .wake = [this] { Woken(); },
      .call_helper = [](const base::Context&, std::string_view) { return base::Status(); },
  };
  window_ = NewMainWindow(base::Context::Background(), std::move(host));
  EXPECT_EQ(window_->CommandsWithoutHandler(), std::vector<std::string>{});
}

// The host tells the window which frame it was created with: a configured frame other than that
// one asks for the window to be restarted, and only the window.
TEST_F(MainWindowServiceTest, AFrameOtherThanTheWindowsOwnAsksForARestart) {
  api::Reply<api::ConfigState> cfg = api::Client(sock_).Config(base::Context::Background());
  ASSERT_TRUE(cfg.ok());
  const bool configured = cfg.value.config.desktop.system_window_frame;
  for (bool created_with : {configured, !configured}) {
    SCOPED_TRACE(created_with ? "created with the system frame" : "created with its own frame");
    MainWindowHost host{.socket = sock_, .wake = [this] { Woken(); }};
    host.window_frame = created_with;
    window_ = NewMainWindow(base::Context::Background(), std::move(host));
    base::ManualClock clock;
    gui::HeadlessHost screen(clock, gui::HeadlessOptions{.size = {1100, 720}});
    screen.SetView([this](gui::Ui& ui) { window_->View(ui); });
    ASSERT_TRUE(FramesUntil(screen, [&] { return window_->Loaded(); }));
    screen.Frame();
    EXPECT_EQ(Shows(screen, "部分设置将在下次启动时生效。"), created_with != configured);
    window_->Close();
    window_.reset();
  }
}

// The about page as a user reaches it: the settings, its "about" item, the alpha channel with
// its warning confirmed; the service then holds the new channel.
TEST_F(MainWindowServiceTest, AboutPageSavesTheUpdateChannel) {
  // No sponsors request leaves the machine: an endpoint on another host is refused unasked.
  setenv("ZUVI_SPONSORS_API_URL", "http://sponsors.invalid/api/v1/sponsors", 1);
  MainWindowHost host{.socket = sock_, .wake = [this] { Woken(); }};
  window_ = NewMainWindow(base::Context::Background(), std::move(host));
  base::ManualClock clock;
  gui::HeadlessHost screen(clock, gui::HeadlessOptions{.size = {1100, 900}});
  screen.SetView([this](gui::Ui& ui) { window_->View(ui); });
  // Frames (the clock moving on, so that motions end) until the named control shows.
  auto shown = [&](gui::Role role, std::string_view name) {
    return vazeztest::Eventually([&] {
      clock.Advance(200);
      screen.Frame();
      return screen.Accessibility().FindNamed(role, name) != nullptr;
    });
  };
  auto click = [&](gui::Role role, std::string_view name) {
    ASSERT_TRUE(shown(role, name)) << name << "\n" << screen.Accessibility().Dump();
    gui::AccessibleTree tree = screen.Accessibility();
    std::optional<gui::Rect> r = screen.ui().BoundsOf(tree.FindNamed(role, name)->id);
    ASSERT_TRUE(r.has_value());
    screen.Click({r->x + r->w / 2, r->y + r->h / 2});
    screen.Frame();
  };
  ASSERT_TRUE(vazeztest::Eventually([&] {
    screen.Frame();
    return window_->Loaded();
  }));
  window_->Open("settings");
  click(gui::Role::kListItem, "关于");
  click(gui::Role::kToggleButton, "内测版");
  click(gui::Role::kButton, "继续切换");
  api::Client client(sock_);
  EXPECT_TRUE(vazeztest::Eventually([&] {
    screen.Frame();
    api::Reply<api::ConfigState> cfg = client.Config(base::Context::Background());
    return cfg.ok() && cfg.value.config.desktop.update_channel == "alpha";
  }));
  unsetenv("ZUVI_SPONSORS_API_URL");
}

// The about page draws the host's update status, asks the host to check and waits for its
// outcome, and hands the preference switches to the host.
TEST_F(MainWindowServiceTest, TheAboutPagesUpdateControlsGoThroughTheHost) {
  setenv("ZUVI_SPONSORS_API_URL", "http://sponsors.invalid/api/v1/sponsors", 1);
  UpdateStatus status{.Supported = false, .Owner = ""};
  std::vector<MainWindowHost::UpdateCheckDone> checks;
  std::vector<std::pair<std::optional<bool>, std::optional<bool>>> prefs;
  auto system_dark = std::make_shared<bool>(false);
  MainWindowHost host{.socket = sock_,
                      .wake = [this] { Woken(); },
                      .system_dark = [system_dark] { return *system_dark; }};
  host.update_read = [&status] { return status; };
  host.update_check = [&checks](MainWindowHost::UpdateCheckDone done) {
    checks.push_back(std::move(done));
  };
  host.update_set_prefs = [&](std::optional<bool> auto_check, std::optional<bool> auto_download) {
    prefs.emplace_back(auto_check, auto_download);
    if (auto_check) status.AutoCheckUpdate = *auto_check;
  };
  window_ = NewMainWindow(base::Context::Background(), std::move(host));
  base::ManualClock clock;
  screen_clock_ = &clock;
  gui::HeadlessHost screen(clock, gui::HeadlessOptions{.size = {1100, 900}});
  screen.SetView([this](gui::Ui& ui) { window_->View(ui); });
  ASSERT_TRUE(Until(screen, [&] { return window_->Loaded(); }));
  window_->Open("settings");
  ASSERT_TRUE(Press(screen, gui::Role::kListItem, "关于"));

  // The owner is not known yet: the page waits for the host's outcome.
  ASSERT_TRUE(Press(screen, gui::Role::kButton, "检查更新"));
  ASSERT_EQ(checks.size(), 1u);
  screen.Frame();
  gui::AccessibleTree tree = screen.Accessibility();
  ASSERT_NE(tree.FindNamed(gui::Role::kButton, "检查更新"), nullptr);
  EXPECT_TRUE(tree.FindNamed(gui::Role::kButton, "检查更新")->disabled);
  status = {.Supported = false, .Owner = "direct"};
  checks[0]("direct", false, {});
  ASSERT_TRUE(Until(screen, [&] { return Shows(screen, "当前开发构建未启用应用内更新。"); }));

  // The switches take the host's preferences once the installation updates itself.
  status = {.Supported = true, .Owner = "direct"};
  ASSERT_TRUE(Press(screen, gui::Role::kSwitch, "自动检查更新"));
  ASSERT_EQ(prefs.size(), 1u);
  EXPECT_EQ(prefs[0], std::pair(std::optional<bool>(true), std::optional<bool>()));

  // The status card follows what the host reads, in either theme.
  struct State {
    const char* name;
    UpdateStatus status;
    const char* title;
  };
  const State states[] = {
      {"up-to-date", {.Supported = true, .Owner = "direct", .AutoCheckUpdate = true}, "已是最新"},
      {"available",
       {.Supported = true, .Owner = "direct", .AutoCheckUpdate = true, .AvailableVersion = "2.5.0"},
       "发现新版本 2.5.0"},
      {"owned-elsewhere", {.Supported = false, .Owner = "Snap"}, "Snap"},
  };
  const char* shots = std::getenv("ZUVI_SCREENSHOT_DIR");
  for (bool dark : {false, true}) {
    *system_dark = dark;
    for (const State& st : states) {
      status = st.status;
      ASSERT_TRUE(Until(screen, [&] { return Shows(screen, st.title); })) << st.name;
      if (shots) {
        const std::string name =
            std::string("about-") + st.name + (dark ? "-dark" : "-light") + ".png";
        ASSERT_TRUE(screen.SavePng(fs::path(shots) / name));
      }
    }
  }
  screen_clock_ = nullptr;
  unsetenv("ZUVI_SPONSORS_API_URL");
}

TEST_F(MainWindowServiceTest, SettingsPagesReadTheServiceAndSetADebugOverride) {
  window_ = NewMainWindow(base::Context::Background(),
                          MainWindowHost{.socket = sock_, .wake = [this] { Woken(); }});
  base::ManualClock clock;
  gui::HeadlessHost screen(clock, gui::HeadlessOptions{.size = {1100, 1000}});
  screen.SetView([this](gui::Ui& ui) { window_->View(ui); });
  ASSERT_TRUE(FramesUntil(screen, [&] { return window_->Loaded(); }));
  const char* shots = std::getenv("ZUVI_SCREENSHOT_DIR");
  auto shot = [&](const std::string& name) {
    if (shots) {
      ASSERT_TRUE(screen.SavePng(fs::path(shots) / (name + ".png")));
    }
  };

  // The quick panel page ends with the permission group, which this platform does not have.
  window_->Open("settings");
  ASSERT_TRUE(FramesUntil(screen, [&] { return Shows(screen, "此平台没有此权限开关"); }));
  shot("settings-quick-panel-light");

  ClickText(screen, "诊断与隐私");
  ASSERT_TRUE(FramesUntil(screen, [&] { return Shows(screen, "有效：info"); }))
      << "the levels are read from the service";
  EXPECT_EQ(Levels().find("expires_at_ms\":1"), std::string::npos);
  shot("settings-diagnostics-light");

  // The first debug button is the local target's.
  ASSERT_TRUE(Enabled(screen, "临时调试 15m"));
  ClickText(screen, "临时调试 15m");
  ASSERT_TRUE(Enabled(screen, "恢复默认"));
  EXPECT_TRUE(Shows(screen, "临时调试 debug · 剩余 1"));
  std::string levels = Levels();
  EXPECT_NE(levels.find(R"("local":{"configured_level":"info","effective_level":"debug")"),
            std::string::npos)
      << levels;
  shot("settings-diagnostics-override-light");
  ClickText(screen, "恢复默认");
  ASSERT_TRUE(FramesUntil(screen, [&] { return !Shows(screen, "恢复默认"); }));
  levels = Levels();
  EXPECT_NE(levels.find(R"("local":{"configured_level":"info","effective_level":"info")"),
            std::string::npos)
      << levels;

  ClickText(screen, "通知");
  ASSERT_TRUE(FramesUntil(screen, [&] { return Shows(screen, "系统通知权限"); }));
  shot("settings-notifications-light");
  ClickText(screen, "外观");
  ASSERT_TRUE(FramesUntil(screen, [&] { return Shows(screen, "托盘图标"); }));
  shot("settings-appearance-light");
  if (!shots) return;
  ClickText(screen, "深色");
  ASSERT_TRUE(FramesUntil(screen, [&] { return Shows(screen, "更改后立即生效"); }));
  for (int i = 0; i < 10; ++i) {
    clock.Advance(100);
    screen.Frame();
  }
  shot("settings-appearance-dark");
  struct Page {
    const char* item;
    const char* name;
  } pages[] = {{"诊断与隐私", "diagnostics"}, {"通知", "notifications"}};
  for (const Page& p : pages) {
    ClickText(screen, p.item);
    for (int i = 0; i < 10; ++i) {
      clock.Advance(100);
      screen.Frame();
    }
    shot(std::string("settings-") + p.name + "-dark");
  }
}

// The save dialog answered with a fixed path.
class FixedSaveDialog final : public platform::FileDialogs {
 public:
  explicit FixedSaveDialog(std::string path) : path_(std::move(path)) {}
  base::Result<std::string> Save(const base::Context&,
                                 const platform::SaveDialogOptions& options) override {
    proposed = options.default_name;
    return path_;
  }
  base::Result<std::vector<std::string>> Open(const base::Context&,
                                              const platform::OpenDialogOptions&) override {
    return std::vector<std::string>{};
  }
  base::Result<std::string> Folder(const base::Context&,
                                   const platform::FolderDialogOptions&) override {
    return std::string();
  }
  std::string proposed;

 private:
  std::string path_;
};

// The quick panel page's button asks the helper to open the panel, off the UI thread.
TEST_F(MainWindowServiceTest, TheQuickPanelPageOpensThePanelThroughTheHelper) {
  std::mutex calls_mu;
  std::vector<std::string> calls;
  std::thread::id ui_thread = std::this_thread::get_id();
  bool off_ui_thread = true;
  MainWindowHost host{.socket = sock_, .wake = [this] { Woken(); }};
  host.call_helper = [&](const base::Context&, std::string_view command) -> base::Status {
    std::lock_guard<std::mutex> l(calls_mu);
    calls.emplace_back(command);
    if (std::this_thread::get_id() == ui_thread) off_ui_thread = false;
    return {};
  };
  window_ = NewMainWindow(base::Context::Background(), std::move(host));
  base::ManualClock clock;
  gui::HeadlessHost screen(clock, gui::HeadlessOptions{.size = {1100, 1000}});
  screen.SetView([this](gui::Ui& ui) { window_->View(ui); });
  ASSERT_TRUE(FramesUntil(screen, [&] { return window_->Loaded(); }));
  window_->Open("settings");
  ASSERT_TRUE(Enabled(screen, "打开快捷面板")) << screen.Accessibility().Dump();
  {
    gui::AccessibleTree tree = screen.Accessibility();
    std::optional<gui::Rect> r =
        screen.ui().BoundsOf(tree.FindNamed(gui::Role::kButton, "打开快捷面板")->id);
    ASSERT_TRUE(r.has_value());
    screen.Click({r->x + r->w / 2, r->y + r->h / 2});
    screen.Frame();
  }
  ASSERT_TRUE(vazeztest::Eventually([&] {
    screen.Frame();
    std::lock_guard<std::mutex> l(calls_mu);
    return !calls.empty();
  }));
  std::lock_guard<std::mutex> l(calls_mu);
  EXPECT_EQ(calls, std::vector<std::string>{"open-quick-panel"});
  EXPECT_TRUE(off_ui_thread);
}

TEST_F(MainWindowServiceTest, TheDiagnosticArchiveHoldsTheProfilesLogsAndTheServiceState) {
  // A segment as the service leaves its local log (it writes its own only once records come).
  fs::create_directories(home_ + "/logs");
  std::ofstream(home_ + "/logs/segment-999.jsonl") << R"({"level":"info","msg":"ready"})"
                                                   << "\n";
  // The profile the host exports is this process's, here the service's.
  const char* before = std::getenv("ZUVI_HOME");
  std::string saved = before ? before : "";
  ASSERT_EQ(setenv("ZUVI_HOME", home_.c_str(), 1), 0);
  auto dialog = std::make_shared<FixedSaveDialog>(home_ + "/out.zip");
  settings::DiagnosticsActions actions = DiagnosticsHostActions(dialog, sock_, "export");
  ASSERT_TRUE(actions.export_logs);
  base::Result<std::string> path = actions.export_logs(base::Context::Background());
  if (before) {
    setenv("ZUVI_HOME", saved.c_str(), 1);
  } else {
    unsetenv("ZUVI_HOME");
  }
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_EQ(*path, home_ + "/out.zip");
  EXPECT_TRUE(dialog->proposed.starts_with("zuvi-diagnostics-")) << dialog->proposed;
  EXPECT_TRUE(dialog->proposed.ends_with("Z.zip")) << dialog->proposed;
  std::ifstream in(*path, std::ios::binary);
  std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(zip.starts_with("PK"));
  EXPECT_NE(zip.find("manifest.json"), std::string::npos);
  EXPECT_NE(zip.find("logs/engine/segment-999.jsonl"), std::string::npos) << "the local log";

  // A second export to the same file never replaces it.
  EXPECT_FALSE(actions.export_logs(base::Context::Background()).has_value());
}

// The audit page's only options are its trace rows.
size_t TraceRows(gui::HeadlessHost& host) {
  size_t rows = 0;
  for (const gui::AccessibleNode& n : host.Accessibility().nodes) {
    if (n.role == gui::Role::kOption) ++rows;
  }
  return rows;
}

bool ShowsText(gui::HeadlessHost& host, std::string_view text) {
  const gui::Tree& t = host.LastTree();
  for (const gui::Node& n : t.nodes()) {
    if (t.Text(n).find(text) != std::string_view::npos) return true;
  }
  return false;
}

int64_t RetentionDays(const std::string& sock) {
  auto reply = api::Client(sock).ListAuditTraces(base::Context::Background(), {});
  if (!reply.ok()) return -1;
  const base::json::Value* a = reply->Find("availability");
  const base::json::Value* d = a ? a->Find("retention_days") : nullptr;
  if (d == nullptr) return -1;
  base::Result<int64_t> days = d->ToInt64();
  return days ? *days : -1;
}

// The audit page of the running window against the service: copies show as traces with their
// stages, the history jump opens the item, the export of the current filter goes to the file the
// desktop portal answers, the retention is saved and a clear leaves its receipt selected.
TEST_F(MainWindowServiceTest, TheAuditPageFollowsTheServicesTraces) {
  platform::testing::TestSessionBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  platform::testing::StandInFileChooser chooser(bus.address());
  // The window finds the desktop's file dialogs on the session bus.
  struct SessionBus {
    explicit SessionBus(const std::string& address) {
      if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved = old;
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SessionBus() {
      if (saved) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
      } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      }
    }
    std::optional<std::string> saved;
  } session_bus(bus.address());
  api::Client client(sock_);
  for (int i = 0; i < 3; ++i) {
    api::SubmitInput in = vazeztest::TextSubmission("audit copy " + std::to_string(i),
                                                    "audit-e2e-" + std::to_string(i));
    in.local_only = true;
    ASSERT_TRUE(client.Submit(base::Context::Background(), in).ok());
  }
  window_ = NewMainWindow(base::Context::Background(),
                          MainWindowHost{.socket = sock_, .wake = [this] { Woken(); }});
  base::ManualClock clock;
  screen_clock_ = &clock;
  gui::HeadlessHost screen(clock, gui::HeadlessOptions{.size = {1200, 760}});
  screen.SetView([this](gui::Ui& ui) { window_->View(ui); });
  ASSERT_TRUE(Until(screen, [&] { return window_->Loaded(); }));
  ASSERT_TRUE(Until(screen, [&] { return ClickNamed(screen, gui::Role::kButton, "审计日志"); }));
  ASSERT_TRUE(Until(screen, [&] { return TraceRows(screen) >= 3; })) << "three copies";

  // A trace's inspector with its stages and the jump to the history item.
  gui::AccessibleTree tree = screen.Accessibility();
  const gui::AccessibleNode* row = nullptr;
  for (const gui::AccessibleNode& n : tree.nodes) {
    if (n.role == gui::Role::kOption) row = &n;
  }
  ASSERT_NE(row, nullptr);
  std::optional<gui::Rect> r = screen.ui().BoundsOf(row->id);
  ASSERT_TRUE(r);
  screen.Click({r->x + r->w / 2, r->y + r->h / 2});
  ASSERT_TRUE(Until(screen, [&] { return screen.Bounds("inspector-header").has_value(); }));
  for (std::string_view stage :
       {"③ Commit · 本地落库", "④ Sync · 多端分发", "⑥ End · 终结与保留"}) {
    EXPECT_TRUE(ShowsText(screen, stage)) << stage;
  }
  // A click lands on the next frame's layout: one that the trace's later stages (the service
  // goes on tracing the copies) moved the jump away from is clicked again, once the frame after
  // the one that took it shows no history workspace.
  int frames_since_click = 3;
  ASSERT_TRUE(Until(screen,
                    [&] {
                      if (screen.Bounds("v3-layout-stage").has_value()) return true;
                      if (++frames_since_click >= 3 &&
                          ClickNamed(screen, gui::Role::kButton, "跳转到历史条目 #", true)) {
                        frames_since_click = 0;
                      }
                      return false;
                    }))
      << "the commit stage offers the history item once it is known to exist, and its jump "
         "shows the history workspace";
  EXPECT_TRUE(ShowsText(screen, "audit copy"));
  ASSERT_TRUE(ClickNamed(screen, gui::Role::kButton, "审计日志"));
  ASSERT_TRUE(Until(screen, [&] { return screen.Bounds("inspector-header").has_value(); }))
      << "back on the audit page, the same trace";

  // Export of the current filter: the portal answers a file, which gets the service's export.
  std::string dest = home_ + "/exported.jsonl";
  chooser.Script(platform::testing::StandInFileChooser::Mode::kAnswer, {"file://" + dest});
  ASSERT_TRUE(Press(screen, gui::Role::kButton, "管理审计日志"));
  ASSERT_TRUE(Press(screen, gui::Role::kMenuItem, "导出审计日志…"));
  ASSERT_TRUE(Press(screen, gui::Role::kButton, "选择保存位置…"));
  ASSERT_TRUE(Until(screen, [&] { return ShowsText(screen, "已导出审计日志"); }));
  EXPECT_EQ(chooser.WaitCall(1).title, "导出审计日志");
  base::StringWriter want;
  ASSERT_TRUE(client.ExportAudit(base::Context::Background(), "jsonl", &want, {}));
  base::Result<std::string> got = base::ReadFile(dest, 1 << 24);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_FALSE(got->empty());
  EXPECT_EQ(*got, want.str());

  // Retention from the storage card.
  int64_t before = RetentionDays(sock_);
  std::string days = before == 90 ? "30" : "90";
  screen.Click(screen.Center("storage-card"));
  ASSERT_TRUE(Press(screen, gui::Role::kComboBox, "审计日志保留期"));
  ASSERT_TRUE(Press(screen, gui::Role::kOption, days + " 天"));
  ASSERT_TRUE(Press(screen, gui::Role::kButton, "保存"));
  ASSERT_TRUE(vazeztest::Eventually([&] { return RetentionDays(sock_) == std::stoll(days); }));

  // Clear: the receipt is the only trace and selected.
  ASSERT_TRUE(Until(screen, [&] { return !ShowsText(screen, "超过保留期的审计记录会被删除。"); }));
  ASSERT_TRUE(Press(screen, gui::Role::kButton, "清空本地审计"));
  ASSERT_TRUE(Press(screen, gui::Role::kButton, "清空"));
  ASSERT_TRUE(Until(screen, [&] { return ShowsText(screen, "已清空审计日志"); }));
  ASSERT_TRUE(Until(screen, [&] { return TraceRows(screen) == 1; }));
  bool selected = false;
  for (const gui::AccessibleNode& n : screen.Accessibility().nodes) {
    if (n.role == gui::Role::kOption) {
      selected = n.Is(gui::kStateSelected);
    }
  }
  EXPECT_TRUE(selected) << "the clear receipt stays selected";
}

}  // namespace
}  // namespace zuvi::desktopui::mainwindow
