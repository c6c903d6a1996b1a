// A stand-in for the update window's application: a loop that runs what is posted to it, and a
// window that is only a log of what it was shown as and the stages it drew (one line each, in a
// file); a scripted user presses the named actions as soon as a stage offers them.
//
// Thread safety: Post may be called from any thread; the rest runs on the loop's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/updaterole/window_role.h"
#include "base/fs.h"
#include "base/sync.h"

namespace zuvi::updaterole::testing {

// The first of presses that a button of the model's stage offers (the scripted user's next
// press), or none.
inline std::optional<std::string> OfferedPress(const updatewindow::Model& m,
                                               const std::vector<std::string>& presses) {
  const updatewindow::Presentation p =
      updatewindow::Present(m, [](std::string_view k) { return k; });
  for (const updatewindow::Button& b : p.Buttons) {
    for (const std::string& press : presses) {
      if (b.Action == press) return press;
    }
  }
  return std::nullopt;
}

class ScriptedApp final : public WindowApp {
 public:
  ScriptedApp(std::string log, std::vector<std::string> presses)
      : log_(std::move(log)), presses_(std::move(presses)) {}

  // The loop starts only once opened (the application is not ready before); entered is set when
  // Run is called.
  void HoldStart() { start_ = std::make_shared<base::Event>(); }
  void OpenStart() {
    if (start_) start_->Set();
  }
  base::Event& entered() { return entered_; }

  void Attach(WindowController* controller) override { controller_ = controller; }
  base::Status Run(std::function<void()> ready) override {
    Post(std::move(ready));  // first in the queue, before anything posted meanwhile
    entered_.Set();
    if (start_) (void)start_->Wait(base::Context::Background());
    while (!quit_) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !posted_.empty(); });
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
    }
    return {};
  }
  void Post(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(fn));
    cv_.notify_all();
  }
  void Show(bool focus) override {
    if (!shown_ || focus) Write(focus ? "shown focused" : "shown unfocused");
    shown_ = true;
  }
  // Waits until the log holds text (any thread).
  base::Status WaitForLog(const base::Context& ctx, std::string_view text) {
    std::unique_lock lock(written_mu_);
    return ctx.Wait(lock, written_cv_, [&] { return written_.find(text) != std::string::npos; });
  }
  bool Visible() const override { return shown_; }
  uint64_t NativeHandle() const override { return shown_ ? 1 : 0; }
  void Redraw() override {
    const updatewindow::Model m = controller_->model();
    if (m == last_) return;
    last_ = m;
    Write("stage " + std::to_string(static_cast<int>(m.Stage)));
    if (std::optional<std::string> press = OfferedPress(m, presses_)) {
      Post([this, press = *press] { controller_->Action(press); });
    }
  }
  void Quit() override { quit_ = true; }

 private:
  void Write(const std::string& line) {
    std::string text = base::ReadFile(log_, 1 << 16).value_or("");
    (void)base::AtomicReplace(log_, text + line + "\n", 0600);
    std::lock_guard lock(written_mu_);
    written_ += line + "\n";
    written_cv_.notify_all();
  }

  std::string log_;
  std::vector<std::string> presses_;
  std::shared_ptr<base::Event> start_;
  base::Event entered_;
  WindowController* controller_ = nullptr;
  updatewindow::Model last_{static_cast<updatewindow::UpdateStage>(255)};
  bool shown_ = false;
  bool quit_ = false;
  std::mutex written_mu_;
  std::condition_variable written_cv_;
  std::string written_;  // what this app wrote to the log; guarded by written_mu_
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace zuvi::updaterole::testing
