// The helper's global shortcuts over a registrar that records what the windowing system would
// hold: registration on start and on settings change, the status, and presses that open views.
#include "app/desktop/internal/helper/shortcuts.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/desktop/internal/helper/fakes_test_util.h"
#include "base/fs.h"
#include "internal/observability/test_util.h"

namespace zuvi::helper {
namespace {

using testing::Within;
using testing::World;

// Registered keys and their press functions; a refused key fails its registration. The same for
// the watched double-tap modifier.
struct Keys {
  std::mutex mu;
  std::map<std::string, std::function<void()>> held;
  std::set<std::string> refused;
  bool watch_refused = false;
  std::string watched;  // the modifier watched now, "" for none
  std::function<void()> tap;

  std::set<std::string> Held() {
    std::lock_guard lock(mu);
    std::set<std::string> out;
    for (const auto& [k, fn] : held) out.insert(k);
    return out;
  }
  std::function<void()> PressOf(const std::string& key) {
    std::lock_guard lock(mu);
    auto it = held.find(key);
    return it == held.end() ? nullptr : it->second;
  }
};

class FakeRegistrar : public globalshortcuts::KeyRegistrar {
 public:
  explicit FakeRegistrar(std::shared_ptr<Keys> keys) : keys_(std::move(keys)) {}
  base::Result<std::function<void()>> Register(std::string_view combination,
                                               std::function<void()> on_press) override {
    std::lock_guard lock(keys_->mu);
    const std::string key(combination);
    if (keys_->refused.count(key) > 0) return base::Err("shortcut taken by another program");
    if (keys_->held.count(key) > 0) return base::Err("already registered");
    keys_->held.emplace(key, std::move(on_press));
    return std::function<void()>([keys = keys_, key] {
      std::lock_guard lock(keys->mu);
      keys->held.erase(key);
    });
  }
  base::Result<std::function<void()>> WatchDoubleTap(std::string_view modifier,
                                                     std::function<void()> on_tap) override {
    std::lock_guard lock(keys_->mu);
    if (keys_->watch_refused) return base::Err("XInput2 is not available on this display");
    keys_->watched = std::string(modifier);
    keys_->tap = std::move(on_tap);
    return std::function<void()>([keys = keys_] {
      std::lock_guard lock(keys->mu);
      keys->watched.clear();
      keys->tap = nullptr;
    });
  }

 private:
  std::shared_ptr<Keys> keys_;
};

// A runtime with its main loop on a thread of its own and the shortcuts installed on it.
struct Fixture {
  observability::testing::TempDir dir;
  std::unique_ptr<config::Manager> manager;
  std::unique_ptr<World> w;
  MainLoop loop;
  std::thread loop_thread;
  std::shared_ptr<Keys> keys = std::make_shared<Keys>();
  std::shared_ptr<HelperShortcuts> shortcuts;

  explicit Fixture(std::set<std::string> refused = {}) {
    keys->refused = std::move(refused);
    manager = config::Manager::Open(dir.Sub("config.toml")).value();
    w = std::make_unique<World>(false, 2'000, manager.get(), dir.path());
    loop_thread = std::thread([this] { loop.Run(); });
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 5'000);
    std::optional<bool> installed = loop.Invoke<bool>(ctx, [this] {
      shortcuts = HelperShortcuts::Install(*w->rt, loop, manager.get(),
                                           std::make_unique<FakeRegistrar>(keys));
      return true;
    });
    EXPECT_TRUE(installed.has_value());
    w->rt->MarkNativeReady();
  }
  ~Fixture() {
    (void)w->rt->SettleBackground(Within(10'000));
    loop.Quit();
    loop_thread.join();
    shortcuts.reset();
    w.reset();
  }
  ShortcutStatus Status(bool retry = false) { return w->rt->shortcut(retry); }
  // Presses key on the loop thread, as the windowing system's dispatch does, and waits for
  // what the press started.
  void Press(const std::string& key) {
    std::function<void()> press = keys->PressOf(key);
    ASSERT_TRUE(press) << key << " is not registered";
    RunOnLoop(press);
  }
  void RunOnLoop(std::function<void()> press) {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 5'000);
    ASSERT_TRUE(loop.Invoke<bool>(ctx, [press] {
      press();
      return true;
    }));
    ASSERT_TRUE(w->rt->SettleBackground(Within(10'000)));
  }
  bool WriteConfig(std::string_view text) {
    auto f =
        base::File::Open(dir.Sub("config.toml"), base::OpenMode::kWrite | base::OpenMode::kCreate |
                                                     base::OpenMode::kTruncate);
    if (!f) return false;
    if (!f->WriteAll(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()))) {
      return false;
    }
    return manager->Reload().has_value();
  }
};

TEST(HelperShortcutsTest, TheConfiguredKeysAreRegisteredAndFollowTheSettings) {
  Fixture f;
  EXPECT_EQ(f.Status(), (ShortcutStatus{"Ctrl+Alt+V", "Ctrl+Alt+V", ""}));
  EXPECT_EQ(f.keys->Held(), (std::set<std::string>{"ctrl+alt+v", "ctrl+alt+c"}));

  ASSERT_TRUE(f.WriteConfig("[desktop]\nquick_panel_shortcut = \"Ctrl+`\"\n"));
  EXPECT_EQ(f.Status(), (ShortcutStatus{"Ctrl+`", "Ctrl+`", ""}));
  EXPECT_EQ(f.keys->Held(), (std::set<std::string>{"ctrl+backquote", "ctrl+alt+c"}));

  // Paused for a migration, nothing is held and nothing is in force.
  (void)f.w->rt->PauseAdmission();
  EXPECT_EQ(f.Status(), (ShortcutStatus{"Ctrl+`", "", ""}));
  EXPECT_TRUE(f.keys->Held().empty());
}

// A key the system refuses leaves the previous keys in force and says so; a retry after the
// conflict is gone registers it.
TEST(HelperShortcutsTest, ARefusedKeyKeepsThePreviousOnesAndARetryRegistersIt) {
  Fixture f({"ctrl+backquote"});
  ASSERT_EQ(f.Status().effective, "Ctrl+Alt+V");
  ASSERT_TRUE(f.WriteConfig("[desktop]\nquick_panel_shortcut = \"Ctrl+`\"\n"));
  EXPECT_EQ(f.Status(), (ShortcutStatus{"Ctrl+`", "Ctrl+Alt+V",
                                        std::string(globalshortcuts::kTextRegistrationFailed)}));
  EXPECT_EQ(f.keys->Held(), (std::set<std::string>{"ctrl+alt+v", "ctrl+alt+c"}));

  {
    std::lock_guard lock(f.keys->mu);
    f.keys->refused.clear();
  }
  ASSERT_TRUE(f.w->rt->Handle(Within(5'000), "retry-shortcut", "null"));
  EXPECT_EQ(f.w->rt->Status().shortcut, (ShortcutStatus{"Ctrl+`", "Ctrl+`", ""}));
}

// The quick-panel key opens the panel; the main-window binding opens the main window.
TEST(HelperShortcutsTest, PressesOpenTheirViews) {
  Fixture f;
  ASSERT_TRUE(
      f.WriteConfig("[desktop.shortcuts]\n\"global.showMainWindow\" = [\"ctrl+alt+m\"]\n"
                    "\"global.showFavoritePanel\" = [\"ctrl+alt+f\"]\n"));
  ASSERT_EQ(f.Status().error, "");

  f.Press("ctrl+alt+v");
  auto activations = [&](std::string_view role) {
    std::lock_guard lock(f.w->roles->mu);
    std::vector<std::string> out;
    for (const testing::CallRecord& c : f.w->roles->calls) {
      if (c.role == role && c.command == "activate") out.push_back(c.payload);
    }
    return out;
  };
  std::vector<std::string> panel = activations("quick-panel");
  ASSERT_EQ(panel.size(), 1u);
  EXPECT_NE(panel[0].find("\"trigger\":\"hotkey\""), std::string::npos) << panel[0];
  EXPECT_NE(panel[0].find("\"action\":\"toggle\""), std::string::npos) << panel[0];

  f.Press("ctrl+alt+m");
  EXPECT_EQ(activations("gui").size(), 1u);

  // The panel is showing now: the favourites key switches it to favourites.
  {
    std::lock_guard lock(f.w->roles->mu);
    f.w->roles->roles["quick-panel"].visible = true;
  }
  f.Press("ctrl+alt+f");
  EXPECT_EQ(f.w->roles->Commands("quick-panel").back(), "favorites");
}

// At quit every key is released, and the double tap is no longer watched.
// The floating-stack key toggles the session on a thread of its own, never on the loop thread.
TEST(HelperShortcutsTest, TheStackKeyTogglesTheSessionOffTheLoopThread) {
  Fixture f;
  ASSERT_EQ(f.Status().error, "");  // the keys are registered
  std::thread::id loop_id;
  ASSERT_TRUE(f.loop.Invoke<bool>(Within(5'000), [&] {
    loop_id = std::this_thread::get_id();
    return true;
  }));
  std::mutex mu;
  std::vector<std::thread::id> toggles;
  f.w->rt->toggle_stack = [&] {
    std::lock_guard lock(mu);
    toggles.push_back(std::this_thread::get_id());
  };
  f.Press("ctrl+alt+c");  // waits for the background work it started
  std::lock_guard lock(mu);
  ASSERT_EQ(toggles.size(), 1u);
  EXPECT_NE(toggles[0], loop_id);
}

TEST(HelperShortcutsTest, DisablingReleasesEveryKey) {
  Fixture f;
  ASSERT_TRUE(f.WriteConfig("[desktop]\nquick_panel_double_tap = \"alt\"\n"));
  ASSERT_FALSE(f.Status().effective.empty());
  ASSERT_FALSE(f.keys->Held().empty());
  ASSERT_EQ(f.keys->watched, "alt");
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 5'000);
  ASSERT_TRUE(f.loop.Invoke<bool>(ctx, [&f] {
    f.shortcuts->Disable();
    return true;
  }));
  EXPECT_TRUE(f.keys->Held().empty());
  EXPECT_EQ(f.keys->watched, "");
}

// The configured double tap toggles the panel with its own trigger; a change of modifier
// replaces the watcher, and switching it off or pausing stops it.
TEST(HelperShortcutsTest, TheDoubleTapTogglesThePanelAndFollowsTheSettings) {
  Fixture f;
  EXPECT_EQ(f.Status().error, "");
  EXPECT_EQ(f.keys->watched, "");
  ASSERT_TRUE(f.WriteConfig("[desktop]\nquick_panel_double_tap = \"control\"\n"));
  EXPECT_EQ(f.Status(), (ShortcutStatus{"Ctrl+Alt+V", "Ctrl+Alt+V", ""}));
  ASSERT_EQ(f.keys->watched, "control");

  f.RunOnLoop(f.keys->tap);
  std::vector<std::string> panel;
  {
    std::lock_guard lock(f.w->roles->mu);
    for (const testing::CallRecord& c : f.w->roles->calls) {
      if (c.role == "quick-panel" && c.command == "activate") panel.push_back(c.payload);
    }
  }
  ASSERT_EQ(panel.size(), 1u);
  EXPECT_NE(panel[0].find("\"trigger\":\"double_tap\""), std::string::npos) << panel[0];
  EXPECT_NE(panel[0].find("\"action\":\"toggle\""), std::string::npos) << panel[0];

  ASSERT_TRUE(f.WriteConfig("[desktop]\nquick_panel_double_tap = \"meta\"\n"));
  EXPECT_EQ(f.Status().error, "");
  EXPECT_EQ(f.keys->watched, "meta");
  (void)f.w->rt->PauseAdmission();
  EXPECT_EQ(f.Status().error, "");
  EXPECT_EQ(f.keys->watched, "");
}

// Where the session cannot watch the keyboard, the status says the double tap failed while the
// keys stay in force.
TEST(HelperShortcutsTest, ADoubleTapThatCannotBeWatchedIsReported) {
  Fixture f;
  f.keys->watch_refused = true;
  ASSERT_TRUE(f.WriteConfig("[desktop]\nquick_panel_double_tap = \"alt\"\n"));
  EXPECT_EQ(f.Status(), (ShortcutStatus{"Ctrl+Alt+V", "Ctrl+Alt+V",
                                        std::string(globalshortcuts::kTextDoubleTapFailed)}));
  // A retry once the session can watch it.
  f.keys->watch_refused = false;
  EXPECT_EQ(f.Status(true).error, "");
  EXPECT_EQ(f.keys->watched, "alt");
}

}  // namespace
}  // namespace zuvi::helper
