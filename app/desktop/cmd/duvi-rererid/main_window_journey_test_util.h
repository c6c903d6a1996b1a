// The real main window of the gui role as a user drives it: on a private X server large enough
// for the whole window, with a window manager, the pointer and keyboard driven through XTest.
// What the window shows is read from the list of elements the test program writes after each
// frame (test_program.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.h"
// Last: it brings in Xlib, whose macros clash with names above.
#include "app/desktop/cmd/duvi-rererid/gui_role_test_util.h"

#include <X11/extensions/XTest.h>

namespace zuvi::desktopcli::testing {

// One element of the window as the test program lists it.
struct Shown {
  std::string role, name;
  int x = 0, y = 0, w = 0, h = 0;
  std::string flags;
  bool Disabled() const { return flags.find('d') != std::string::npos; }
  bool Checked() const { return flags.find('c') != std::string::npos; }
  bool Selected() const { return flags.find('s') != std::string::npos; }
  bool Focused() const { return flags.find('f') != std::string::npos; }
  bool Modal() const { return flags.find('m') != std::string::npos; }
};

class MainWindowJourneyTest : public GuiRoleTest {
 protected:
  static constexpr int kWidth = 1180, kHeight = 1040;

  void SetUp() override {
    GuiRoleTest::SetUp();
    if (IsSkipped()) return;
    // A screen that holds the whole window and its pages.
    wm_.reset();
    conn_.reset();
    x_.reset();
    std::string why;
    x_ = xt::XvfbServer::Start(why, {"-screen", "0", "1400x1100x24"});
    ASSERT_TRUE(x_) << why;
    display_ = x_->display();
    auto conn = platform::x11::Connection::Open(display_);
    ASSERT_TRUE(conn) << conn.error().message();
    conn_ = std::move(*conn);
    wm_ = xt::WindowManager::Start(*x_, *conn_, why);
    if (!wm_) GTEST_SKIP() << why;
    if (!platform::x11::HasXTest(*conn_)) GTEST_SKIP() << "no XTest";
    extra_env_.push_back("ZUVI_TEST_MAIN_WINDOW=real");
    // The about page's sponsors are never fetched from anywhere.
    extra_env_.push_back("ZUVI_SPONSORS_API_URL=http://sponsors.invalid/api/v1/sponsors");
    // No peer channel: services of other tests on this machine would find this one otherwise.
    WriteConfig("[plugins.instances.\"builtin.p2p\"]\nenabled = false\n");
  }

  // The window's elements as last written.
  std::vector<Shown> Elements() {
    std::vector<Shown> out;
    std::istringstream in(base::ReadFile(dir_ + "/window-tree.txt", 4 << 20).value_or(""));
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> cols;
      size_t start = 0;
      for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        cols.push_back(line.substr(start, tab - start));
      }
      cols.push_back(line.substr(start));
      if (cols.size() != 4) continue;
      Shown s{.role = cols[0], .name = cols[1], .flags = cols[3]};
      std::istringstream(cols[2]) >> s.x >> s.y >> s.w >> s.h;
      out.push_back(std::move(s));
    }
    return out;
  }
  std::optional<Shown> Find(std::string_view role, std::string_view name) {
    for (Shown& s : Elements()) {
      if (s.role == role && s.name == name) return s;
    }
    return std::nullopt;
  }
  // Whether some element's name holds text.
  bool Showing(std::string_view text) {
    for (const Shown& s : Elements()) {
      if (s.name.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string Dump() { return base::ReadFile(dir_ + "/window-tree.txt", 4 << 20).value_or(""); }
  // Keeps what the window shows as <test>-<step>.ppm in ZUVI_SCREENSHOT_DIR, when that is set.
  void Shot(const std::string& step) {
    const char* folder = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == 0) return;
    const std::string ppm = WindowPicture(conn_->native(), window_);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    EXPECT_TRUE(base::AtomicReplace(std::string(folder) + "/" + name + "-" + step + ".ppm", ppm));
  }

  // Where the window's content starts on the screen.
  std::pair<int, int> Origin() {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(conn_->native(), window_, conn_->root(), 0, 0, &x, &y, &child);
    return {x, y};
  }
  void PointAt(int x, int y) {
    auto [ox, oy] = Origin();
    XTestFakeMotionEvent(conn_->native(), 0, ox + x, oy + y, 0);
    XFlush(conn_->native());
  }
  void Wheel(bool down) {
    const unsigned int button = down ? 5 : 4;
    XTestFakeButtonEvent(conn_->native(), button, True, 0);
    XTestFakeButtonEvent(conn_->native(), button, False, 0);
    XFlush(conn_->native());
  }

  // The element once it can be pressed, inside the window (scrolled into it when it lies
  // outside), staying where it is (a popup that opens moves in first) and not behind an open
  // dialog (a click there lands on the dialog's backdrop, which closes the dialog); none after
  // timeout_ms, or once stop (when given) holds.
  std::optional<Shown> Reachable(std::string_view role, std::string_view name, int64_t timeout_ms,
                                 const std::function<bool()>& stop = nullptr) {
    std::optional<Shown> s, before;
    // Where the element was when the wheel last turned, until a frame shows it moved: the list
    // is written a frame late, and a frame can take longer than the reads below are apart, so
    // two equal reads from before the scroll would give a place the element has left.
    std::optional<int> wheeled_from;
    auto [wait, cancel] = base::WithTimeout(ctx_, timeout_ms);
    do {
      if (stop && stop()) return std::nullopt;
      const std::vector<Shown> all = Elements();
      before = std::exchange(s, std::nullopt);
      for (const Shown& e : all) {
        if (e.role == role && e.name == name) {
          s = e;
          break;
        }
      }
      if (!s || s->Disabled() || BehindADialog(all, *s)) continue;
      if (wheeled_from) {
        if (s->y == *wheeled_from) {
          s.reset();
          continue;
        }
        wheeled_from.reset();
      }
      if (s->y >= 0 && s->y + s->h <= kHeight) {
        if (before && before->x == s->x && before->y == s->y && before->w == s->w) return s;
        continue;
      }
      PointAt(kWidth - 200, kHeight / 2);
      Wheel(s->y > 0);
      wheeled_from = s->y;
      s.reset();
    } while (wait.SleepFor(50));
    return std::nullopt;
  }
  // Whether the middle of s lies outside a modal dialog that all shows open.
  static bool BehindADialog(const std::vector<Shown>& all, const Shown& s) {
    const int x = s.x + s.w / 2, y = s.y + s.h / 2;
    for (const Shown& d : all) {
      if (!d.Modal()) continue;
      if (x < d.x || x >= d.x + d.w || y < d.y || y >= d.y + d.h) return true;
    }
    return false;
  }
  // Clicks the middle of the element, as the pointer does.
  bool ClickOn(const Shown& s) {
    auto [ox, oy] = Origin();
    Outcome clicked = Run({"xdotool", "mousemove", std::to_string(ox + s.x + s.w / 2),
                           std::to_string(oy + s.y + s.h / 2), "click", "1"});
    EXPECT_EQ(clicked.code, 0) << clicked.out;
    return clicked.code == 0;
  }
  // Waits (30 s at most) until the element can be pressed and clicks it.
  [[nodiscard]] bool Click(std::string_view role, std::string_view name) {
    return ClickUnless(role, name, nullptr) == Clicked::kYes;
  }
  // Clicks the element until done holds: a click the window took while it was still settling
  // (a card moving in, a dialog opening) is given again, at most four times. A click the window
  // is still answering when the element is looked for again is not given again once done holds.
  [[nodiscard]] bool Press(std::string_view role, std::string_view name,
                           const std::function<bool()>& done) {
    return PressUntil(role, name, done, false);
  }
  // Presses the element as Press does, for a change the window may also make by itself: done
  // holding before the element is pressed is enough.
  [[nodiscard]] bool PressUnlessDone(std::string_view role, std::string_view name,
                                     const std::function<bool()>& done) {
    return PressUntil(role, name, done, true);
  }
  [[nodiscard]] bool PressUntil(std::string_view role, std::string_view name,
                                const std::function<bool()>& done, bool done_may_come_first) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      const bool watched = attempt > 0 || done_may_come_first;
      switch (ClickUnless(role, name, watched ? done : nullptr)) {
        case Clicked::kNo:
          return false;
        case Clicked::kNotNeeded:
          return true;
        case Clicked::kYes:
          break;
      }
      auto [wait, cancel] = base::WithTimeout(ctx_, 5'000);
      while (!done()) {
        if (!wait.SleepFor(50)) break;
      }
      if (done()) return true;
    }
    Shot("failed");
    ADD_FAILURE() << role << " \"" << name << "\" pressed, to no effect\n" << Dump();
    return false;
  }
  enum class Clicked { kYes, kNo, kNotNeeded };
  // Waits (30 s at most) until the element can be pressed and clicks it, unless stop (when
  // given) holds first.
  Clicked ClickUnless(std::string_view role, std::string_view name,
                      const std::function<bool()>& stop) {
    std::optional<Shown> s = Reachable(role, name, 30'000, stop);
    if (stop && stop()) return Clicked::kNotNeeded;
    if (!s) {
      Shot("failed");
      ADD_FAILURE() << "no " << role << " \"" << name << "\" to press\n" << Dump();
      return Clicked::kNo;
    }
    return ClickOn(*s) ? Clicked::kYes : Clicked::kNo;
  }
  void Type(const std::string& text) {
    Outcome typed = Run({"xdotool", "type", "--delay", "20", text});
    ASSERT_EQ(typed.code, 0) << typed.out;
  }
  void Key(const std::string& key) {
    Outcome pressed = Run({"xdotool", "key", key});
    ASSERT_EQ(pressed.code, 0) << pressed.out;
  }
  // Puts the keyboard focus into the text field.
  [[nodiscard]] bool Focus(std::string_view name) {
    return Press("textfield", name, [&] {
      std::optional<Shown> field = Find("textfield", name);
      return field && field->Focused();
    });
  }

  // Starts the window on the current profile and waits until it shows its rail, in the size
  // that holds the settings pages.
  void OpenWindow() {
    (void)base::Remove(dir_ + "/window-tree.txt");
    StartGui();
    ASSERT_TRUE(Eventually([&] { return api::Client(sock_).Service(ctx_).ok(); }));
    window_ = GuiWindow();
    ASSERT_NE(window_, 0u);
    // The window and the window manager set its size as it starts, which can come after this
    // request: it is asked again until the size holds.
    ASSERT_TRUE(Eventually([&] {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(conn_->native(), window_, &a)) {
        window_ = GuiWindow();
        return false;
      }
      if (a.width == kWidth && a.height == kHeight) return true;
      XMoveResizeWindow(conn_->native(), window_, 0, 0, kWidth, kHeight);
      XFlush(conn_->native());
      return false;
    })) << Dump();
    ASSERT_TRUE(Eventually([&] { return Find("button", "设置").has_value(); })) << Dump();
  }

  ::Window window_ = 0;
};

}  // namespace zuvi::desktopcli::testing
