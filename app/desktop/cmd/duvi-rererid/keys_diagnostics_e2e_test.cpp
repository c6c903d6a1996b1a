// The settings pages a user changes, end to end: the real helper and service on a private X
// server with a window manager and a private session bus (a notification server and a file
// chooser of the tests' own on it), and the main window drawn headless in this process against
// that service, driven by clicks and keys as the user drives it. The recorded shortcut is then
// pressed on the X server, where the helper grabs it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/windows/main/main_window.h"
#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/clock.h"
#include "base/fs.h"
#include "gui/headless_host.h"
// Last: these bring in Xlib, whose macros clash with names above.
#include "app/desktop/cmd/duvi-rererid/gui_role_test_util.h"

#include <X11/extensions/XTest.h>
#undef Status

namespace zuvi::desktopcli {
namespace {

// Sets an environment variable of this process for the test's time.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// The file names a zip archive lists in its central directory.
std::vector<std::string> ZipEntries(const std::string& zip) {
  std::vector<std::string> names;
  auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(zip[at])) |
           static_cast<size_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
  };
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos && at + 46 <= zip.size();
       at = zip.find("PK\x01\x02", at + 46)) {
    const size_t len = u16(at + 28);
    if (at + 46 + len > zip.size()) break;
    names.push_back(zip.substr(at + 46, len));
  }
  return names;
}

class KeysAndDiagnosticsEndToEndTest : public testing::GuiRoleTest {
 protected:
  void SetUp() override {
    testing::GuiRoleTest::SetUp();
    if (IsSkipped()) return;
    if (!wm_) GTEST_SKIP() << "no window manager";
    // No peer channel: services of other tests on this machine would ask to pair.
    WriteConfig("[plugins.instances.\"builtin.p2p\"]\nenabled = false\n");
  }
  void TearDown() override {
    if (window_) window_->Close();
    window_.reset();
    testing::GuiRoleTest::TearDown();
  }

  // The main window over the service the helper started, in a headless window of this process.
  void OpenWindow() {
    desktopui::mainwindow::MainWindowHost host;
    host.socket = sock_;
    host.wake = [this] { Woken(); };
    // The helper's commands as the gui role sends them: through the helper's role channel.
    host.call_helper = [this](const base::Context&, std::string_view command) -> base::Status {
      Outcome r = Exec({"--role", "helper", "--command", std::string(command)});
      if (r.code != 0) return base::Err("helper: " + r.out);
      return {};
    };
    window_ = desktopui::mainwindow::NewMainWindow(base::Context::Background(), std::move(host));
    screen_ =
        std::make_unique<gui::HeadlessHost>(clock_, gui::HeadlessOptions{.size = {1100, 1000}});
    screen_->SetView([this](gui::Ui& ui) { window_->View(ui); });
    ASSERT_TRUE(Until([&] { return window_->Loaded(); }));
  }
  void Woken() {
    {
      std::lock_guard<std::mutex> l(mu_);
      ++wakes_;
    }
    cv_.notify_all();
  }
  // Draws frames until pred holds (60 s at most), moving the screen's clock on between them so
  // that motions finish, and waiting for a wake of the window or 100 ms.
  [[nodiscard]] bool Until(const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int seen;
      {
        std::lock_guard<std::mutex> l(mu_);
        seen = wakes_;
      }
      screen_->Frame();
      if (pred()) return true;
      clock_.Advance(50);
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait_for(l, std::chrono::milliseconds(100), [&] { return wakes_ > seen; });
    }
    return false;
  }
  // The accessible element of role named name, when it can be pressed.
  std::optional<gui::Rect> Pressable(gui::Role role, std::string_view name) {
    gui::AccessibleTree tree = screen_->Accessibility();
    const gui::AccessibleNode* n = tree.FindNamed(role, name);
    if (n == nullptr || n->disabled) return std::nullopt;
    return screen_->ui().BoundsOf(n->id);
  }
  // Waits until the element can be pressed, clicks it and lets what it starts move on.
  [[nodiscard]] bool Press(gui::Role role, std::string_view name) {
    std::optional<gui::Rect> r;
    if (!Until([&] { return (r = Pressable(role, name)).has_value(); })) return false;
    screen_->Click({r->x + r->w / 2, r->y + r->h / 2});
    for (int i = 0; i < 3; ++i) {
      screen_->Frame();
      clock_.Advance(200);
    }
    return true;
  }
  // Whether an element's text holds text (is text, with exact).
  bool Shows(std::string_view text, bool exact = false) {
    const gui::Tree& t = screen_->LastTree();
    for (const gui::Node& n : t.nodes()) {
      const std::string_view shown = t.Text(n);
      if (exact ? shown == text : shown.find(text) != std::string_view::npos) return true;
    }
    return false;
  }
  // Clicks the settings page named item in the sidebar.
  [[nodiscard]] bool Page(std::string_view item) {
    if (!Until([&] { return Shows(item); })) return false;
    const gui::Tree& t = screen_->LastTree();
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n) != item) continue;
      screen_->Click({n.geo.window.x + n.geo.window.w / 2, n.geo.window.y + n.geo.window.h / 2});
      screen_->Frame();
      return true;
    }
    return false;
  }
  // Writes what the window shows to ZUVI_SCREENSHOT_DIR as name.png when that is set.
  void Picture(const std::string& name) {
    const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    EXPECT_TRUE(screen_->SavePng(std::string(dir) + "/" + name + ".png").has_value());
  }
  std::string Levels() {
    api::Reply<base::json::Value> r = api::Client(sock_).LogLevels(ctx_);
    return r.ok() ? r->ToJson() : "";
  }
  // A chord on the X server's keyboard: pressed in order, released in reverse.
  void Chord(std::initializer_list<const char*> keys) {
    std::vector<const char*> order(keys);
    for (const char* k : order) {
      XTestFakeKeyEvent(conn_->native(), platform::x11::KeycodeFor(*conn_, k), True, CurrentTime);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      XTestFakeKeyEvent(conn_->native(), platform::x11::KeycodeFor(*conn_, *it), False,
                        CurrentTime);
    }
    XSync(conn_->native(), False);
  }
  bool PanelVisible(bool visible) {
    const std::string want = visible ? "\"visible\":true" : "\"visible\":false";
    return Eventually([&] {
      return Exec({"--role", "quick-panel", "--command", "status"}).out.find(want) !=
             std::string::npos;
    });
  }

  base::ManualClock clock_;
  std::unique_ptr<gui::HeadlessHost> screen_;
  std::unique_ptr<desktopui::mainwindow::MainWindow> window_;
  std::mutex mu_;
  std::condition_variable cv_;
  int wakes_ = 0;
};

TEST_F(KeysAndDiagnosticsEndToEndTest,
       ARecordedShortcutDiagnosticsNotificationsAndClearingReachTheHelperAndTheService) {
  // The window finds the notification server and the file chooser on the private bus, and
  // exports this profile's logs.
  platform::testing::TestNotificationServer notifications(bus_address_);
  platform::testing::StandInFileChooser chooser(bus_address_);
  const std::string archive = dir_ + "/diagnostics.zip";
  chooser.Script(platform::testing::StandInFileChooser::Mode::kAnswer, {"file://" + archive});
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", bus_address_);
  ScopedEnv home("ZUVI_HOME", dir_);
  ASSERT_EQ(Exec({"--background"}).code, 0);
  WaitForStatus("\"ready\":true");
  WaitForStatus("\"effective\":\"Ctrl+Alt+V\"");
  OpenWindow();
  window_->Open("settings");

  // Ctrl+Alt+K recorded for "打开快捷面板" replaces its Ctrl+Alt+V; the helper grabs the new
  // chord, and pressing it on the X server opens the quick panel.
  ASSERT_TRUE(Page("快捷键"));
  ASSERT_TRUE(Press(gui::Role::kButton, "录制快捷键 Ctrl+Alt+V"));
  screen_->PressKey(gui::KeyCode::kK, gui::kModCtrl | gui::kModAlt);
  screen_->Frame();
  screen_->PressKey(gui::KeyCode::kEnter);
  ASSERT_TRUE(Until([&] { return Shows("Ctrl+Alt+K") && !Shows("Ctrl+Alt+V"); }));
  Picture("e2e-settings-shortcuts");
  // The helper reports an override as it is saved.
  ASSERT_NE(WaitForStatus("\"effective\":\"ctrl+alt+k\"").out.find("ctrl+alt+k"),
            std::string::npos);
  ASSERT_TRUE(PanelVisible(false));
  Chord({"Control_L", "Alt_L", "k"});
  ASSERT_TRUE(PanelVisible(true)) << "the recorded chord opens the quick panel";
  Chord({"Escape"});
  ASSERT_TRUE(PanelVisible(false));

  // A debug override set for 15 minutes and reset.
  ASSERT_TRUE(Page("诊断与隐私"));
  ASSERT_TRUE(Press(gui::Role::kButton, "临时调试 15m"));
  ASSERT_TRUE(Until([&] { return Pressable(gui::Role::kButton, "恢复默认").has_value(); }));
  Picture("e2e-settings-diagnostics-override");
  EXPECT_NE(Levels().find(R"("local":{"configured_level":"info","effective_level":"debug")"),
            std::string::npos)
      << Levels();
  ASSERT_TRUE(Press(gui::Role::kButton, "恢复默认"));
  ASSERT_TRUE(Until([&] { return Pressable(gui::Role::kButton, "临时调试 15m").has_value(); }));
  EXPECT_NE(Levels().find(R"("local":{"configured_level":"info","effective_level":"info")"),
            std::string::npos)
      << Levels();

  // The diagnostic archive goes where the save dialog answered; it lists the manifest and logs.
  ASSERT_TRUE(Press(gui::Role::kButton, "导出诊断日志"));
  std::string zip;
  ASSERT_TRUE(Until([&] {
    zip = base::ReadFile(archive, 64 << 20).value_or("");
    return Shows("已导出诊断日志") || (!zip.empty() && !ZipEntries(zip).empty());
  }));
  ASSERT_TRUE(Eventually([&] {
    zip = base::ReadFile(archive, 64 << 20).value_or("");
    return !ZipEntries(zip).empty();
  }));
  const std::vector<std::string> entries = ZipEntries(zip);
  EXPECT_NE(std::find(entries.begin(), entries.end(), "manifest.json"), entries.end())
      << ::testing::PrintToString(entries);

  // Notifications: the server on the bus makes them available; the test goes through the helper.
  ASSERT_TRUE(Page("通知"));
  ASSERT_TRUE(Until([&] { return Shows("可用", true); }));
  Picture("e2e-settings-notifications-available");
  ASSERT_TRUE(Press(gui::Role::kButton, "发送测试通知"));
  std::vector<platform::testing::ShownNotification> shown = notifications.WaitShown(1);
  ASSERT_FALSE(shown.empty());
  ASSERT_TRUE(Until([&] { return Shows("已发送测试通知。"); }));

  // A seeded history cleared from the storage page: GET /v1/history is empty.
  api::Client client(sock_);
  for (int i = 0; i < 5; ++i) {
    auto r = client.Submit(ctx_, vazeztest::TextSubmission("seeded note " + std::to_string(i),
                                                           "settings-e2e-" + std::to_string(i)));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(client.WaitSubmission(ctx_, r->request_id, nullptr));
  }
  auto listed = [&] {
    auto page = client.ListHistory(ctx_, "", "");
    return page ? page->items.size() : size_t{1000};
  };
  ASSERT_GE(listed(), 5u);
  ASSERT_TRUE(Page("存储与备份"));
  ASSERT_TRUE(Press(gui::Role::kButton, "清空历史"));
  ASSERT_TRUE(Press(gui::Role::kButton, "确认清空"));
  ASSERT_TRUE(Until([&] { return Shows("条历史记录。"); }));
  Picture("e2e-settings-storage-cleared");
  EXPECT_EQ(listed(), 0u);
}

}  // namespace
}  // namespace zuvi::desktopcli
