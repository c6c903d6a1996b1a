// The test executable doubles as the update role: started with "--role update" (as a launch
// starts this very executable), it runs the role instead of the tests, trusting the
// tests' signing key and installing into ZUVI_TEST_INSTALL_DIR.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/desktop/internal/updaterole/updaterole.h"
#include "app/desktop/internal/updaterole/updaterole_test_util.h"
#ifdef ZUVI_UPDATE_TEST_REAL_WINDOW
#include "app/desktop/internal/updaterole/window_app.h"
#endif
#include "app/desktop/internal/updaterole/window_role.h"
#include "base/fs.h"
#include "internal/desktopupdate/release_test_util.h"
#include "platform/paths.h"

namespace zuvi::updaterole {
namespace {

// The window as a log: what it was shown as and the stages it drew, in window.log of the
// profile; a scripted user presses the actions named in ZUVI_TEST_UPDATE_PRESS as soon as a stage
// offers them.
class ScriptedApp final : public WindowApp {
 public:
  ScriptedApp(std::string log, std::vector<std::string> presses)
      : log_(std::move(log)), presses_(std::move(presses)) {}

  void Attach(WindowController* controller) override { controller_ = controller; }
  base::Status Run(std::function<void()> ready) override {
    Post(std::move(ready));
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
  bool Visible() const override { return shown_; }
  uint64_t NativeHandle() const override { return shown_ ? 1 : 0; }
  void Redraw() override {
    const updatewindow::Model m = controller_->model();
    if (m == last_) return;
    last_ = m;
    Write("stage " + std::to_string(static_cast<int>(m.Stage)));
    const updatewindow::Presentation p =
        updatewindow::Present(m, [](std::string_view k) { return k; });
    for (const updatewindow::Button& b : p.Buttons) {
      for (const std::string& press : presses_) {
        if (b.Action == press) {
          Post([this, press] { controller_->Action(press); });
          return;
        }
      }
    }
  }
  void Quit() override { quit_ = true; }

 private:
  void Write(const std::string& line) {
    std::string text = base::ReadFile(log_, 1 << 16).value_or("");
    (void)base::AtomicReplace(log_, text + line + "\n", 0600);
  }

  std::string log_;
  std::vector<std::string> presses_;
  WindowController* controller_ = nullptr;
  updatewindow::Model last_{static_cast<updatewindow::UpdateStage>(255)};
  bool shown_ = false;
  bool quit_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posted_;
};

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

[[noreturn]] void RunChild(const std::string& role, bool background) {
  if (role != "update") std::_Exit(1);
  Options o;
  o.dir = platform::GetEnv("ZUVI_HOME");
  o.socket = platform::GetEnv("ZUVI_SOCK");
  o.key = desktopupdate::testing::Signer(testing::kSignerSeed).public_key();
  o.current_version = std::string(testing::kCurrentVersion);
  o.target = "linux-amd64";
  o.install_dir = platform::GetEnv("ZUVI_TEST_INSTALL_DIR");
  o.program = "duvi-rererid";
  o.restart_ms = 20'000;
  base::Status st;
  if (platform::GetEnv("ZUVI_TEST_UPDATE_WINDOW").empty()) {
    st = Run(o);
  } else {
    WindowRoleOptions w;
    w.update = o;
    w.mode = "portable";
    w.offer = background;
    const std::string log = o.dir + "/window.log";
    const std::vector<std::string> presses = Split(platform::GetEnv("ZUVI_TEST_UPDATE_PRESS"));
    const bool real = platform::GetEnv("ZUVI_TEST_UPDATE_WINDOW") == "sdl";
    st = RunWindowRole(w, [&]() -> base::Result<std::unique_ptr<WindowApp>> {
#ifdef ZUVI_UPDATE_TEST_REAL_WINDOW
      if (real) {
        SdlWindowSettings s;
        s.color_mode = platform::GetEnv("ZUVI_TEST_COLOR_MODE");
        s.language = "en";
        return OpenSdlWindowApp(s);
      }
#else
      if (real) return base::Err("this test program has no real window");
#endif
      return std::make_unique<ScriptedApp>(log, presses);
    });
  }
  if (!st) std::fprintf(stderr, "update role: %s\n", st.error().message().c_str());
  std::fflush(stderr);
  std::_Exit(st ? 0 : 1);
}

}  // namespace zuvi::updaterole

// Started with "--role" this program is the role (after every static object of the program is
// made, which the window's catalogue and the platform layer need); otherwise it runs the tests.
int main(int argc, char** argv) {
  bool background = false;
  for (int i = 1; i < argc; ++i) background = background || std::string(argv[i]) == "--background";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--role") zuvi::updaterole::RunChild(argv[i + 1], background);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
