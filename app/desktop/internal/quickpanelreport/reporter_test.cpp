#include "app/desktop/internal/quickpanelreport/reporter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <vector>

#include "internal/localconfig/manager.h"

namespace zuvi::quickpanelreport {
namespace {

using observability::QuickPanelSample;

QuickPanelSample Sample(std::string kind) {
  QuickPanelSample s;
  s.event = "action_result";
  s.kind = std::move(kind);
  s.result = s.kind == "copy" ? "succeeded" : "dispatched";
  s.reason = "none";
  return s;
}

// A service whose answers the test holds back until it releases them.
class FakeService {
 public:
  SendFunc Func() {
    return [this](const base::Context& ctx, const QuickPanelSample& s) -> base::Status {
      std::unique_lock lock(mu_);
      sent_.push_back(s.kind);
      cv_.notify_all();
      (void)ctx.Wait(lock, cv_, [&] { return !blocked_; });
      return {};
    };
  }
  void Block() {
    std::lock_guard lock(mu_);
    blocked_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    blocked_ = false;
    cv_.notify_all();
  }
  // Waits until n samples have reached the service.
  void WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return sent_.size() >= n; });
  }
  std::vector<std::string> Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool blocked_ = false;
  std::vector<std::string> sent_;
};

TEST(ReporterTest, DisabledWithoutSettingsUntilSwitchedOn) {
  FakeService svc;
  auto r = Reporter::New(base::Context::Background(), "", nullptr, nullptr, svc.Func());
  r->Submit(Sample("copy"));
  r->SetEnabled(true);
  r->Submit(Sample("paste"));
  svc.WaitFor(1);
  r->Close();
  EXPECT_EQ(svc.Sent(), (std::vector<std::string>{"paste"}));
}

TEST(ReporterTest, AFullQueueDropsTheNewestSamples) {
  FakeService svc;
  auto r = Reporter::New(base::Context::Background(), "", nullptr, nullptr, svc.Func());
  r->SetEnabled(true);
  svc.Block();
  r->Submit(Sample("copy"));
  svc.WaitFor(1);  // the task is now held inside the send
  for (int i = 0; i < 65; ++i) r->Submit(Sample(i == 64 ? "paste" : "plain_paste"));
  svc.Release();
  svc.WaitFor(65);
  r->Close();
  std::vector<std::string> sent = svc.Sent();
  ASSERT_EQ(sent.size(), 65u);  // the one in flight and 64 queued
  EXPECT_EQ(sent.back(), "plain_paste");
}

TEST(ReporterTest, SwitchingOffAndOnDiscardsQueuedSamples) {
  FakeService svc;
  auto r = Reporter::New(base::Context::Background(), "", nullptr, nullptr, svc.Func());
  r->SetEnabled(true);
  svc.Block();
  r->Submit(Sample("copy"));
  svc.WaitFor(1);
  for (int i = 0; i < 3; ++i) r->Submit(Sample("plain_paste"));
  r->SetEnabled(false);
  r->SetEnabled(true);
  svc.Release();
  r->Submit(Sample("paste"));
  svc.WaitFor(2);
  r->Close();
  EXPECT_EQ(svc.Sent(), (std::vector<std::string>{"copy", "paste"}));
}

TEST(ReporterTest, InvalidSamplesAreNeverQueued) {
  FakeService svc;
  auto r = Reporter::New(base::Context::Background(), "", nullptr, nullptr, svc.Func());
  r->SetEnabled(true);
  QuickPanelSample bad = Sample("copy");
  bad.event = "no_such_event";
  r->Submit(bad);
  QuickPanelSample bad_kind = Sample("not-an-action");
  r->Submit(bad_kind);
  r->Submit(Sample("paste"));
  svc.WaitFor(1);
  r->Close();
  EXPECT_EQ(svc.Sent(), (std::vector<std::string>{"paste"}));
}

TEST(ReporterTest, CloseDropsQueuedSamplesAndEndsTheTask) {
  FakeService svc;
  auto r = Reporter::New(base::Context::Background(), "", nullptr, nullptr, svc.Func());
  r->SetEnabled(true);
  svc.Block();
  r->Submit(Sample("copy"));
  svc.WaitFor(1);
  for (int i = 0; i < 3; ++i) r->Submit(Sample("paste"));
  r->Close();  // cancels the send in flight and returns once the task has ended
  EXPECT_EQ(svc.Sent(), (std::vector<std::string>{"copy"}));
  r->Submit(Sample("paste"));
  r->SetEnabled(true);
  r->Close();
  EXPECT_EQ(svc.Sent().size(), 1u);
}

TEST(ReporterTest, StartsEnabledOnlyWithTelemetryAndMetricsOn) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / "quickpanelreport_settings";
  std::filesystem::create_directories(dir);
  struct Case {
    std::string toml;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {"", true},
           {"[telemetry]\nenabled = false\n", false},
           {"[telemetry.metrics]\nenabled = false\n", false},
       }) {
    const std::filesystem::path path = dir / "config.toml";
    std::ofstream(path) << c.toml;
    auto settings = config::Manager::Open(path.string());
    ASSERT_TRUE(settings) << settings.error().message();
    FakeService svc;
    auto r = Reporter::New(base::Context::Background(), "", settings->get(), nullptr, svc.Func());
    r->Submit(Sample("copy"));
    if (c.want) svc.WaitFor(1);
    r->Close();
    EXPECT_EQ(svc.Sent().size(), c.want ? 1u : 0u) << c.toml;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zuvi::quickpanelreport
