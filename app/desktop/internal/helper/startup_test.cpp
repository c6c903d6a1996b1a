// Timed desktop starts in the helper: the service report, the start-runtime lookup by token and
// the openings of the main window that time a start of their own.
#include <gtest/gtest.h>

#include <atomic>

#include "app/desktop/internal/helper/fakes_test_util.h"
#include "app/desktop/internal/helper/runtime.h"
#include "app/desktop/internal/helper/tray_role.h"
#include "internal/localconfig/manager.h"
#include "internal/observability/test_util.h"

namespace zuvi::helper {
namespace {

using testing::Within;
using testing::World;

constexpr const char* kClaimed = R"({"claimed":true,"ready":false})";

// A runtime with settings that allow timing (the defaults do) in a profile of its own.
struct Timed {
  observability::testing::TempDir dir;
  std::unique_ptr<config::Manager> manager;
  std::unique_ptr<World> w;

  Timed() {
    manager = config::Manager::Open(dir.Sub("config.toml")).value();
    w = std::make_unique<World>(false, 2'000, manager.get(), dir.path(), "4.5.6");
    w->roles->activate_reply = kClaimed;
  }
  ~Timed() {
    // Every attempt ends before its profile goes, so that its journal writer can finish.
    for (const std::string& token : Tokens()) {
      (void)Send("startup-update", R"({"token":")" + token + R"(","result":"ready"})");
    }
    w.reset();
  }

  base::Result<desktopprocess::Reply> Send(const std::string& command, const std::string& payload) {
    return DispatchHelperCommand(*w->rt, Within(5'000), command, payload);
  }
  // The tokens handed to launched roles, in launch order.
  std::vector<std::string> Tokens() {
    std::lock_guard lock(w->roles->mu);
    std::vector<std::string> out;
    for (const auto& env : w->roles->launch_envs) {
      for (const std::string& e : env) {
        if (e.starts_with("ZUVI_DESKTOP_STARTUP_TOKEN=")) out.push_back(e.substr(27));
      }
    }
    return out;
  }
  // The last token handed out; empty when none was.
  std::string LastToken() {
    std::vector<std::string> t = Tokens();
    return t.empty() ? "" : t.back();
  }
  observability::StartupMeasurement Measured(const std::string& token) {
    std::shared_ptr<desktopstartup::Attempt> a = w->rt->CurrentStartup(token);
    return a ? a->journal().Current() : observability::StartupMeasurement{};
  }
};

// The acquisition of a timed start says whether the service had to be started.
TEST(TimedStartTest, TheServiceAcquisitionReportsColdOrReused) {
  for (bool running : {false, true}) {
    Timed t;
    t.w->service->running = running;
    t.w->rt->MarkNativeReady();
    ASSERT_TRUE(t.Send("startup", R"({"elapsed_ns":1500000000})"));
    // The service start runs on its own thread; a start that succeeded before this leaves
    // nothing to wait for.
    auto [pending, err] = t.w->rt->AwaitAsyncStartup(Within(5'000));
    if (pending) {
      ASSERT_TRUE(err) << err.error().message();
    }
    const std::string token = t.LastToken();
    ASSERT_EQ(token.size(), 26u);
    observability::StartupMeasurement m = t.Measured(token);
    EXPECT_EQ(m.service, running ? "reused" : "cold") << running;
    EXPECT_EQ(m.version, "4.5.6");
    EXPECT_EQ(m.product, "desktop");
  }
}

// "start-runtime" finds the attempt by its token: the service already running is reported as
// reused, and a migration counts as the start's kind only with a mode.
TEST(TimedStartTest, StartRuntimeReportsIntoTheAttemptOfItsToken) {
  struct Case {
    bool own_token;
    std::string mode, kind;
    std::string want_kind, want_service;
  } cases[] = {
      {true, "", "migration", "normal", "reused"},
      {true, "finish-setup", "migration", "migration", "reused"},
      {true, "skip-migration", "setup", "normal", "reused"},
      {false, "finish-setup", "migration", "normal", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + "/" + c.kind + (c.own_token ? "" : " (other token)"));
    Timed t;
    t.w->rt->MarkNativeReady();
    ASSERT_TRUE(t.Send("start-runtime", "null"));  // the service is ready, nothing is timed yet
    ASSERT_TRUE(t.Send("open-gui", R"("")"));
    const std::string token = t.LastToken();
    ASSERT_EQ(token.size(), 26u);
    const std::string sent = c.own_token ? token : std::string(26, 'A');
    ASSERT_TRUE(t.Send("start-runtime", R"({"mode":")" + c.mode + R"(","token":")" + sent +
                                            R"(","kind":")" + c.kind + R"("})"));
    observability::StartupMeasurement m = t.Measured(token);
    EXPECT_EQ(m.kind, c.want_kind);
    EXPECT_EQ(m.service, c.want_service);
  }
}

// Opening the main view times a start; other routes, in any case, do not.
TEST(TimedStartTest, OpeningTheMainViewIsTimed) {
  struct Case {
    std::string action;
    bool timed;
  } cases[] = {{"", true}, {"main", true}, {"Main", false}, {"devices:abc", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    Timed t;
    std::string payload;
    base::json::AppendString(payload, c.action);
    ASSERT_TRUE(t.Send("open-gui", payload));
    const std::string token = t.LastToken();
    std::lock_guard lock(t.w->roles->mu);
    const testing::CallRecord& activate = t.w->roles->calls.back();
    ASSERT_EQ(activate.command, "activate");
    if (c.timed) {
      ASSERT_EQ(token.size(), 26u);
      EXPECT_EQ(activate.payload, R"({"route":)" + payload + R"(,"token":")" + token + "\"}");
    } else {
      EXPECT_EQ(token, "");
      EXPECT_EQ(activate.payload, payload);
    }
  }
}

// An opening that fails ends its attempt with the error, so the next opening is timed afresh.
TEST(TimedStartTest, AFailedOpeningEndsItsAttempt) {
  Timed t;
  std::atomic<bool> stale{true};  // every gui launch meets a gui of another build
  t.w->roles->on_launch = [&stale, r = t.w->roles.get()](std::string_view role) {
    std::lock_guard lock(r->mu);
    if (role == "gui" && stale) r->roles["gui"].previous_build = true;
  };
  EXPECT_FALSE(t.Send("open-gui", R"("")"));
  const std::string failed = t.LastToken();
  ASSERT_EQ(failed.size(), 26u);
  EXPECT_EQ(t.w->rt->CurrentStartup(failed), nullptr);
  stale = false;
  ASSERT_TRUE(t.Send("open-gui", R"("")"));
  const std::string next = t.LastToken();
  EXPECT_EQ(next.size(), 26u);
  EXPECT_NE(next, failed);
  EXPECT_NE(t.w->rt->CurrentStartup(next), nullptr);
}

}  // namespace
}  // namespace zuvi::helper
