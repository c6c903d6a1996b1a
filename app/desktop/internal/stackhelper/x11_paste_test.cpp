// The floating stack on a real X server: the coordinator over the X11 paste platform, the X11 key
// registrar and the Ctrl+V interception, pasting into a window of another process that prints
// what it receives. The user's keys come through XTest from this test's own connection.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/desktop/internal/globalshortcuts/x11_registrar.h"
#include "app/desktop/internal/quickpanel/x11_hooks.h"
#include "app/desktop/internal/quickpanel/x11_platform.h"
#include "app/desktop/internal/quickpanel/x11_test_util.h"
#include "app/desktop/internal/stackhelper/key_registrar.h"
#include "app/desktop/internal/stackhelper/stack_test_util.h"
#include "base/context.h"
#include "base/sync.h"
#include "platform/clipboard/x11_clipboard.h"
#include "platform/x11/display.h"
#include "platform/x11/grabs.h"
#include "platform/x11/keyboard.h"
#include "platform/x11/wm_test_util.h"
#include "platform/x11/xvfb_test_util.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status  // Xlib's macro; base::Status below

namespace zuvi::stackhelper {
namespace {
namespace x11 = platform::x11;

// The helper's main thread: runs posted functions in order until destroyed.
class MainLoop {
 public:
  MainLoop() : thread_([this] { Run(); }) {}
  ~MainLoop() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return done_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        fn = std::move(tasks_.front());
        tasks_.pop_front();
      }
      fn();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool done_ = false;
  std::thread thread_;
};

// Puts an item's text on the X clipboard, as the service does for the helper.
class X11TextApplier final : public ClipboardApplier {
 public:
  X11TextApplier(std::shared_ptr<testing::FakeReader> reader,
                 std::unique_ptr<platform::clipboard::X11Clipboard> clipboard)
      : reader_(std::move(reader)), clipboard_(std::move(clipboard)) {}
  base::Result<std::string> Apply(const base::Context& ctx, const api::Client*, std::string_view id,
                                  bool) override {
    ZUVI_ASSIGN_OR_RETURN(api::HistoryItem item, reader_->GetHistory(ctx, id));
    ZUVI_ASSIGN_OR_RETURN(std::string text, reader_->HistoryPreview(ctx, item));
    platform::clipboard::Item put;
    put.parts.push_back({"text/plain", std::vector<uint8_t>(text.begin(), text.end())});
    ZUVI_ASSIGN_OR_RETURN(platform::clipboard::Applied applied, clipboard_->Apply(ctx, put));
    std::lock_guard lock(mu_);
    current_ = "mark-" + std::string(id) + "-" + std::to_string(++writes_);
    return current_;
  }
  bool Matches(std::string_view mark) override {
    std::lock_guard lock(mu_);
    return mark == current_;
  }

 private:
  std::shared_ptr<testing::FakeReader> reader_;
  std::unique_ptr<platform::clipboard::X11Clipboard> clipboard_;
  std::mutex mu_;
  std::string current_;
  int writes_ = 0;
};

class StackX11PasteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = x11::testing::XvfbServer::Start(why_);
    if (!server_) GTEST_SKIP() << why_;
    auto c = x11::Connection::Open(server_->display());
    ASSERT_TRUE(c) << c.error().message();
    conn_ = std::move(*c);
    dpy_ = conn_->native();
    target_ = quickpanel::testing::TargetProcess::Start(*server_);
    ASSERT_TRUE(target_);
  }
  void TearDown() override {
    // Stopped on the main thread, as the helper stops it: the keys are the main thread's.
    if (coordinator_ && loop_) {
      auto stopped = std::make_shared<base::Chan<bool>>(1);
      loop_->Post([this, stopped] {
        coordinator_->Stop();
        bool done = true;
        (void)stopped->TrySend(done);
      });
      (void)stopped->Receive(base::Context::Background());
    }
    coordinator_.reset();
    registrar_.reset();
    keys_.reset();
    loop_.reset();
    key_grabber_.reset();
    intercept_grabber_.reset();
  }

  // The coordinator wired as the helper wires it on X11.
  void StartCoordinator() {
    quickpanel::X11PlatformOptions po;
    po.display = server_->display();
    auto platform = quickpanel::X11Platform::Open(std::move(po));
    ASSERT_TRUE(platform) << platform.error().message();
    platform::clipboard::Options co;
    co.display = server_->display();
    auto clipboard = platform::clipboard::X11Clipboard::Open(std::move(co));
    ASSERT_TRUE(clipboard) << clipboard.error().message();
    auto kg = x11::KeyGrabber::Open(server_->display());
    ASSERT_TRUE(kg) << kg.error().message();
    key_grabber_ = std::move(*kg);
    // The interception has a grabber of its own, as in the helper.
    auto ig = x11::KeyGrabber::Open(server_->display());
    ASSERT_TRUE(ig) << ig.error().message();
    intercept_grabber_ = std::move(*ig);
    loop_ = std::make_unique<MainLoop>();
    auto post = [loop = loop_.get()](std::function<void()> fn) { loop->Post(std::move(fn)); };
    keys_ = std::make_shared<globalshortcuts::X11KeyRegistrar>(
        *key_grabber_, post, base::Context::Background(), server_->display());
    registrar_ = RegistrarOver(keys_);

    Options o;
    o.history = reader_;
    o.clipboard = std::make_shared<X11TextApplier>(reader_, std::move(*clipboard));
    o.platform = std::shared_ptr<quickpanel::Platform>(std::move(*platform));
    o.registrar = registrar_;
    o.interceptor = [grabber = intercept_grabber_.get()](
                        std::function<void()> on_press) -> base::Result<std::function<void()>> {
      ZUVI_ASSIGN_OR_RETURN(quickpanel::StopFunc stop,
                            quickpanel::RegisterPasteIntercept(*grabber, std::move(on_press)));
      return std::function<void()>(std::move(stop));
    };
    o.settings = [] { return StackSettings{"cursor", true}; };
    o.shortcuts = [] { return defaultSessionShortcutsFor("linux", false); };
    o.main_thread = post;
    // The product's paste throttle: a user's second Ctrl+V may come within it and still pastes.
    o.on_change = [this](const Snapshot& s) {
      {
        std::lock_guard lock(mu_);
        last_ = s;
      }
      cv_.notify_all();
    };
    coordinator_ = Coordinator::New(std::move(o));
  }

  // Waits (up to 30 s, a bound for a loaded machine) until the latest snapshot satisfies pred.
  bool WaitFor(const std::function<bool(const Snapshot&)>& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return pred(last_); });
  }
  Snapshot Last() {
    std::lock_guard lock(mu_);
    return last_;
  }

  // The session keys the main thread holds once it ran everything queued so far.
  std::vector<std::string> SettledKeys() {
    auto done = std::make_shared<base::Chan<std::vector<std::string>>>(1);
    loop_->Post([this, done] {
      std::vector<std::string> keys = coordinator_->RegisteredKeys();
      (void)done->TrySend(keys);
    });
    base::Result<std::vector<std::string>> keys = done->Receive(base::Context::Background());
    return keys ? *keys : std::vector<std::string>{};
  }
  // After a paste: waits for the queue to hold left items and the keys to follow it (a press
  // while the keys are being exchanged is not the case under test).
  void WaitPasted(size_t left, const std::vector<std::string>& keys) {
    ASSERT_TRUE(WaitFor([&](const Snapshot& s) { return s.Items.size() == left || !s.Active; }));
    EXPECT_EQ(SettledKeys(), keys);
  }

  void Focus(x11::WindowId w) {
    XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }
  x11::WindowId Focused() {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &w, &revert);
    return w;
  }
  // A chord pressed and released on the user's keyboard (modifiers first, released last).
  void UserChord(std::initializer_list<const char*> keys) {
    std::vector<const char*> order(keys);
    for (const char* k : order) {
      XTestFakeKeyEvent(dpy_, x11::KeycodeFor(*conn_, k), True, CurrentTime);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      XTestFakeKeyEvent(dpy_, x11::KeycodeFor(*conn_, *it), False, CurrentTime);
    }
    XSync(dpy_, False);
  }
  void Seed() {
    reader_->Add("a", "first item");
    reader_->Add("b", "second item");
    reader_->Add("c", "third item");
  }

  std::string why_;
  std::unique_ptr<x11::testing::XvfbServer> server_;
  std::unique_ptr<x11::Connection> conn_;
  ::Display* dpy_ = nullptr;
  std::unique_ptr<quickpanel::testing::TargetProcess> target_;
  std::shared_ptr<testing::FakeReader> reader_ = std::make_shared<testing::FakeReader>();
  std::unique_ptr<x11::KeyGrabber> key_grabber_, intercept_grabber_;
  std::unique_ptr<MainLoop> loop_;
  std::shared_ptr<globalshortcuts::X11KeyRegistrar> keys_;
  std::shared_ptr<ShortcutRegistrar> registrar_;
  std::shared_ptr<Coordinator> coordinator_;
  std::mutex mu_;
  std::condition_variable cv_;
  Snapshot last_;
};

TEST_F(StackX11PasteTest, ThePasteShortcutPastesTheItemsInOrderAndTheFocusStaysOnTheTarget) {
  StartCoordinator();
  Seed();
  Focus(target_->window());
  Snapshot s = coordinator_->Start(base::Context::Background(), kModeMultiSelect, {"a", "b", "c"});
  ASSERT_TRUE(s.Active);
  ASSERT_EQ(s.Items.size(), 3u);
  ASSERT_TRUE(WaitFor([](const Snapshot& s) { return s.ShortcutsActive; }));
  const std::vector<std::string> all = {"shift+left", "shift+up",         "shift+right",
                                        "shift+down", "ctrl+alt+shift+v", "escape"};
  const std::vector<std::string> last = {"ctrl+alt+shift+v", "escape"};
  EXPECT_EQ(SettledKeys(), all);
  struct Step {
    const char* text;
    size_t left;
    std::vector<std::string> keys;
  } steps[] = {{"first item", 2, all}, {"second item", 1, last}, {"third item", 0, {}}};
  for (const Step& step : steps) {
    UserChord({"Control_L", "Alt_L", "Shift_L", "v"});
    EXPECT_EQ(target_->NextLine(), std::string("text ") + step.text)
        << Last().LastEvent << " " << Last().Error;
    EXPECT_EQ(Focused(), target_->window()) << "the input focus never leaves the target";
    WaitPasted(step.left, step.keys);
  }
  ASSERT_TRUE(WaitFor([](const Snapshot& s) { return !s.Active; }));
  EXPECT_EQ(Last().LastEvent, kEventCompleted);
  // The session keys are released with the session: the chord reaches the target again, which
  // reads the clipboard the last paste left.
  ASSERT_TRUE(WaitFor([](const Snapshot& s) { return !s.ShortcutsActive; }));
  UserChord({"Control_L", "Alt_L", "Shift_L", "v"});
  EXPECT_EQ(target_->NextLine(), "text third item") << "no grab is left behind";
}

TEST_F(StackX11PasteTest, AnInterceptedCtrlVPastesTheNextItemInsteadOfTheClipboard) {
  StartCoordinator();
  Seed();
  Focus(target_->window());
  Snapshot s = coordinator_->Start(base::Context::Background(), kModeMultiSelect, {"a", "b"});
  ASSERT_TRUE(s.Active);
  ASSERT_TRUE(WaitFor([](const Snapshot& s) { return s.PasteInterceptActive; }));

  UserChord({"Control_L", "v"});
  EXPECT_EQ(target_->NextLine(), "text first item") << Last().LastEvent << " " << Last().Error;
  // Our own Ctrl+V keystroke went to the target, not back into the interception: one item
  // remains.
  WaitPasted(1, {"ctrl+alt+shift+v", "escape"});
  EXPECT_TRUE(Last().Active);
  EXPECT_EQ(Focused(), target_->window());

  UserChord({"Control_L", "v"});
  EXPECT_EQ(target_->NextLine(), "text second item");
  ASSERT_TRUE(WaitFor([](const Snapshot& s) { return !s.Active && !s.PasteInterceptActive; }));
  EXPECT_EQ(Last().LastEvent, kEventCompleted);
  EXPECT_EQ(Focused(), target_->window());
}

TEST_F(StackX11PasteTest, EscapeEndsTheSessionAndReleasesItsKeys) {
  StartCoordinator();
  Seed();
  Focus(target_->window());
  ASSERT_TRUE(coordinator_->Start(base::Context::Background(), kModeMultiSelect, {"a"}).Active);
  ASSERT_TRUE(WaitFor([](const Snapshot& s) { return s.ShortcutsActive; }));
  UserChord({"Escape"});
  ASSERT_TRUE(WaitFor([](const Snapshot& s) { return !s.Active; }));
  EXPECT_EQ(Last().LastEvent, kEventExited);
  ASSERT_TRUE(WaitFor([](const Snapshot& s) { return !s.ShortcutsActive; }));
}

}  // namespace
}  // namespace zuvi::stackhelper
