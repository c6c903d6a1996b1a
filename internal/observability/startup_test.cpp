#include "internal/observability/startup.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "internal/observability/test_util.h"
#include "platform/child_exit.h"

namespace zuvi::observability {
namespace {

using testing::ReadSegments;
using testing::TempDir;

class CodedError final : public StartupCoder {
 public:
  explicit CodedError(std::string code) : code_(std::move(code)) {}
  std::string_view StartupErrorCode() const override { return code_; }

 private:
  std::string code_;
};

base::Error Coded(std::string code) {
  return base::Error("plugin host").WithDetail(std::make_shared<const CodedError>(code));
}

std::string FakeEngineCode(const base::Error& err) {
  // Tests mark engine errors by a message prefix.
  for (const base::Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->message().starts_with("engine:")) return e->message().substr(7);
  }
  return "";
}

TEST(StartupOutcomeTest, RulesInOrder) {
  SetEngineCodeReader(FakeEngineCode);
  struct Case {
    const char* name;
    std::optional<base::Error> err;
    StartupOutcome want;
  };
  const Case cases[] = {
      {"success", std::nullopt, {"succeeded", ""}},
      {"coded plugin", Coded("plugin_unavailable"), {"failed", "plugin_unavailable"}},
      {"coded other", Coded("anything"), {"failed", "unavailable"}},
      {"deadline",
       base::Wrap(base::Error(base::kDeadlineExceeded), "probe"),
       {"failed", "timeout"}},
      {"network timeout", base::SyscallError("connect", ETIMEDOUT), {"failed", "timeout"}},
      {"cancelled", base::Error(base::kCanceled), {"cancelled", "cancelled"}},
      {"permission", base::PathError("open", "/x", EACCES), {"failed", "permission_denied"}},
      {"not found", base::PathError("open", "/x", ENOENT), {"failed", "not_found"}},
      {"engine in use",
       base::Wrap(base::Error("engine:in_use"), "open"),
       {"failed", "directory_in_use"}},
      {"exit 75", platform::ChildExitError(75), {"failed", "directory_in_use"}},
      {"engine identity", base::Error("engine:identity_mismatch"), {"failed", "identity_mismatch"}},
      {"exit 1", base::Wrap(platform::ChildExitError(1), "spawn"), {"failed", "process_exited"}},
      {"other", base::Error("boom"), {"failed", "unavailable"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartupOutcomeOf(c.err ? &*c.err : nullptr), c.want) << c.name;
  }
  SetEngineCodeReader(nullptr);
}

class StartupLogTest : public ::testing::Test {
 protected:
  std::string Lines() { return ReadSegments(dir_.Sub("logs")); }
  TempDir dir_;
};

TEST_F(StartupLogTest, WithoutALogEverythingIsANoOp) {
  base::Context ctx = base::Context::Background();
  auto end = StartupPhase(ctx, "store_open");
  end(nullptr);
  end(nullptr);
  StartupStatus(ctx, "service_spawn", "reused", "");
  StartupWaiting(ctx, "tray_request", 5'000'000);
  startuptrace::Phase(ctx, "cache_open")(nullptr);
  EXPECT_FALSE(base::Lstat(dir_.Sub("logs")));
}

TEST_F(StartupLogTest, PhasesAndStatusesAreWrittenInTheirFixedOrder) {
  base::ManualClock clock;
  auto [ctx, close] = WithStartupLog(base::Context::Background(), dir_.path(), "tray", clock);
  auto end = StartupPhase(ctx, "service_spawn");
  clock.Advance(1999);
  base::Error timeout = base::Wrap(base::Error(base::kDeadlineExceeded), "wait");
  end(&timeout);
  StartupPhase(ctx, "engine_open")(nullptr);  // not a phase of the list: nothing at all
  StartupStatus(ctx, "existing_service", "succeeded", "timeout");
  StartupStatus(ctx, "existing_service", "succeeded", "bogus");
  startuptrace::Phase(ctx, "store_open")(nullptr);
  StartupWaiting(ctx, "tray_request", 2'500'000);
  close();
  StartupStatus(ctx, "existing_service", "reused", "");  // after close: dropped
  std::string lines = Lines();
  std::vector<std::string> split;
  size_t pos = 0;
  while (pos < lines.size()) {
    size_t nl = lines.find('\n', pos);
    std::string line = lines.substr(pos, nl - pos);
    // The time differs from run to run; everything after it is fixed.
    split.push_back(line.substr(line.find("\"level\"")));
    pos = nl + 1;
  }
  EXPECT_EQ(split, (std::vector<std::string>{
                       "\"level\":\"INFO\",\"msg\":\"desktop.startup\",\"role\":\"tray\",\"phase\":"
                       "\"service_spawn\",\"result\":\"started\",\"duration_ms\":0}",
                       "\"level\":\"WARN\",\"msg\":\"desktop.startup\",\"role\":\"tray\",\"phase\":"
                       "\"service_spawn\",\"result\":\"failed\",\"code\":\"timeout\",\"duration_"
                       "ms\":1999}",
                       "\"level\":\"INFO\",\"msg\":\"desktop.startup\",\"role\":\"tray\",\"phase\":"
                       "\"existing_service\",\"result\":\"succeeded\",\"code\":\"timeout\","
                       "\"duration_ms\":0}",
                       "\"level\":\"INFO\",\"msg\":\"desktop.startup\",\"role\":\"tray\",\"phase\":"
                       "\"store_open\",\"result\":\"started\",\"duration_ms\":0}",
                       "\"level\":\"INFO\",\"msg\":\"desktop.startup\",\"role\":\"tray\",\"phase\":"
                       "\"store_open\",\"result\":\"succeeded\",\"duration_ms\":0}",
                       "\"level\":\"WARN\",\"msg\":\"desktop.startup\",\"role\":\"tray\",\"phase\":"
                       "\"tray_request\",\"result\":\"waiting\",\"duration_ms\":2}"}));
}

TEST_F(StartupLogTest, TheSameRoleTwiceKeepsTheOuterLogOpen) {
  auto [outer, close_outer] = WithStartupLog(base::Context::Background(), dir_.path(), "gui");
  auto [inner, close_inner] = WithStartupLog(outer, dir_.path(), "gui");
  close_inner();
  StartupStatus(inner, "gui_prepare", "started", "");
  close_outer();
  EXPECT_NE(Lines().find("\"phase\":\"gui_prepare\""), std::string::npos);
  auto [none, close_none] = WithStartupLog(base::Context::Background(), dir_.path(), "helper");
  StartupStatus(none, "gui_prepare", "started", "");
  close_none();
}

}  // namespace
}  // namespace zuvi::observability
