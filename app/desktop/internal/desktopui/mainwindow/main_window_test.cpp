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
#include "platform/dbus_test_util.h"

namespace zuvi::desktopui::mainwindow {
namespace {

namespace fs = std::filesystem;

bool ClickNamed(gui::HeadlessHost& host, gui::Role role, std::string_view name,
                bool prefix = false);

class MainWindowServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(vazeztest::BinDir() + "/vazez")) GTEST_SKIP() << "vazez is not built";
    char tmpl[] = "/tmp/zuvi-mainwindow-e2e-XXXXXX";
    home_ = mkdtemp(tmpl);
    sock_ = home_ + "/zuvi.sock";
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

  // As FramesUntil, but gives up after 60 s however often the window is woken, and moves the
  // screen's clock on so that dialogs and popups finish their motion.
  [[nodiscard]] bool Until(gui::HeadlessHost& host, const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int seen;
      {
        std::lock_guard<std::mutex> l(mu_);
        seen = wakes_;
      }
      host.Frame();
      if (pred()) return true;
      if (screen_clock_ != nullptr) screen_clock_->Advance(50);
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait_until(
          l, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)),
          [&] { return wakes_ > seen; });
    }
    return false;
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

// The first accessible node with the role whose name is name (or starts with it, with prefix),
// clicked at its centre.
bool ClickNamed(gui::HeadlessHost& host, gui::Role role, std::string_view name, bool prefix) {
  gui::AccessibleTree tree = host.Accessibility();
  const gui::AccessibleNode* n = nullptr;
  for (const gui::AccessibleNode& node : tree.nodes) {
    if (node.role == role && (prefix ? node.name.starts_with(name) : node.name == name)) {
      n = &node;
      break;
    }
  }
  if (n == nullptr) return false;
  std::optional<gui::Rect> r = host.ui().BoundsOf(n->id);
  if (!r) return false;
  host.Click({r->x + r->w / 2, r->y + r->h / 2});
  return true;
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
  ASSERT_TRUE(Until(screen, [&] {
    return ClickNamed(screen, gui::Role::kButton, "跳转到历史条目 #", true);
  })) << "the commit stage offers the history item once it is known to exist";
  ASSERT_TRUE(Until(screen, [&] { return screen.Bounds("v3-layout-stage").has_value(); }))
      << "the history workspace is shown";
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
