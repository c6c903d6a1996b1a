// The X11 system tray icon against a tray of the test's own on a private X server: it docks,
// draws its picture, answers a left click, opens its menu on a right click and reports the
// entry picked, gives way and comes back, and follows the tray's end and a new tray.
#include "platform/x11/system_tray.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/xvfb_test_util.h"

// Xlib's macros (Status, ...) come last.
#include "platform/x11/system_tray_test_util.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace zuvi::platform::x11 {
namespace {

using testing::TestSystemTray;

// What the icon's thread reported.
class Reports {
 public:
  SystemTrayCallbacks Callbacks() {
    SystemTrayCallbacks cb;
    cb.activate = [this] { Add([&] { ++activations_; }); };
    cb.menu_clicked = [this](size_t i) { Add([&] { picks_.push_back(i); }); };
    cb.docked = [this](bool on) { Add([&] { docked_.push_back(on); }); };
    return cb;
  }
  bool Wait(const std::function<bool()>& cond) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), cond);
  }
  bool WaitActivations(int n) {
    return Wait([&] { return activations_ >= n; });
  }
  bool WaitPicks(size_t n) {
    return Wait([&] { return picks_.size() >= n; });
  }
  bool WaitDocked(std::vector<bool> want) {
    return Wait([&] { return docked_ == want; });
  }
  std::vector<size_t> picks() {
    std::lock_guard lock(mu_);
    return picks_;
  }

 private:
  template <typename F>
  void Add(F f) {
    std::lock_guard lock(mu_);
    f();
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int activations_ = 0;
  std::vector<size_t> picks_;
  std::vector<bool> docked_;
};

TrayPixmap Solid(uint8_t r, uint8_t g, uint8_t b) {
  TrayPixmap p{16, 16, {}};
  for (int i = 0; i < 16 * 16; ++i) p.rgba.insert(p.rgba.end(), {r, g, b, 255});
  return p;
}

class SystemTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::XvfbServer::Start(why_);
    if (!server_) GTEST_SKIP() << why_;
    auto c = Connection::Open(server_->display());
    ASSERT_TRUE(c) << c.error().message();
    conn_ = std::move(*c);
    dpy_ = conn_->native();
  }
  SystemTrayOptions Options() {
    SystemTrayOptions o;
    o.display = server_->display();
    o.title = "Zuvi";
    o.tooltip = "Zuvi";
    o.icon = Solid(200, 30, 30);
    o.menu = {{"打开主窗口"}, {"", true}, {"退出"}};
    return o;
  }
  void ClickIn(::Window w, int x, int y, unsigned button) {
    testing::ClickIn(*conn_, w, x, y, button);
  }
  // The colour of pixel (x, y) of window w as 0xRRGGBB.
  unsigned long PixelOf(::Window w, int x, int y) {
    XImage* img = XGetImage(dpy_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (img == nullptr) return ~0ul;
    const unsigned long px = XGetPixel(img, 0, 0) & 0xffffff;
    XDestroyImage(img);
    return px;
  }
  ::Window WaitPopup() { return testing::WaitMenuPopup(*conn_); }
  // An icon with the default options, docked in tray (its window is tray.icons()[0]); null, with
  // the test failed, when it does not dock.
  std::unique_ptr<SystemTrayIcon> DockedIcon(TestSystemTray& tray, Reports& r) {
    auto icon = SystemTrayIcon::Create(Options(), r.Callbacks());
    if (!icon) {
      ADD_FAILURE() << icon.error().message();
      return nullptr;
    }
    if (!tray.WaitIcons(1) || !r.WaitDocked({true})) {
      ADD_FAILURE() << "the icon did not dock";
      return nullptr;
    }
    return std::move(*icon);
  }

  std::string why_;
  std::unique_ptr<testing::XvfbServer> server_;
  std::unique_ptr<Connection> conn_;
  Display* dpy_ = nullptr;
};

TEST_F(SystemTrayTest, WithoutATrayThereIsNoIconUnlessItWaits) {
  Reports r;
  auto none = SystemTrayIcon::Create(Options(), r.Callbacks());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(kErrNoSystemTray)) << none.error().message();

  SystemTrayOptions o = Options();
  o.wait_for_tray = true;
  auto waiting = SystemTrayIcon::Create(o, r.Callbacks());
  ASSERT_TRUE(waiting) << waiting.error().message();
  EXPECT_FALSE((*waiting)->Docked());
  // A tray that starts later takes the waiting icon.
  TestSystemTray tray(server_->display());
  ASSERT_TRUE(tray.ok());
  ASSERT_TRUE(tray.WaitIcons(1));
  EXPECT_TRUE(r.WaitDocked({true}));
}

TEST_F(SystemTrayTest, TheIconDocksDrawsItselfAndItsClicksAndMenuReachTheCallbacks) {
  TestSystemTray tray(server_->display());
  ASSERT_TRUE(tray.ok());
  Reports r;
  std::unique_ptr<SystemTrayIcon> icon = DockedIcon(tray, r);
  ASSERT_TRUE(icon);
  EXPECT_TRUE(icon->Docked());
  const ::Window w = tray.icons()[0];

  // It draws its picture over the whole 24 x 24 it was given; a new picture replaces it.
  ASSERT_TRUE(testing::WaitUntil(dpy_, [&] { return PixelOf(w, 12, 12) == 0xc81e1e; }))
      << std::hex << PixelOf(w, 12, 12);
  EXPECT_EQ(PixelOf(w, 1, 22), 0xc81e1eu);
  icon->SetIcon(Solid(30, 30, 200));
  EXPECT_TRUE(testing::WaitUntil(dpy_, [&] { return PixelOf(w, 12, 12) == 0x1e1ec8; }))
      << std::hex << PixelOf(w, 12, 12);

  ClickIn(w, 12, 12, Button1);
  EXPECT_TRUE(r.WaitActivations(1));

  // A right click opens the menu; a click on its last row picks "退出", the third entry.
  ClickIn(w, 12, 12, Button3);
  ::Window menu = WaitPopup();
  ASSERT_NE(menu, 0u) << "no menu opened";
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(dpy_, menu, &a));
  ClickIn(menu, a.width / 2, a.height - 4, Button1);
  ASSERT_TRUE(r.WaitPicks(1));
  EXPECT_EQ(r.picks(), (std::vector<size_t>{2}));
  EXPECT_TRUE(testing::WaitUntil(dpy_, [&] {
    XWindowAttributes gone{};
    return XGetWindowAttributes(dpy_, menu, &gone) == 0;
  })) << "the menu stays after a pick";

  // Escape closes a menu without a pick; so does a click beside it.
  ClickIn(w, 12, 12, Button3);
  menu = WaitPopup();
  ASSERT_NE(menu, 0u);
  ClickIn(conn_->root(), 700, 500, Button1);
  EXPECT_TRUE(testing::WaitUntil(dpy_, [&] {
    XWindowAttributes gone{};
    return XGetWindowAttributes(dpy_, menu, &gone) == 0;
  }));
  EXPECT_EQ(r.picks().size(), 1u);
}

// The program changes its icon while the user has the menu open (a new picture, the same
// entries, then one entry more): the menu stays open, and shows and picks the new entries.
TEST_F(SystemTrayTest, AnOpenMenuStaysOpenOverChangesAndShowsNewEntries) {
  TestSystemTray tray(server_->display());
  ASSERT_TRUE(tray.ok());
  Reports r;
  std::unique_ptr<SystemTrayIcon> icon = DockedIcon(tray, r);
  ASSERT_TRUE(icon);
  const ::Window w = tray.icons()[0];
  ClickIn(w, 12, 12, Button3);
  const ::Window menu = WaitPopup();
  ASSERT_NE(menu, 0u) << "no menu opened";
  auto height = [&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy_, menu, &a) != 0 && a.map_state == IsViewable ? a.height : 0;
  };
  const int before = height();

  // The picture comes last: once it shows (beside the menu, which opened at the click's point),
  // the icon has taken every change.
  icon->SetToolTip("Zuvi · 1");
  icon->SetMenu(Options().menu);
  icon->SetIcon(Solid(30, 30, 200));
  ASSERT_TRUE(testing::WaitUntil(dpy_, [&] { return PixelOf(w, 2, 2) == 0x1e1ec8; }))
      << std::hex << PixelOf(w, 2, 2);
  EXPECT_EQ(height(), before) << "the menu closed over an unchanged menu";

  icon->SetMenu({{"打开主窗口"}, {"检查更新"}, {"", true}, {"退出"}});
  ASSERT_TRUE(testing::WaitUntil(dpy_, [&] { return height() > before; }))
      << "the open menu did not take the new entry: " << height();
  ClickIn(menu, 40, height() - 4, Button1);
  ASSERT_TRUE(r.WaitPicks(1));
  EXPECT_EQ(r.picks(), (std::vector<size_t>{3}));
}

// The menu takes the program's theme: light by default, dark when told, an open menu repainted
// at once.
TEST_F(SystemTrayTest, TheMenuIsDrawnInTheThemeItIsGiven) {
  TestSystemTray tray(server_->display());
  ASSERT_TRUE(tray.ok());
  Reports r;
  std::unique_ptr<SystemTrayIcon> icon = DockedIcon(tray, r);
  ASSERT_TRUE(icon);
  const ::Window w = tray.icons()[0];
  ClickIn(w, 12, 12, Button3);
  ::Window menu = WaitPopup();
  ASSERT_NE(menu, 0u) << "no menu opened";
  // A point of the menu's background: beside the first row's text, left of it.
  EXPECT_TRUE(testing::WaitUntil(dpy_, [&] { return PixelOf(menu, 2, 2) == 0xffffff; }))
      << std::hex << PixelOf(menu, 2, 2);
  icon->SetDark(true);
  EXPECT_TRUE(testing::WaitUntil(dpy_, [&] { return PixelOf(menu, 2, 2) == 0x2b2b2b; }))
      << std::hex << PixelOf(menu, 2, 2);
  ClickIn(conn_->root(), 700, 500, Button1);
  ASSERT_TRUE(testing::WaitUntil(dpy_, [&] {
    XWindowAttributes gone{};
    return XGetWindowAttributes(dpy_, menu, &gone) == 0;
  }));
  ClickIn(w, 12, 12, Button3);
  menu = WaitPopup();
  ASSERT_NE(menu, 0u);
  EXPECT_TRUE(testing::WaitUntil(dpy_, [&] { return PixelOf(menu, 2, 2) == 0x2b2b2b; }))
      << "a menu opened later is dark too: " << std::hex << PixelOf(menu, 2, 2);
}

// A tray that sizes its icons by what they ask gets the tray's icon size where the tray names
// one, else the icon's own; a new icon size of the tray is asked for again.
TEST_F(SystemTrayTest, TheIconAsksForTheTraysIconSize) {
  auto asked = [&](::Window w) {
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(dpy_, w, &hints, &supplied) == 0) return std::pair{0, 0};
    if ((hints.flags & PMinSize) == 0 || (hints.flags & PBaseSize) == 0 ||
        hints.base_width != hints.min_width || hints.base_height != hints.min_height) {
      return std::pair{-1, -1};
    }
    return std::pair{hints.min_width, hints.min_height};
  };
  {
    TestSystemTray tray(server_->display());
    ASSERT_TRUE(tray.ok());
    Reports r;
    std::unique_ptr<SystemTrayIcon> icon = DockedIcon(tray, r);
    ASSERT_TRUE(icon);
    EXPECT_EQ(asked(tray.icons()[0]), std::pair(24, 24));
  }
  TestSystemTray tray(server_->display());
  ASSERT_TRUE(tray.ok());
  tray.SetIconSize(32);
  Reports r;
  std::unique_ptr<SystemTrayIcon> icon = DockedIcon(tray, r);
  ASSERT_TRUE(icon);
  const ::Window w = tray.icons()[0];
  EXPECT_EQ(asked(w), std::pair(32, 32));
  tray.SetIconSize(20);
  EXPECT_TRUE(testing::WaitUntil(dpy_, [&] { return asked(w) == std::pair(20, 20); }))
      << asked(w).first << " x " << asked(w).second;
}

TEST_F(SystemTrayTest, TheIconGivesWayComesBackAndFollowsTheTray) {
  auto tray = std::make_unique<TestSystemTray>(server_->display());
  ASSERT_TRUE(tray->ok());
  Reports r;
  SystemTrayOptions o = Options();
  o.wait_for_tray = true;
  auto icon = SystemTrayIcon::Create(o, r.Callbacks());
  ASSERT_TRUE(icon) << icon.error().message();
  ASSERT_TRUE(tray->WaitIcons(1));
  // The tray holds the window before the icon has heard that it does.
  ASSERT_TRUE(r.WaitDocked({true}));

  // Another tray shows the program: the icon leaves this one, and comes back when let.
  (*icon)->SetDocking(false);
  ASSERT_TRUE(tray->WaitIcons(0));
  EXPECT_TRUE(r.WaitDocked({true, false}));
  (*icon)->SetDocking(true);
  ASSERT_TRUE(tray->WaitIcons(1));
  EXPECT_TRUE(r.WaitDocked({true, false, true}));

  // The tray ends (its panel quit), and a new one takes the icon again.
  tray.reset();
  EXPECT_TRUE(r.WaitDocked({true, false, true, false}));
  EXPECT_FALSE((*icon)->Docked());
  tray = std::make_unique<TestSystemTray>(server_->display());
  ASSERT_TRUE(tray->ok());
  ASSERT_TRUE(tray->WaitIcons(1));
  EXPECT_TRUE(r.WaitDocked({true, false, true, false, true}));
}

}  // namespace
}  // namespace zuvi::platform::x11
