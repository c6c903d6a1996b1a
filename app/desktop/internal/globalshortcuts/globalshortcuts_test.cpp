#include "app/desktop/internal/globalshortcuts/globalshortcuts.h"

#include <gtest/gtest.h>

#include <set>

#include "app/desktop/internal/globalshortcuts/permissions.h"
#include "base/context.h"
#include "internal/startuptrace/startuptrace.h"

namespace zuvi::globalshortcuts {
namespace {

// Records registrations; keys in `taken` are refused as another program's.
class FakeRegistrar : public KeyRegistrar {
 public:
  base::Result<std::function<void()>> Register(std::string_view combination,
                                               std::function<void()> on_press) override {
    std::string key(combination);
    if (taken.count(key)) return base::Err("shortcut taken by another program: " + key);
    if (live.count(key)) return base::Err("already registered: " + key);
    live[key] = std::move(on_press);
    registered.push_back(key);
    return std::function<void()>([this, key] {
      live.erase(key);
      unregistered.push_back(key);
    });
  }
  void Press(const std::string& key) {
    ASSERT_TRUE(live.count(key)) << key;
    live[key]();
  }
  std::set<std::string> taken;
  std::map<std::string, std::function<void()>> live;
  std::vector<std::string> registered, unregistered;
};

class GlobalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"global.toggleQuickPanel", "global.showMainWindow",
                           "global.showFavoritePanel", "global.toggleFloatingStack"}) {
      handlers_[id] = [this, id] { runs_.push_back(id); };
    }
  }
  std::set<std::string> LiveKeys() {
    std::set<std::string> out;
    for (auto& [k, f] : registrar_.live) out.insert(k);
    return out;
  }

  FakeRegistrar registrar_;
  base::ManualClock clock_;
  GlobalShortcuts shortcuts_{registrar_, clock_};
  Handlers handlers_;
  std::vector<std::string> runs_;
};

TEST_F(GlobalShortcutsTest, EffectiveBindingsAreRegistered) {
  config::Desktop d;  // quick_panel_shortcut "Ctrl+Alt+V", the stack's default ctrl+alt+c
  ASSERT_TRUE(shortcuts_.Apply(false, handlers_, d));
  EXPECT_EQ(LiveKeys(), (std::set<std::string>{"ctrl+alt+c", "ctrl+alt+v"}));
  registrar_.Press("ctrl+alt+v");
  registrar_.Press("ctrl+alt+c");
  EXPECT_EQ(runs_,
            (std::vector<std::string>{"global.toggleQuickPanel", "global.toggleFloatingStack"}));

  // Super+V as the panel's shortcut; an empty entry leaves the panel without one.
  d.quick_panel_shortcut = "Super+V";
  ASSERT_TRUE(shortcuts_.Apply(false, handlers_, d));
  EXPECT_EQ(LiveKeys(), (std::set<std::string>{"ctrl+alt+c", "super+v"}));
  d.shortcuts["global.toggleQuickPanel"] = {};
  ASSERT_TRUE(shortcuts_.Apply(false, handlers_, d));
  EXPECT_EQ(LiveKeys(), (std::set<std::string>{"ctrl+alt+c"}));
  EXPECT_EQ(RequestedText(d), "");
  d.shortcuts["global.toggleQuickPanel"] = {"mod+shift+v", "alt+space"};
  EXPECT_EQ(RequestedText(d), "mod+shift+v / alt+space");

  // Disabled: nothing stays registered.
  ASSERT_TRUE(shortcuts_.Apply(true, handlers_, d));
  EXPECT_TRUE(registrar_.live.empty());
}

TEST_F(GlobalShortcutsTest, ReapplyTouchesOnlyWhatChanged) {
  config::Desktop d;
  ASSERT_TRUE(shortcuts_.Apply(false, handlers_, d));
  registrar_.registered.clear();
  ASSERT_TRUE(shortcuts_.Apply(false, handlers_, d));
  EXPECT_TRUE(registrar_.registered.empty());
  EXPECT_TRUE(registrar_.unregistered.empty());
  d.quick_panel_shortcut = "ctrl+alt+b";
  ASSERT_TRUE(shortcuts_.Apply(false, handlers_, d));
  EXPECT_EQ(registrar_.registered, (std::vector<std::string>{"ctrl+alt+b"}));
  EXPECT_EQ(registrar_.unregistered, (std::vector<std::string>{"ctrl+alt+v"}));
}

TEST_F(GlobalShortcutsTest, RefusedKeyOrBadBindingKeepsThePreviousKeys) {
  config::Desktop d;
  ASSERT_TRUE(shortcuts_.Apply(false, handlers_, d));
  std::set<std::string> before = LiveKeys();

  config::Desktop taken = d;
  taken.quick_panel_shortcut = "ctrl+alt+b";
  taken.shortcuts["global.showMainWindow"] = {"ctrl+alt+m"};
  registrar_.taken = {"ctrl+alt+m"};
  auto st = shortcuts_.Apply(false, handlers_, taken);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("ctrl+alt+m"), std::string::npos);
  EXPECT_EQ(LiveKeys(), before);
  registrar_.Press("ctrl+alt+v");
  EXPECT_EQ(runs_, (std::vector<std::string>{"global.toggleQuickPanel"}));

  config::Desktop bad = d;
  bad.shortcuts["global.showMainWindow"] = {"ctrl+nosuchkey"};
  EXPECT_FALSE(shortcuts_.Apply(false, handlers_, bad));
  EXPECT_EQ(LiveKeys(), before);
}

TEST_F(GlobalShortcutsTest, TwoStrokeChordWaitsOneSecond) {
  config::Desktop d;
  d.shortcuts["global.showMainWindow"] = {"mod+k mod+1"};
  ASSERT_TRUE(shortcuts_.Apply(false, handlers_, d));
  EXPECT_TRUE(registrar_.live.count("ctrl+k") && registrar_.live.count("ctrl+1"));
  registrar_.Press("ctrl+k");
  clock_.Advance(999);
  registrar_.Press("ctrl+1");
  EXPECT_EQ(runs_, (std::vector<std::string>{"global.showMainWindow"}));
  registrar_.Press("ctrl+k");
  clock_.Advance(1000);
  registrar_.Press("ctrl+1");  // too late: a fresh first stroke, which runs nothing
  registrar_.Press("ctrl+1");
  EXPECT_EQ(runs_.size(), 1u);
}

// Hooks that record what the keeper asks for.
struct FakeHooks {
  std::vector<std::string> started;
  int stopped = 0;
  int refreshes = 0;
  int after_apply = 0;
  bool refuse_watch = false;
  base::Status refresh_result;
  ShortcutHooks Hooks() {
    ShortcutHooks h;
    h.watch_modifier = [this](std::string_view m,
                              std::function<void()>) -> std::optional<std::function<void()>> {
      if (refuse_watch) return std::nullopt;
      started.emplace_back(m);
      return std::function<void()>([this] { ++stopped; });
    };
    h.refresh_super_v = [this] {
      ++refreshes;
      return refresh_result;
    };
    h.after_apply = [this](const config::Desktop&) { ++after_apply; };
    return h;
  }
};

TEST_F(GlobalShortcutsTest, StatusThroughPauseFailureAndRetry) {
  FakeHooks hooks;
  ShortcutKeeper keeper(shortcuts_, hooks.Hooks());
  config::Desktop d;
  d.quick_panel_double_tap = "control";

  ShortcutStatus s = keeper.Compute({.ready = true}, handlers_, d);
  EXPECT_EQ(s, (ShortcutStatus{"Ctrl+Alt+V", "Ctrl+Alt+V", ""}));
  EXPECT_EQ(hooks.started, (std::vector<std::string>{"control"}));
  EXPECT_EQ(hooks.after_apply, 1);
  // Unchanged: the watcher stays; a retry restarts it.
  keeper.Compute({.ready = true}, handlers_, d);
  EXPECT_EQ(hooks.started.size(), 1u);
  keeper.Compute({.retry = true, .ready = true}, handlers_, d);
  EXPECT_EQ(hooks.started.size(), 2u);
  EXPECT_EQ(hooks.stopped, 1);

  // Paused: nothing registered, no watcher, empty effective text.
  s = keeper.Compute({.paused = true, .ready = true}, handlers_, d);
  EXPECT_EQ(s, (ShortcutStatus{"Ctrl+Alt+V", "", ""}));
  EXPECT_EQ(shortcuts_.key_count(), 0u);
  EXPECT_EQ(hooks.stopped, 2);
  EXPECT_EQ(hooks.after_apply, 3);

  // A taken key: the previous effective text stays and the status says why.
  s = keeper.Compute({.ready = true}, handlers_, d);
  EXPECT_EQ(s.effective, "Ctrl+Alt+V");
  config::Desktop taken = d;
  taken.quick_panel_shortcut = "ctrl+alt+b";
  registrar_.taken = {"ctrl+alt+b"};
  s = keeper.Compute({.ready = true}, handlers_, taken);
  EXPECT_EQ(s, (ShortcutStatus{"ctrl+alt+b", "Ctrl+Alt+V", std::string(kTextRegistrationFailed)}));

  // A watcher that cannot start.
  hooks.refuse_watch = true;
  d.quick_panel_double_tap = "alt";
  s = keeper.Compute({.ready = true}, handlers_, d);
  EXPECT_EQ(s.error, kTextDoubleTapFailed);
}

TEST_F(GlobalShortcutsTest, SuperVRefreshedOnceWhenBoundBeforeAndAfter) {
  FakeHooks hooks;
  std::vector<std::string> phases;
  ShortcutHooks h = hooks.Hooks();
  h.log = startuptrace::WithPhaseFunc(
      base::Context::Background(), [&](const base::Context&, std::string_view phase) {
        return startuptrace::EndFunc([&, name = std::string(phase)](const base::Error* err) {
          phases.push_back(name + (err == nullptr ? ":ok" : ":failed"));
        });
      });
  ShortcutKeeper keeper(shortcuts_, std::move(h));
  config::Desktop d;
  d.quick_panel_shortcut = "super+v";
  keeper.Compute({.ready = false}, handlers_, d);  // not bound before: no refresh
  EXPECT_EQ(hooks.refreshes, 0);
  keeper.Compute({.ready = true}, handlers_, d);
  EXPECT_EQ(hooks.refreshes, 1);
  keeper.Compute({.ready = true}, handlers_, d);
  EXPECT_EQ(hooks.refreshes, 1);
  hooks.refresh_result = base::Err("gone");
  ShortcutStatus s = keeper.Compute({.retry = true, .ready = true}, handlers_, d);
  EXPECT_EQ(hooks.refreshes, 2);
  EXPECT_EQ(s.error, kTextSuperVRefreshFailed);
  EXPECT_EQ(s.effective, "super+v");
  EXPECT_EQ(phases,
            (std::vector<std::string>{"win_v_refresh_startup:ok", "win_v_refresh_retry:failed"}));
}

TEST(ProbeShortcutPermission, UnsupportedWhileTheContextLives) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  PermissionAnswer a = ProbeShortcutPermission(ctx);
  EXPECT_EQ(a.state, "unsupported");
  EXPECT_TRUE(a.err);
  cancel();
  a = ProbeShortcutPermission(ctx);
  EXPECT_EQ(a.state, "unknown");
  EXPECT_FALSE(a.err);
}

}  // namespace
}  // namespace zuvi::globalshortcuts
