// The main window's parts put together as the desktop does, against a running service, drawn
// headless at scale 1 on the real clock, with the live model open to the benchmark; and the
// percentiles the window benchmarks print.
//
//   zuvi::bench::BenchWindow w(service.socket(), {1100, 720});
//   if (!w.FramesUntil([&] { return w.desktop().HistoryReady(); })) ...
//
// Thread safety: UI thread only, except the window's wake, which the live model calls from its
// threads.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_client.h"
#include "app/desktop/internal/desktopui/shell/shell.h"
#include "app/desktop/internal/desktopui/widgets/previews/loading.h"
#include "app/desktop/internal/desktopui/windows/main/main_window.h"
#include "app/desktop/internal/desktopui/windows/main/prompts.h"
#include "app/desktop/internal/desktopui/windows/main/window_keys.h"
#include "app/desktop/internal/desktopui/windows/main/workspaces.h"
#include "base/clock.h"
#include "base/context.h"
#include "bench/timings.h"
#include "gui/headless_host.h"
#include "internal/localapi/localapi.h"

namespace zuvi::bench {

// The main window as mainwindow::NewMainWindow builds it (the live model of the service on
// socket, the shell with every workspace and the window's keys), drawn into a headless window
// on the real clock, with the live model open to the benchmark.
class BenchWindow {
 public:
  BenchWindow(const std::string& socket, gui::Size size)
      : host_{.socket = socket, .wake = [this] { Woken(); }},
        client_(socket),
        desktop_(base::Context::Background(), desktopui::NewApiLiveClient(client_)),
        shell_(desktop_, desktopui::shell::ShellHost{.wake = host_.wake}),
        screen_(base::RealClock(), gui::HeadlessOptions{.size = size, .scale = 1}) {
    desktop_.SetPreviewLoader(desktopui::previews::PreviewLoaderFor(client_));
    api::Client client = client_;
    desktopui::mainwindow::RemovalSender send =
        [client](const base::Context& ctx, std::string_view method, std::string_view path) {
          return client.DoWithStatus(ctx, method, std::string(path), std::nullopt, nullptr, 200);
        };
    desktopui::mainwindow::RegisterWorkspaces(
        shell_, desktopui::mainwindow::WindowParts{desktop_, host_, std::move(send), client_});
    desktopui::mainwindow::BindWindowKeys(shell_, desktop_.view(), keys_);
    screen_.SetView([this](gui::Ui& ui) { shell_.View(ui); });
  }
  ~BenchWindow() { desktop_.Close(); }
  BenchWindow(const BenchWindow&) = delete;
  BenchWindow& operator=(const BenchWindow&) = delete;

  desktopui::Desktop& desktop() { return desktop_; }
  desktopui::ViewState& view() { return desktop_.view(); }
  desktopui::shell::Shell& shell() { return shell_; }
  gui::HeadlessHost& screen() { return screen_; }

  // One frame as the window's loop draws it: the live model's results applied, then the frame.
  gui::FrameStats Frame() {
    desktop_.Poll();
    if (before_draw_) before_draw_();
    return screen_.Frame();
  }
  // Runs between the live model's poll and the drawing of every frame (the state the frame
  // draws); empty: nothing.
  void SetBeforeDraw(std::function<void()> fn) { before_draw_ = std::move(fn); }

  // Draws frames until pred holds after one, waiting between frames for a wake of the window
  // (at most a 60 Hz frame's time, so timed motion goes on). The frames drawn go to *frames.
  // False when pred still fails after timeout_ms.
  [[nodiscard]] bool FramesUntil(const std::function<bool()>& pred, int64_t timeout_ms = 30'000,
                                 int* frames = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int drawn = 0;
    while (true) {
      uint64_t seen;
      {
        std::lock_guard<std::mutex> l(mu_);
        seen = wakes_;
      }
      Frame();
      ++drawn;
      if (pred()) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        if (frames != nullptr) *frames = drawn;
        return false;
      }
      WaitForWake(seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(16));
    }
    if (frames != nullptr) *frames = drawn;
    return true;
  }

  // The window's wakes so far (the live model wakes it when results arrive).
  uint64_t Wakes() {
    std::lock_guard<std::mutex> l(mu_);
    return wakes_;
  }
  // Waits until the window was woken after `seen` wakes, or until the deadline.
  void WaitForWake(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_until(l, deadline, [&] { return wakes_ > seen; });
  }
  // Waits until the deadline, a wake or not (a display's frame period).
  void WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_until(l, deadline, [] { return false; });
  }
  // As the window's loop: the live model's results applied, then a frame only when the window's
  // scheduler has one due. Whether a frame was drawn.
  bool FrameIfDue() {
    desktop_.Poll();
    if (!screen_.scheduler().NeedsFrame()) return false;
    if (before_draw_) before_draw_();
    screen_.Frame();
    return true;
  }

  // Clicks the first accessible element of role whose name is name, then draws; false when
  // there is none.
  bool ClickNamed(gui::Role role, std::string_view name) {
    gui::AccessibleTree tree = screen_.Accessibility();
    const gui::AccessibleNode* n = tree.FindNamed(role, name);
    if (n == nullptr) return false;
    std::optional<gui::Rect> r = screen_.ui().BoundsOf(n->id);
    if (!r) return false;
    screen_.Click({r->x + r->w / 2, r->y + r->h / 2});
    Frame();
    return true;
  }
  // As ClickNamed, for an element of any role.
  bool ClickAnyNamed(std::string_view name) {
    gui::AccessibleTree tree = screen_.Accessibility();
    for (const gui::AccessibleNode& n : tree.nodes) {
      if (n.name != name) continue;
      std::optional<gui::Rect> r = screen_.ui().BoundsOf(n.id);
      if (!r) continue;
      screen_.Click({r->x + r->w / 2, r->y + r->h / 2});
      Frame();
      return true;
    }
    return false;
  }

 private:
  void Woken() {
    {
      std::lock_guard<std::mutex> l(mu_);
      ++wakes_;
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t wakes_ = 0;
  std::function<void()> before_draw_;
  desktopui::mainwindow::MainWindowHost host_;
  api::Client client_;
  desktopui::Desktop desktop_;
  desktopui::keyboard::KeyboardState keys_;
  desktopui::shell::Shell shell_;
  gui::HeadlessHost screen_;
};

}  // namespace zuvi::bench
