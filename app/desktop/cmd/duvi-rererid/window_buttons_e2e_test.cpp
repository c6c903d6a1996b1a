// The main window without the system frame draws its own caption buttons at the end of its
// toolbar, and they act on the window as the window manager's own do: minimise iconifies it,
// maximise and restore go through the manager's _NET_WM_STATE, and close ends the window as the
// manager's close does. The window's state is read back from the X server.
#include "app/desktop/cmd/duvi-rererid/main_window_journey_test_util.h"

#include <X11/Xatom.h>

#include <algorithm>

namespace zuvi::desktopcli::testing {
namespace {

class WindowButtonsTest : public MainWindowJourneyTest {
 protected:
  std::vector<unsigned long> Property(const char* name, Atom type) {
    Display* d = conn_->native();
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, window_, XInternAtom(d, name, False), 0, 64, False, type, &actual,
                           &format, &n, &after, &data) == Success &&
        data != nullptr) {
      const auto* v = reinterpret_cast<const unsigned long*>(data);
      out.assign(v, v + n);
      XFree(data);
    }
    return out;
  }
  bool Iconic() {
    const std::vector<unsigned long> state =
        Property("WM_STATE", XInternAtom(conn_->native(), "WM_STATE", False));
    return !state.empty() && state[0] == IconicState;
  }
  bool Maximized() {
    Display* d = conn_->native();
    const std::vector<unsigned long> state = Property("_NET_WM_STATE", XA_ATOM);
    auto has = [&](const char* name) {
      return std::find(state.begin(), state.end(), XInternAtom(d, name, False)) != state.end();
    };
    return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
  }
  // Brings the window back from its icon, as a taskbar does.
  void Activate() {
    Display* d = conn_->native();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager
    XSendEvent(d, conn_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
  }
};

TEST_F(WindowButtonsTest, TheCaptionButtonsIconifyMaximiseRestoreAndCloseTheWindow) {
  OpenWindow();
  ASSERT_FALSE(IsSkipped());
  // At the top right, after the toolbar's own controls, once the window has its new size.
  std::optional<Shown> minimize;
  ASSERT_TRUE(Eventually([&] {
    minimize = Find("button", "最小化");
    return minimize && minimize->x > kWidth - 200;
  })) << Dump();
  EXPECT_LT(minimize->y, 60);
  ASSERT_TRUE(Find("button", "最大化")) << Dump();
  ASSERT_TRUE(Find("button", "关闭")) << Dump();
  Shot("caption");

  ASSERT_TRUE(Press("button", "最小化", [&] { return Iconic(); }));
  Activate();
  ASSERT_TRUE(Eventually([&] { return !Iconic(); }));

  ASSERT_TRUE(Press("button", "最大化", [&] { return Maximized(); }));
  // Maximised, the button restores.
  ASSERT_TRUE(Eventually([&] { return Find("button", "还原").has_value(); })) << Dump();
  ASSERT_TRUE(Press("button", "还原", [&] { return !Maximized(); }));
  ASSERT_TRUE(Eventually([&] { return Find("button", "最大化").has_value(); })) << Dump();

  ASSERT_TRUE(Click("button", "关闭"));
  EXPECT_EQ(GuiExit(), 0) << GuiLog();
  EXPECT_FALSE(Answers("gui"));
}

}  // namespace
}  // namespace zuvi::desktopcli::testing
