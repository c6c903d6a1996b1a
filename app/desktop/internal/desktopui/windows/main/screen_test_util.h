// Test helpers: a click on a headless window's accessible element by its role and name, and the
// count of the wakes a window asks for, to draw frames until a condition holds.
//
//   ASSERT_TRUE(ClickNamed(host, gui::Role::kButton, "设置"));
//   MainWindowHost{.wake = [this] { wakes_.Wake(); }} ...
//   ASSERT_TRUE(wakes_.FramesUntil([&] { host.Frame(); }, [&] { return Shows(host, "历史"); }));
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "gui/headless_host.h"

namespace zuvi::desktopui::mainwindow {

// The first accessible node with the role whose name is name (or starts with it, with prefix),
// clicked at its centre; false when there is none.
inline bool ClickNamed(gui::HeadlessHost& host, gui::Role role, std::string_view name,
                       bool prefix = false) {
  gui::AccessibleTree tree = host.Accessibility();
  const gui::AccessibleNode* n = nullptr;
  for (const gui::AccessibleNode& node : tree.nodes) {
    if (node.role == role && (prefix ? node.name.starts_with(name) : node.name == name)) {
      n = &node;
      break;
    }
  }
  if (n == nullptr) return false;
  std::optional<gui::Rect> r = host.ui().BoundsOf(n->id);
  if (!r) return false;
  host.Click({r->x + r->w / 2, r->y + r->h / 2});
  return true;
}

// The wakes a window asked for (its host's wake callback calls Wake, from any thread).
class WindowWakes {
 public:
  void Wake() {
    {
      std::lock_guard<std::mutex> l(mu_);
      ++wakes_;
    }
    cv_.notify_all();
  }
  // Draws with frame until pred holds; between frames waits for a wake, at most step (motions
  // need frames without one); false once limit has passed however often the window is woken.
  [[nodiscard]] bool FramesUntil(const std::function<void()>& frame,
                                 const std::function<bool()>& pred,
                                 std::chrono::milliseconds step = std::chrono::milliseconds(200),
                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const int seen = Seen();
      frame();
      if (pred()) return true;
      (void)WaitAfter(seen, std::min(deadline, std::chrono::steady_clock::now() + step));
    }
    return false;
  }
  // The wakes so far, to wait for the next with WaitAfter.
  [[nodiscard]] int Seen() {
    std::lock_guard<std::mutex> l(mu_);
    return wakes_;
  }
  // Waits until a wake after seen or until; whether one came.
  [[nodiscard]] bool WaitAfter(int seen, std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_until(l, until, [&] { return wakes_ > seen; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int wakes_ = 0;  // guarded by mu_
};

}  // namespace zuvi::desktopui::mainwindow
