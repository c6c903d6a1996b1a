// The main window against the real service: a vazez started with a profile of its own.
#include "app/desktop/internal/desktopui/mainwindow/main_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/fs.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::mainwindow {
namespace {

namespace fs = std::filesystem;

class MainWindowServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(vazeztest::BinDir() + "/vazez")) GTEST_SKIP() << "vazez is not built";
    char tmpl[] = "/tmp/zuvi-mainwindow-e2e-XXXXXX";
    home_ = mkdtemp(tmpl);
    sock_ = home_ + "/zuvi.sock";
    // No peer channel: services of other tests on this machine would otherwise find this one on
    // the network and show up as devices asking to pair.
    ASSERT_TRUE(base::AtomicReplace(home_ + "/config.toml",
                                    "[plugins.instances.\"builtin.p2p\"]\nenabled = false\n"));
    service_ = vazeztest::StartVazez(sock_, {}, vazeztest::ServiceEnv(home_, sock_));
    ASSERT_NE(service_, nullptr);
  }
  void TearDown() override {
    if (window_) window_->Close();
    window_.reset();
    if (service_) {
      api::Client c(sock_);
      auto inst = c.Service(base::Context::Background());
      if (inst.ok()) (void)c.StopService(base::Context::Background(), inst->id);
      (void)service_->Wait();
    }
    if (!home_.empty()) fs::remove_all(home_);
  }
  void Woken() {
    {
      std::lock_guard<std::mutex> l(mu_);
      ++wakes_;
    }
    cv_.notify_all();
  }
  // Draws frames until pred holds, waiting for a wake between them.
  [[nodiscard]] bool FramesUntil(gui::HeadlessHost& host, const std::function<bool()>& pred) {
    while (true) {
      int seen;
      {
        std::lock_guard<std::mutex> l(mu_);
        seen = wakes_;
      }
      host.Frame();
      if (pred()) return true;
      std::unique_lock<std::mutex> l(mu_);
      if (!cv_.wait_for(l, std::chrono::seconds(30), [&] { return wakes_ > seen; })) return false;
    }
  }

  std::string home_, sock_;
  std::unique_ptr<platform::Process> service_;
  std::unique_ptr<MainWindow> window_;
  std::mutex mu_;
  std::condition_variable cv_;
  int wakes_ = 0;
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

}  // namespace
}  // namespace zuvi::desktopui::mainwindow
