// The helper's floating-stack wiring: the snapshot queue towards the overlay, the synchroniser of
// the stack role, the stack commands on the helper's pipe and the configuration changes that
// reach a running session.
#include "app/desktop/internal/helper/stack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/helper/fakes_test_util.h"
#include "app/desktop/internal/helper/tray_role.h"

namespace zuvi::helper {
namespace {

using stackhelper::Snapshot;
using testing::Within;
using testing::World;

Snapshot AtIndex(int64_t i, bool active = true) {
  Snapshot s;
  s.Active = active;
  s.Index = i;
  return s;
}

TEST(StackOverlayQueueTest, AFullQueueGivesUpItsOldestSnapshotAndDeliversInOrder) {
  std::vector<int64_t> delivered;
  StackOverlayQueue queue([&](const Snapshot& s) { delivered.push_back(s.Index); });
  for (int64_t i = 0; i < 11; ++i) queue.Push(AtIndex(i));
  EXPECT_EQ(queue.size(), kStackOverlayQueue);
  queue.Close();
  queue.Run(Within(5'000));
  EXPECT_EQ(delivered, (std::vector<int64_t>{3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(StackOverlayQueueTest, RunEndsWithItsContext) {
  StackOverlayQueue queue([](const Snapshot&) { FAIL() << "nothing was pushed"; });
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  queue.Run(ctx);  // returns instead of waiting for a snapshot
}

// The stack role as SyncStackOverlay meets it: each step's outcome scripted.
struct FakeStackRole {
  std::vector<std::string> steps;
  std::vector<base::Status> sync_results;  // one per "sync", then success
  base::Result<bool> retired = false;
  bool launch_fails = false;
  std::optional<int64_t> launch_remaining;  // the launch's time limit as it began

  RoleOps Ops() {
    RoleOps ops;
    ops.call = [this](const base::Context&, std::string_view role, std::string_view command,
                      std::optional<std::string_view> payload, std::string*) -> base::Status {
      EXPECT_EQ(role, "stack");
      EXPECT_TRUE(payload.has_value());
      steps.push_back(std::string(command));
      if (command == "sync" && !sync_results.empty()) {
        base::Status st = sync_results.front();
        sync_results.erase(sync_results.begin());
        return st;
      }
      return {};
    };
    ops.retire = [this](const base::Context&, std::string_view role) -> base::Result<bool> {
      EXPECT_EQ(role, "stack");
      steps.push_back("retire");
      return retired;
    };
    ops.launch = [this](const base::Context& ctx, std::string_view role,
                        const std::vector<std::string>&,
                        const std::vector<std::string>&) -> base::Result<desktopprocess::Launched> {
      EXPECT_EQ(role, "stack");
      steps.push_back("launch");
      launch_remaining = ctx.Remaining();
      if (launch_fails) return base::Err("cannot start");
      return desktopprocess::Launched{};
    };
    return ops;
  }
};

TEST(SyncStackOverlayTest, FeedsLaunchesRetiresOrClosesTheRole) {
  const base::Error unavailable(desktopprocess::kErrUnavailable);
  const base::Error previous(desktopprocess::kErrPreviousBuild);
  struct Case {
    const char* name;
    bool active;
    std::vector<base::Status> sync_results;
    base::Result<bool> retired;
    bool launch_fails;
    std::vector<std::string> steps;
  } cases[] = {
      {"served", true, {}, false, false, {"sync"}},
      {"not running", true, {base::Err(unavailable)}, false, false, {"sync", "launch", "sync"}},
      {"launch fails", true, {base::Err(unavailable)}, false, true, {"sync", "launch"}},
      {"previous build retired",
       true,
       {base::Err(previous)},
       true,
       false,
       {"sync", "retire", "launch", "sync"}},
      {"previous build kept", true, {base::Err(previous)}, false, false, {"sync", "retire"}},
      {"retirement fails", true, {base::Err(previous)}, base::Err("no"), false, {"sync", "retire"}},
      {"refused payload", true, {base::Err("json: bad")}, false, false, {"sync"}},
      {"second sync fails too",
       true,
       {base::Err(unavailable), base::Err(unavailable)},
       false,
       false,
       {"sync", "launch", "sync"}},
      {"inactive", false, {}, false, false, {"close"}},
  };
  for (const Case& c : cases) {
    FakeStackRole role;
    role.sync_results = c.sync_results;
    role.retired = c.retired;
    role.launch_fails = c.launch_fails;
    SyncStackOverlay(Within(5'000), role.Ops(), AtIndex(0, c.active));
    EXPECT_EQ(role.steps, c.steps) << c.name;
  }
}

// A role that is not ready when its limit ends is killed: the launch has more time than an
// exchange.
TEST(SyncStackOverlayTest, TheLaunchOutlastsOneExchange) {
  FakeStackRole role;
  role.sync_results = {base::Err(base::Error(desktopprocess::kErrUnavailable))};
  SyncStackOverlay(Within(60'000), role.Ops(), AtIndex(0));
  ASSERT_TRUE(role.launch_remaining);
  EXPECT_GT(*role.launch_remaining, kStackSyncMs);
  EXPECT_LE(*role.launch_remaining, kStackLaunchMs);
}

TEST(StackConfigChangedTest, OnlyTheOverlayStyleAndTheInterceptionCount) {
  auto with = [](std::string mode, std::optional<bool> intercept) {
    config::Config c;
    c.desktop.stack.display_mode = std::move(mode);
    c.desktop.stack.intercept_paste = intercept;
    return c;
  };
  struct Case {
    config::Config prev, cur;
    bool changed;
  } cases[] = {
      {with("", std::nullopt), with("cursor", true), false},  // the defaults spelt out
      {with("", std::nullopt), with("cue", std::nullopt), true},
      {with("cue", std::nullopt), with("cursor", std::nullopt), true},
      {with("", std::nullopt), with("", false), true},
      {with("", false), with("", false), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(StackConfigChanged(cases[i].prev, cases[i].cur), cases[i].changed) << i;
  }
  config::Config other = with("", std::nullopt);
  other.desktop.cue.enabled = !other.desktop.cue.enabled;
  EXPECT_FALSE(StackConfigChanged(with("", std::nullopt), other));
}

TEST(StackShortcutsOfTest, AWaylandSessionHasNoSessionKeys) {
  EXPECT_TRUE(StackShortcutsOf(nullptr, true)().Empty());
  stackhelper::SessionShortcuts x11 = StackShortcutsOf(nullptr, false)();
  EXPECT_FALSE(x11.Paste.empty());
  EXPECT_FALSE(x11.Exit.empty());
}

TEST(SnapshotGateTest, NothingPassesOnceClosed) {
  std::vector<int64_t> passed;
  SnapshotGate gate([&](const Snapshot& s) { passed.push_back(s.Index); });
  gate(AtIndex(1));
  gate.Close();
  gate(AtIndex(2));
  EXPECT_EQ(passed, (std::vector<int64_t>{1}));
}

// Keys and their presses, as the session's registrar would hold them.
class RecordingKeys final : public globalshortcuts::KeyRegistrar {
 public:
  explicit RecordingKeys(std::vector<std::string>* held) : held_(held) {}
  base::Result<std::function<void()>> Register(std::string_view combination,
                                               std::function<void()>) override {
    held_->push_back(std::string(combination));
    return std::function<void()>([] {});
  }
  base::Result<std::function<void()>> WatchDoubleTap(std::string_view,
                                                     std::function<void()>) override {
    return base::Err("no double taps here");
  }

 private:
  std::vector<std::string>* held_;
};

TEST(LazyStackKeysTest, TheRegistrarIsMadeOnceAtTheFirstKey) {
  int made = 0;
  std::vector<std::string> held;
  auto keys = LazyStackKeys([&]() -> std::unique_ptr<globalshortcuts::KeyRegistrar> {
    ++made;
    return std::make_unique<RecordingKeys>(&held);
  });
  keys->Unregister("shift+left");  // nothing made yet, nothing to release
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(keys->Register("shift+left", [] {}));
  EXPECT_TRUE(keys->Register("ctrl+alt+shift+v", [] {}));
  EXPECT_EQ(made, 1);
  EXPECT_EQ(held, (std::vector<std::string>{"shift+arrowleft", "ctrl+alt+shift+v"}));

  auto none = LazyStackKeys([] { return std::unique_ptr<globalshortcuts::KeyRegistrar>(); });
  EXPECT_FALSE(none->Register("shift+left", [] {}));
}

// The helper's pipe with a coordinator behind it (no history reader: an entry is its ID).
class StackCommandsTest : public ::testing::Test {
 protected:
  StackCommandsTest() {
    stackhelper::Options o;
    o.main_thread = [](std::function<void()> fn) { fn(); };
    o.on_change = [this](const Snapshot& s) { changes.push_back(s); };
    stack = stackhelper::Coordinator::New(std::move(o));
  }
  base::Result<desktopprocess::Reply> Send(const std::string& command,
                                           const std::string& payload = "null") {
    return DispatchHelperCommand(*w.rt, Within(5'000), command, payload, nullptr, stack.get());
  }
  Snapshot Decoded(const base::Result<desktopprocess::Reply>& r) {
    EXPECT_TRUE(r) << r.error().message();
    if (!r) return {};
    return base::json::Unmarshal<Snapshot>(r->json).value();
  }

  World w;
  std::vector<Snapshot> changes;
  std::shared_ptr<stackhelper::Coordinator> stack;
};

TEST_F(StackCommandsTest, TheStackCommandsAnswerWithTheSnapshot) {
  EXPECT_FALSE(Decoded(Send("stack-status")).Active);
  EXPECT_FALSE(Decoded(Send("stack-exit")).Active);
  EXPECT_TRUE(changes.empty());  // no session: exit changes nothing

  Snapshot started = Decoded(Send("stack-start", R"({"history_ids":["a","b","c"]})"));
  EXPECT_TRUE(started.Active);
  EXPECT_EQ(started.Mode_, "multi_select");
  ASSERT_EQ(started.Items.size(), 3u);
  EXPECT_EQ(started.Items[2].Title, "c");

  EXPECT_EQ(Decoded(Send("stack-prev")).Index, 2);
  EXPECT_EQ(Decoded(Send("stack-next")).Index, 0);
  EXPECT_EQ(Decoded(Send("stack-skip")).Items.size(), 2u);
  EXPECT_FALSE(Decoded(Send("stack-toggle")).Active);
  Snapshot collecting = Decoded(Send("stack-toggle"));
  EXPECT_TRUE(collecting.Active);
  EXPECT_EQ(collecting.Mode_, "empty_collect");
  EXPECT_EQ(Decoded(Send("stack-start")).Mode_, "empty_collect");  // no payload at all
  EXPECT_FALSE(changes.empty());
}

TEST_F(StackCommandsTest, RefusalsAndFailuresAreTheCommandsErrors) {
  auto error_of = [](const base::Result<desktopprocess::Reply>& r) {
    return r ? std::string("<ok>") : r.error().message();
  };
  EXPECT_EQ(error_of(Send("stack-start", "[1]")).rfind("json:", 0), 0u);
  EXPECT_FALSE(stack->Active());
  // Not one of the stack's commands: the runtime's table refuses it.
  EXPECT_EQ(error_of(Send("stack-shuffle")), "unknown tray command");

  // No platform yet: the paste fails, and the item stays.
  ASSERT_TRUE(Send("stack-start", R"({"history_ids":["a"]})"));
  stack->SetRuntime(nullptr, nullptr);
  EXPECT_NE(error_of(Send("stack-paste")), "<ok>");
  Snapshot after = Decoded(Send("stack-status"));
  EXPECT_EQ(after.Items.size(), 1u);
  EXPECT_EQ(after.LastEvent, "paste_failed");
  EXPECT_FALSE(after.Error.empty());
}

TEST(StackCommandsWithoutStackTest, AreRefusedAsUnavailable) {
  World w;
  auto r = DispatchHelperCommand(*w.rt, Within(5'000), "stack-toggle", "null");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the Floating Stack is not available in this build");
}

}  // namespace
}  // namespace zuvi::helper
