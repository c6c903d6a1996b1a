// The update role's real window on a display (Xvfb in the test run), against the scripted
// service of the role's tests.
#include <gtest/gtest.h>

#include "app/desktop/internal/updaterole/role_fixture.h"

// Last: Xlib defines names such as Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace zuvi::updaterole {
namespace {

// The top-level window titled title on the display, or 0.
::Window FindWindow(Display* display, const std::string& title) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  ::Window found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n) == 0) return 0;
  for (unsigned int i = 0; i < n && found == 0; ++i) {
    std::vector<::Window> stack{children[i]};
    while (!stack.empty() && found == 0) {
      ::Window w = stack.back();
      stack.pop_back();
      char* name = nullptr;
      if (XFetchName(display, w, &name) != 0 && name != nullptr) {
        if (title == name) found = w;
        XFree(name);
      }
      ::Window r = 0, p = 0, *kids = nullptr;
      unsigned int m = 0;
      if (XQueryTree(display, w, &r, &p, &kids, &m) != 0) {
        stack.insert(stack.end(), kids, kids + m);
        if (kids != nullptr) XFree(kids);
      }
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Whether something other than black has been painted near the window's top left.
bool Painted(Display* display, ::Window w) {
  XImage* img = XGetImage(display, w, 8, 8, 1, 1, AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  const bool painted = XGetPixel(img, 0, 0) != 0;
  XDestroyImage(img);
  return painted;
}

bool Viewable(Display* display, ::Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(display, w, &a) != 0 && a.map_state == IsViewable;
}

// On a display (Xvfb): the role's real window comes up painted in its stage, from an offer and
// from a plain start asked to check; ZUVI_SCREENSHOT_DIR keeps a picture of each.
TEST_F(UpdateRoleTest, OnADisplayTheRoleOpensItsWindowInItsStage) {
  if (platform::GetEnv("DISPLAY").empty()) GTEST_SKIP() << "no display";
  struct Case {
    const char* name;
    bool offer;  // else a plain start asked to "check"
    bool newer;  // the service offers a newer build
    const char* color_mode;
  } cases[] = {
      {"available-light", true, true, "light"},
      {"available-dark", true, true, "dark"},
      {"up-to-date-light", false, false, "light"},
      {"up-to-date-dark", false, false, "dark"},
  };
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const std::string archive = Release();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Serve(archive, archive, tc.newer ? kNext : testing::kCurrentVersion);
    StartWindowRole(
        tc.offer, "",
        {"ZUVI_TEST_UPDATE_WINDOW=sdl", std::string("ZUVI_TEST_COLOR_MODE=") + tc.color_mode});
    candidate_gate_.Set();
    if (!tc.offer) {
      ASSERT_TRUE(Send("check"));
    }
    auto [c, cancel] = base::WithTimeout(ctx_, kWaitMs);
    ::Window w = 0;
    while (!c.Done() && (w == 0 || !Viewable(display, w) || !Painted(display, w))) {
      w = FindWindow(display, "Software Update");
      (void)c.SleepFor(20);  // nothing to wait on but the X server's tree
    }
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(Viewable(display, w));
    if (std::string dir = platform::GetEnv("ZUVI_SCREENSHOT_DIR"); !dir.empty()) {
      platform::SpawnOptions so;
      so.argv = {"/usr/bin/import", "-window", "root", dir + "/update-role-" + tc.name + ".png"};
      so.env = desktopprocess::ProcessEnvironment();
      if (auto p = platform::Spawn(so)) (void)(*p)->Wait();
    }
    ASSERT_TRUE(Send("quit"));
    WaitForRoleExit();
    EXPECT_FALSE(role_.exit->error) << role_.exit->error->message();
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace zuvi::updaterole
