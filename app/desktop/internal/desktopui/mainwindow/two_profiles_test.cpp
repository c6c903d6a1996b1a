// Two profiles end to end: two real services on this machine, each with its own profile and
// peer-to-peer plugin, and a headless main window on each, driven by input as a user drives them.
// Pairing by code from the windows, the devices page of a paired device with its path, and a
// copy on one side arriving on the other with its receive stages in the audit page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/mainwindow/main_window.h"
#include "app/service/cmd/vazez/two_profiles_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::mainwindow {
namespace {

namespace fs = std::filesystem;
using twoservices::PeerOf;
using twoservices::TwoProfiles;

// Both windows share one wake signal: waiting on one side's condition keeps drawing both, so
// neither live model's results wait on the other.
struct Wakes {
  void Wake() {
    {
      std::lock_guard<std::mutex> l(mu);
      ++count;
    }
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
};

// Whether node i of tree lies inside a dialog (a sheet or an alert).
bool InDialog(const gui::AccessibleTree& tree, uint32_t i) {
  for (uint32_t p = tree.nodes[i].parent; p != gui::kNoNode; p = tree.nodes[p].parent) {
    const gui::Role r = tree.nodes[p].role;
    if (r == gui::Role::kDialog || r == gui::Role::kAlertDialog) return true;
  }
  return false;
}

// One profile's main window without a display: its own screen clock, moved on between frames so
// that motions finish; the system appearance the test sets.
class Window {
 public:
  Window(const std::string& socket, Wakes& wakes, std::string name)
      : name_(std::move(name)), host_(clock_, gui::HeadlessOptions{.size = {1200, 800}}) {
    main_ = NewMainWindow(base::Context::Background(),
                          MainWindowHost{.socket = socket,
                                         .wake = [&wakes] { wakes.Wake(); },
                                         .system_dark = [this] { return dark_.load(); }});
    host_.SetView([this](gui::Ui& ui) {
      main_->Poll();
      main_->View(ui);
    });
  }
  ~Window() { main_->Close(); }

  void Frame() {
    host_.Frame();
    clock_.Advance(50);
  }
  bool Shows(std::string_view text) const {
    const gui::Tree& t = host_.LastTree();
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n).find(text) != std::string_view::npos) return true;
    }
    return false;
  }
  // The accessible node of role named name (or whose name starts with it), drawn and enabled:
  // the first inside an open dialog when there is one, since a modal sheet covers the page, else
  // the first of the window.
  std::optional<gui::Rect> Control(gui::Role role, std::string_view name, bool prefix = false) {
    gui::AccessibleTree tree = host_.Accessibility();
    std::optional<gui::Rect> outside;
    for (uint32_t i = 0; i < tree.nodes.size(); ++i) {
      const gui::AccessibleNode& n = tree.nodes[i];
      if (n.role != role || n.disabled) continue;
      if (prefix ? !n.name.starts_with(name) : n.name != name) continue;
      if (InDialog(tree, i)) return host_.ui().BoundsOf(n.id);
      if (!outside) outside = host_.ui().BoundsOf(n.id);
    }
    return outside;
  }
  void ClickAt(const gui::Rect& r) { host_.Click({r.x + r.w / 2, r.y + r.h / 2}); }
  void Shot(const std::string& what) {
    const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    for (int i = 0; i < 8; ++i) Frame();  // the theme's and the page's motions end
    EXPECT_TRUE(host_.SavePng(fs::path(dir) / ("two-profiles-" + what + ".png")));
  }
  void SetDark(bool dark) { dark_ = dark; }

  const std::string& name() const { return name_; }
  gui::HeadlessHost& host() { return host_; }
  MainWindow& main() { return *main_; }

 private:
  std::string name_;
  base::ManualClock clock_;
  gui::HeadlessHost host_;
  std::atomic<bool> dark_ = false;
  std::unique_ptr<MainWindow> main_;
};

class TwoProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* exe : {"vazez", "zuvi-p2p"}) {
      if (!fs::exists(vazeztest::BinDir() + "/" + exe)) GTEST_SKIP() << exe << " is not built";
    }
    ASSERT_TRUE(two_.Start());
  }
  void OpenWindows() {
    a_ = std::make_unique<Window>(two_.a().home() + "/zuvi.sock", wakes_, "alpha");
    b_ = std::make_unique<Window>(two_.b().home() + "/zuvi.sock", wakes_, "beta");
    ASSERT_TRUE(Until([&] { return a_->main().Loaded() && b_->main().Loaded(); }));
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
  }

  // Draws both windows until pred holds, waking for each change of either live model; false
  // after 60 s.
  [[nodiscard]] bool Until(const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int seen;
      {
        std::lock_guard<std::mutex> l(wakes_.mu);
        seen = wakes_.count;
      }
      for (Window* w : {a_.get(), b_.get()}) {
        if (w != nullptr) w->Frame();
      }
      if (pred()) return true;
      std::unique_lock<std::mutex> l(wakes_.mu);
      wakes_.cv.wait_until(
          l, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)),
          [&] { return wakes_.count > seen; });
    }
    return false;
  }
  // Waits until the control shows enabled in w, then clicks it.
  ::testing::AssertionResult Press(Window& w, gui::Role role, std::string_view name,
                                   bool prefix = false) {
    std::optional<gui::Rect> r;
    if (!Until([&] { return (r = w.Control(role, name, prefix)).has_value(); })) {
      return ::testing::AssertionFailure() << w.name() << ": no " << name << "\n"
                                           << w.host().Accessibility().Dump();
    }
    w.ClickAt(*r);
    w.Frame();
    return ::testing::AssertionSuccess();
  }
  // Clicks the text field named name in w and types text into it.
  ::testing::AssertionResult Type(Window& w, std::string_view name, std::string_view text) {
    ::testing::AssertionResult pressed = Press(w, gui::Role::kTextField, name);
    if (!pressed) return pressed;
    w.host().TypeText(text);
    w.Frame();
    return pressed;
  }
  bool Shown(Window& w, std::string_view text) {
    return Until([&] { return w.Shows(text); });
  }

  TwoProfiles two_;
  Wakes wakes_;
  std::unique_ptr<Window> a_, b_;
};

// How alpha's add-device sheet invites: the six-digit code, or the full ticket behind the link.
struct Invitation {
  const char* name;
  const char* mode_link;  // the link that shows this form; none for the code shown first
  const char* copy;       // the button that copies it
  std::function<bool(const std::string&)> copied;
};

class TwoProfilesPairingTest : public TwoProfilesTest,
                               public ::testing::WithParamInterface<Invitation> {};

// The user's pairing: alpha shows a code (or a ticket) in its add-device sheet and copies it,
// beta enters it, each approves the other in its own sheet. Both services then hold the other as
// trusted and each window lists the other under its devices. The device actions from the windows
// reach the services: beta's new name for itself, alpha's nickname for beta, and alpha's removal
// of beta through its confirmation.
TEST_P(TwoProfilesPairingTest, PairedFromTheWindowsEachTrustsTheOther) {
  const Invitation& how = GetParam();
  OpenWindows();
  if (HasFatalFailure()) return;
  Window& a = *a_;
  Window& b = *b_;
  a.main().Open("devices");
  b.main().Open("devices");

  ASSERT_TRUE(Press(a, gui::Role::kButton, "添加设备"));
  ASSERT_TRUE(Shown(a, "秒内有效，仅可使用一次。")) << a.host().Accessibility().Dump();
  if (how.mode_link != nullptr) {
    ASSERT_TRUE(Press(a, gui::Role::kButton, how.mode_link));
  }
  ASSERT_TRUE(Press(a, gui::Role::kButton, how.copy));
  ASSERT_TRUE(Until([&] {
    std::optional<std::string> t = a.host().clipboard().Text();
    return t && how.copied(*t);
  })) << "alpha's invitation is copied\n"
      << a.host().Accessibility().Dump();
  const std::string invitation = *a.host().clipboard().Text();

  ASSERT_TRUE(Press(b, gui::Role::kButton, "添加设备"));
  ASSERT_TRUE(Press(b, gui::Role::kToggleButton, "输入配对码"));
  ASSERT_TRUE(Type(b, "配对码或票据", invitation));
  ASSERT_TRUE(Press(b, gui::Role::kButton, "连接设备"));

  // Each side's sheet turns to the other's request.
  ASSERT_TRUE(Press(a, gui::Role::kButton, "接受"));
  ASSERT_TRUE(Press(b, gui::Role::kButton, "接受"));
  ASSERT_TRUE(Until([&] { return two_.Trusted(); })) << "both hold the other as trusted";
  EXPECT_EQ(PeerOf(two_.a(), two_.b_id())->reported_name, "beta");
  EXPECT_EQ(PeerOf(two_.b(), two_.a_id())->reported_name, "alpha");

  // Each window lists the other among its devices once its sheet is closed.
  for (Window* w : {&a, &b}) {
    if (w->Control(gui::Role::kButton, "关闭")) {
      EXPECT_TRUE(Press(*w, gui::Role::kButton, "关闭"));
    }
  }
  EXPECT_TRUE(Shown(a, "beta")) << a.host().Accessibility().Dump();
  EXPECT_TRUE(Shown(b, "alpha")) << b.host().Accessibility().Dump();

  // Beta renames itself on its local device page: its service saves the new device name.
  ASSERT_TRUE(Press(b, gui::Role::kButton, "beta"));
  ASSERT_TRUE(Press(b, gui::Role::kButton, "重命名"));
  ASSERT_TRUE(Press(b, gui::Role::kTextField, "本机名称"));
  b.host().PressKey(gui::KeyCode::kA, gui::kModCtrl);
  b.host().TypeText("beta laptop");
  b.host().PressKey(gui::KeyCode::kEnter);
  ASSERT_TRUE(Until([&] {
    auto status = two_.b().client().Status(base::Context::Background());
    return status.ok() && status->name == "beta laptop";
  })) << b.host().Accessibility().Dump();

  // Alpha gives beta a nickname on beta's page: alpha's record of beta carries it.
  ASSERT_TRUE(Press(a, gui::Role::kButton, "beta"));
  ASSERT_TRUE(Press(a, gui::Role::kButton, "重命名"));
  ASSERT_TRUE(Press(a, gui::Role::kTextField, "设备备注名"));
  a.host().PressKey(gui::KeyCode::kA, gui::kModCtrl);
  a.host().TypeText("beta at work");
  a.host().PressKey(gui::KeyCode::kEnter);
  ASSERT_TRUE(Until([&] {
    auto peer = PeerOf(two_.a(), two_.b_id());
    return peer && peer->user_name == "beta at work";
  })) << a.host().Accessibility().Dump();
  EXPECT_TRUE(Until([&] { return a.Control(gui::Role::kButton, "beta at work").has_value(); }));

  // Alpha removes beta through the confirmation: alpha's service no longer holds it.
  ASSERT_TRUE(Press(a, gui::Role::kButton, "移除设备"));
  ASSERT_TRUE(Shown(a, "移除「beta at work」？"));
  ASSERT_TRUE(Press(a, gui::Role::kButton, "移除设备")) << "the dialog's button";
  ASSERT_TRUE(Until([&] { return !PeerOf(two_.a(), two_.b_id()); }))
      << a.host().Accessibility().Dump();
  EXPECT_TRUE(Until([&] { return !a.Control(gui::Role::kButton, "beta at work"); }));
}

INSTANTIATE_TEST_SUITE_P(
    ByCodeAndByTicket, TwoProfilesPairingTest,
    ::testing::Values(Invitation{"code", nullptr, "复制",
                                 [](const std::string& t) { return t.size() == 7 && t[3] == '-'; }},
                      Invitation{"ticket", "跨网或命令行配对？改用完整票据 →", "复制票据",
                                 [](const std::string& t) { return t.starts_with("zuvi-pair:"); }}),
    [](const ::testing::TestParamInfo<Invitation>& info) { return std::string(info.param.name); });

// The devices page of a paired device: alpha's window shows beta as trusted and connected, with
// its one path over the peer channel (screenshots in both themes when ZUVI_SCREENSHOT_DIR is
// set). The path's preset "send only" then lets alpha's copies through to beta and makes alpha
// discard beta's; pausing the path stops both ways.
TEST_F(TwoProfilesTest, TheDevicesPageShowsThePairedDeviceAndItsPath) {
  two_.Pair();
  if (HasFatalFailure()) return;
  OpenWindows();
  if (HasFatalFailure()) return;
  Window& a = *a_;
  a.main().Open("devices");
  ASSERT_TRUE(Press(a, gui::Role::kButton, "beta"));
  ASSERT_TRUE(Shown(a, "已连接")) << a.host().Accessibility().Dump();
  EXPECT_TRUE(a.Shows("beta"));
  EXPECT_TRUE(a.Shows("同步路径 (1)")) << a.host().Accessibility().Dump();
  EXPECT_TRUE(a.Shows("内置点对点同步")) << "the path over the peer channel";

  // The last activity is reported in seconds since the epoch and shows as just now, where a
  // time in milliseconds would read as a date tens of thousands of years ahead.
  auto peer = PeerOf(two_.a(), two_.b_id());
  ASSERT_TRUE(peer);
  const int64_t now_s = base::RealClock().Now() / 1000;
  EXPECT_GT(peer->last_seen, now_s - 120);
  EXPECT_LE(peer->last_seen, now_s + 5);
  EXPECT_TRUE(a.Shows("刚刚"));
  const std::regex far_year(R"(\d{5}-\d{2}-\d{2})");
  const gui::Tree& tree = a.host().LastTree();
  for (const gui::Node& n : tree.nodes()) {
    const std::string text(tree.Text(n));
    EXPECT_FALSE(std::regex_search(text, far_year)) << text;
  }
  a.Shot("trusted-light");
  a.SetDark(true);
  a.Shot("trusted-dark");

  // The preset "send only" on alpha's path: alpha's copies still reach beta, beta's no longer
  // reach alpha.
  ASSERT_TRUE(Press(a, gui::Role::kButton, "仅发送"));
  ASSERT_TRUE(Until([&] {
    auto p = PeerOf(two_.a(), two_.b_id());
    if (!p || p->bindings.size() != 1) return false;
    const base::json::Value* policy = p->bindings[0].Find("policy");
    const base::json::Value* text = policy ? policy->Find("text") : nullptr;
    return text && text->string_value() == "send_only";
  })) << "alpha's service holds the preset";
  EXPECT_TRUE(
      twoservices::CopyUntilArrives(two_.a(), two_.b(), two_.b_events(), two_.a_id(), "send only"));
  const std::string sent = two_.b().Send(vazeztest::TextSubmission("not for alpha", "").snapshot,
                                         "b-after-preset", {two_.a_id()});
  ASSERT_FALSE(sent.empty());
  std::optional<api::HistoryTargetSync> target;
  ASSERT_TRUE(
      vazeztest::Eventually([&] { return (target = two_.b().SettledTarget(sent)).has_value(); }));
  // Alpha's answer: the copy was discarded there, and alpha's history has nothing from beta.
  EXPECT_EQ(target->state, "discarded");
  EXPECT_EQ(target->receipt_stage, "remote_discarded");
  EXPECT_TRUE(two_.a().TextsFrom(two_.b_id()).empty());

  // Pausing the path stops both ways: alpha's copies have nowhere to go, and alpha discards
  // beta's.
  ASSERT_TRUE(Press(a, gui::Role::kSwitch, "同步 内置点对点同步"));
  ASSERT_TRUE(Until([&] {
    auto p = PeerOf(two_.a(), two_.b_id());
    if (!p || p->bindings.size() != 1) return false;
    const base::json::Value* on = p->bindings[0].Find("sync_enabled");
    return on && on->kind() == base::json::Value::Kind::kBool && !on->bool_value();
  })) << "alpha's service holds the pause\n"
      << a.host().Accessibility().Dump();
  const std::string paused = two_.a().Copy("while paused", "a-paused");
  ASSERT_FALSE(paused.empty());
  ASSERT_TRUE(vazeztest::Eventually([&] {
    auto item = two_.a().client().GetHistory(base::Context::Background(), paused);
    return item.ok() && item->sync_targets.empty() && item->sync_state != "pending" &&
           item->sync_state != "sending";
  }));
  const std::string back = two_.b().Send(vazeztest::TextSubmission("paused on alpha", "").snapshot,
                                         "b-while-paused", {two_.a_id()});
  ASSERT_TRUE(
      vazeztest::Eventually([&] { return (target = two_.b().SettledTarget(back)).has_value(); }));
  EXPECT_EQ(target->state, "discarded") << "alpha takes nothing from beta either";
}

// A copy on alpha reaches beta, and beta's audit page shows its trace with the receive stages.
TEST_F(TwoProfilesTest, ACopyOnOneSideShowsOnTheOtherWithItsReceiveStages) {
  two_.Pair();
  if (HasFatalFailure()) return;
  const std::string text = "for beta's audit";
  two_.a().Copy(text, "two-profiles-audit-1");
  ASSERT_TRUE(two_.b_events().WaitFor([&](const std::string& id) {
    return two_.b().ContentOf(id, two_.a_id(), "representation",
                              static_cast<int64_t>(text.size())) == text;
  })) << "the copy did not reach beta";

  // The service's own record: a received trace with its admission.
  std::string trace_id;
  ASSERT_TRUE(vazeztest::Eventually([&] {
    auto list = two_.b().client().ListAuditTraces(base::Context::Background(), {});
    if (!list.ok()) return false;
    const base::json::Value* traces = list->Find("traces");
    if (traces == nullptr) return false;
    for (const base::json::Value& t : traces->items()) {
      const base::json::Value* origin = t.Find("origin");
      const base::json::Value* id = t.Find("trace_id");
      if (origin && id && origin->string_value() == "remote") trace_id = id->string_value();
    }
    return !trace_id.empty();
  })) << "beta keeps a trace of the received copy";
  auto trace = two_.b().client().GetAuditTrace(base::Context::Background(), trace_id);
  ASSERT_TRUE(trace.ok()) << trace.error().message();
  EXPECT_NE(trace->ToJson().find("\"receive.admitted\""), std::string::npos) << trace->ToJson();

  OpenWindows();
  if (HasFatalFailure()) return;
  Window& b = *b_;
  ASSERT_TRUE(Press(b, gui::Role::kButton, "审计日志"));
  ASSERT_TRUE(Press(b, gui::Role::kOption, "收到远端文本 · " + std::to_string(text.size()) + " B"));
  ASSERT_TRUE(Until([&] { return b.host().Bounds("inspector-header").has_value(); }));
  for (std::string_view stage : {"① Receive · 远端接收", "③ Commit · 本地落库"}) {
    EXPECT_TRUE(Shown(b, stage)) << stage << "\n" << b.host().Accessibility().Dump();
  }
  b.Shot("receive-trace-light");
  b.SetDark(true);
  b.Shot("receive-trace-dark");
}

}  // namespace
}  // namespace zuvi::desktopui::mainwindow
