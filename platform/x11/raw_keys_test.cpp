#include "platform/x11/raw_keys.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/x11/xvfb_test_util.h"

// Xlib's macros (Status, ...) come last.
#include "platform/x11/keyboard_device_test_util.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zuvi::platform::x11 {
namespace {

// Raw keys delivered on the watcher's thread.
class Seen {
 public:
  void Add(const RawKey& k) {
    std::lock_guard lock(mu_);
    keys_.push_back(k);
    cv_.notify_all();
  }
  std::vector<RawKey> WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return keys_.size() >= n; });
    return keys_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RawKey> keys_;
};

TEST(RawKeyWatcher, ReportsEveryKeyWithWhetherXTestSentIt) {
  std::string why;
  auto server = testing::XvfbServer::Start(why);
  if (!server) GTEST_SKIP() << why;
  auto c = Connection::Open(server->display());
  ASSERT_TRUE(c) << c.error().message();
  Display* dpy = (*c)->native();
  testing::KeyboardDevice keyboard(dpy);
  ASSERT_TRUE(keyboard.ok());

  auto w = RawKeyWatcher::Open(server->display());
  ASSERT_TRUE(w) << w.error().message();
  constexpr std::string_view kNames[] = {"Control_L", "NoSuchKeyName", "a"};
  const KeyCode ctrl = KeycodeFor(**c, "Control_L"), a = KeycodeFor(**c, "a");
  EXPECT_EQ((*w)->Keycodes(kNames), (std::vector<KeyCode>{ctrl, a}));

  XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
  XSync(dpy, False);
  EXPECT_EQ((*w)->DownNow(), std::vector<KeyCode>{ctrl});

  Seen seen;
  (*w)->Start([&](const RawKey& k) { seen.Add(k); });
  // Events sent before Start were kept for it.
  XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
  XSync(dpy, False);
  keyboard.Keys({{"a", true}, {"a", false}});
  using Key = std::tuple<KeyCode, bool, bool>;  // code, press, injected
  const std::vector<Key> want = {
      {ctrl, true, true}, {ctrl, false, true}, {a, true, false}, {a, false, false}};
  std::vector<Key> got;
  uint32_t last = 0;
  for (const RawKey& k : seen.WaitFor(4)) {
    got.emplace_back(k.code, k.press, k.injected);
    EXPECT_GE(k.time_ms, last);  // the server's clock, in order
    last = k.time_ms;
  }
  EXPECT_EQ(got, want);

  (*w)->Close();
  (*w)->Close();  // harmless
  keyboard.Keys({{"a", true}, {"a", false}});
  EXPECT_EQ(seen.WaitFor(4).size(), 4u);
}

}  // namespace
}  // namespace zuvi::platform::x11
