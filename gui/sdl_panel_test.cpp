// Panel windows on a real X server (Xvfb with openbox): the window manager leaves them unfocused,
// above the others and out of the taskbar, and the input shape passes clicks through.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "gui/image.h"
#include "gui/sdl_host.h"
#include "platform/shared_library.h"
#include "platform/x11/display.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

// Xlib last: its macros (None, Status, ...) must not meet the headers above.
#include "platform/x11/panel_test_util.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

namespace zuvi::gui {
namespace {

namespace xt = platform::x11::testing;

std::vector<Atom> AtomList(Display* d, Window w, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type,
                         &format, &n, &after, &data) == Success &&
      data != nullptr) {
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    out.assign(atoms, atoms + n);
    XFree(data);
  }
  return out;
}

bool Has(const std::vector<Atom>& atoms, Display* d, const char* name) {
  return std::find(atoms.begin(), atoms.end(), XInternAtom(d, name, False)) != atoms.end();
}

class SdlPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = xt::XvfbServer::Start(why);
    if (!server_) GTEST_SKIP() << why;
    auto conn = platform::x11::Connection::Open(server_->display());
    ASSERT_TRUE(conn) << conn.error().message();
    conn_ = std::move(*conn);
    wm_ = xt::WindowManager::Start(*server_, *conn_, why);
    if (!wm_) GTEST_SKIP() << why;
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    // No session bus: without one a display invites the bus library to launch a bus of its own,
    // forking this threaded process.
    ::setenv("DBUS_SESSION_BUS_ADDRESS",
             ("unix:path=" + ::testing::TempDir() + "zuvi-no-bus-" + server_->display().substr(1))
                 .c_str(),
             1);
    auto app = SdlApp::Create(clock_);
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);
  }
  void TearDown() override {
    app_.reset();
    wm_.reset();
    conn_.reset();
    server_.reset();
  }
  Display* dpy() const { return conn_->native(); }

  // Pumps the app and the test connection until done() holds.
  template <typename Pred>
  bool Until(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      app_->Pump();
      if (xt::WaitUntil(dpy(), done, std::chrono::milliseconds(10))) return true;
    }
    return false;
  }
  // A 300 x 100 window at the screen's corner drawing view, raised and holding the keyboard
  // focus; *x, *y: where its content starts on the screen. Null (with a failure) otherwise.
  SdlWindow* OpenFocused(const char* title, std::function<void(Ui&)> view, int* x, int* y) {
    WindowOptions options;
    options.title = title;
    options.size = {300, 100};
    options.position = ScreenPoint{0, 0};
    auto opened = app_->OpenWindow(options, std::move(view));
    if (!opened) {
      ADD_FAILURE() << opened.error().message();
      return nullptr;
    }
    SdlWindow* w = *opened;
    const Window xid = static_cast<Window>(w->native_handle());
    w->Raise();
    if (!Until([&] { return xt::FocusedWindow(dpy()) == xid && w->focused(); })) {
      ADD_FAILURE() << "the window never took the focus";
      return nullptr;
    }
    Window child = 0;
    XTranslateCoordinates(dpy(), xid, conn_->root(), 0, 0, x, y, &child);
    return w;
  }
  bool Viewable(Window xid) {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy(), xid, &a) && a.map_state == IsViewable;
  }
  // Where the window's content starts on the screen.
  ScreenPoint OnScreen(Window xid) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy(), xid, conn_->root(), 0, 0, &x, &y, &child);
    return ScreenPoint{x, y};
  }
  void ClickAt(int x, int y) {
    XTestFakeMotionEvent(dpy(), 0, x, y, 0);
    XTestFakeButtonEvent(dpy(), 1, True, 0);
    XTestFakeButtonEvent(dpy(), 1, False, 0);
    XFlush(dpy());
  }

  base::ManualClock clock_;
  std::unique_ptr<xt::XvfbServer> server_;
  std::unique_ptr<platform::x11::Connection> conn_;
  std::unique_ptr<xt::WindowManager> wm_;
  std::unique_ptr<SdlApp> app_;
};

TEST_F(SdlPanelTest, WithoutTheSdlLibraryNoAppStartsAndTheErrorNamesIt) {
  app_.reset();  // SDL was opened and initialised for the fixture: missing now all the same
  {
    platform::testing::ScopedMissingLibrary missing("libSDL2-2.0.so.0");
    base::Result<std::unique_ptr<SdlApp>> app = SdlApp::Create(clock_);
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message().rfind("gui: SDL: cannot load libSDL2-2.0.so.0: ", 0), 0u)
        << app.error().message();
  }
  // The library back: an app starts again, and its window is painted on the screen.
  base::Result<std::unique_ptr<SdlApp>> app = SdlApp::Create(clock_);
  ASSERT_TRUE(app) << app.error().message();
  app_ = std::move(*app);
  WindowOptions options;
  options.title = "painted";
  options.size = {120, 80};
  options.position = ScreenPoint{0, 0};
  auto opened = app_->OpenWindow(options, [](Ui& ui) {
    ui.Box("fill").Size(Pct(100), Pct(100)).Background(Color::Rgb(0x1f7a3d));
  });
  ASSERT_TRUE(opened) << opened.error().message();
  const Window xid = static_cast<Window>((*opened)->native_handle());
  ASSERT_NE(xid, 0u);
  EXPECT_TRUE(Until([&] {
    const ScreenPoint at = OnScreen(xid);
    return Viewable(xid) && xt::ScreenPixel(dpy(), at.x + 60, at.y + 40) == 0x1f7a3d;
  }));
}

TEST_F(SdlPanelTest, ReportsShownAndIconifiedOncePerChange) {
  std::vector<bool> seen;
  WindowOptions options;
  options.title = "main";
  options.size = {200, 100};
  options.hidden = true;
  options.on_visibility = [&](bool shown) { seen.push_back(shown); };
  auto opened = app_->OpenWindow(options, [](Ui& ui) { ui.Box("b").Size(Pct(100), Pct(100)); });
  ASSERT_TRUE(opened) << opened.error().message();
  SdlWindow* w = *opened;
  w->Show(true);
  ASSERT_TRUE(Until([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, std::vector<bool>{true});
  w->Minimize();
  ASSERT_TRUE(Until([&] { return seen.size() >= 2; }));
  w->Show(true);
  w->Raise();
  ASSERT_TRUE(Until([&] { return seen.size() >= 3; }));
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

TEST_F(SdlPanelTest, TheWindowIconReachesTheWindowManagerInStraightAlpha) {
  WindowOptions options;
  options.title = "icon";
  options.size = {200, 100};
  auto opened = app_->OpenWindow(options, [](Ui& ui) { ui.Box("b").Size(Pct(100), Pct(100)); });
  ASSERT_TRUE(opened) << opened.error().message();
  SdlWindow* w = *opened;
  // A 2 x 1 picture: opaque red, then blue at half coverage.
  const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 0, 255, 128};
  auto icon = Image::FromRgba(2, 1, rgba);
  ASSERT_TRUE(icon);
  ASSERT_TRUE(w->SetIcon(**icon));
  const Window xid = static_cast<Window>(w->native_handle());
  std::vector<unsigned long> got;
  ASSERT_TRUE(Until([&] {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    got.clear();
    if (XGetWindowProperty(dpy(), xid, XInternAtom(dpy(), "_NET_WM_ICON", False), 0, 64, False,
                           XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        data != nullptr) {
      // Format 32 comes back as longs, sign-extended: keep the low 32 bits.
      const unsigned long* v = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < n; ++i) got.push_back(v[i] & 0xFFFFFFFFul);
      XFree(data);
    }
    return got.size() >= 4;
  }));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], 2u);
  EXPECT_EQ(got[1], 1u);
  EXPECT_EQ(got[2], 0xFFFF0000u);
  EXPECT_EQ(got[3] >> 24, 128u);
  EXPECT_GE(got[3] & 0xFF, 250u) << "blue stays full, not darkened by its coverage";
}

TEST_F(SdlPanelTest, StaysUnfocusedAboveAndPassesClicksOutsideItsRegion) {
  // A focused window below the panel, recording the clicks it gets.
  Window below = XCreateSimpleWindow(dpy(), conn_->root(), 0, 0, 500, 400, 0, 0, 0xffffff);
  XSelectInput(dpy(), below, ButtonPressMask | StructureNotifyMask);
  XMapWindow(dpy(), below);
  ASSERT_TRUE(Until([&] { return Viewable(below); }));
  XSetInputFocus(dpy(), below, RevertToParent, CurrentTime);
  ASSERT_TRUE(Until([&] { return xt::FocusedWindow(dpy()) == below; }));

  int clicks = 0;
  WindowOptions options;
  options.title = "panel";
  options.size = {200, 100};
  options.position = ScreenPoint{100, 100};
  options.frameless = true;
  options.transparent = true;
  options.clear = Color{};
  options.resizable = false;
  options.always_on_top = true;
  options.hidden = true;
  options.panel = true;
  auto opened = app_->OpenWindow(options, [&](Ui& ui) {
    auto b = ui.Button("b").Size(Pct(100), Pct(100)).Background(Color::Rgb(0x2b7fff));
    if (b.Clicked()) ++clicks;
  });
  ASSERT_TRUE(opened) << opened.error().message();
  SdlWindow* panel = *opened;
  const Window xid = static_cast<Window>(panel->native_handle());
  ASSERT_NE(xid, 0u);
  panel->SetInputRegion(std::vector<RegionRect>{});
  panel->Show(false);
  EXPECT_TRUE(panel->visible());
  ASSERT_TRUE(Until([&] { return Viewable(xid); }));

  const std::vector<Atom> state = AtomList(dpy(), xid, "_NET_WM_STATE");
  EXPECT_TRUE(Has(state, dpy(), "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(Has(state, dpy(), "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(Has(state, dpy(), "_NET_WM_STATE_SKIP_PAGER"));
  XWMHints* hints = XGetWMHints(dpy(), xid);
  ASSERT_NE(hints, nullptr);
  EXPECT_TRUE(hints->flags & InputHint);
  EXPECT_FALSE(hints->input);
  XFree(hints);
  EXPECT_EQ(xt::FocusedWindow(dpy()), below);

  // No input region: the click reaches the window below (once the frame has the shape too).
  ASSERT_TRUE(Until([&] { return xt::FrameInputRects(dpy(), xid) == 0; }));
  XEvent ev;
  while (XCheckTypedWindowEvent(dpy(), below, ButtonPress, &ev)) {
  }
  ClickAt(150, 150);
  EXPECT_TRUE(Until([&] { return XCheckTypedWindowEvent(dpy(), below, ButtonPress, &ev); }));
  EXPECT_EQ(clicks, 0);

  // With the whole panel as its region the panel takes the click, and the focus stays below.
  panel->SetInputRegion(std::vector<RegionRect>{{0, 0, 200, 100}});
  XSync(dpy(), False);
  ClickAt(160, 150);
  EXPECT_TRUE(Until([&] { return clicks == 1; }));
  EXPECT_FALSE(XCheckTypedWindowEvent(dpy(), below, ButtonPress, &ev));
  app_->Pump();
  EXPECT_EQ(xt::FocusedWindow(dpy()), below);

  panel->Hide();
  EXPECT_FALSE(panel->visible());
  ASSERT_TRUE(Until([&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy(), xid, &a) && a.map_state == IsUnmapped;
  }));
  panel->Show(false);  // shown again: still a panel
  ASSERT_TRUE(Until(
      [&] { return Has(AtomList(dpy(), xid, "_NET_WM_STATE"), dpy(), "_NET_WM_STATE_ABOVE"); }));
  EXPECT_EQ(xt::FocusedWindow(dpy()), below);
}

// A panel that follows the pointer is moved without waiting for the window manager: it lands
// where it was asked, and the window reports that position once the move's event arrived.
TEST_F(SdlPanelTest, AMovedPanelLandsWhereAsked) {
  WindowOptions options;
  options.title = "panel";
  options.size = {200, 100};
  options.position = ScreenPoint{100, 100};
  options.frameless = true;
  options.hidden = true;
  options.panel = true;
  auto opened = app_->OpenWindow(options, [](Ui&) {});
  ASSERT_TRUE(opened) << opened.error().message();
  SdlWindow* panel = *opened;
  const Window xid = static_cast<Window>(panel->native_handle());
  panel->Show(false);
  ASSERT_TRUE(Until([&] { return Viewable(xid); }));
  auto on_screen = [&] { return OnScreen(xid); };
  for (ScreenPoint to : {ScreenPoint{300, 200}, ScreenPoint{50, 400}, ScreenPoint{51, 401}}) {
    panel->MovePanel(to);
    EXPECT_TRUE(Until([&] { return on_screen() == to; }))
        << on_screen().x << "," << on_screen().y << " for " << to.x << "," << to.y;
    EXPECT_TRUE(Until([&] { return panel->position() == to; }));
  }
}

// An ordinary window shown without activation appears above the focused window and leaves it the
// focus, also when it is shown again after hiding; shown with activation it takes the focus.
TEST_F(SdlPanelTest, ShownWithoutActivationTheFocusStaysWhereItWas) {
  Window holder = XCreateSimpleWindow(dpy(), conn_->root(), 0, 0, 500, 400, 0, 0, 0xffffff);
  XStoreName(dpy(), holder, "holder");
  XMapWindow(dpy(), holder);
  ASSERT_TRUE(Until([&] { return Viewable(holder); }));
  XSetInputFocus(dpy(), holder, RevertToParent, CurrentTime);
  ASSERT_TRUE(Until([&] { return xt::FocusedWindow(dpy()) == holder; }));

  WindowOptions options;
  options.title = "offer";
  options.size = {300, 200};
  options.hidden = true;
  auto opened = app_->OpenWindow(options, [](Ui& ui) { ui.Box("b").Size(Pct(100), Pct(100)); });
  ASSERT_TRUE(opened) << opened.error().message();
  SdlWindow* w = *opened;
  const Window xid = static_cast<Window>(w->native_handle());
  auto viewable = [&](int state) {
    return Until([&] {
      XWindowAttributes a{};
      return XGetWindowAttributes(dpy(), xid, &a) && a.map_state == state;
    });
  };
  auto pump = [&] { app_->Pump(); };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first shown" : "shown again");
    w->Show(false);
    EXPECT_TRUE(w->visible());
    ASSERT_TRUE(viewable(IsViewable));
    ASSERT_TRUE(xt::WindowManagerCaughtUp(dpy(), conn_->root(), pump));
    EXPECT_EQ(xt::FocusedWindow(dpy()), holder);
    EXPECT_TRUE(xt::StackedAbove(*conn_, xid, holder));
    w->Hide();
    ASSERT_TRUE(viewable(IsUnmapped));
    ASSERT_TRUE(xt::WindowManagerCaughtUp(dpy(), conn_->root(), pump));
    XSetInputFocus(dpy(), holder, RevertToParent, CurrentTime);
    ASSERT_TRUE(Until([&] { return xt::FocusedWindow(dpy()) == holder; }));
  }
  w->Show(true);
  ASSERT_TRUE(viewable(IsViewable));
  EXPECT_TRUE(Until([&] { return xt::FocusedWindow(dpy()) == xid; }));
}

// A window that is not resizable tells the window manager its one size (minimum = maximum, in
// WM_NORMAL_HINTS), framed or not and after a change of size, so that it offers neither
// maximising nor resizing; full screen, which a window manager may still offer every ordinary
// window, is left again at once.
TEST_F(SdlPanelTest, AFixedSizeWindowTellsTheWindowManagerItsOneSize) {
  for (bool frameless : {false, true}) {
    SCOPED_TRACE(frameless ? "frameless" : "framed");
    WindowOptions options;
    options.title = "fixed";
    options.size = {420, 300};
    options.min_size = {420, 300};
    options.resizable = false;
    options.frameless = frameless;
    options.hidden = true;
    auto opened = app_->OpenWindow(options, [](Ui& ui) { ui.Box("b").Size(Pct(100), Pct(100)); });
    ASSERT_TRUE(opened) << opened.error().message();
    SdlWindow* w = *opened;
    w->SetPosition(std::nullopt);
    w->Show(true);
    const Window xid = static_cast<Window>(w->native_handle());
    auto hints_are = [&](int width, int height) {
      XSizeHints hints{};
      long supplied = 0;
      if (XGetWMNormalHints(dpy(), xid, &hints, &supplied) == 0) return false;
      return (hints.flags & PMinSize) != 0 && (hints.flags & PMaxSize) != 0 &&
             hints.min_width == width && hints.max_width == width && hints.min_height == height &&
             hints.max_height == height;
    };
    EXPECT_TRUE(Until([&] { return hints_are(420, 300); }));
    // The window manager's verdict.
    std::vector<Atom> allowed;
    ASSERT_TRUE(Until([&] {
      allowed = AtomList(dpy(), xid, "_NET_WM_ALLOWED_ACTIONS");
      return Has(allowed, dpy(), "_NET_WM_ACTION_CLOSE");
    }));
    EXPECT_FALSE(Has(allowed, dpy(), "_NET_WM_ACTION_MAXIMIZE_HORZ"));
    EXPECT_FALSE(Has(allowed, dpy(), "_NET_WM_ACTION_MAXIMIZE_VERT"));
    EXPECT_FALSE(Has(allowed, dpy(), "_NET_WM_ACTION_RESIZE"));

    // Full screen asked for as a pager or a key binding would: the window leaves it again.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = xid;
    ev.xclient.message_type = XInternAtom(dpy(), "_NET_WM_STATE", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1;  // add
    ev.xclient.data.l[1] = static_cast<long>(XInternAtom(dpy(), "_NET_WM_STATE_FULLSCREEN", False));
    ev.xclient.data.l[3] = 2;  // from a pager
    XSendEvent(dpy(), conn_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy());
    auto full = [&] {
      return Has(AtomList(dpy(), xid, "_NET_WM_STATE"), dpy(), "_NET_WM_STATE_FULLSCREEN");
    };
    // The window manager puts it there while the app is not pumped, then the app takes it out.
    ASSERT_TRUE(xt::WaitUntil(dpy(), full, std::chrono::seconds(10)));
    EXPECT_TRUE(Until([&] { return !full(); }));
    XWindowAttributes a{};
    XGetWindowAttributes(dpy(), xid, &a);
    EXPECT_EQ(a.width, 420);
    EXPECT_EQ(a.height, 300);

    w->SetSize({460, 320});
    EXPECT_TRUE(Until([&] { return hints_are(460, 320); }));
    app_->CloseWindow(w);
  }
}

// The pointer's picture on the screen: size, hot spot and pixels.
std::vector<unsigned long> CursorPicture(Display* d) {
  XFixesCursorImage* image = XFixesGetCursorImage(d);
  if (image == nullptr) return {};
  std::vector<unsigned long> out = {image->width, image->height, image->xhot, image->yhot};
  out.insert(out.end(), image->pixels, image->pixels + size_t{image->width} * image->height);
  XFree(image);
  return out;
}

// The shape a view asks for shows while the pointer is over its window, whatever the app's other
// windows paint meanwhile, and the arrow comes back once the view stops asking.
TEST_F(SdlPanelTest, TheWindowUnderThePointerDecidesItsShape) {
  int event = 0, error = 0;
  if (!XFixesQueryExtension(dpy(), &event, &error)) GTEST_SKIP() << "no XFixes";
  PointerShape asked = PointerShape::kMove;
  WindowOptions options;
  options.title = "grip";
  options.size = {200, 100};
  options.position = ScreenPoint{0, 0};
  options.frameless = true;
  auto grip = app_->OpenWindow(options, [&](Ui& ui) {
    ui.Row().Size(Pct(100), Pct(100)).Children([&] {
      auto handle = ui.Box("handle").Size(100, Pct(100));
      if (handle.Hovered()) ui.SetPointerShape(asked);
      ui.Box("plain").Size(100, Pct(100));
    });
  });
  ASSERT_TRUE(grip) << grip.error().message();
  // Another window of the app that paints every frame and asks for nothing.
  options.title = "busy";
  options.position = ScreenPoint{300, 0};
  auto busy = app_->OpenWindow(options, [](Ui& ui) {
    ui.Box("b").Size(Pct(100), Pct(100));
    ui.RequestFrame();
  });
  ASSERT_TRUE(busy) << busy.error().message();
  const Window xid = static_cast<Window>((*grip)->native_handle());
  ASSERT_TRUE(Until([&] { return Viewable(xid); }));
  ASSERT_TRUE(xt::WindowManagerCaughtUp(dpy(), conn_->root(), [&] { app_->Pump(); }));
  auto point_at = [&](int x, int y) {
    XTestFakeMotionEvent(dpy(), 0, x, y, 0);
    XFlush(dpy());
  };
  int gx = 0, gy = 0;
  Window child = 0;
  XTranslateCoordinates(dpy(), xid, conn_->root(), 0, 0, &gx, &gy, &child);

  point_at(gx + 150, gy + 50);
  std::vector<unsigned long> arrow;
  ASSERT_TRUE(Until([&] {
    arrow = CursorPicture(dpy());
    return !arrow.empty();
  }));
  point_at(gx + 50, gy + 50);
  std::vector<unsigned long> moving;
  ASSERT_TRUE(Until([&] {
    moving = CursorPicture(dpy());
    return !moving.empty() && moving != arrow;
  })) << "the move shape never showed";
  // The busy window's frames leave it alone.
  for (int i = 0; i < 20; ++i) app_->Pump();
  EXPECT_EQ(CursorPicture(dpy()), moving);
  // The hand is another shape.
  asked = PointerShape::kHand;
  (*grip)->ui().RequestFrame();
  ASSERT_TRUE(Until([&] {
    std::vector<unsigned long> now = CursorPicture(dpy());
    return now != moving && now != arrow;
  })) << "the hand never showed";
  point_at(gx + 150, gy + 50);
  EXPECT_TRUE(Until([&] { return CursorPicture(dpy()) == arrow; })) << "the arrow never came back";
}

// A view that resizes its own window (a flyout fitting what it shows) gets the size once its
// frame is shown, and the next frame paints at the new size.
TEST_F(SdlPanelTest, AViewResizesItsOwnWindowAfterItsFrame) {
  SdlWindow* self = nullptr;
  int frames = 0;
  WindowOptions options;
  options.title = "fits";
  options.size = {200, 100};
  auto opened = app_->OpenWindow(options, [&](Ui& ui) {
    ui.Box("b").Size(Pct(100), Pct(100)).Background(Color::Rgb(0x2b7fff));
    if (++frames == 2) self->SetSize({260, 180});
    ui.RequestFrame();
  });
  ASSERT_TRUE(opened) << opened.error().message();
  self = *opened;
  ASSERT_TRUE(Until([&] { return self->size().w == 260 && frames > 4; }));
  EXPECT_EQ(self->size().h, 180);
}

// Keys and clicks of one batch (as a fast hand, or a busy frame, leaves them) keep the modifiers
// they were made with, and a chord types nothing into the focused field.
TEST_F(SdlPanelTest, ClicksAndTextKeepTheModifiersOfTheirMoment) {
  std::string value;
  std::vector<uint8_t> click_mods;
  int x = 0, y = 0;
  SdlWindow* w = OpenFocused(
      "typing",
      [&](Ui& ui) {
        ui.Column().Size(Pct(100), Pct(100)).Children([&] {
          ui.TextInput(value, {}, "field").Height(40).Autofocus();
          auto b = ui.Button("b").Grow(1);
          if (b.Clicked()) click_mods.push_back(b.ClickMods());
        });
      },
      &x, &y);
  ASSERT_TRUE(w);
  auto key = [&](const char* name, bool down) {
    XTestFakeKeyEvent(dpy(), platform::x11::KeycodeFor(*conn_, name), down, 0);
  };

  // Ctrl goes up right after the click, before the app has read any of it.
  key("Control_L", true);
  XTestFakeMotionEvent(dpy(), 0, x + 150, y + 70, 0);
  XTestFakeButtonEvent(dpy(), 1, True, 0);
  XTestFakeButtonEvent(dpy(), 1, False, 0);
  key("Control_L", false);
  XSync(dpy(), False);
  ASSERT_TRUE(Until([&] { return !click_mods.empty(); }));
  EXPECT_EQ(click_mods.front(), kModCtrl);

  // The click took the focus to the button: back to the field, then chords and a plain key.
  XTestFakeMotionEvent(dpy(), 0, x + 150, y + 20, 0);
  XTestFakeButtonEvent(dpy(), 1, True, 0);
  XTestFakeButtonEvent(dpy(), 1, False, 0);
  XSync(dpy(), False);
  ASSERT_TRUE(Until([&] { return w->ui().FocusTakesText(); }));
  for (std::pair<const char*, const char*> chord :
       {std::pair{"Alt_L", "s"}, std::pair{"Control_L", "1"}}) {
    key(chord.first, true);
    key(chord.second, true);
    key(chord.second, false);
    key(chord.first, false);
  }
  key("x", true);
  key("x", false);
  XSync(dpy(), False);
  ASSERT_TRUE(Until([&] { return !value.empty(); }));
  EXPECT_EQ(value, "x");
}

// A field that a click brings up takes the focus and the keyboard's text at once: the first key
// typed after it shows focused is not lost while the window starts text input.
TEST_F(SdlPanelTest, AFieldThatAppearsFocusedTakesTheFirstKeyTyped) {
  std::string value;
  bool open = false;
  int x = 0, y = 0;
  SdlWindow* w = OpenFocused(
      "editor",
      [&](Ui& ui) {
        ui.Column().Size(Pct(100), Pct(100)).Children([&] {
          if (open) {
            ui.TextInput(value, {}, "field").Height(40).Autofocus();
          } else if (ui.Button("add").Height(40).Clicked()) {
            open = true;
            ui.RequestFrame();  // the frame that shows the field
          }
        });
      },
      &x, &y);
  ASSERT_TRUE(w);
  XTestFakeMotionEvent(dpy(), 0, x + 150, y + 20, 0);
  XTestFakeButtonEvent(dpy(), 1, True, 0);
  XTestFakeButtonEvent(dpy(), 1, False, 0);
  XSync(dpy(), False);
  ASSERT_TRUE(Until([&] { return w->ui().FocusTakesText(); }));
  for (const char* k : {"d", "e", "m", "o"}) {
    XTestFakeKeyEvent(dpy(), platform::x11::KeycodeFor(*conn_, k), True, 0);
    XTestFakeKeyEvent(dpy(), platform::x11::KeycodeFor(*conn_, k), False, 0);
  }
  XSync(dpy(), False);
  ASSERT_TRUE(Until([&] { return value.ends_with("o"); })) << value;
  EXPECT_EQ(value, "demo");
}

// Transparent pixels show what lies below only while a compositing manager runs: without one the
// app says so (a flyout then draws no shadow band, which would show black).
TEST_F(SdlPanelTest, TransparencyShowsOnlyUnderACompositingManager) {
  const std::string xcompmgr = xt::FindProgram("xcompmgr");
  if (xcompmgr.empty()) GTEST_SKIP() << "xcompmgr is not installed";
  EXPECT_FALSE(app_->ShowsTransparency());
  platform::SpawnOptions options;
  options.argv = {xcompmgr};
  options.env = server_->ChildEnv();
  options.stderr_to_null = true;
  auto compositor = platform::Spawn(options);
  ASSERT_TRUE(compositor) << compositor.error().message();
  EXPECT_TRUE(Until([&] { return app_->ShowsTransparency(); }));
  (void)(*compositor)->Kill();
  (void)(*compositor)->Wait();
  EXPECT_TRUE(Until([&] { return !app_->ShowsTransparency(); }));
}

// A press on a frameless window's drag area moves the window while the button is held. A press
// whose button is already up when the window reads it (a quick click that waited in the queue
// behind a long frame) moves nothing: asked to move then, the window manager would keep the
// window on the pointer until the next click.
TEST_F(SdlPanelTest, TheDragAreaMovesTheWindowOnlyWhileTheButtonIsHeld) {
  WindowOptions options;
  options.title = "drag area";
  options.size = {300, 200};
  options.position = ScreenPoint{100, 100};
  options.frameless = true;
  auto opened = app_->OpenWindow(
      options, [](Ui& ui) { ui.Box("bar").Size(Pct(100), Pct(100)).DragRegion(); });
  ASSERT_TRUE(opened) << opened.error().message();
  SdlWindow* w = *opened;
  const Window xid = static_cast<Window>(w->native_handle());
  ASSERT_TRUE(Until([&] { return Viewable(xid); }));
  auto on_screen = [&] { return OnScreen(xid); };
  auto caught_up = [&] {
    return xt::WindowManagerCaughtUp(dpy(), conn_->root(), [&] { app_->Pump(); });
  };
  // Whatever SDL has read so far is handled before the window manager is asked.
  ASSERT_TRUE(Until([&] { return on_screen().x > 0; }));
  const ScreenPoint start = on_screen();

  // Press and release reach the server together, before the window reads the press.
  ClickAt(start.x + 150, start.y + 100);
  for (int i = 0; i < 20; ++i) app_->Pump();
  ASSERT_TRUE(caught_up());
  XTestFakeMotionEvent(dpy(), 0, start.x + 250, start.y + 200, 0);
  XFlush(dpy());
  for (int i = 0; i < 20; ++i) app_->Pump();
  ASSERT_TRUE(caught_up());
  EXPECT_EQ(on_screen(), start) << "the window followed the pointer after the click";
  ClickAt(start.x + 250, start.y + 200);  // ends a move the window manager may have begun
  ASSERT_TRUE(caught_up());

  // Held, the press drags the window along.
  const ScreenPoint before = on_screen();
  XTestFakeMotionEvent(dpy(), 0, before.x + 150, before.y + 100, 0);
  XTestFakeButtonEvent(dpy(), 1, True, 0);
  XFlush(dpy());
  ASSERT_TRUE(Until([&] { return caught_up(); }));
  for (int step = 1; step <= 4; ++step) {
    XTestFakeMotionEvent(dpy(), 0, before.x + 150 + 20 * step, before.y + 100 + 10 * step, 0);
    XFlush(dpy());
    for (int i = 0; i < 5; ++i) app_->Pump();
    ASSERT_TRUE(caught_up());
  }
  XTestFakeButtonEvent(dpy(), 1, False, 0);
  XFlush(dpy());
  EXPECT_TRUE(Until([&] { return on_screen() == ScreenPoint{before.x + 80, before.y + 40}; }))
      << on_screen().x << "," << on_screen().y << " from " << before.x << "," << before.y;
}

// A window that draws its own caption buttons asks the window manager: maximised and restored
// through _NET_WM_STATE, with maximized() following the manager's answer, and iconified.
TEST_F(SdlPanelTest, MaximisedRestoredAndIconifiedByTheWindowManager) {
  WindowOptions options;
  options.title = "own caption";
  options.size = {300, 200};
  options.frameless = true;
  auto opened = app_->OpenWindow(options, [](Ui& ui) { ui.Box("b").Size(Pct(100), Pct(100)); });
  ASSERT_TRUE(opened) << opened.error().message();
  SdlWindow* w = *opened;
  const Window xid = static_cast<Window>(w->native_handle());
  ASSERT_TRUE(Until([&] { return Viewable(xid); }));
  auto maximized_by_manager = [&] {
    const std::vector<Atom> state = AtomList(dpy(), xid, "_NET_WM_STATE");
    return Has(state, dpy(), "_NET_WM_STATE_MAXIMIZED_VERT") &&
           Has(state, dpy(), "_NET_WM_STATE_MAXIMIZED_HORZ");
  };
  EXPECT_FALSE(w->maximized());

  w->ToggleMaximize();
  ASSERT_TRUE(Until([&] { return maximized_by_manager() && w->maximized(); }));
  EXPECT_TRUE(Until([&] { return w->size().w == 800; })) << w->size().w;  // the whole screen

  w->ToggleMaximize();
  ASSERT_TRUE(Until([&] { return !maximized_by_manager() && !w->maximized(); }));
  EXPECT_TRUE(Until([&] { return w->size().w == 300; })) << w->size().w;

  w->Minimize();
  EXPECT_TRUE(Until([&] {
    const Atom wm_state = XInternAtom(dpy(), "WM_STATE", False);
    const std::vector<unsigned long> v = xt::ListProperty(dpy(), xid, "WM_STATE", wm_state);
    return !v.empty() && v[0] == IconicState;
  }));
}

// Without a compositing manager the transparent pixels of a window would show black: the window
// is cut to the rounded card it paints, and the screen shows what lies below around it. With a
// manager the whole window shows again; the window follows the manager coming and going.
TEST_F(SdlPanelTest, ATransparentWindowIsCutToItsOutlineWhileNoCompositingManagerRuns) {
  const std::string xcompmgr = xt::FindProgram("xcompmgr");
  if (xcompmgr.empty()) GTEST_SKIP() << "xcompmgr is not installed";
  ASSERT_NE(xt::FocusedBackdrop(dpy(), conn_->root()), 0u);  // white under the whole screen
  WindowOptions options = FloatingPanelOptions("outline", {200, 120}, ScreenPoint{100, 100});
  options.hidden = false;
  // A card of 160 x 80 at (20, 20) on a shadow a quarter opaque reaching 8 past it.
  auto opened = app_->OpenWindow(options, [](Ui& ui) {
    ui.Box("pad").Size(Pct(100), Pct(100)).Padding(12).Children([&] {
      ui.Box("shadow")
          .Size(176, 96)
          .Radius(20)
          .Padding(8)
          .Background(Color::Rgb(0).WithAlpha(0.25f))
          .Children(
              [&] { ui.Box("card").Size(160, 80).Radius(16).Background(Color::Rgb(0xe7000b)); });
    });
  });
  ASSERT_TRUE(opened) << opened.error().message();
  SdlWindow* w = *opened;
  const Window xid = static_cast<Window>(w->native_handle());
  ASSERT_TRUE(Until([&] { return xt::BoundingOf(dpy(), xid).shaped; }));
  xt::Bounding b = xt::BoundingOf(dpy(), xid);
  EXPECT_TRUE(b.Holds(100, 60));
  EXPECT_TRUE(b.Holds(20, 60)) << "the card's straight edge";
  EXPECT_FALSE(b.Holds(20, 20)) << "outside its rounded corner";
  EXPECT_FALSE(b.Holds(14, 60)) << "its shadow";
  EXPECT_FALSE(b.Holds(2, 2));
  // On the screen: the card, and the white below wherever the window paints nothing. The window
  // manager's frame around the window takes the window's shape when it handles the change, a
  // moment after the window set it.
  ASSERT_TRUE(Until([&] { return xt::ScreenPixel(dpy(), 200, 160) == 0xe7000b; }));
  EXPECT_TRUE(Until([&] { return xt::ScreenPixel(dpy(), 102, 102) == 0xffffffu; }));
  EXPECT_TRUE(Until([&] { return xt::ScreenPixel(dpy(), 121, 121) == 0xffffffu; })) << "the corner";
  EXPECT_TRUE(Until([&] { return xt::ScreenPixel(dpy(), 114, 160) == 0xffffffu; })) << "the shadow";
  if (const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR")) {
    (void)w->SavePng(std::string(dir) + "/outline-window.png");
  }

  platform::SpawnOptions spawn;
  spawn.argv = {xcompmgr};
  spawn.env = server_->ChildEnv();
  spawn.stderr_to_null = true;
  auto compositor = platform::Spawn(spawn);
  ASSERT_TRUE(compositor) << compositor.error().message();
  EXPECT_TRUE(Until([&] { return !xt::BoundingOf(dpy(), xid).shaped; }));
  (void)(*compositor)->Kill();
  (void)(*compositor)->Wait();
  EXPECT_TRUE(Until([&] {
    const xt::Bounding again = xt::BoundingOf(dpy(), xid);
    return again.shaped && again.Holds(100, 60) && !again.Holds(20, 20);
  }));
}

}  // namespace
}  // namespace zuvi::gui
