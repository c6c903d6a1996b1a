// The X11 system tray icon in the XEmbed trays that panels of this system run (trayer, tint2), each
// on a private X server: the icon docks, is shown at the tray's icon size (never a sliver), and
// opens its menu on a right click. A tray that is not installed skips its case.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/x11/display.h"
#include "platform/x11/system_tray.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

// Xlib's macros (Status, ...) come last.
#include "platform/x11/system_tray_test_util.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zuvi::platform::x11 {
namespace {

struct XEmbedTray {
  const char* name;
  const char* program;
  // The tray's arguments; "{config}" stands for a configuration file holding config.
  std::vector<std::string> args;
  std::string config;
  int icon_size;         // the side the tray shows icons at
  bool names_icon_size;  // whether it says so (_NET_SYSTEM_TRAY_ICON_SIZE)
};

void PrintTo(const XEmbedTray& t, std::ostream* os) { *os << t.program; }

// tint2 with nothing but its tray, at an icon size other than the icon's own default.
constexpr const char* kTint2Config = R"(panel_items = S
panel_position = top left horizontal
panel_size = 100% 30
panel_background_id = 0
systray_padding = 2 2 2
systray_icon_size = 20
systray_background_id = 0
)";

class XEmbedTrayTest : public ::testing::TestWithParam<XEmbedTray> {
 protected:
  void SetUp() override {
    const XEmbedTray& t = GetParam();
    const std::string program = testing::FindProgram(t.program);
    if (program.empty()) GTEST_SKIP() << t.program << " is not installed";
    // A window manager, as in a desktop session (tint2 waits long for one before it starts).
    std::string why;
    x_ = testing::ManagedDisplay::Start(why);
    if (!x_) GTEST_SKIP() << why;
    ASSERT_TRUE(x_->conn) << why;
    server_ = x_->server.get();
    conn_ = x_->conn.get();
    dpy_ = conn_->native();

    // A home of its own: no user configuration is read or written.
    home_ = std::filesystem::temp_directory_path() /
            ("zuvi-xembed-tray-" + std::to_string(::getpid()) + "-" + server_->display().substr(1));
    std::filesystem::create_directories(home_);
    SpawnOptions o;
    o.argv = {program};
    for (const std::string& a : t.args) {
      if (a != "{config}") {
        o.argv.push_back(a);
        continue;
      }
      const std::filesystem::path file = home_ / "trayrc";
      std::ofstream(file) << t.config;
      o.argv.push_back(file.string());
    }
    o.env = server_->ChildEnv();
    o.env.push_back("HOME=" + home_.string());
    o.stderr_to_null = true;
    auto proc = Spawn(o);
    ASSERT_TRUE(proc) << proc.error().message();
    tray_ = std::move(*proc);
    const Atom selection = conn_->Atom("_NET_SYSTEM_TRAY_S0");
    ASSERT_TRUE(testing::WaitUntil(
        dpy_, [&] { return XGetSelectionOwner(dpy_, selection) != None; },
        std::chrono::seconds(20)))
        << t.program << " took no tray selection";
  }

  void TearDown() override {
    if (tray_) {
      (void)tray_->Kill();
      (void)tray_->Wait();
    }
    x_.reset();
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }

  // The window of class name "duvi-rererid" that a tray holds (its parent is not the root), or 0.
  ::Window DockedWindow(::Window w) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy_, w, &root, &parent, &children, &n) == 0) return 0;
    ::Window found = 0;
    for (unsigned i = 0; i < n && found == 0; ++i) {
      XClassHint cls{};
      if (w != conn_->root() && XGetClassHint(dpy_, children[i], &cls) != 0) {
        if (cls.res_name != nullptr && std::string(cls.res_name) == "duvi-rererid") {
          found = children[i];
        }
        if (cls.res_name != nullptr) XFree(cls.res_name);
        if (cls.res_class != nullptr) XFree(cls.res_class);
      }
      if (found == 0) found = DockedWindow(children[i]);
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  std::optional<testing::ManagedDisplay> x_;
  testing::XvfbServer* server_ = nullptr;
  Connection* conn_ = nullptr;
  Display* dpy_ = nullptr;
  std::filesystem::path home_;
  std::unique_ptr<Process> tray_;
};

TEST_P(XEmbedTrayTest, TheIconShowsAtTheTraysSizeAndOpensItsMenu) {
  const XEmbedTray& t = GetParam();
  SystemTrayOptions o;
  o.display = server_->display();
  o.title = "Zuvi";
  o.tooltip = "Zuvi";
  o.icon = {16, 16, std::vector<uint8_t>(16 * 16 * 4, 200)};
  o.menu = {{"打开主窗口"}, {"", true}, {"退出"}};
  auto icon = SystemTrayIcon::Create(o, {});
  ASSERT_TRUE(icon) << icon.error().message();

  ::Window w = 0;
  XWindowAttributes a{};
  const bool shown = testing::WaitUntil(
      dpy_,
      [&] {
        w = DockedWindow(conn_->root());
        // The icon learns of its docking on its own connection, after this one may see it.
        return w != 0 && XGetWindowAttributes(dpy_, w, &a) != 0 && a.map_state == IsViewable &&
               std::min(a.width, a.height) >= t.icon_size && (*icon)->Docked();
      },
      std::chrono::seconds(10));
  ASSERT_TRUE(shown) << t.program << " shows the icon at " << a.width << " x " << a.height
                     << " (window " << w << ")";
  EXPECT_TRUE((*icon)->Docked());
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(dpy_, w, &hints, &supplied), 0) << "the icon asks for no size";
  ASSERT_TRUE(hints.flags & PMinSize);
  if (t.names_icon_size) {
    EXPECT_EQ(hints.min_width, t.icon_size);
    EXPECT_EQ(hints.min_height, t.icon_size);
  }

  testing::ClickIn(*conn_, w, a.width / 2, a.height / 2, Button3);
  EXPECT_NE(testing::WaitMenuPopup(*conn_), 0u) << "no menu opened on a right click";
}

INSTANTIATE_TEST_SUITE_P(
    Trays, XEmbedTrayTest,
    ::testing::Values(
        XEmbedTray{"Trayer", "trayer", {"--edge", "top", "--height", "30"}, "", 16, false},
        XEmbedTray{"Tint2", "tint2", {"-c", "{config}"}, kTint2Config, 20, true}),
    [](const ::testing::TestParamInfo<XEmbedTray>& info) { return info.param.name; });

}  // namespace
}  // namespace zuvi::platform::x11
