// The gui role as it runs for real: this test executable started as the desktop program (its gui
// role builds a stand-in main window, test_program.cpp) on a private X server with a window
// manager where one is installed, a private session bus, the real helper role and the real
// service.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/cmd/duvi-rererid/desktop_test_util.h"
#include "app/desktop/internal/helper/runtime.h"
#include "base/fs.h"
#include "base/json.h"
#include "platform/dbus_test_util.h"
#include "platform/paths.h"
#include "platform/x11/display.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

// Xlib last: its macros clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zuvi::desktopcli {
namespace {

namespace xt = platform::x11::testing;

// The client window that carries _NET_WM_PID pid under w, or 0.
Window ClientOf(Display* dpy, Window w, long pid) {
  Atom net_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, net_pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                         &data) == Success &&
      data != nullptr) {
    const long owner = n == 1 ? static_cast<long>(*reinterpret_cast<unsigned long*>(data)) : 0;
    XFree(data);
    if (owner == pid) return w;
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) found = ClientOf(dpy, children[i], pid);
  if (children != nullptr) XFree(children);
  return found;
}

// What the window manager sends when the user closes a window.
void AskToClose(Display* dpy, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &e);
  XFlush(dpy);
}

// Where w's top-level window lies among the root's children, bottom first; -1 when it does not.
int StackingIndex(platform::x11::Connection& c, Window w) {
  const Window top = c.TopLevelOf(w).value_or(w);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  int at = -1;
  if (XQueryTree(c.native(), c.root(), &root, &parent, &children, &n) == 0) return at;
  for (unsigned int i = 0; i < n; ++i) {
    if (children[i] == top) at = static_cast<int>(i);
  }
  if (children != nullptr) XFree(children);
  return at;
}

class GuiRoleTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    std::string why;
    x_ = xt::XvfbServer::Start(why);
    if (!x_) GTEST_SKIP() << why;
    display_ = x_->display();
    auto conn = platform::x11::Connection::Open(display_);
    ASSERT_TRUE(conn) << conn.error().message();
    conn_ = std::move(*conn);
    wm_ = xt::WindowManager::Start(*x_, *conn_, why);  // without one the role runs all the same
    ASSERT_FALSE(bus_.address().empty());
    bus_address_ = bus_.address();
    program_ = platform::ExecutablePath().value();
    extra_env_ = {"ZUVI_TEST_PROGRAM=1"};
  }
  void TearDown() override {
    if (gui_) {
      (void)gui_->Kill();
      (void)gui_->Wait();
    }
    conn_.reset();
    DesktopTest::TearDown();
  }

  void WriteConfig(const std::string& toml) {
    ASSERT_TRUE(base::AtomicReplace(dir_ + "/config.toml", toml));
  }

  // Starts the gui role as a user's start of it does.
  void StartGui() {
    platform::SpawnOptions o;
    o.argv = {program_, "--role", "gui"};
    o.env = {"ZUVI_HOME=" + dir_,   "ZUVI_SOCK=" + sock_,
             "HOME=" + dir_,        "DBUS_SESSION_BUS_ADDRESS=" + bus_address_,
             "DISPLAY=" + display_, "ZUVI_TEST_PROGRAM=1"};
    for (const char* pass :
         {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH", "ZUVI_ANNOUNCEMENTS_URL"}) {
      if (const char* v = std::getenv(pass)) o.env.push_back(std::string(pass) + "=" + v);
    }
    o.stderr_to_null = true;
    auto p = platform::Spawn(o);
    ASSERT_TRUE(p) << p.error().message();
    gui_ = std::move(*p);
  }

  // Waits until cond holds (30 s at most).
  bool Eventually(const std::function<bool()>& cond) {
    auto [ctx, cancel] = base::WithTimeout(ctx_, 30'000);
    while (!cond()) {
      if (!ctx.SleepFor(50)) return cond();
    }
    return true;
  }
  std::string MainWindowLog() {
    return base::ReadFile(dir_ + "/main-window.log", 1 << 20).value_or("");
  }
  bool Answers(const std::string& role) {
    return Exec({"--role", role, "--command", "probe"}).code == 0;
  }
  std::string ProbedPid(const std::string& role) {
    Outcome probe = Exec({"--role", role, "--command", "probe"});
    const size_t at = probe.out.find("\"pid\":");
    return at == std::string::npos ? "" : probe.out.substr(at, probe.out.find(',', at) - at);
  }
  // The role's main window is up: the helper started the runtime and the window was buil
  void WaitForMainWindow() {
    ASSERT_TRUE(Eventually([&] { return MainWindowLog().starts_with("built\n"); }))
        << MainWindowLog();
    api::Client c(sock_);
    ASSERT_TRUE(c.Service(ctx_));
    ASSERT_TRUE(Answers("helper"));
  }
  Window GuiWindow() {
    Window w = 0;
    Eventually([&] {
      w = ClientOf(conn_->native(), conn_->root(), static_cast<long>(gui_->pid()));
      return w != 0;
    });
    return w;
  }
  // The gui process's exit status.
  int GuiExit() {
    auto exited = gui_->Wait();
    gui_.reset();
    return exited.value_or(-1000);
  }

  std::unique_ptr<xt::XvfbServer> x_;
  std::unique_ptr<platform::x11::Connection> conn_;
  std::unique_ptr<xt::WindowManager> wm_;
  platform::testing::TestSessionBus bus_;
  std::unique_ptr<platform::Process> gui_;
};

TEST_F(GuiRoleTest, ASecondStartActivatesTheFirstAndClosingLeavesHelperAndService) {
  // A window of another program, below the main window once that opens.
  Display* dpy = conn_->native();
  Window other = XCreateSimpleWindow(dpy, conn_->root(), 0, 0, 200, 100, 0, 0, 0);
  XMapWindow(dpy, other);
  XSync(dpy, False);
  StartGui();
  WaitForMainWindow();
  const std::string first = ProbedPid("gui");
  ASSERT_FALSE(first.empty());

  // The main window reads the helper's status as the host follower mirrors it.
  Outcome helper_status = Exec({"--role", "helper", "--command", "status"});
  base::Result<helper::RoleStatus> reported =
      base::json::Unmarshal<helper::RoleStatus>(helper_status.out);
  ASSERT_TRUE(reported) << helper_status.out;
  ASSERT_FALSE(reported->updates.owner.empty()) << helper_status.out;
  const std::string mirrored =
      "owner=" + reported->updates.owner + " shortcut=" + reported->shortcut.effective + "\n";
  EXPECT_TRUE(Eventually([&] {
    return base::ReadFile(dir_ + "/host-status.log", 1 << 16).value_or("") == mirrored;
  })) << base::ReadFile(dir_ + "/host-status.log", 1 << 16).value_or("");

  // A second start brings the first forward and ends with success; nothing is routed.
  Outcome second = Exec({"--role", "gui"});
  EXPECT_EQ(second.code, 0) << second.out;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(ProbedPid("gui"), first);
  EXPECT_EQ(MainWindowLog(), "built\n");

  // "activate" with a route opens it in the main window.
  Outcome activate = Exec({"--role", "gui", "--command", "activate", "--payload", "\"settings\""});
  EXPECT_EQ(activate.out, "null\n");
  EXPECT_EQ(MainWindowLog(), "built\nopen settings\n");
  Outcome status = Exec({"--role", "gui", "--command", "status"});
  EXPECT_NE(status.out.find(R"({"ready":true,"setup_required":false,"visible":true,)"),
            std::string::npos)
      << status.out;

  // The update window's raise puts that window above the main window.
  Window w = GuiWindow();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(Eventually([&] { return StackingIndex(*conn_, other) < StackingIndex(*conn_, w); }));
  Outcome raised = Exec(
      {"--role", "gui", "--command", "raise-update-window", "--payload", std::to_string(other)});
  EXPECT_EQ(raised.out, "null\n");
  EXPECT_TRUE(Eventually([&] { return StackingIndex(*conn_, other) > StackingIndex(*conn_, w); }));

  // Closing the window ends only this process.
  api::Client c(sock_);
  const std::string service = c.Service(ctx_)->id;
  const std::string helper = ProbedPid("helper");
  AskToClose(conn_->native(), w);
  EXPECT_EQ(GuiExit(), 0);
  EXPECT_EQ(MainWindowLog(), "built\nopen settings\nclose\n");
  EXPECT_FALSE(Answers("gui"));
  EXPECT_EQ(ProbedPid("helper"), helper);
  EXPECT_EQ(c.Service(ctx_)->id, service);
}

// A profile new to the application shows the setup wizard: the role reports setup as required
// and nothing starts the service or builds the main window until the wizard enters.
TEST_F(GuiRoleTest, AFreshProfileShowsTheSetupWizardAndStartsNothing) {
  ASSERT_TRUE(base::Remove(dir_ + "/desktop-setup.json"));
  StartGui();
  ASSERT_TRUE(Eventually([&] {
    return Exec({"--role", "gui", "--command", "status"})
               .out.find(R"({"ready":false,"setup_required":true,"visible":true,)") !=
           std::string::npos;
  }));
  ASSERT_NE(GuiWindow(), 0u);
  EXPECT_TRUE(Answers("helper"));
  api::Client c(sock_);
  EXPECT_FALSE(c.Service(ctx_));
  EXPECT_EQ(MainWindowLog(), "");
  Outcome helper = Exec({"--role", "helper", "--command", "status"});
  EXPECT_NE(helper.out.find(R"("setup_required":true)"), std::string::npos) << helper.out;
}

// On a fresh profile without a previous version the wizard's start button, reached with Tab and
// pressed with Enter as a user would, finishes setup: the service starts only then and the
// migration record reads a fresh start.
TEST_F(GuiRoleTest, TheWelcomeStagesStartEntersTheApplication) {
  if (!wm_) GTEST_SKIP() << "no window manager hands the window the focus";
  ASSERT_TRUE(base::Remove(dir_ + "/desktop-setup.json"));
  WriteConfig("[desktop]\nsystem_window_frame = true\n");
  StartGui();
  ASSERT_TRUE(Eventually([&] {
    return Exec({"--role", "gui", "--command", "status"}).out.find("\"focused\":true") !=
           std::string::npos;
  }));
  api::Client c(sock_);
  EXPECT_FALSE(c.Service(ctx_));
  // The wizard's size first, the main window's once the wizard has let go.
  auto content_size = [&] {
    XWindowAttributes a{};
    const Window w = GuiWindow();
    if (w == 0 || XGetWindowAttributes(conn_->native(), w, &a) == 0) return std::pair(0, 0);
    return std::pair(a.width, a.height);
  };
  EXPECT_EQ(content_size(), std::pair(780, 540));
  platform::x11::Connection& x = *conn_;
  const platform::x11::KeyCode tab = platform::x11::KeycodeFor(x, "Tab");
  const platform::x11::KeyCode enter = platform::x11::KeycodeFor(x, "Return");
  const platform::x11::KeyEvent keys[] = {{tab, true}, {tab, false}, {enter, true}, {enter, false}};
  // Each stop of the focus order gets an Enter (the scene switcher only changes the scene).
  // Setup is finished (and the migration record written) once the start went through.
  auto finished = [&] { return base::Stat(dir_ + "/cli-migration.json").has_value(); };
  for (int i = 0; i < 6 && !finished(); ++i) {
    ASSERT_EQ(platform::x11::InjectKeys(x, keys), 4u);
    auto [wait, cancel] = base::WithTimeout(ctx_, 5'000);
    while (!finished() && wait.SleepFor(50)) {
    }
  }
  ASSERT_TRUE(finished());
  WaitForMainWindow();
  EXPECT_TRUE(Eventually([&] { return content_size() == std::pair(1100, 720); }))
      << content_size().first << "x" << content_size().second;
  EXPECT_NE(base::ReadFile(dir_ + "/cli-migration.json", 4096)
                .value_or("")
                .find(R"("status":"complete","outcome":"fresh")"),
            std::string::npos);
}

// In lightweight mode the helper leaves once the window process tells it that it closed, and the
// service stays on its own; the helper is told nothing when a signal ends the window process, or
// when it asked the window process to quit itself.
TEST_F(GuiRoleTest, TheHelperLearnsOfAClosedWindowOnlyWhenTheWindowClosedOnItsOwn) {
  struct Case {
    std::string name;
    std::function<void()> end;
    bool helper_stays;
  };
  const std::vector<Case> cases = {
      {"the close button",
       [this] {
         Window w = GuiWindow();
         ASSERT_NE(w, 0u);
         AskToClose(conn_->native(), w);
       },
       false},
      {"the close command",
       [this] {
         EXPECT_EQ(Exec({"--role", "gui", "--command", "close"}).out, "null\n");
       },
       false},
      {"a termination signal",
       [this] {
         EXPECT_EQ(Run({"/bin/kill", "-TERM", std::to_string(gui_->pid())}).code, 0);
       },
       true},
  };
  WriteConfig("[desktop]\nmode = \"lightweight\"\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartGui();
    WaitForMainWindow();
    c.end();
    EXPECT_EQ(GuiExit(), 0);
    EXPECT_FALSE(Answers("gui"));
    api::Client client(sock_);
    if (c.helper_stays) {
      EXPECT_TRUE(Answers("helper"));
    } else {
      EXPECT_TRUE(Eventually([&] { return !Answers("helper"); }));
    }
    EXPECT_TRUE(client.Service(ctx_));
    // Next case: a fresh start of everything.
    (void)Exec({"--role", "helper", "--command", "quit"});
    if (auto inst = client.Service(ctx_)) (void)client.StopService(ctx_, inst->id);
    ASSERT_TRUE(Eventually([&] { return !client.Service(ctx_) && !Answers("helper"); }));
    (void)base::RemoveAll(dir_ + "/main-window.log");
  }
}

// Ctrl+Q in the window quits the whole application: the helper is told, and it ends itself and
// the service it owns.
TEST_F(GuiRoleTest, CtrlQQuitsTheWholeApplication) {
  if (!wm_) GTEST_SKIP() << "no window manager hands the window the focus";
  StartGui();
  WaitForMainWindow();
  ASSERT_TRUE(Eventually([&] {
    return Exec({"--role", "gui", "--command", "status"}).out.find("\"focused\":true") !=
           std::string::npos;
  }));
  platform::x11::Connection& c = *conn_;
  const platform::x11::KeyCode ctrl = platform::x11::KeycodeFor(c, "Control_L");
  const platform::x11::KeyCode q = platform::x11::KeycodeFor(c, "q");
  const platform::x11::KeyEvent keys[] = {{ctrl, true}, {q, true}, {q, false}, {ctrl, false}};
  ASSERT_EQ(platform::x11::InjectKeys(c, keys), 4u);
  EXPECT_EQ(GuiExit(), 0);
  ExpectNothingLeft();
}

}  // namespace
}  // namespace zuvi::desktopcli
