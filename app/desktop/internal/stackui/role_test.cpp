// The stack role's process side over a scripted helper: the handler's signals, the watch, the
// buttons, the role's start-up and --stack.
#include "app/desktop/internal/stackui/role.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <vector>

#include "base/fs.h"
#include "base/json.h"

namespace zuvi::stackui {
namespace {

using stackhelper::Snapshot;

Snapshot Session(int64_t index, bool active = true) {
  Snapshot s;
  s.Active = active;
  s.Index = index;
  return s;
}

std::string Json(const Snapshot& s) { return base::json::Marshal(s).value(); }

// The helper as the role reaches it: each call takes the next scripted answer (a snapshot's JSON,
// or an error); past the script every call fails as an absent helper does.
struct ScriptedHelper {
  std::mutex mu;
  std::deque<base::Result<std::string>> answers;
  std::vector<std::string> commands;

  HelperCall Call() {
    return [this](const base::Context&, std::string_view command, std::string* reply) {
      std::lock_guard lock(mu);
      commands.push_back(std::string(command));
      if (answers.empty()) return base::Status(base::Err(desktopprocess::kErrUnavailable));
      base::Result<std::string> next = answers.front();
      answers.pop_front();
      if (!next) return base::Status(base::Err(next.error()));
      *reply = *next;
      return base::Status();
    };
  }
  std::vector<std::string> Commands() {
    std::lock_guard lock(mu);
    return commands;
  }
};

std::vector<Signal> Drain(Signals& signals) {
  std::vector<Signal> out;
  while (std::optional<Signal> s = signals.TryReceive()) out.push_back(*s);
  return out;
}

TEST(HandleRoleCommandTest, SyncCloseAndQuitBecomeSignals) {
  struct Case {
    const char* command;
    std::string payload;
    std::string error;  // prefix; empty: accepted
    bool close;
    int64_t index;
  } cases[] = {
      {"sync", Json(Session(2)), "", false, 2},
      {"sync", "null", "", false, 0},
      {"sync", "", "", false, 0},
      {"sync", "{\"index\":\"x\"}", "json:", false, 0},
      {"close", Json(Session(1, false)), "", true, 1},
      {"close", "not json", "", true, 0},  // the close still happens
      {"quit", "null", "", true, 0},
      {"show", "null", "unknown stack command", false, 0},
  };
  for (const Case& c : cases) {
    Signals signals(kSignalQueue);
    base::Result<desktopprocess::Reply> r = HandleRoleCommand(signals, c.command, c.payload);
    std::vector<Signal> got = Drain(signals);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.command << " " << c.payload;
      EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_TRUE(r) << c.command << " " << c.payload << ": " << r.error().message();
    EXPECT_EQ(r->json, "null");
    ASSERT_EQ(got.size(), 1u) << c.command;
    EXPECT_EQ(got[0].close, c.close) << c.command;
    EXPECT_EQ(got[0].snapshot.Index, c.index) << c.command;
  }
}

TEST(HandleRoleCommandTest, AFullChannelDropsTheSignalButStillAnswers) {
  Signals signals(kSignalQueue);
  for (int64_t i = 0; i < 20; ++i)
    ASSERT_TRUE(HandleRoleCommand(signals, "sync", Json(Session(i))));
  std::vector<Signal> got = Drain(signals);
  ASSERT_EQ(got.size(), kSignalQueue);
  EXPECT_EQ(got.back().snapshot.Index, 15);
}

TEST(WatchStackHelperTest, ClosesWhenTheHelperFailsOrTheSessionEnds) {
  struct Case {
    const char* name;
    std::vector<base::Result<std::string>> answers;
    size_t calls;
    int64_t index;  // of the closing signal's snapshot
  } cases[] = {
      {"helper gone", {Json(Session(1)), Json(Session(2))}, 3, 0},
      {"session over", {Json(Session(1)), Json(Session(4, false))}, 2, 4},
      {"garbled answer", {std::string("[]")}, 1, 0},
  };
  for (const Case& c : cases) {
    ScriptedHelper helper;
    helper.answers.assign(c.answers.begin(), c.answers.end());
    Signals signals(kSignalQueue);
    int stops = 0;
    std::vector<int64_t> pauses;
    WatchStackHelper(
        base::Context::Background(), [&] { ++stops; }, helper.Call(), signals,
        [&](const base::Context&, int64_t ms) {
          pauses.push_back(ms);
          return base::Status();
        });
    EXPECT_EQ(helper.Commands(), std::vector<std::string>(c.calls, "stack-status")) << c.name;
    EXPECT_EQ(pauses, std::vector<int64_t>(c.calls, kWatchEveryMs)) << c.name;
    EXPECT_EQ(stops, 1) << c.name;
    std::vector<Signal> got = Drain(signals);
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_TRUE(got[0].close);
    EXPECT_EQ(got[0].snapshot.Index, c.index) << c.name;
  }
}

TEST(WatchStackHelperTest, EndsQuietlyWithItsContext) {
  ScriptedHelper helper;
  Signals signals(kSignalQueue);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  bool stopped = false;
  WatchStackHelper(
      ctx, [&] { stopped = true; }, helper.Call(), signals);
  EXPECT_FALSE(stopped);
  EXPECT_TRUE(helper.Commands().empty());
  EXPECT_TRUE(Drain(signals).empty());
}

TEST(HelperActionsTest, EachButtonSendsItsCommandAndAnAbsentHelperEndsTheOverlay) {
  ScriptedHelper helper;
  for (int i = 0; i < 4; ++i) helper.answers.push_back(Json(Session(0)));
  helper.answers.push_back(base::Err("helper busy"));  // a failure that is not a missing helper
  auto signals = std::make_shared<Signals>(kSignalQueue);
  Actions a = HelperActions(helper.Call(), signals, [](std::function<void()> fn) { fn(); });
  a.Prev();
  a.Next();
  a.Paste();
  a.Skip();
  a.Exit();
  EXPECT_EQ(helper.Commands(), (std::vector<std::string>{"stack-prev", "stack-next", "stack-paste",
                                                         "stack-skip", "stack-exit"}));
  EXPECT_TRUE(Drain(*signals).empty());

  a.Exit();  // no helper answers any more
  std::vector<Signal> got = Drain(*signals);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].close);
}

class RunStackRoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = base::UniqueName(::testing::TempDir() + "zuvi-stack-role-");
    ASSERT_TRUE(base::Mkdir(dir_, 0700));
    deps_.call = helper_.Call();
    deps_.acquire = [this](const base::Context& ctx, desktopprocess::Handler h) {
      ++acquires_;
      return desktopprocess::Acquire(ctx, dir_, "stack", std::move(h));
    };
    deps_.start_perf = [this](const base::Context&) {
      ++perf_starts_;
      return std::function<void()>([this] { ++perf_stops_; });
    };
    deps_.spawn = [](std::function<void()> fn) { fn(); };
    deps_.watch_pause = [](const base::Context&, int64_t) { return base::Status(); };
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }

  std::string dir_;
  ScriptedHelper helper_;
  RoleDeps deps_;
  int acquires_ = 0, perf_starts_ = 0, perf_stops_ = 0;
};

TEST_F(RunStackRoleTest, NoSessionAtTheHelperEndsTheRoleAtOnce) {
  helper_.answers.push_back(Json(Session(0, false)));
  deps_.run_window = [](auto&&...) -> base::Status {
    ADD_FAILURE() << "no window without a session";
    return {};
  };
  EXPECT_TRUE(RunStackRole(base::Context::Background(), deps_));
  EXPECT_EQ(acquires_, 0);
}

TEST_F(RunStackRoleTest, WithAHelperTheWatchEndsTheWindowWhenTheSessionEnds) {
  helper_.answers.push_back(Json(Session(3)));         // at start
  helper_.answers.push_back(Json(Session(3)));         // first watch
  helper_.answers.push_back(Json(Session(0, false)));  // the session ended
  std::optional<Snapshot> initial;
  std::vector<Signal> seen;
  deps_.run_window = [&](const base::Context& ctx, std::shared_ptr<Signals> signals, const Actions&,
                         const Snapshot& first) -> base::Status {
    initial = first;
    // The window runs until its context ends, taking the signals as they come.
    while (!ctx.Done()) {
      base::Result<Signal> s = signals->Receive(ctx);
      if (s) seen.push_back(*s);
    }
    while (std::optional<Signal> s = signals->TryReceive()) seen.push_back(*s);
    return {};
  };
  EXPECT_TRUE(RunStackRole(base::Context::Background(), deps_));
  ASSERT_TRUE(initial);
  EXPECT_EQ(initial->Index, 3);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back().close);
  EXPECT_EQ(perf_starts_, 1);
  EXPECT_EQ(perf_stops_, 1);
  // The role was released: it can be taken again.
  auto again = desktopprocess::Acquire(
      base::Context::Background(), dir_, "stack",
      [](auto&&...) -> base::Result<desktopprocess::Reply> { return desktopprocess::Reply{}; });
  EXPECT_TRUE(again) << again.error().message();
}

TEST_F(RunStackRoleTest, WithoutAHelperAnEmptyCollectingStackShowsAndNoWatchRuns) {
  std::optional<Snapshot> initial;
  deps_.run_window = [&](const base::Context& ctx, std::shared_ptr<Signals> signals, const Actions&,
                         const Snapshot& first) -> base::Status {
    initial = first;
    // The role's own pipe serves the helper's close.
    std::string reply;
    EXPECT_TRUE(desktopprocess::Call(ctx, dir_, "stack", "close", std::nullopt, &reply));
    base::Result<Signal> s = signals->Receive(ctx);
    EXPECT_TRUE(s && s->close);
    return {};
  };
  EXPECT_TRUE(RunStackRole(base::Context::Background(), deps_));
  ASSERT_TRUE(initial);
  EXPECT_EQ(*initial, DetachedSnapshot());
  EXPECT_TRUE(initial->Active);
  EXPECT_EQ(initial->Mode_, "empty_collect");
  EXPECT_EQ(initial->Capacity, 50);
  EXPECT_EQ(helper_.Commands(), (std::vector<std::string>{"stack-status"}));  // no watch
}

TEST_F(RunStackRoleTest, ASecondRoleLeavesTheFirstInPlace) {
  auto first = desktopprocess::Acquire(
      base::Context::Background(), dir_, "stack",
      [](auto&&...) -> base::Result<desktopprocess::Reply> { return desktopprocess::Reply{}; });
  ASSERT_TRUE(first) << first.error().message();
  deps_.run_window = [](auto&&...) -> base::Status {
    ADD_FAILURE() << "the second role shows nothing";
    return {};
  };
  EXPECT_TRUE(RunStackRole(base::Context::Background(), deps_));
  EXPECT_EQ(acquires_, 1);
  EXPECT_EQ(perf_starts_, 0);
}

TEST(RunStackEntryTest, TogglesTheHelperOrRunsTheRoleHere) {
  ScriptedHelper helper;
  helper.answers.push_back(Json(Session(0)));
  int here = 0;
  auto role_here = [&] {
    ++here;
    return base::Status();
  };
  EXPECT_TRUE(RunStackEntry(base::Context::Background(), helper.Call(), role_here));
  EXPECT_EQ(here, 0);
  EXPECT_TRUE(RunStackEntry(base::Context::Background(), helper.Call(), role_here));  // none
  EXPECT_EQ(here, 1);
  EXPECT_EQ(helper.Commands(), (std::vector<std::string>{"stack-toggle", "stack-toggle"}));
}

}  // namespace
}  // namespace zuvi::stackui
