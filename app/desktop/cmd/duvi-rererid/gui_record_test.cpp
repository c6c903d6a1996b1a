// The gui role's mirror of the helper's status against a stand-in helper served over the real
// role IPC in a temporary profile: the host follower on a manual clock, the login retry, the
// update preferences and the update check.
#include "app/desktop/cmd/duvi-rererid/gui_record.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/cmd/duvi-rererid/gui_updates.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/json.h"

namespace zuvi::desktopcli {
namespace {

constexpr int64_t kWaitMs = 30'000;

// Counters the test waits on; every change wakes the waiters.
class Signals {
 public:
  void Bump(const std::string& name) {
    {
      std::lock_guard lock(mu_);
      ++counts_[name];
    }
    cv_.notify_all();
  }
  int Count(const std::string& name) {
    std::lock_guard lock(mu_);
    return counts_[name];
  }
  // Whether name reached n within the wait limit.
  bool WaitFor(const std::string& name, int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                        [&] { return counts_[name] >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> counts_;
};

// A manual clock that tells the test each time the follower goes to sleep between its polls
// (its only 2 s timer), so that the test moves time only while it sleeps.
class FollowerClock final : public base::Clock {
 public:
  explicit FollowerClock(Signals& signals) : signals_(signals) {}
  int64_t Now() const override { return inner_.Now(); }
  int64_t MonotonicNanos() const override { return inner_.MonotonicNanos(); }
  std::shared_ptr<base::Timer> AfterFunc(int64_t delay_ms, std::function<void()> fn) override {
    std::shared_ptr<base::Timer> t = inner_.AfterFunc(delay_ms, std::move(fn));
    if (delay_ms == kFollowHostMs) signals_.Bump("sleep");
    return t;
  }
  void Advance(int64_t ms) { inner_.Advance(ms); }

 private:
  Signals& signals_;
  base::ManualClock inner_;
};

// The helper role as far as the gui role asks it: "status", the retries, the update owner and
// the preferences. A command named in failing fails.
class FakeHelper {
 public:
  explicit FakeHelper(Signals& signals) : signals_(signals) {}

  base::Status Serve(const base::Context& ctx, const std::string& dir) {
    base::Result<std::unique_ptr<desktopprocess::Owner>> o = desktopprocess::Acquire(
        ctx, dir, "helper",
        [this](const base::Context&, const std::string& command, const std::string& payload)
            -> base::Result<desktopprocess::Reply> { return Handle(command, payload); });
    if (!o) return base::Err(o.error());
    owner_ = std::move(*o);
    return {};
  }
  void Stop() {
    if (owner_) (void)owner_->Close();
    owner_.reset();
  }

  void SetStatus(helper::RoleStatus s) {
    std::lock_guard lock(mu_);
    status_ = std::move(s);
  }
  void SetUpdates(helper::UpdateStatus s) {
    std::lock_guard lock(mu_);
    updates_ = std::move(s);
  }
  void Fail(const std::string& command) {
    std::lock_guard lock(mu_);
    failing_.insert(command);
  }
  std::vector<std::string> Commands() {
    std::lock_guard lock(mu_);
    return commands_;
  }
  std::string LastPayload() {
    std::lock_guard lock(mu_);
    return last_payload_;
  }

 private:
  base::Result<desktopprocess::Reply> Handle(const std::string& command,
                                             const std::string& payload) {
    std::lock_guard lock(mu_);
    commands_.push_back(command);
    last_payload_ = payload;
    signals_.Bump(command);
    if (failing_.count(command) != 0) return base::Err(command + " failed");
    if (command == "status") {
      return desktopprocess::Reply{base::json::Marshal(status_).value(), nullptr};
    }
    if (command == "resolve-update-owner" || command == "set-update-prefs") {
      return desktopprocess::Reply{base::json::Marshal(updates_).value(), nullptr};
    }
    if (command == "retry-login" || command == "retry-shortcut") {
      return desktopprocess::Reply{"null", nullptr};
    }
    return base::Err("unknown command");
  }

  Signals& signals_;
  std::mutex mu_;
  helper::RoleStatus status_;
  helper::UpdateStatus updates_;
  std::set<std::string> failing_;
  std::vector<std::string> commands_;
  std::string last_payload_;
  std::unique_ptr<desktopprocess::Owner> owner_;
};

helper::RoleStatus StatusWith(std::string login_error, std::string shortcut_error,
                              std::string available) {
  helper::RoleStatus s;
  s.ready = true;
  s.login_enabled = true;
  s.login_error = std::move(login_error);
  s.clipboard_unavailable = true;
  s.shortcut = {
      .requested = "Ctrl+Shift+V", .effective = "Ctrl+Shift+V", .error = std::move(shortcut_error)};
  s.updates = {.supported = true,
               .owner = "direct",
               .auto_check_update = true,
               .auto_download_update = false,
               .available_version = std::move(available)};
  return s;
}

HostStatus MirrorOf(const helper::RoleStatus& s) {
  return {s.login_enabled, s.login_error, s.clipboard_unavailable, s.shortcut, s.updates};
}

class GuiRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-guirec-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ASSERT_TRUE(helper_.Serve(base::Context::Background(), dir_));
  }
  void TearDown() override {
    helper_.Stop();
    (void)base::RemoveAll(dir_);
  }

  HelperCall Call() {
    return [dir = dir_](const base::Context& ctx, std::string_view command,
                        const std::optional<std::string>& payload, std::string* result) {
      std::optional<std::string_view> p;
      if (payload) p = *payload;
      return desktopprocess::Call(ctx, dir, "helper", command, p, result);
    };
  }
  GuiRecord NewRecord() {
    return GuiRecord(Call(), [this] { signals_.Bump("redraw"); });
  }

  std::string dir_;
  Signals signals_;
  FakeHelper helper_{signals_};
};

TEST_F(GuiRecordTest, TheFollowerPollsEveryTwoSecondsAndKeepsTheLastStatusWhileTheHelperIsGone) {
  FollowerClock clock(signals_);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background(clock));
  const helper::RoleStatus first = StatusWith("", "", "");
  helper_.SetStatus(first);
  GuiRecord g = NewRecord();
  std::thread follower([&g, c = ctx] { g.Follow(c); });

  // At once: the first answer is mirrored and drawn.
  ASSERT_TRUE(signals_.WaitFor("sleep", 1));
  EXPECT_EQ(g.Status(), MirrorOf(first));
  EXPECT_EQ(signals_.Count("status"), 1);
  EXPECT_EQ(signals_.Count("redraw"), 1);

  // Two seconds later a changed answer is mirrored in full.
  const helper::RoleStatus second = StatusWith("autostart refused", "shortcut taken", "2.5.0");
  helper_.SetStatus(second);
  clock.Advance(kFollowHostMs);
  ASSERT_TRUE(signals_.WaitFor("sleep", 2));
  EXPECT_EQ(g.Status(), MirrorOf(second));
  EXPECT_EQ(signals_.Count("status"), 2);
  EXPECT_EQ(signals_.Count("redraw"), 2);

  // The same answer again draws nothing.
  clock.Advance(kFollowHostMs);
  ASSERT_TRUE(signals_.WaitFor("sleep", 3));
  EXPECT_EQ(signals_.Count("status"), 3);
  EXPECT_EQ(signals_.Count("redraw"), 2);

  // A helper that is gone leaves the mirror as it was, and the follower goes on.
  helper_.Stop();
  clock.Advance(kFollowHostMs);
  ASSERT_TRUE(signals_.WaitFor("sleep", 4));
  EXPECT_EQ(g.Status(), MirrorOf(second));
  EXPECT_EQ(signals_.Count("redraw"), 2);

  // Back again: the next tick picks up its answer.
  const helper::RoleStatus third = StatusWith("", "", "2.5.1");
  helper_.SetStatus(third);
  ASSERT_TRUE(helper_.Serve(base::Context::Background(), dir_));
  clock.Advance(kFollowHostMs);
  ASSERT_TRUE(signals_.WaitFor("sleep", 5));
  EXPECT_EQ(g.Status(), MirrorOf(third));
  EXPECT_EQ(signals_.Count("redraw"), 3);

  // The runtime's end stops it.
  cancel();
  follower.join();
  EXPECT_EQ(signals_.Count("status"), 4) << "one poll each tick, none reaching a helper gone";
}

TEST_F(GuiRecordTest, TheLoginRetryMirrorsOnlyAFreshLoginState) {
  struct Case {
    const char* name;
    bool retry;
    const char* failing;  // "" when none
    bool mirrored;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"retry then status", true, "", true, {"retry-login", "status"}},
      {"refresh only", false, "", true, {"status"}},
      {"failed retry", true, "retry-login", false, {"retry-login"}},
      {"failed status after the retry", true, "status", false, {"retry-login", "status"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    helper_.Stop();
    FakeHelper fresh(signals_);
    helper::RoleStatus s = StatusWith("login item missing", "ignored", "9.9.9");
    s.login_enabled = false;
    fresh.SetStatus(s);
    if (*c.failing != '\0') fresh.Fail(c.failing);
    ASSERT_TRUE(fresh.Serve(base::Context::Background(), dir_));
    GuiRecord g = NewRecord();
    const HostStatus before = g.Status();
    base::Status st = g.ApplyLoginSettings(base::Context::Background(), c.retry);
    EXPECT_EQ(static_cast<bool>(st), c.mirrored);
    EXPECT_EQ(fresh.Commands(), c.sent);
    HostStatus want = before;
    if (c.mirrored) {
      want.login_enabled = false;
      want.login_error = "login item missing";
    }
    // Only the login fields follow; the shortcut and update state wait for the follower.
    EXPECT_EQ(g.Status(), want);
    fresh.Stop();
  }
}

TEST_F(GuiRecordTest, UpdatePreferencesShowAtOnceAndTheHelpersAnswerReplacesThem) {
  helper::UpdateStatus stored{.supported = true,
                              .owner = "direct",
                              .auto_check_update = false,
                              .auto_download_update = true,
                              .available_version = "2.6.0"};
  helper_.SetUpdates(stored);
  GuiRecord g = NewRecord();

  g.WriteUpdatePrefs(false, std::nullopt);
  EXPECT_FALSE(g.Status().updates.auto_check_update);
  EXPECT_FALSE(g.Status().updates.auto_download_update);
  ASSERT_TRUE(g.SendUpdatePrefs(base::Context::Background(), false, std::nullopt));
  // Only the value given travels.
  EXPECT_EQ(helper_.LastPayload(), R"({"auto_check_update":false})");
  EXPECT_EQ(g.Status().updates, stored);
  EXPECT_EQ(signals_.Count("redraw"), 1);

  // A failing helper leaves the chosen value showing.
  helper_.Fail("set-update-prefs");
  g.WriteUpdatePrefs(std::nullopt, false);
  EXPECT_FALSE(g.SendUpdatePrefs(base::Context::Background(), std::nullopt, false));
  EXPECT_EQ(helper_.LastPayload(), R"({"auto_download_update":false})");
  helper::UpdateStatus chosen = stored;
  chosen.auto_download_update = false;
  EXPECT_EQ(g.Status().updates, chosen);
  EXPECT_EQ(signals_.Count("redraw"), 1);
}

TEST_F(GuiRecordTest, TheUpdateCheckResolvesTheOwnerOpensTheWindowAndCompletesOnTheUiThread) {
  struct Case {
    const char* name;
    helper::UpdateStatus resolved;
    bool resolve_fails;
    bool window_fails;
    bool runtime_ended;
    bool opens_window;
    std::string owner_kept;  // the mirror's owner afterwards
    bool completes;
    std::string owner_told;
    bool ok;
  };
  const Case cases[] = {
      {"the application updates itself",
       {.supported = true, .owner = "direct"},
       false,
       false,
       false,
       true,
       "direct",
       true,
       "direct",
       true},
      {"a package manager owns it",
       {.supported = false, .owner = "flatpak"},
       false,
       false,
       false,
       false,
       "flatpak",
       true,
       "flatpak",
       true},
      {"no owner found",
       {.supported = true, .owner = ""},
       false,
       false,
       false,
       true,
       "snap",
       true,
       "",
       true},
      {"the helper fails", {}, true, false, false, false, "snap", true, "", false},
      {"the update window fails",
       {.supported = true, .owner = "direct"},
       false,
       true,
       false,
       true,
       "direct",
       true,
       "direct",
       false},
      {"the runtime ended meanwhile",
       {.supported = true, .owner = "direct"},
       false,
       false,
       true,
       true,
       "snap",
       false,
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    helper_.Stop();
    FakeHelper fresh(signals_);
    fresh.SetStatus(helper::RoleStatus{.updates = {.supported = false, .owner = "snap"}});
    fresh.SetUpdates(c.resolved);
    if (c.resolve_fails) fresh.Fail("resolve-update-owner");
    ASSERT_TRUE(fresh.Serve(base::Context::Background(), dir_));
    GuiRecord g = NewRecord();
    ASSERT_TRUE(g.Poll(base::Context::Background()));

    auto [runtime, end_runtime] = base::WithCancel(base::Context::Background());
    int opened = 0, on_ui = 0;
    UpdateCheck check{
        .record = &g,
        .open_update_window = [&](const base::Context& ctx) -> base::Status {
          ++opened;
          EXPECT_FALSE(ctx.Done());
          if (c.runtime_ended) end_runtime();
          if (c.window_fails) return base::Err("update role did not start");
          return {};
        },
        .run_on_ui =
            [&](const std::function<void()>& fn) {
              ++on_ui;
              fn();
            },
    };
    std::vector<std::string> told;
    bool ok = false;
    RunUpdateCheck(runtime, check,
                   [&](std::string_view owner, bool supported, const base::Status& err) {
                     told.emplace_back(owner);
                     EXPECT_EQ(supported, c.resolved.supported);
                     ok = static_cast<bool>(err);
                   });
    EXPECT_EQ(opened, c.opens_window ? 1 : 0);
    EXPECT_EQ(on_ui, 1);
    EXPECT_EQ(g.Status().updates.owner, c.owner_kept);
    ASSERT_EQ(told.size(), c.completes ? 1u : 0u);
    if (c.completes) {
      EXPECT_EQ(told[0], c.owner_told);
      EXPECT_EQ(ok, c.ok);
    }
    fresh.Stop();
  }
}

// The update role as far as the check goes: it answers "check" once it is ready.
TEST_F(GuiRecordTest, OpeningTheUpdateWindowSendsCheckAgainUntilTheRoleAnswers) {
  std::mutex mu;
  int checks = 0;
  base::Result<std::unique_ptr<desktopprocess::Owner>> role =
      desktopprocess::Acquire(base::Context::Background(), dir_, "update",
                              [&](const base::Context&, const std::string& command,
                                  const std::string&) -> base::Result<desktopprocess::Reply> {
                                if (command != "check") return base::Err("unknown update command");
                                std::lock_guard lock(mu);
                                // Still starting up: the first two are turned away as unavailable.
                                if (++checks < 3)
                                  return base::Err(desktopprocess::kErrUnavailable, "starting");
                                return desktopprocess::Reply{"null", nullptr};
                              });
  ASSERT_TRUE(role) << role.error().message();
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kWaitMs);
  base::Status st = OpenDesktopUpdate(ctx, dir_, dir_ + "/no-service.sock");
  EXPECT_TRUE(st) << st.error().message();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(checks, 3);
  }

  // Any other failure ends it at once.
  (void)(*role)->Close();
  base::Result<std::unique_ptr<desktopprocess::Owner>> broken =
      desktopprocess::Acquire(base::Context::Background(), dir_, "update",
                              [](const base::Context&, const std::string&,
                                 const std::string&) -> base::Result<desktopprocess::Reply> {
                                return base::Err("unsupported operation");
                              });
  ASSERT_TRUE(broken) << broken.error().message();
  st = OpenDesktopUpdate(ctx, dir_, dir_ + "/no-service.sock");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "unsupported operation");
  (void)(*broken)->Close();
}

}  // namespace
}  // namespace zuvi::desktopcli
