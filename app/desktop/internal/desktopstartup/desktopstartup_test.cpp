// Start-up tracking: beginning and ending attempts, the gui role's reports, the token's hand-off.
#include "app/desktop/internal/desktopstartup/desktopstartup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "base/fs.h"
#include "internal/observability/test_util.h"
#include "platform/proc_control.h"

namespace zuvi::desktopstartup {
namespace {

using observability::testing::TempDir;

bool WriteText(const std::string& path, std::string_view text) {
  auto f = base::File::Open(
      path, base::OpenMode::kWrite | base::OpenMode::kCreate | base::OpenMode::kTruncate);
  if (!f) return false;
  return f->WriteAll(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()))
      .has_value();
}

config::Config Allowed(bool telemetry = true, bool metrics = true) {
  config::Config cfg;
  cfg.telemetry.enabled = telemetry;
  cfg.telemetry.metrics.enabled = metrics;
  return cfg;
}

struct Fixture {
  TempDir dir;
  base::ManualClock clock;
  std::unique_ptr<Tracker> tracker;
  explicit Fixture(std::string config = "") {
    EXPECT_TRUE(WriteText(dir.Sub("config.toml"), config));
    tracker = std::make_unique<Tracker>(TrackerOptions{dir.path(), "1.2.3", &clock});
  }
  ~Fixture() {
    // Let each writer finish before its directory goes.
    for (auto& a : begun) {
      auto [c, done] = base::WithTimeout(base::Context::Background(), 5'000);
      (void)a->journal().WaitDone(c);
    }
  }
  std::shared_ptr<Attempt> Begin(int64_t elapsed_ns, const config::Config& cfg = Allowed()) {
    auto a = tracker->Begin(elapsed_ns, cfg);
    if (a) begun.push_back(a);
    return a;
  }
  std::vector<std::shared_ptr<Attempt>> begun;
};

TEST(DesktopStartupTest, AnAttemptBeginsOnlyForARecentTimedStart) {
  struct Case {
    int64_t elapsed_ns;
    config::Config cfg;
    bool begins;
  };
  const Case cases[] = {
      {0, Allowed(), false},
      {-5, Allowed(), false},
      {60'000'000'001, Allowed(), false},
      {60'000'000'000, Allowed(), true},
      {1'500'000'000, Allowed(true, false), false},
      {1'500'000'000, Allowed(false, true), false},
      {1'500'000'000, Allowed(), true},
  };
  for (const Case& c : cases) {
    Fixture f;
    auto a = f.Begin(c.elapsed_ns, c.cfg);
    EXPECT_EQ(a != nullptr, c.begins) << c.elapsed_ns;
    if (!a) continue;
    EXPECT_EQ(a->token().size(), 26u);
    EXPECT_EQ(a->journal().Current().phase, "tray");
    EXPECT_EQ(f.Begin(1'000'000'000), nullptr) << "a second start while one is current";
    f.tracker->End(a, [](observability::StartupAttempt& j) { j.Discard(); });
  }
}

TEST(DesktopStartupTest, TheJournalsPermissionReadsTheFileAfreshEachTime) {
  TempDir none;
  EXPECT_FALSE(Permission(none.path())());
  EXPECT_TRUE(WriteText(none.Sub("config.toml"), "not = [toml"));
  EXPECT_FALSE(Permission(none.path())());
  EXPECT_TRUE(WriteText(none.Sub("config.toml"), ""));
  auto allowed = Permission(none.path());
  EXPECT_TRUE(allowed());
  EXPECT_TRUE(WriteText(none.Sub("config.toml"), "[telemetry.metrics]\nenabled = false\n"));
  EXPECT_FALSE(allowed());
  EXPECT_TRUE(WriteText(none.Sub("config.toml"), "[telemetry]\nenabled = false\n"));
  EXPECT_FALSE(allowed());
}

TEST(DesktopStartupTest, ReportsFromTheGuiRoleEndTheAttemptOnce) {
  Fixture f;
  auto a = f.Begin(2'000'000'000);
  ASSERT_TRUE(a);
  a->ServiceReady(false);
  a->ServiceReady(true);  // the first report wins
  EXPECT_EQ(a->journal().Current().service, "cold");

  f.tracker->Update("not json");
  f.tracker->Update(UpdateJson({"OTHERTOKEN", "", "ready", ""}));
  f.tracker->Update(UpdateJson({a->token(), "", "running", "restore"}));
  EXPECT_FALSE(a->done().IsSet());
  EXPECT_EQ(f.tracker->Current(a->token()), a);

  f.tracker->Update(UpdateJson({a->token(), "", "", "setup"}));
  EXPECT_EQ(a->journal().Current().kind, "setup");
  f.tracker->Update(UpdateJson({a->token(), "history", "ready", ""}));
  EXPECT_TRUE(a->done().IsSet());
  auto m = a->journal().Current();
  EXPECT_EQ(m.result, "succeeded");
  EXPECT_EQ(m.phase, "history");
  EXPECT_EQ(f.tracker->Current(a->token()), nullptr);
  f.tracker->Update(UpdateJson({a->token(), "", "failed", ""}));  // changes nothing
  EXPECT_EQ(a->journal().Current().result, "succeeded");
}

TEST(DesktopStartupTest, FailedAndTimedOutStarts) {
  for (const char* result : {"failed", "timeout"}) {
    Fixture f;
    auto a = f.Begin(1'000'000'000);
    ASSERT_TRUE(a);
    f.tracker->Update(UpdateJson({a->token(), "", result, ""}));
    EXPECT_TRUE(a->done().IsSet());
    EXPECT_EQ(a->journal().Current().result, "failed") << result;
  }
}

TEST(DesktopStartupTest, AGuiThatExitsFirstInterruptsTheAttempt) {
  Fixture f;
  auto a = f.Begin(1'000'000'000);
  ASSERT_TRUE(a);
  base::Event exited;
  std::thread watch([&] { f.tracker->Watch(base::Context::Background(), a, exited); });
  exited.Set();
  watch.join();
  EXPECT_TRUE(a->done().IsSet());
  EXPECT_EQ(a->journal().Current().result, "interrupted");

  // An attempt that ends first releases the watcher without touching it.
  auto b = f.Begin(1'000'000'000);
  ASSERT_TRUE(b);
  base::Event never;
  std::thread watch2([&] { f.tracker->Watch(base::Context::Background(), b, never); });
  f.tracker->Update(UpdateJson({b->token(), "", "ready", ""}));
  watch2.join();
  EXPECT_EQ(b->journal().Current().result, "succeeded");
}

TEST(DesktopStartupTest, KindsOfTheSetupFlow) {
  EXPECT_EQ(KindOf({}), "normal");
  EXPECT_EQ(KindOf({false, true, ""}), "setup");
  EXPECT_EQ(KindOf({false, true, "backup"}), "migration");
  EXPECT_EQ(KindOf({true, false, ""}), "migration");
}

TEST(DesktopStartupTest, TokensAreBase32AndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string t = NewToken();
    ASSERT_EQ(t.size(), 26u);
    for (char c : t) ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(DesktopStartupTest, TheGuiRoleReadsAndRemovesTheToken) {
  base::Chan<std::string> sent(8);
  auto send = [&](const base::Context&, const std::string& payload) {
    std::string p = payload;
    (void)sent.TrySend(p);
  };
  ASSERT_TRUE(platform::SetEnv(kTokenEnv, ""));
  EXPECT_EQ(StartClient(base::Context::Background(), "normal", send), nullptr);

  ASSERT_TRUE(platform::SetEnv(kTokenEnv, "TOKEN"));
  auto c = StartClient(base::Context::Background(), "setup", send);
  ASSERT_TRUE(c);
  EXPECT_EQ(std::getenv(kTokenEnv), nullptr);  // children never inherit it
  c->Failed(base::Error(base::kCanceled));     // nothing
  c->Send("history", "");
  c->Failed(base::Error(base::kDeadlineExceeded));
  c->Send("", "ready");  // after the result nothing more is sent
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10'000);
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    auto p = sent.Receive(ctx);
    ASSERT_TRUE(p);
    got.push_back(*p);
  }
  EXPECT_EQ(got, (std::vector<std::string>{R"({"token":"TOKEN","kind":"setup"})",
                                           R"({"token":"TOKEN","stage":"history"})",
                                           R"({"token":"TOKEN","result":"timeout"})"}));
  c.reset();
  EXPECT_FALSE(sent.TryReceive());
}

TEST(DesktopStartupTest, ALauncherFailureIsKeptAsAnAttemptOfItsOwn) {
  TempDir dir;
  ASSERT_TRUE(WriteText(dir.Sub("config.toml"), ""));
  base::ManualClock clock;
  auto a = RecordTrayLaunchFailure(dir.path(), "1.2.3", {false, true, ""}, 3'000'000'000,
                                   base::Error("cannot start"), clock);
  ASSERT_NE(a, nullptr);
  // The launcher gives the writer 100 ms; a loaded machine may need longer.
  auto [c, done] = base::WithTimeout(base::Context::Background(), 10'000);
  ASSERT_TRUE(a->WaitDone(c));
  EXPECT_EQ(a->Current().kind, "setup");
  EXPECT_EQ(a->Current().result, "failed");
  auto entries = base::ReadDir(dir.Sub("startup-metrics/desktop"));
  ASSERT_TRUE(entries);
  bool attempt = false;
  for (const auto& e : *entries) attempt = attempt || e.name.starts_with("attempt-");
  EXPECT_TRUE(attempt);
}

}  // namespace
}  // namespace zuvi::desktopstartup
