// Test driver of two profiles end to end: two real services on this machine (the fixture of
// two_profiles_test_util.h) and a headless main window on each, driven by input as a user drives
// them.
//
//   class MyTest : public TwoProfilesTest {};
//   OpenWindows();
//   ASSERT_TRUE(Press(*a_, gui::Role::kButton, "添加设备"));
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/windows/main/main_window.h"
#include "app/service/cmd/vazez/two_profiles_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/json.h"
#include "gui/headless_host.h"
#include "platform/clipboard/formats.h"
#include "platform/clipboard/x11_reader.h"
#include "platform/process.h"
#include "platform/x11/xvfb_test_util.h"

namespace zuvi::desktopui::mainwindow::twoprofiles {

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

// The window finds the desktop's file dialogs on the session bus named by the environment.
class ScopedSessionBus {
 public:
  explicit ScopedSessionBus(const std::string& address) {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~ScopedSessionBus() {
    if (saved_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  ScopedSessionBus(const ScopedSessionBus&) = delete;
  ScopedSessionBus& operator=(const ScopedSessionBus&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Whether node i of tree lies inside a dialog (a sheet or an alert).
inline bool InDialog(const gui::AccessibleTree& tree, uint32_t i) {
  for (uint32_t p = tree.nodes[i].parent; p != gui::kNoNode; p = tree.nodes[p].parent) {
    const gui::Role r = tree.nodes[p].role;
    if (r == gui::Role::kDialog || r == gui::Role::kAlertDialog) return true;
  }
  return false;
}

// The ID of the trace side keeps of the received copy history_id (origin "remote"); empty
// while it keeps none.
inline std::string RemoteTraceID(twoservices::Side& side, const std::string& history_id) {
  auto list = side.client().ListAuditTraces(base::Context::Background(), {});
  if (!list.ok()) return "";
  const base::json::Value* traces = list->Find("traces");
  if (traces == nullptr) return "";
  for (const base::json::Value& t : traces->items()) {
    const base::json::Value* origin = t.Find("origin");
    const base::json::Value* item = t.Find("history_id");
    const base::json::Value* id = t.Find("trace_id");
    if (origin && item && id && origin->string_value() == "remote" &&
        item->string_value() == history_id) {
      return id->string_value();
    }
  }
  return "";
}

// One profile's main window without a display: its own screen clock, moved on between frames so
// that motions finish; the system appearance the test sets.
class Window {
 public:
  static constexpr float kHeight = 800;
  // Screenshots are named shot_prefix and what Shot is given.
  // display: the X display the window copies secrets to ("" for $DISPLAY).
  Window(const std::string& socket, Wakes& wakes, std::string name,
         std::string shot_prefix = "two-profiles-", std::string display = "")
      : name_(std::move(name)),
        shot_prefix_(std::move(shot_prefix)),
        host_(clock_, gui::HeadlessOptions{.size = {1200, kHeight}}) {
    main_ = NewMainWindow(base::Context::Background(),
                          MainWindowHost{.socket = socket,
                                         .display = std::move(display),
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
  // Moves the screen clock on by ms at once, as that much time passing without a frame would:
  // what lasts on screen time (a toast's life) ends at the next frame instead of after as many
  // real-time frames as it takes to count it down.
  void PassScreenTime(int64_t ms) { clock_.Advance(ms); }
  bool Shows(std::string_view text) const {
    const gui::Tree& t = host_.LastTree();
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n).find(text) != std::string_view::npos) return true;
    }
    return false;
  }
  // The accessible node of role named name (or whose name starts with it), drawn and enabled:
  // the first inside an open dialog when there is one, else the first of the window. While a
  // modal dialog is open the page under it takes no clicks, so its controls do not count (a
  // request can reach the page before the sheet shows its own buttons for it).
  std::optional<gui::Rect> Control(gui::Role role, std::string_view name, bool prefix = false) {
    gui::AccessibleTree tree = host_.Accessibility();
    std::optional<gui::Rect> outside;
    bool modal = false;
    for (uint32_t i = 0; i < tree.nodes.size(); ++i) {
      const gui::AccessibleNode& n = tree.nodes[i];
      if ((n.role == gui::Role::kDialog || n.role == gui::Role::kAlertDialog) &&
          n.Is(gui::kStateModal)) {
        modal = true;
      }
      if (n.role != role || n.disabled) continue;
      if (prefix ? !n.name.starts_with(name) : n.name != name) continue;
      if (InDialog(tree, i)) return host_.ui().BoundsOf(n.id);
      if (!outside) outside = host_.ui().BoundsOf(n.id);
    }
    return modal ? std::nullopt : outside;
  }
  // The names of the drawn, enabled nodes of role inside open dialogs, in tree order.
  std::vector<std::string> DialogNames(gui::Role role) {
    gui::AccessibleTree tree = host_.Accessibility();
    std::vector<std::string> names;
    for (uint32_t i = 0; i < tree.nodes.size(); ++i) {
      const gui::AccessibleNode& n = tree.nodes[i];
      if (n.role == role && !n.disabled && InDialog(tree, i)) names.push_back(n.name);
    }
    return names;
  }
  // Scrolls the pane under r down, a wheel step at a time, until r's control lies inside the
  // window; the control's bounds afterwards, or nullopt when it never comes into view.
  std::optional<gui::Rect> ScrollIntoView(gui::Role role, std::string_view name, bool prefix) {
    for (int i = 0; i < 40; ++i) {
      std::optional<gui::Rect> r = Control(role, name, prefix);
      if (!r) return std::nullopt;
      if (r->y >= 0 && r->y + r->h <= kHeight) return r;
      host_.Wheel({r->x + r->w / 2, kHeight / 2}, {0, r->y < 0 ? -100.0f : 100.0f});
      Frame();
    }
    return std::nullopt;
  }
  void ClickAt(const gui::Rect& r) { host_.Click({r.x + r.w / 2, r.y + r.h / 2}); }
  void Shot(const std::string& what) {
    const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    for (int i = 0; i < 8; ++i) Frame();  // the theme's and the page's motions end
    EXPECT_TRUE(host_.SavePng(std::filesystem::path(dir) / (shot_prefix_ + what + ".png")));
  }
  void SetDark(bool dark) { dark_ = dark; }

  const std::string& name() const { return name_; }
  gui::HeadlessHost& host() { return host_; }
  MainWindow& main() { return *main_; }

 private:
  std::string name_, shot_prefix_;
  base::ManualClock clock_;
  gui::HeadlessHost host_;
  std::atomic<bool> dark_ = false;
  std::unique_ptr<MainWindow> main_;
};

// Draws the windows (null ones left out) until pred holds, waking for each change of their live
// models; false after 60 s.
[[nodiscard]] inline bool DrawUntil(Wakes& wakes, std::initializer_list<Window*> windows,
                                    const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int seen;
    {
      std::lock_guard<std::mutex> l(wakes.mu);
      seen = wakes.count;
    }
    for (Window* w : windows) {
      if (w != nullptr) w->Frame();
    }
    if (pred()) return true;
    std::unique_lock<std::mutex> l(wakes.mu);
    wakes.cv.wait_until(
        l, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)),
        [&] { return wakes.count > seen; });
  }
  return false;
}

class TwoProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* exe : {"vazez", "zuvi-p2p"}) {
      if (!std::filesystem::exists(vazeztest::BinDir() + "/" + exe))
        GTEST_SKIP() << exe << " is not built";
    }
    // Each service watches a clipboard of its own: a copy on one display is that side's alone.
    for (auto [side, display] :
         {std::pair{&two_.a(), &a_display_}, std::pair{&two_.b(), &b_display_}}) {
      *display = platform::x11::testing::XvfbServer::Start(no_display_);
      if (*display) side->AddEnv("DISPLAY=" + (*display)->display());
    }
    ASSERT_TRUE(two_.Start());
  }
  void OpenWindows() {
    a_ = std::make_unique<Window>(two_.a().home() + "/zuvi.sock", wakes_, "alpha", "two-profiles-",
                                  a_display_ ? a_display_->display() : "");
    b_ = std::make_unique<Window>(two_.b().home() + "/zuvi.sock", wakes_, "beta", "two-profiles-",
                                  b_display_ ? b_display_->display() : "");
    ASSERT_TRUE(Until([&] { return a_->main().Loaded() && b_->main().Loaded(); }));
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
  }

  // Draws both windows until pred holds, waking for each change of either live model; false
  // after 60 s.
  [[nodiscard]] bool Until(const std::function<bool()>& pred) {
    return DrawUntil(wakes_, {a_.get(), b_.get()}, pred);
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
  // Alpha's invitation as beta enters it: a opens "添加设备" and copies its six-digit code, or
  // the full ticket behind the sheet's link; b types it into its own sheet and connects. The
  // ticket, a secret, goes to alpha's display marked so that clipboard histories leave it out:
  // alpha's service sees the copy and keeps nothing of it.
  ::testing::AssertionResult Invite(Window& a, Window& b, bool by_ticket) {
    ::testing::AssertionResult ok = Press(a, gui::Role::kButton, "添加设备");
    if (!ok) return ok;
    if (!Shown(a, "秒内有效，仅可使用一次。")) {
      return ::testing::AssertionFailure() << "no code shows\n" << a.host().Accessibility().Dump();
    }
    if (by_ticket && !(ok = Press(a, gui::Role::kButton, "跨网或命令行配对？改用完整票据 →"))) {
      return ok;
    }
    // The code and the ticket are secrets: copied with the hint that keeps them out of a history,
    // never through the window's clipboard.
    if (!a_display_) {
      return ::testing::AssertionFailure() << "no display for alpha: " << no_display_;
    }
    a.host().clipboard().SetText("");
    if (!(ok = Press(a, gui::Role::kButton, by_ticket ? "复制票据" : "复制"))) return ok;
    std::string invitation;
    auto copied = [&] {
      invitation = PasteOnAlpha("UTF8_STRING");
      if (by_ticket) return invitation.starts_with("zuvi-pair:");
      return invitation.size() == 7 && invitation[3] == '-';
    };
    if (!Until(copied)) {
      return ::testing::AssertionFailure() << "nothing copied\n" << a.host().Accessibility().Dump();
    }
    if (a.host().clipboard().Text().value_or("") != "") {
      return ::testing::AssertionFailure()
             << "the " << (by_ticket ? "ticket" : "code") << " went through the window's clipboard";
    }
    const std::string hint = PasteOnAlpha(std::string(platform::clipboard::kConcealHintTarget));
    if (hint != platform::clipboard::kConcealHintSecret) {
      return ::testing::AssertionFailure()
             << "the invitation is offered without the secret hint: \"" << hint << "\"";
    }
    if (!Until([&] { return AuditHolds(two_.a(), "concealed"); })) {
      return ::testing::AssertionFailure() << "alpha's service did not see the copied invitation";
    }
    if (HistoryHolds(two_.a(), invitation)) {
      return ::testing::AssertionFailure() << "alpha's history keeps the invitation";
    }
    if (!(ok = Press(b, gui::Role::kButton, "添加设备"))) return ok;
    if (!(ok = Press(b, gui::Role::kToggleButton, "输入配对码"))) return ok;
    if (!(ok = Type(b, "配对码或票据", invitation))) return ok;
    return Press(b, gui::Role::kButton, "连接设备");
  }

  // What alpha's clipboard gives for target, as a program pasting it reads it; "" for nothing.
  std::string PasteOnAlpha(const std::string& target) {
    if (!a_display_) return "";
    auto reader = platform::clipboard::X11Reader::Open(a_display_->display());
    if (!reader) return "";
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 5'000);
    auto bytes = (*reader)->Read(ctx, target, 1 << 16);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
  }
  // Whether side's audit trail mentions text (a trace's reason or marker).
  static bool AuditHolds(twoservices::Side& side, std::string_view text) {
    auto list = side.client().ListAuditTraces(base::Context::Background(), {});
    return list.ok() && base::json::Marshal(*list).value_or("").find(text) != std::string::npos;
  }
  // Whether one of side's history items holds exactly text.
  static bool HistoryHolds(twoservices::Side& side, const std::string& text) {
    auto page = side.client().ListHistory(base::Context::Background(), "", "");
    if (!page.ok()) return false;
    for (const api::HistoryItem& item : page->items) {
      base::StringWriter w;
      if (side.client().CopyHistoryContent(base::Context::Background(), item.id, 0, w) &&
          w.str() == text) {
        return true;
      }
    }
    return false;
  }

  // Why alpha's clipboard cannot be copied to (no Xvfb, no xclip), or "" when it can.
  std::string NoClipboard() const {
    if (!a_display_) return no_display_;
    if (platform::x11::testing::FindProgram("xclip").empty()) return "xclip is not installed";
    return "";
  }
  // Copies data to alpha's clipboard as target, the way a user's program does: xclip owns the
  // selection on alpha's display until the test ends or the next copy.
  ::testing::AssertionResult CopyOnAlpha(std::string_view data, const std::string& target) {
    const std::string xclip = platform::x11::testing::FindProgram("xclip");
    if (!a_display_ || xclip.empty()) {
      return ::testing::AssertionFailure() << "no display or no xclip: " << no_display_;
    }
    const std::string file = two_.a().home() + "/copied-" + std::to_string(++copies_);
    if (!base::AtomicReplace(file, data)) return ::testing::AssertionFailure() << "cannot write";
    platform::SpawnOptions o;
    o.argv = {xclip, "-quiet", "-selection", "clipboard", "-t", target, "-i", file};
    o.env = a_display_->ChildEnv();
    o.stderr_to_null = true;
    auto p = platform::Spawn(o);
    if (!p) return ::testing::AssertionFailure() << p.error().message();
    if (clipboard_owner_) {
      (void)clipboard_owner_->Kill();
      (void)clipboard_owner_->Wait();
    }
    clipboard_owner_ = std::move(*p);
    return ::testing::AssertionSuccess();
  }

  ~TwoProfilesTest() override {
    if (clipboard_owner_) {
      (void)clipboard_owner_->Kill();
      (void)clipboard_owner_->Wait();
    }
  }

 private:
  // Declared before the services so that they outlive them (a service losing its display ends).
  std::unique_ptr<platform::x11::testing::XvfbServer> a_display_, b_display_;
  std::string no_display_;

 protected:
  twoservices::TwoProfiles two_;
  Wakes wakes_;
  std::unique_ptr<Window> a_, b_;

 private:
  std::unique_ptr<platform::Process> clipboard_owner_;
  int copies_ = 0;
};

}  // namespace zuvi::desktopui::mainwindow::twoprofiles
