// Service acquisition against the real service executable, each test with a profile of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "app/desktop/internal/lifecycle/lifecycle.h"
#include "base/fs.h"
#include "base/sanitizer_reports_test_util.h"
#include "internal/observability/startup.h"
#include "platform/process.h"

namespace zuvi::lifecycle {
namespace {

std::string BinDir() {
  const char* d = std::getenv("ZUVI_BIN_DIR");
  return d == nullptr ? std::string("bin") : std::string(d);
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service must not reach for the display of whoever runs the tests.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    char tmpl[] = "/tmp/zuvi-life-XXXXXX";
    dir_ = base::Canonical(::mkdtemp(tmpl)).value();
    sock_ = dir_ + "/zuvi.sock";
    exe_ = BinDir() + "/vazez";
    client_ = std::make_unique<api::Client>(sock_);
  }
  void TearDown() override {
    // Whatever still answers here is this test's: stop it.
    if (auto inst = client_->Service(ctx_)) {
      (void)client_->StopService(ctx_, inst->id);
      auto [ctx, cancel] = base::WithTimeout(ctx_, 10'000);
      while (client_->Service(ctx) && ctx.SleepFor(20)) {
      }
    }
    for (auto& p : extra_) (void)p->Kill();
    extra_.clear();
    (void)base::RemoveAll(dir_);
  }

  base::Result<std::unique_ptr<Process>> Acquire(std::vector<bool>* readiness = nullptr) {
    return AcquireService(ctx_, dir_, sock_, exe_, nullptr, [readiness](bool reused) {
      if (readiness) readiness->push_back(reused);
    });
  }

  // A service started by hand (standalone), for the profile home on socket sock.
  platform::Process* StartStandalone(const std::string& home, const std::string& sock) {
    platform::SpawnOptions o;
    o.argv = {exe_};
    o.env = {"ZUVI_HOME=" + home, "ZUVI_SOCK=" + sock, "HOME=" + home};
    for (std::string& e : base::testing::SanitizerEnv({"PATH"})) o.env.push_back(std::move(e));
    o.stderr_to_null = true;
    auto p = platform::Spawn(o);
    EXPECT_TRUE(p) << p.error().message();
    if (!p) return nullptr;
    api::Client c(sock);
    auto [ctx, cancel] = base::WithTimeout(ctx_, 30'000);
    while (true) {
      auto inst = c.Service(ctx);
      if (inst && inst->pid == (*p)->pid()) break;
      if (!ctx.SleepFor(20)) {
        ADD_FAILURE() << "standalone service did not answer";
        break;
      }
    }
    extra_.push_back(std::move(*p));
    return extra_.back().get();
  }

  std::string dir_;
  std::string sock_;
  std::string exe_;
  std::unique_ptr<api::Client> client_;
  base::Context ctx_ = base::Context::Background();
  std::vector<std::unique_ptr<platform::Process>> extra_;
};

TEST_F(ServiceTest, OwnedStartThenReleaseThenReuse) {
  std::vector<bool> readiness;
  auto owned = Acquire(&readiness);
  ASSERT_TRUE(owned) << owned.error().message();
  ASSERT_NE(*owned, nullptr);
  const api::Instance inst = (*owned)->instance();
  EXPECT_EQ(inst.mode, "desktop");
  EXPECT_EQ(inst.directory, dir_);
  EXPECT_EQ(inst.pid, (*owned)->pid());
  EXPECT_EQ(readiness, std::vector<bool>{false});

  auto second = Acquire();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "a desktop already owns this service; retry after it exits");

  ASSERT_TRUE((*owned)->Detach(ctx_));
  EXPECT_EQ(client_->Service(ctx_)->mode, "standalone");
  EXPECT_TRUE((*owned)->Detach(ctx_));
  // Released: a stop leaves it alone.
  EXPECT_TRUE((*owned)->Stop());
  EXPECT_FALSE((*owned)->exited());

  auto reused = Acquire(&readiness);
  ASSERT_TRUE(reused) << reused.error().message();
  EXPECT_EQ(*reused, nullptr);
  EXPECT_EQ(readiness, (std::vector<bool>{false, true}));
  EXPECT_EQ(client_->Service(ctx_)->id, inst.id);
}

TEST_F(ServiceTest, StopEndsTheOwnedServiceThroughItsOwnerPipe) {
  auto owned = Acquire();
  ASSERT_TRUE(owned) << owned.error().message();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE((*owned)->Stop());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
  EXPECT_TRUE((*owned)->exited());
  auto gone = client_->Service(ctx_);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(api::kErrServiceNotRunning));
}

// This platform cannot read the command-line tool's login registration: a start logs that check
// as done, without a warning.
TEST_F(ServiceTest, AStartLogsNoWarningForALoginRegistrationItCannotRead) {
  char tmpl[] = "/tmp/zuvi-life-log-XXXXXX";
  const std::string log_dir = ::mkdtemp(tmpl);
  base::Result<std::unique_ptr<Process>> owned;
  {
    auto [ctx, close_log] = observability::WithStartupLog(ctx_, log_dir, "gui");
    owned = AcquireService(ctx, dir_, sock_, exe_, nullptr, nullptr);
    close_log();
  }
  ASSERT_TRUE(owned) << owned.error().message();
  std::string lines;
  for (const base::DirEntry& e :
       base::ReadDir(log_dir + "/logs").value_or(std::vector<base::DirEntry>{})) {
    lines += base::ReadFile(log_dir + "/logs/" + e.name, 1 << 20).value_or("");
  }
  (void)base::RemoveAll(log_dir);
  EXPECT_NE(lines.find(R"("phase":"cli_login_check","result":"succeeded")"), std::string::npos)
      << lines;
  EXPECT_EQ(lines.find(R"("level":"WARN")"), std::string::npos) << lines;
}

TEST_F(ServiceTest, StopOnExitStopsWhatNoLoginStartKeeps) {
  auto owned = Acquire();
  ASSERT_TRUE(owned) << owned.error().message();
  ASSERT_TRUE((*owned)->StopOnExit(ctx_));
  EXPECT_TRUE((*owned)->exited());
}

TEST_F(ServiceTest, StopOnExitReleasesTheServiceTheLoginRecordNames) {
  auto owned = Acquire();
  ASSERT_TRUE(owned) << owned.error().message();
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/vazez-login-instance", (*owned)->instance().id));
  ASSERT_TRUE((*owned)->StopOnExit(ctx_));
  EXPECT_FALSE((*owned)->exited());
  EXPECT_EQ(client_->Service(ctx_)->mode, "standalone");
}

TEST_F(ServiceTest, AServiceOfAnotherProfileOnTheSocketIsRefused) {
  const std::string other = dir_ + "/other";
  ASSERT_TRUE(base::MkdirAll(other));
  ASSERT_NE(StartStandalone(other, sock_), nullptr);
  auto r = Acquire();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "socket belongs to a different state directory");
}

TEST_F(ServiceTest, AServiceRefusedWithExit75IsRetried) {
  // Another service holds the profile's data directory while answering on another socket.
  platform::Process* blocker = StartStandalone(dir_, dir_ + "/other.sock");
  ASSERT_NE(blocker, nullptr);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    api::Client other(dir_ + "/other.sock");
    auto inst = other.Service(ctx_);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(other.StopService(ctx_, inst->id));
  });
  const auto start = std::chrono::steady_clock::now();
  auto owned = Acquire();
  release.join();
  ASSERT_TRUE(owned) << owned.error().message();
  ASSERT_NE(*owned, nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_EQ((*owned)->instance().mode, "desktop");
  EXPECT_TRUE((*owned)->Stop());
}

// The service's own words on why it could not start reach the error.
TEST_F(ServiceTest, AnUnwritableDaemonLogIsReportedWithItsCause) {
  ASSERT_TRUE(base::MkdirAll(dir_ + "/desktop-daemon.log"));
  auto r = Acquire();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "vazez could not open desktop-daemon.log: open " + dir_ +
                                     "/desktop-daemon.log: is a directory");
}

// A socket path longer than a socket address holds is refused with the path and the limit, before
// any service is asked or started.
TEST_F(ServiceTest, ASocketPathTooLongForASocketIsRefusedBeforeAnythingStarts) {
  sock_ = dir_ + "/" + std::string(120, 's') + "/zuvi.sock";
  auto r = Acquire();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the socket path " + sock_ + " is " +
                                     std::to_string(sock_.size()) +
                                     " bytes long; a Unix socket path holds at most 107 bytes");
  EXPECT_FALSE(base::Lstat(dir_ + "/desktop-daemon.log"));
}

// A cause the service says in several lines (a damaged database's findings) reaches the error
// whole, from the line with the service's name on; what it said before that is left out.
TEST_F(ServiceTest, AServiceErrorOfSeveralLinesIsKeptWhole) {
  exe_ = dir_ + "/damaged-vazez";
  ASSERT_TRUE(base::AtomicReplace(exe_,
                                  "#!/bin/sh\n"
                                  "echo 'an earlier notice' >&2\n"
                                  "printf 'vazez: the database file %s/zuvi.db is damaged (*** in "
                                  "database main ***\\nPage 3: never used\\nPage 4: never "
                                  "used); it is left as it is\\n' \"$ZUVI_HOME\" >&2\n"
                                  "exit 1\n",
                                  0700));
  auto r = Acquire();
  ASSERT_FALSE(r);
  const std::string said = "the database file " + dir_ +
                           "/zuvi.db is damaged (*** in database main ***\nPage 3: never "
                           "used\nPage 4: never used); it is left as it is";
  EXPECT_NE(r.error().message().find(": " + said + "; see desktop-daemon.log"), std::string::npos)
      << r.error().message();
  EXPECT_EQ(r.error().message().find("an earlier notice"), std::string::npos)
      << r.error().message();
}

// A service that exits at once because its profile is in use (here a stand-in that says so and
// exits 75) is started again after pauses that double from 100 ms up to 2 s, each retry is
// reported with its cause, and the acquisition's end names what kept the service from starting.
TEST_F(ServiceTest, AServiceThatExitsAtOnceIsStartedAgainAfterGrowingPauses) {
  exe_ = dir_ + "/held-vazez";
  ASSERT_TRUE(base::AtomicReplace(
      exe_,
      "#!/bin/sh\n"
      "date +%s%N >> \"$ZUVI_HOME/starts\"\n"
      "echo \"vazez: the profile $ZUVI_HOME is in use by another process\" >&2\n"
      "exit 75\n",
      0700));
  std::vector<int64_t> pauses;
  std::vector<std::string> causes;
  auto [ctx, cancel] = base::WithTimeout(ctx_, 5'000);
  auto r = AcquireService(ctx, dir_, sock_, exe_, nullptr, nullptr,
                          [&](const base::Error& cause, int64_t retry_ms) {
                            pauses.push_back(retry_ms);
                            causes.push_back(cause.message());
                          });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kDeadlineExceeded)) << r.error().message();
  const std::string in_use = "the profile " + dir_ + " is in use by another process";
  EXPECT_NE(r.error().message().find(in_use), std::string::npos) << r.error().message();

  ASSERT_GE(pauses.size(), 4u);
  const std::vector<int64_t> schedule = {100, 200, 400, 800, 1600, 2000, 2000};
  for (size_t i = 0; i < pauses.size(); ++i) {
    EXPECT_EQ(pauses[i], schedule[std::min(i, schedule.size() - 1)]) << i;
    EXPECT_NE(causes[i].find(in_use), std::string::npos) << causes[i];
  }
  // Each start came at least its pause after the one before.
  std::vector<int64_t> starts_ns;
  std::istringstream starts(base::ReadFile(dir_ + "/starts", 1 << 16).value_or(""));
  for (int64_t ns; starts >> ns;) starts_ns.push_back(ns);
  ASSERT_GE(starts_ns.size(), pauses.size());
  for (size_t i = 1; i < starts_ns.size(); ++i) {
    EXPECT_GE((starts_ns[i] - starts_ns[i - 1]) / 1'000'000, pauses[i - 1]) << i;
  }
}

TEST_F(ServiceTest, AMissingServiceExecutableIsReportedBeforeAnythingElse) {
  exe_ = dir_ + "/vazez";
  auto r = Acquire();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("locate vazez beside this program: ", 0), 0u);
  EXPECT_FALSE(base::Lstat(dir_ + "/service-transition.lock"));
}

}  // namespace
}  // namespace zuvi::lifecycle
