#include "app/desktop/internal/quickpanel/x11_hooks.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/x11/xvfb_test_util.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zuvi::quickpanel {
namespace {
namespace x11 = platform::x11;

TEST(DoubleTapDetector, Table) {
  constexpr ModifierSnapshot kUp{false, false}, kDown{true, false}, kDownOther{true, true},
      kUpOther{false, true};
  struct Step {
    int64_t t;
    ModifierSnapshot s;
  };
  struct Case {
    const char* name;
    ModifierSnapshot first;
    std::vector<Step> steps;
    std::vector<int64_t> fires;  // tick times that complete a double tap
  };
  const Case cases[] = {
      {"two taps within the window", kUp, {{20, kDown}, {40, kUp}, {60, kDown}, {440, kUp}}, {440}},
      {"releases just past the window", kUp, {{20, kDown}, {40, kUp}, {60, kDown}, {460, kUp}}, {}},
      {"a third tap starts a new pair",
       kUp,
       {{20, kDown},
        {40, kUp},
        {60, kDown},
        {80, kUp},
        {100, kDown},
        {120, kUp},
        {140, kDown},
        {160, kUp}},
       {80, 160}},
      {"another key during a press",
       kUp,
       {{20, kDown}, {40, kUp}, {60, kDownOther}, {80, kDown}, {100, kUp}},
       {}},
      {"another key between the taps",
       kUp,
       {{20, kDown}, {40, kUp}, {60, kUpOther}, {80, kDown}, {100, kUp}},
       {}},
      {"held at start does not count",
       kDown,
       {{20, kUp}, {40, kDown}, {60, kUp}, {80, kDown}, {100, kUp}},
       {100}},
  };
  for (const Case& c : cases) {
    DoubleTapDetector d(c.first);
    std::vector<int64_t> fired;
    for (const Step& s : c.steps) {
      if (d.Tick(s.t, s.s)) fired.push_back(s.t);
    }
    EXPECT_EQ(fired, c.fires) << c.name;
  }
}

// A tick source driven by the test. Tick hands over one tick and returns once the watcher has
// read the keyboard for it and asks for the next one.
class ManualTicks : public std::enable_shared_from_this<ManualTicks> {
 public:
  // The watcher's thread may outlive the test body by a moment: it keeps the ticks alive.
  TickSource Source() {
    return [self = shared_from_this(), this](const base::Context& ctx) -> std::optional<int64_t> {
      std::unique_lock lock(mu_);
      ++asks_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !queue_.empty() || ctx.Done(); });
      if (queue_.empty()) return std::nullopt;
      int64_t t = queue_.front();
      queue_.pop_front();
      ++taken_;
      return t;
    };
  }
  // Waits until the watcher has taken its first reading.
  void WaitStarted() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return asks_ >= 1; });
  }
  void Tick(int64_t t) {
    std::unique_lock lock(mu_);
    queue_.push_back(t);
    ++pushed_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return taken_ == pushed_ && asks_ == taken_ + 1; });
  }
  void Wake() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int64_t> queue_;
  int pushed_ = 0, taken_ = 0, asks_ = 0;
};

class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = x11::testing::XvfbServer::Start(why_);
    if (!server_) GTEST_SKIP() << why_;
    auto c = x11::Connection::Open(server_->display());
    ASSERT_TRUE(c) << c.error().message();
    conn_ = std::move(*c);
    dpy_ = conn_->native();
    auto g = x11::KeyGrabber::Open(server_->display());
    ASSERT_TRUE(g) << g.error().message();
    grabber_ = std::move(*g);
  }
  void UserKeys(std::initializer_list<std::pair<const char*, bool>> keys) {
    for (auto [name, press] : keys) {
      XTestFakeKeyEvent(dpy_, x11::KeycodeFor(*conn_, name), press ? True : False, CurrentTime);
    }
    XSync(dpy_, False);
  }

  std::string why_;
  std::unique_ptr<x11::testing::XvfbServer> server_;
  std::unique_ptr<x11::Connection> conn_;
  ::Display* dpy_ = nullptr;
  std::unique_ptr<x11::KeyGrabber> grabber_;
};

// Counts calls from any thread.
struct Counter {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
  void Hit() {
    std::lock_guard lock(mu);
    ++n;
    cv.notify_all();
  }
  bool WaitFor(int want) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return n >= want; });
  }
  int Get() {
    std::lock_guard lock(mu);
    return n;
  }
};

TEST_F(HooksTest, SuperVOpensOnceAndIsRefusedTwice) {
  Counter pressed, ui, dispatched;
  std::vector<std::function<void()>> posted;
  std::mutex posted_mu;
  EXPECT_FALSE(RefreshSuperV());
  auto stop = RegisterSuperV(
      *grabber_, [&] { pressed.Hit(); }, [&] { ui.Hit(); },
      [&](std::function<void()> f) {
        {
          std::lock_guard lock(posted_mu);
          posted.push_back(std::move(f));
        }
        dispatched.Hit();
      });
  ASSERT_TRUE(stop) << stop.error().message();
  EXPECT_TRUE(RefreshSuperV());
  uint64_t before = SuperVPresses();
  UserKeys({{"Super_L", true}, {"v", true}, {"v", true}, {"v", false}, {"Super_L", false}});
  ASSERT_TRUE(dispatched.WaitFor(1));
  EXPECT_EQ(pressed.Get(), 1);
  EXPECT_EQ(SuperVPresses(), before + 1);
  {
    std::lock_guard lock(posted_mu);
    ASSERT_EQ(posted.size(), 1u);
    posted[0]();  // the UI thread runs the dispatched press
  }
  EXPECT_EQ(ui.Get(), 1);

  // A second registration (another program's, or this one's) is the chord taken.
  auto again = RegisterSuperV(*grabber_, {}, {}, {});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(x11::kErrKeyTaken));

  (*stop)();
  (*stop)();  // harmless
  EXPECT_FALSE(RefreshSuperV());
}

TEST_F(HooksTest, PasteInterceptTakesOnlyPlainCtrlV) {
  Counter pastes;
  auto stop = RegisterPasteIntercept(*grabber_, [&] { pastes.Hit(); });
  ASSERT_TRUE(stop) << stop.error().message();
  UserKeys({{"Control_L", true},
            {"Shift_L", true},
            {"v", true},
            {"v", false},
            {"Shift_L", false},
            {"Control_L", false}});
  UserKeys({{"Control_L", true}, {"v", true}, {"v", false}, {"Control_L", false}});
  ASSERT_TRUE(pastes.WaitFor(1));
  // A later plain Ctrl+V is a second report: the Shift one was never counted.
  UserKeys({{"Control_L", true}, {"v", true}, {"v", false}, {"Control_L", false}});
  ASSERT_TRUE(pastes.WaitFor(2));
  EXPECT_EQ(pastes.Get(), 2);
  (*stop)();
}

TEST_F(HooksTest, WatchModifierReportsDoubleTapOfControl) {
  X11PlatformOptions o;
  o.display = server_->display();
  auto platform = X11Platform::Open(std::move(o));
  ASSERT_TRUE(platform);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  EXPECT_FALSE(WatchModifier(ctx, **platform, "shift", [] {}));
  EXPECT_FALSE(WatchModifier(ctx, **platform, "", [] {}));

  auto ticks = std::make_shared<ManualTicks>();
  Counter taps;
  ASSERT_TRUE(WatchModifier(
      ctx, **platform, "control", [&] { taps.Hit(); }, ticks->Source()));
  ticks->WaitStarted();
  auto tap = [&](int64_t down_at, int64_t up_at) {
    UserKeys({{"Control_L", true}});
    ticks->Tick(down_at);
    UserKeys({{"Control_L", false}});
    ticks->Tick(up_at);
  };
  tap(20, 40);
  tap(60, 80);  // releases 40 ms apart: a double tap
  ticks->Tick(100);
  EXPECT_EQ(taps.Get(), 1);
  tap(600, 620);
  tap(1040, 1060);  // 440 ms apart: no
  ticks->Tick(1080);
  EXPECT_EQ(taps.Get(), 1);
  // Ctrl held while Shift is pressed never counts.
  UserKeys({{"Control_L", true}, {"Shift_L", true}});
  ticks->Tick(1100);
  UserKeys({{"Shift_L", false}, {"Control_L", false}});
  ticks->Tick(1120);
  tap(1140, 1160);
  ticks->Tick(1180);
  EXPECT_EQ(taps.Get(), 1);
  cancel();
  ticks->Wake();
}

}  // namespace
}  // namespace zuvi::quickpanel
