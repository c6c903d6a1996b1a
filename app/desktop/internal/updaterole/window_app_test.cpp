// The update role's real window on a display (Xvfb in the test run), against the scripted
// service of the role's tests.
#include <gtest/gtest.h>

#include "app/desktop/internal/updaterole/role_fixture.h"

// Last: Xlib defines names such as Status as macros.
#include <X11/Xlib.h>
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

bool Viewable(Display* display, ::Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(display, w, &a) != 0 && a.map_state == IsViewable;
}

// On a display (Xvfb): the offer's real window, unfocused, in its stage; ZUVI_SCREENSHOT_DIR
// keeps a picture of it.
TEST_F(UpdateRoleTest, OnADisplayAnOfferOpensItsWindowInItsStage) {
  if (platform::GetEnv("DISPLAY").empty()) GTEST_SKIP() << "no display";
  struct Case {
    const char* name;
    bool auto_download;
    const char* color_mode;
  } cases[] = {
      {"available-light", false, "light"},
      {"available-dark", false, "dark"},
      {"downloading-light", true, "light"},
      {"downloading-dark", true, "dark"},
  };
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const std::string archive = Release();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto_download_ = tc.auto_download;
    stall_archive_ = tc.auto_download;
    Serve(archive, archive);
    StartWindowRole(
        /*offer=*/true, "",
        {"ZUVI_TEST_UPDATE_WINDOW=sdl", std::string("ZUVI_TEST_COLOR_MODE=") + tc.color_mode});
    candidate_gate_.Set();
    auto [c, cancel] = base::WithTimeout(ctx_, kWaitMs);
    ::Window w = 0;
    while (!c.Done() && (w == 0 || !Viewable(display, w))) {
      w = FindWindow(display, "Software Update");
      (void)c.SleepFor(20);  // nothing to wait on but the X server's tree
    }
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(Viewable(display, w));
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    EXPECT_NE(focus, w);  // shown without taking the focus
    if (std::string dir = platform::GetEnv("ZUVI_SCREENSHOT_DIR"); !dir.empty()) {
      platform::SpawnOptions so;
      so.argv = {"/usr/bin/import", "-window", "root", dir + "/update-role-" + tc.name + ".png"};
      so.env = desktopprocess::ProcessEnvironment();
      // The frame after the map is painted once the loop is idle again.
      ASSERT_TRUE(Send("raise"));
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
