#include "app/desktop/internal/cuehelper/coordinator.h"

#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"

namespace zuvi::cuehelper {
namespace {

// The service, the cue role and the UI thread, scripted.
struct Fakes {
  base::ManualClock clock;
  std::mutex mu;
  config::DesktopCue cfg;
  std::optional<api::CueSlot> slot;
  bool cue_fails = false;
  std::vector<base::json::Value> ops;
  // The role: absent until launched; it answers "refresh" with the cue asked for unless
  // answer_other is set.
  bool role_running = false;
  bool previous_build = false;
  std::string answer_other;
  std::string role_visible;
  std::vector<std::string> commands;  // "refresh:c1", "status", "clear:c1"
  int launches = 0;
  int reads = 0;
  std::deque<std::function<void()>> ui;
  std::vector<std::string> registered;  // keys currently registered
  int registrations = 0;
  bool refuse_grab = false;
  std::map<std::string, std::function<void()>> presses;
  std::vector<api::CueTriggerRequest> triggers;
  std::vector<std::function<void()>> spawned;
  int executed = 0;
  // The keys held when the role was launched or asked to show a cue, and what the user does
  // while it is asked.
  std::vector<std::vector<std::string>> held_at_show;
  std::function<void()> during_refresh;
  std::vector<std::string> logged;

  Deps MakeDeps() {
    Deps d;
    d.clock = &clock;
    d.config = [this] {
      std::lock_guard l(mu);
      return cfg;
    };
    d.read_cue = [this](const base::Context&) -> base::Result<std::optional<api::CueSlot>> {
      std::lock_guard l(mu);
      ++reads;
      if (cue_fails) return base::Err("service down");
      return slot;
    };
    d.active_operations =
        [this](const base::Context&) -> base::Result<std::vector<base::json::Value>> {
      std::lock_guard l(mu);
      return ops;
    };
    d.trigger = [this](const base::Context&,
                       const api::CueTriggerRequest& r) -> base::Result<api::CueTriggerResponse> {
      std::lock_guard l(mu);
      triggers.push_back(r);
      api::CueTriggerResponse resp;
      resp.triggered = true;
      resp.result = api::ActionOutput{};
      return resp;
    };
    d.call_role = [this](const base::Context&, const std::string& command,
                         const std::optional<std::string>& payload,
                         std::string* reply) -> base::Status {
      if (command == "refresh") {
        held_at_show.push_back(registered);
        if (during_refresh) during_refresh();
      }
      std::lock_guard l(mu);
      if (previous_build) return base::Err(desktopprocess::kErrPreviousBuild);
      if (!role_running) return base::Err(desktopprocess::kErrUnavailable);
      std::string id;
      if (payload) {
        auto parsed = base::json::Parse(*payload);
        if (parsed && parsed->Find("cue_id")) id = parsed->Find("cue_id")->string_value();
      }
      commands.push_back(command + (command == "status" ? "" : ":" + id));
      if (command == "refresh") {
        role_visible = answer_other.empty() ? id : answer_other;
        *reply = "{\"cue_id\":\"" + role_visible + "\"}";
      } else if (command == "status") {
        *reply = "{\"cue_id\":\"" + role_visible + "\"}";
      } else {
        *reply = "{\"ok\":true}";
      }
      return {};
    };
    d.launch_role = [this](const base::Context&) -> base::Status {
      held_at_show.push_back(registered);
      std::lock_guard l(mu);
      ++launches;
      role_running = true;
      return {};
    };
    d.retire_stale = [this](const base::Context&) -> base::Result<bool> {
      std::lock_guard l(mu);
      previous_build = false;
      role_running = false;
      return true;
    };
    d.post_ui = [this](std::function<void()> fn) {
      std::lock_guard l(mu);
      ui.push_back(std::move(fn));
    };
    // The test's thread stands in for the UI thread.
    d.invoke_ui = [](const base::Context&, std::function<void()> fn) {
      fn();
      return true;
    };
    d.log = [this](const std::string& line) { logged.push_back(line); };
    d.register_key = [this](const std::string& key,
                            std::function<void()> on_press) -> base::Result<std::function<void()>> {
      if (refuse_grab) return base::Err("key grabbed by another client");
      ++registrations;
      registered.push_back(key);
      presses[key] = std::move(on_press);
      return std::function<void()>([this, key] {
        std::erase(registered, key);
        presses.erase(key);
      });
    };
    d.execute_output = [this](const std::optional<api::ActionOutput>&) {
      ++executed;
      return base::Status{};
    };
    d.spawn = [this](std::function<void()> fn) { spawned.push_back(std::move(fn)); };
    return d;
  }
  // Runs what was posted to the UI thread; how many functions ran.
  size_t RunUi() {
    size_t n = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard l(mu);
        if (ui.empty()) return n;
        fn = std::move(ui.front());
        ui.pop_front();
      }
      fn();
      ++n;
    }
  }
  api::CueSlot Slot(const std::string& id, int64_t life_ms) {
    api::CueSlot s;
    s.cue_id = id;
    s.actions.push_back({"open", "", "", "Open", "globe"});
    s.expires_at_ms = clock.Now() + life_ms;
    return s;
  }
};

base::json::Value Receive(const std::string& state, int64_t total) {
  return *base::json::Parse(R"({"id":"op","kind":"receive","receive":{"state":")" + state +
                            R"(","progress":{"total_bytes":)" + std::to_string(total) + "}}}");
}

class CoordinatorTest : public ::testing::Test {
 protected:
  CoordinatorTest() : coord_(f_.MakeDeps()) {}
  std::optional<int64_t> Pass() {
    std::optional<int64_t> next = coord_.Reconcile(ctx_);
    f_.RunUi();
    return next;
  }
  Fakes f_;
  Coordinator coord_;
  base::Context ctx_ = base::Context::Background();
};

TEST_F(CoordinatorTest, OneRefreshPerConfirmedCueThenStatus) {
  f_.slot = f_.Slot("c1", 5000);
  EXPECT_EQ(Pass(), f_.slot->expires_at_ms);
  EXPECT_EQ(f_.launches, 1);  // no role answered: launched, then refreshed again
  EXPECT_EQ(f_.commands, (std::vector<std::string>{"refresh:c1"}));
  EXPECT_EQ(f_.registered, (std::vector<std::string>{"Space"}));
  EXPECT_EQ(coord_.registered(), (Binding{"c1", "Space", f_.slot->expires_at_ms}));
  Pass();
  Pass();
  EXPECT_EQ(f_.commands, (std::vector<std::string>{"refresh:c1", "status", "status"}));
  EXPECT_EQ(f_.registrations, 1);

  // The user dismissed the pill: status answers empty, the shortcut goes, no second refresh.
  f_.role_visible.clear();
  Pass();
  EXPECT_TRUE(f_.registered.empty());
  EXPECT_EQ(f_.commands.back(), "status");
  EXPECT_EQ(std::count(f_.commands.begin(), f_.commands.end(), "refresh:c1"), 1);
}

TEST_F(CoordinatorTest, ExpiredMissingAndFailedSlotsClearTheShownCue) {
  f_.slot = f_.Slot("c1", 1000);
  Pass();
  ASSERT_EQ(f_.registered.size(), 1u);
  f_.clock.Advance(1000);  // not before the expiry: treated as no slot
  EXPECT_EQ(Pass(), std::nullopt);
  EXPECT_EQ(f_.commands.back(), "clear:c1");
  EXPECT_TRUE(f_.registered.empty());
  const size_t n = f_.commands.size();
  Pass();  // the shown cue was forgotten: nothing more to clear
  EXPECT_EQ(f_.commands.size(), n);

  f_.slot = f_.Slot("c2", 5000);
  Pass();
  f_.cue_fails = true;
  Pass();
  EXPECT_EQ(f_.commands.back(), "clear:c2");
}

TEST_F(CoordinatorTest, LargeReceiveShowsProgressAndPollsEvery2s) {
  f_.ops = {Receive("receiving", 100), Receive("committed", 1 << 20)};
  EXPECT_EQ(Pass(), std::nullopt);  // neither is a large receive
  EXPECT_TRUE(f_.commands.empty());
  f_.ops.push_back(Receive("receiving", 262144));
  EXPECT_EQ(Pass(), f_.clock.Now() + 2000);
  EXPECT_EQ(f_.commands, (std::vector<std::string>{"refresh:"}));
  EXPECT_TRUE(f_.registered.empty());
}

TEST_F(CoordinatorTest, DisabledOrSuppressedClearsAndHoldsNoShortcut) {
  f_.ops = {Receive("receiving", 1 << 20)};
  f_.cfg.enabled = false;
  f_.slot = f_.Slot("c1", 5000);
  EXPECT_EQ(Pass(), std::nullopt);
  EXPECT_EQ(f_.reads, 0);
  EXPECT_TRUE(f_.commands.empty());

  f_.cfg.enabled = true;
  Pass();
  ASSERT_EQ(f_.registered.size(), 1u);
  coord_.SetSuppressed("quick_panel", true);
  EXPECT_EQ(f_.RunUi(), 1u);  // unregistered at once, before any pass
  EXPECT_TRUE(f_.registered.empty());
  Pass();
  EXPECT_EQ(f_.commands.back(), "clear:c1");
  coord_.SetSuppressed("floating_stack", true);
  coord_.SetSuppressed("quick_panel", false);
  Pass();
  EXPECT_EQ(f_.commands.back(), "clear:c1");
  coord_.SetSuppressed("floating_stack", false);
  f_.role_running = false;  // the cleared role quit
  Pass();                   // shown again while the slot is valid, launching the role anew
  EXPECT_EQ(f_.commands.back(), "refresh:c1");
  EXPECT_EQ(f_.launches, 2);
  EXPECT_EQ(f_.registered, (std::vector<std::string>{"Space"}));
}

TEST_F(CoordinatorTest, ShortcutRules) {
  struct Case {
    const char* name;
    std::string shortcut;
    std::string answer_other;
    bool refuse;
    bool registered;
  };
  const std::vector<Case> cases = {
      {"default", "Space", "", false, true},
      {"empty shortcut", "", "", false, false},
      {"role shows another cue", "Space", "zz", false, false},
      {"refused grab", "Space", "", true, false},
  };
  for (const Case& c : cases) {
    Fakes f;
    Coordinator coord(f.MakeDeps());
    f.cfg.shortcut = c.shortcut;
    f.answer_other = c.answer_other;
    f.refuse_grab = c.refuse;
    f.slot = f.Slot("c1", 5000);
    (void)coord.Reconcile(base::Context::Background());
    f.RunUi();
    EXPECT_EQ(!f.registered.empty(), c.registered) << c.name;
    EXPECT_EQ(coord.registered().key.empty(), !c.registered) << c.name;
  }
}

TEST_F(CoordinatorTest, PressTriggersOnceAndAStalePressDoesNothing) {
  f_.slot = f_.Slot("c1", 5000);
  Pass();
  std::function<void()> stale = f_.presses.at("Space");
  // A new cue becomes current: the binding moves to it.
  f_.slot = f_.Slot("c2", 5000);
  Pass();
  ASSERT_EQ(coord_.registered().cue_id, "c2");
  stale();  // bound to c1
  EXPECT_TRUE(f_.spawned.empty());

  f_.presses.at("Space")();
  ASSERT_EQ(f_.spawned.size(), 1u);
  EXPECT_EQ(f_.RunUi(), 1u);  // Hidden queued an application: the key goes
  EXPECT_TRUE(f_.registered.empty());
  f_.spawned[0]();
  ASSERT_EQ(f_.triggers.size(), 1u);
  EXPECT_EQ(f_.triggers[0].cue_id, "c2");
  EXPECT_TRUE(f_.triggers[0].action_key.empty());
  const std::string& id = f_.triggers[0].request_id;
  ASSERT_EQ(id.size(), 11u + 24u);
  EXPECT_EQ(id.substr(0, 11), "helper-cue-");
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 11), std::string::npos);
  EXPECT_EQ(f_.executed, 1);
  Pass();  // hidden: no shortcut again for this cue
  EXPECT_TRUE(f_.registered.empty());
}

// A launched role shows the pill as it starts: the key is held from before the launch, and a
// press that comes before the role confirms the pill runs once it does, or not at all when it
// shows another cue.
TEST_F(CoordinatorTest, TheKeyIsHeldBeforeTheRoleShowsTheCueAndAnEarlyPressWaitsForIt) {
  f_.slot = f_.Slot("c1", 5000);
  f_.during_refresh = [&] {
    if (f_.presses.contains("Space")) f_.presses.at("Space")();
    EXPECT_TRUE(f_.spawned.empty()) << "triggered before the role confirmed the pill";
  };
  Pass();
  EXPECT_EQ(f_.held_at_show, (std::vector<std::vector<std::string>>(3, {"Space"})))
      << "refresh, launch, refresh";
  ASSERT_EQ(f_.spawned.size(), 1u);
  f_.spawned[0]();
  ASSERT_EQ(f_.triggers.size(), 1u);
  EXPECT_EQ(f_.triggers[0].cue_id, "c1");
  EXPECT_TRUE(f_.registered.empty()) << "the triggered cue keeps its key";
  EXPECT_EQ(f_.registrations, 1);

  // The role shows another cue than the one pressed for: nothing runs and the key goes.
  Fakes f;
  Coordinator coord(f.MakeDeps());
  f.role_running = true;
  f.answer_other = "zz";
  f.slot = f.Slot("c2", 5000);
  f.during_refresh = [&] { f.presses.at("Space")(); };
  (void)coord.Reconcile(base::Context::Background());
  f.RunUi();
  EXPECT_TRUE(f.spawned.empty());
  EXPECT_TRUE(f.registered.empty());
  ASSERT_EQ(f.logged.size(), 1u);
  EXPECT_NE(f.logged[0].find("dropped"), std::string::npos) << f.logged[0];
}

TEST_F(CoordinatorTest, CueClearedHidesOnlyTheCandidate) {
  f_.slot = f_.Slot("c1", 5000);
  Pass();
  coord_.Observe("cue.cleared", "", "other", 0);
  f_.RunUi();
  EXPECT_EQ(f_.registered.size(), 1u);
  coord_.Observe("cue.cleared", "", "c1", 0);
  f_.RunUi();
  EXPECT_TRUE(f_.registered.empty());
}

TEST_F(CoordinatorTest, PreviousBuildRoleIsRetiredThenLaunched) {
  f_.previous_build = true;
  f_.slot = f_.Slot("c1", 5000);
  Pass();
  EXPECT_EQ(f_.launches, 1);
  EXPECT_EQ(f_.commands, (std::vector<std::string>{"refresh:c1"}));
}

TEST_F(CoordinatorTest, StopUnregistersForGood) {
  f_.slot = f_.Slot("c1", 5000);
  Pass();
  coord_.Stop();
  EXPECT_TRUE(f_.registered.empty());
  Pass();
  EXPECT_TRUE(f_.registered.empty());
}

TEST_F(CoordinatorTest, ABurstOfChangesCostsOnePassAndOneApplication) {
  f_.slot = f_.Slot("c1", 5000);
  f_.role_running = true;
  for (int i = 0; i < 5; ++i) {
    coord_.Observe("cue.updated", "", "", 0);
    coord_.Observe("operations", "", "", 0);
    coord_.SetSuppressed("quick_panel", true);
    coord_.SetSuppressed("quick_panel", false);
  }
  coord_.Observe("device.updated", "", "", 0);  // ignored
  {
    std::lock_guard l(f_.mu);
    EXPECT_EQ(f_.ui.size(), 1u);  // the suppressions queued one application
  }
  f_.RunUi();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread loop([&, c = ctx] { coord_.Run(c); });
  // The loop's own first wake coalesces with the burst: one pass.
  for (;;) {
    std::lock_guard l(f_.mu);
    if (!f_.commands.empty() && f_.ui.size() == 1) break;
  }
  cancel();
  loop.join();
  EXPECT_EQ(f_.reads, 1);
  EXPECT_EQ(f_.commands, (std::vector<std::string>{"refresh:c1"}));
  EXPECT_EQ(f_.RunUi(), 1u);  // the pass's two queued applications coalesced
  EXPECT_EQ(f_.registrations, 1);
}

TEST_F(CoordinatorTest, TheExpiryTimerWakesTheLoop) {
  f_.slot = f_.Slot("c1", 3000);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread loop([&, c = ctx] { coord_.Run(c); });
  auto reads = [&] {
    std::lock_guard l(f_.mu);
    return f_.reads;
  };
  while (reads() < 1 || f_.clock.PendingTimers() == 0) std::this_thread::yield();
  f_.clock.Advance(3000);
  while (reads() < 2) std::this_thread::yield();
  cancel();
  loop.join();
  std::lock_guard l(f_.mu);
  EXPECT_EQ(f_.commands.back(), "clear:c1");
}

}  // namespace
}  // namespace zuvi::cuehelper
