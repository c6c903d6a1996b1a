#include "app/desktop/internal/quickpanel/x11_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "app/desktop/internal/quickpanel/x11_test_util.h"
#include "base/context.h"
#include "platform/clipboard/x11_clipboard.h"
#include "platform/process.h"
#include "platform/x11/monitors.h"
#include "platform/x11/windows.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdlib.h>
#undef Status  // Xlib's macro; base::Status below

namespace zuvi::quickpanel {
namespace {
namespace x11 = platform::x11;

class X11PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = x11::testing::XvfbServer::Start(why_);
    if (!server_) GTEST_SKIP() << why_;
    auto c = x11::Connection::Open(server_->display());
    ASSERT_TRUE(c) << c.error().message();
    conn_ = std::move(*c);
    dpy_ = conn_->native();
  }

  std::unique_ptr<X11Platform> OpenPlatform(X11PlatformOptions o = {}) {
    o.display = server_->display();
    auto p = X11Platform::Open(std::move(o));
    EXPECT_TRUE(p) << p.error().message();
    return p ? std::move(*p) : nullptr;
  }

  // The panel: a window of this process.
  x11::WindowId MakePanel() {
    x11::WindowId w = XCreateSimpleWindow(dpy_, conn_->root(), 500, 300, 120, 80, 0, 0, 0);
    XMapWindow(dpy_, w);
    XSync(dpy_, False);
    return w;
  }
  void Focus(x11::WindowId w) {
    XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }
  // Keys from the user's keyboard (not marked as this process's own).
  void UserKey(const char* name, bool press) {
    XTestFakeKeyEvent(dpy_, x11::KeycodeFor(*conn_, name), press ? True : False, CurrentTime);
    XSync(dpy_, False);
  }
  std::unique_ptr<platform::clipboard::X11Clipboard> PutOnClipboard(const std::string& text) {
    platform::clipboard::Options o;
    o.display = server_->display();
    auto cb = platform::clipboard::X11Clipboard::Open(std::move(o));
    EXPECT_TRUE(cb) << cb.error().message();
    if (!cb) return nullptr;
    platform::clipboard::Item item;
    item.parts.push_back({"text/plain", std::vector<uint8_t>(text.begin(), text.end())});
    auto applied = (*cb)->Apply(base::Context::Background(), item);
    EXPECT_TRUE(applied) << applied.error().message();
    return std::move(*cb);
  }

  std::string why_;
  std::unique_ptr<x11::testing::XvfbServer> server_;
  std::unique_ptr<x11::Connection> conn_;
  ::Display* dpy_ = nullptr;
};

TEST_F(X11PlatformTest, CapturePasteAndFocusReturnWithoutWindowManager) {
  auto target_app = testing::TargetProcess::Start(*server_);
  ASSERT_TRUE(target_app);
  auto platform = OpenPlatform();
  ASSERT_TRUE(platform);
  x11::WindowId panel = MakePanel();

  // Without a manager the input focus names the target.
  Focus(target_app->window());
  auto target = platform->Capture();
  ASSERT_TRUE(target) << target.error().message();
  EXPECT_EQ(target->ID, target_app->window());
  EXPECT_EQ(target->PID, target_app->pid());
  EXPECT_NE(target->Born, 0u);
  EXPECT_EQ(target->Name, "原应用");
  EXPECT_TRUE(platform->Check(*target));
  EXPECT_FALSE(platform->OwnsForeground());

  // The panel opens and takes the focus: this process's own window is never a target.
  Focus(panel);
  EXPECT_TRUE(platform->OwnsForeground());
  auto own = platform->Capture();
  ASSERT_FALSE(own);
  EXPECT_TRUE(own.error().Is(kErrTargetUnavailable));
  auto ready = platform->Ready(*target);
  ASSERT_TRUE(ready);
  EXPECT_FALSE(*ready);  // the panel still has the focus

  auto clipboard = PutOnClipboard("pasted by the quick panel");
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE(platform->Activate(*target));
  EXPECT_EQ(conn_->ActiveWindow(), target_app->window());
  ready = platform->Ready(*target);
  ASSERT_TRUE(ready);
  ASSERT_TRUE(*ready);
  ASSERT_TRUE(platform->Paste(*target));
  EXPECT_EQ(target_app->NextLine(), "text pasted by the quick panel");
  EXPECT_EQ(conn_->ActiveWindow(), target_app->window());

  // Activating what already has the focus succeeds at once.
  EXPECT_TRUE(platform->Activate(*target));
}

TEST_F(X11PlatformTest, ReadyWaitsForHeldKeysAndRefusesAThirdWindow) {
  auto target_app = testing::TargetProcess::Start(*server_);
  auto other_app = testing::TargetProcess::Start(*server_);
  ASSERT_TRUE(target_app && other_app);
  auto platform = OpenPlatform();
  ASSERT_TRUE(platform);
  x11::WindowId panel = MakePanel();
  Focus(target_app->window());
  auto target = platform->Capture();
  ASSERT_TRUE(target);

  for (const char* key : {"Shift_L", "Return", "5", "Super_R"}) {
    UserKey(key, true);
    auto ready = platform->Ready(*target);
    ASSERT_TRUE(ready) << key;
    EXPECT_FALSE(*ready) << key;
    auto paste = platform->Paste(*target);
    ASSERT_FALSE(paste);
    EXPECT_TRUE(paste.error().Is(kErrTargetFocusChanged));
    UserKey(key, false);
  }
  EXPECT_TRUE(*platform->Ready(*target));

  // A third application in front: not ready, and the focus is not taken from it.
  Focus(other_app->window());
  auto ready = platform->Ready(*target);
  ASSERT_FALSE(ready);
  EXPECT_TRUE(ready.error().Is(kErrTargetFocusChanged));
  auto activate = platform->Activate(*target);
  ASSERT_FALSE(activate);
  EXPECT_TRUE(activate.error().Is(kErrTargetFocusChanged));
  EXPECT_EQ(conn_->ActiveWindow(), other_app->window());
  Focus(panel);

  // A target whose identity no longer matches is unavailable; so is one whose process ended.
  Target reborn = *target;
  reborn.Born += 1;
  auto check = platform->Check(reborn);
  ASSERT_FALSE(check);
  EXPECT_TRUE(check.error().Is(kErrTargetUnavailable));
  target_app->Kill();
  check = platform->Check(*target);
  ASSERT_FALSE(check);
  EXPECT_TRUE(check.error().Is(kErrTargetUnavailable));
}

TEST_F(X11PlatformTest, ShortInjectionReleasesTheKeys) {
  auto target_app = testing::TargetProcess::Start(*server_);
  ASSERT_TRUE(target_app);
  std::vector<std::vector<x11::KeyEvent>> sent;
  size_t accept = 1;
  X11PlatformOptions o;
  o.send_keys = [&](std::span<const x11::KeyEvent> events) {
    sent.emplace_back(events.begin(), events.end());
    size_t n = std::min(accept, events.size());
    accept = SIZE_MAX;  // after the first short call everything goes through
    return n;
  };
  auto platform = OpenPlatform(std::move(o));
  ASSERT_TRUE(platform);
  Focus(target_app->window());
  auto target = platform->Capture();
  ASSERT_TRUE(target);
  x11::KeyCode ctrl = x11::KeycodeFor(*conn_, "Control_L"), v = x11::KeycodeFor(*conn_, "v");

  auto paste = platform->Paste(*target);
  ASSERT_FALSE(paste);
  EXPECT_TRUE(paste.error().Is(kErrInputUnavailable));
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[0].size(), 4u);
  EXPECT_TRUE(sent[0][0].code == ctrl && sent[0][0].press);
  EXPECT_TRUE(sent[0][3].code == ctrl && !sent[0][3].press);
  ASSERT_EQ(sent[1].size(), 2u);
  EXPECT_TRUE(sent[1][0].code == v && !sent[1][0].press);
  EXPECT_TRUE(sent[1][1].code == ctrl && !sent[1][1].press);

  // Right after the user's own Ctrl+V was taken, with Ctrl still held: V alone.
  sent.clear();
  UserKey("Control_L", true);
  ASSERT_TRUE(platform->PasteDirect(*target));
  UserKey("Control_L", false);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 2u);
  EXPECT_TRUE(sent[0][0].code == v && sent[0][0].press);
  EXPECT_TRUE(sent[0][1].code == v && !sent[0][1].press);
  sent.clear();
  ASSERT_TRUE(platform->PasteDirect(*target));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 4u);

  // While the taken V is still down a keystroke would go to the intercept: not ready yet.
  sent.clear();
  UserKey("Control_L", true);
  UserKey("v", true);
  auto held = platform->DirectReady(*target);
  ASSERT_TRUE(held);
  EXPECT_FALSE(*held);
  EXPECT_FALSE(platform->PasteDirect(*target));
  EXPECT_TRUE(sent.empty());
  UserKey("v", false);
  auto released = platform->DirectReady(*target);
  ASSERT_TRUE(released);
  EXPECT_TRUE(*released);
  UserKey("Control_L", false);
}

// A terminal emulator: its window, and the line its shell reads written to a file.
class Terminal {
 public:
  static std::unique_ptr<Terminal> Start(const x11::testing::XvfbServer& server,
                                         x11::Connection& conn, const std::string& program) {
    std::string path = x11::testing::FindProgram(program);
    if (path.empty()) return nullptr;
    std::string dir = (std::filesystem::temp_directory_path() / "zuvi-term-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return nullptr;
    std::unique_ptr<Terminal> t(new Terminal());
    t->out_ = dir + "/line";
    t->dir_ = dir;
    platform::SpawnOptions o;
    o.argv = {path,
              "-e",
              "/bin/sh",
              "-c",
              "IFS= read -r line; printf '%s' \"$line\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"",
              t->out_};
    o.env = server.ChildEnv();
    o.env.push_back("LANG=C.UTF-8");  // a desktop's locale: the terminal asks for UTF-8 text
    o.stderr_to_null = true;
    auto p = platform::Spawn(o);
    if (!p) return nullptr;
    t->proc_ = std::move(*p);
    x11::testing::WaitUntil(conn.native(), [&] {
      t->window_ = TopLevelOfClass(conn, program);
      return t->window_ != 0;
    });
    return t;
  }
  // A mapped top-level window whose WM_CLASS instance is instance (no manager reparents here).
  static x11::WindowId TopLevelOfClass(x11::Connection& conn, const std::string& instance) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(conn.native(), conn.root(), &root, &parent, &children, &n) == 0) return 0;
    x11::WindowId found = 0;
    for (unsigned int i = 0; i < n && found == 0; ++i) {
      XWindowAttributes attrs{};
      if (XGetWindowAttributes(conn.native(), children[i], &attrs) == 0) continue;
      std::optional<x11::WindowClass> c = x11::ClassOf(conn, children[i]);
      if (attrs.map_state == IsViewable && c && c->instance == instance) found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
  }
  ~Terminal() {
    if (proc_) {
      (void)proc_->Kill();
      (void)proc_->Wait();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  x11::WindowId window() const { return window_; }
  // What the shell read, once it wrote it (10 s at most).
  std::optional<std::string> Line(::Display* dpy) {
    std::optional<std::string> got;
    x11::testing::WaitUntil(
        dpy,
        [&] {
          std::ifstream in(out_);
          if (!in) return false;
          got = std::string(std::istreambuf_iterator<char>(in), {});
          return true;
        },
        std::chrono::seconds(10));
    return got;
  }

 private:
  Terminal() = default;
  std::unique_ptr<platform::Process> proc_;
  x11::WindowId window_ = 0;
  std::string dir_, out_;
};

// Terminals read Ctrl+V as the byte ^V: the paste there is Shift+Insert, with the clipboard's
// text also offered as PRIMARY (which xterm and urxvt paste from).
TEST_F(X11PlatformTest, APasteIntoATerminalArrivesAsText) {
  auto platform = OpenPlatform();
  ASSERT_TRUE(platform);
  for (const char* program : {"xterm", "urxvt"}) {
    SCOPED_TRACE(program);
    std::unique_ptr<Terminal> term = Terminal::Start(*server_, *conn_, program);
    if (!term) {
      ADD_FAILURE() << program << " did not start (scripts/setup installs it)";
      continue;
    }
    ASSERT_NE(term->window(), 0u);
    // The line ends in the pasted text itself: a Return typed after the keystroke could reach
    // the shell before the terminal has fetched the selection.
    const std::string text = std::string("pasted into ") + program;
    auto clipboard = PutOnClipboard(text + "\n");
    ASSERT_TRUE(clipboard);
    Focus(term->window());
    auto target = platform->Capture();
    ASSERT_TRUE(target) << target.error().message();
    ASSERT_TRUE(x11::testing::WaitUntil(dpy_, [&] { return *platform->Ready(*target); }));
    ASSERT_TRUE(platform->Paste(*target));
    EXPECT_EQ(term->Line(dpy_), text);
  }
}

// A caret source that finds a caret near the top-left of the target's frame and may move the
// focus away while it looks (the user switching windows during the probe).
class CaretNearFrame : public CaretSource {
 public:
  std::vector<CaretFinding> Find(const CaretRequest& request) override {
    ++calls;
    if (during_find) during_find();
    return {{AnchorKind::kCaret, Caret(request.window), kBaseDPI}};
  }
  static Rect Caret(const Rect& window) { return Rect{window.X + 10, window.Y + 20, 2, 16}; }
  std::atomic<int> calls{0};
  std::function<void()> during_find;  // runs on the prober's worker
};

TEST_F(X11PlatformTest, TheCaretIsProbedOnlyForCaretOpeningsWhileTheTargetKeepsTheFocus) {
  auto target_app = testing::TargetProcess::Start(*server_);
  ASSERT_TRUE(target_app);
  auto source = std::make_shared<CaretNearFrame>();
  X11PlatformOptions o;
  o.caret_source = source;
  o.caret_wait = std::chrono::seconds(10);
  auto platform = OpenPlatform(std::move(o));
  ASSERT_TRUE(platform);
  x11::WindowId other = MakePanel();
  Focus(target_app->window());
  auto target = platform->Capture();
  ASSERT_TRUE(target) << target.error().message();

  // The mode is the opening's own: "center" and "cursor" never ask the caret source.
  for (const char* mode : {"center", "cursor", "top"}) {
    SCOPED_TRACE(mode);
    auto [anchor, found] = platform->CapturePlacement(mode, *target);
    EXPECT_TRUE(found);
    EXPECT_TRUE(anchor.HasCursor);
    EXPECT_TRUE(anchor.HasWindow);
    EXPECT_EQ(anchor.Kind, AnchorKind::kNone);
  }
  EXPECT_EQ(source->calls.load(), 0);

  auto [caret, found] = platform->CapturePlacement("caret", *target);
  ASSERT_TRUE(found);
  ASSERT_TRUE(caret.HasWindow);
  EXPECT_EQ(caret.Kind, AnchorKind::kCaret);
  EXPECT_EQ(caret.Rect, CaretNearFrame::Caret(caret.Window));

  // The focus moves to another window while the source looks: the caret is not used.
  auto focus_conn = x11::Connection::Open(server_->display());
  ASSERT_TRUE(focus_conn);
  source->during_find = [c = focus_conn->get(), other] {
    XSetInputFocus(c->native(), other, RevertToParent, CurrentTime);
    XSync(c->native(), False);
  };
  auto [moved, moved_found] = platform->CapturePlacement("caret", *target);
  EXPECT_TRUE(moved_found);
  EXPECT_TRUE(moved.HasWindow);
  EXPECT_EQ(moved.Kind, AnchorKind::kNone);
  EXPECT_EQ(source->calls.load(), 2);

  // A target without the focus is not probed at all.
  source->during_find = nullptr;
  auto [unfocused, unfocused_found] = platform->CapturePlacement("caret", *target);
  EXPECT_TRUE(unfocused_found);
  EXPECT_EQ(unfocused.Kind, AnchorKind::kNone);
  EXPECT_EQ(source->calls.load(), 2);
  platform->Close();
}

TEST_F(X11PlatformTest, CaptureAndPasteUnderWindowManager) {
  auto wm = x11::testing::WindowManager::Start(*server_, *conn_, why_);
  if (!wm) GTEST_SKIP() << why_;
  auto target_app = testing::TargetProcess::Start(*server_);
  ASSERT_TRUE(target_app);
  auto platform = OpenPlatform();
  ASSERT_TRUE(platform);
  XSelectInput(dpy_, conn_->root(), PropertyChangeMask);
  ASSERT_TRUE(
      x11::testing::WaitUntil(dpy_, [&] { return conn_->ActiveWindow() == target_app->window(); }));
  auto target = platform->Capture();
  ASSERT_TRUE(target) << target.error().message();
  EXPECT_EQ(target->ID, target_app->window());

  auto [anchor, found] = platform->CapturePlacement("caret", *target);
  ASSERT_TRUE(found);
  ASSERT_EQ(anchor.Monitors.size(), 1u);
  EXPECT_EQ(anchor.Monitors[0].Bounds, (Rect{0, 0, 800, 600}));
  EXPECT_TRUE(anchor.HasCursor);
  ASSERT_TRUE(anchor.HasWindow);
  EXPECT_GE(anchor.Window.Width, 300);
  EXPECT_EQ(anchor.Kind, AnchorKind::kNone);  // no caret source
  // The panel opens on the target's monitor, inside the work area the manager leaves free.
  std::vector<Display> displays = platform->Displays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].ID, anchor.Monitors[0].ID);
  EXPECT_EQ(displays[0].Bounds, (Rect{0, 0, 800, 600}));
  const x11::Monitor monitor = x11::Monitors(*conn_).at(0);
  EXPECT_EQ(displays[0].WorkArea, (Rect{monitor.work_area.x, monitor.work_area.y,
                                        monitor.work_area.width, monitor.work_area.height}));
  EXPECT_EQ(displays[0].Primary, monitor.primary);
  auto at = ResolvePlacement("center", 200, 100, displays, anchor);
  ASSERT_TRUE(at);
  EXPECT_GE(at->X, 0);
  EXPECT_GE(at->Y, 0);
  EXPECT_LE(at->X + 200, 800);
  EXPECT_LE(at->Y + 100, 600);

  // The panel opens in front; the target is minimised meanwhile.
  x11::WindowId panel = MakePanel();
  ASSERT_TRUE(x11::ActivateWindow(*conn_, panel));
  ASSERT_TRUE(x11::testing::WaitUntil(dpy_, [&] { return platform->OwnsForeground(); }));
  XIconifyWindow(dpy_, target_app->window(), DefaultScreen(dpy_));
  XSync(dpy_, False);
  ASSERT_TRUE(x11::testing::WaitUntil(
      dpy_, [&] { return x11::IsMinimized(*conn_, target_app->window()); }));

  auto clipboard = PutOnClipboard("under a manager");
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE(platform->Activate(*target));
  // The manager hands the focus over on its own time; the controller polls Ready the same way.
  ASSERT_TRUE(x11::testing::WaitUntil(dpy_, [&] {
    auto r = platform->Ready(*target);
    return r && *r;
  }));
  EXPECT_FALSE(x11::IsMinimized(*conn_, target_app->window()));
  ASSERT_TRUE(platform->Paste(*target));
  EXPECT_EQ(target_app->NextLine(), "text under a manager");
  EXPECT_EQ(conn_->ActiveWindow(), target_app->window());
}

TEST(X11PlatformOpen, NoDisplayIsAnUnsupportedSession) {
  X11PlatformOptions o;
  o.display = ":9999";
  auto p = X11Platform::Open(std::move(o));
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Is(kErrUnsupportedSession));
  EXPECT_EQ(FailureCode(p.error()), "unsupported");
  EXPECT_EQ(MessageText(base::Status(std::unexpected(p.error()))), kTextUnsupported);
}

TEST(X11PlatformOpen, WaylandWithoutXWaylandIsAnUnsupportedSession) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v != nullptr ? std::optional<std::string>(v) : std::nullopt});
  }
  ::unsetenv("DISPLAY");
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  auto p = X11Platform::Open({});
  for (const Saved& s : saved) {
    if (s.value) {
      ::setenv(s.name, s.value->c_str(), 1);
    } else {
      ::unsetenv(s.name);
    }
  }
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Is(kErrUnsupportedSession));
  EXPECT_NE(p.error().message().find("Wayland without XWayland"), std::string::npos);
}

}  // namespace
}  // namespace zuvi::quickpanel
