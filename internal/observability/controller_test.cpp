#include "internal/observability/controller.h"

#include <gtest/gtest.h>

#include <atomic>

#include "internal/observability/handler.h"
#include "internal/observability/test_util.h"
#include "platform/file_lock.h"

namespace zuvi::observability {
namespace {

using testing::ReadSegments;
using testing::TempDir;

constexpr int64_t kControllerNow = 1'800'000'000'000'000'000;

class ControllerTest : public ::testing::Test {
 protected:
  std::unique_ptr<Controller> Make(std::string level = "") {
    Options o;
    o.dir = dir_.path();
    o.config.logging.level = std::move(level);
    o.now_nanos = [this] { return now_.fetch_add(1); };
    o.local_output = [this](std::string_view line) {
      mirrored_.fetch_add(1);
      if (line.find("throw") != std::string_view::npos) throw std::runtime_error("mirror");
    };
    return Controller::NewLocal(std::move(o));
  }
  bool Flush(Controller& c) { return c.FlushLocal(base::Context::Background()); }

  TempDir dir_;
  std::atomic<int64_t> now_{kControllerNow};
  std::atomic<int> mirrored_{0};
};

TEST_F(ControllerTest, LinesReachTheSegmentAndTheMirror) {
  auto c = Make();
  c->OfferLocal("{\"a\":1}\n");
  c->OfferLocal("{\"throw\":1}\n");  // a throwing mirror does not stop the write
  ASSERT_TRUE(Flush(*c));
  EXPECT_EQ(ReadSegments(dir_.Sub("logs")), "{\"a\":1}\n{\"throw\":1}\n");
  EXPECT_EQ(mirrored_.load(), 2);
  auto info = base::Lstat(dir_.Sub("logs"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode & 0777, 0700u);
}

TEST_F(ControllerTest, TheLineLimitCountsTheLineFeed) {
  auto c = Make();
  c->OfferLocal(std::string(8191, 'a') + "\n");
  c->OfferLocal(std::string(8192, 'b') + "\n");
  ASSERT_TRUE(Flush(*c));
  EXPECT_EQ(ReadSegments(dir_.Sub("logs")).size(), 8192u);
  EXPECT_EQ(c->Dropped(Signal::kLocalLogs, DropReason::kOversize), 1u);
  EXPECT_EQ(c->DroppedTotal(Signal::kLocalLogs), 1u);
}

TEST_F(ControllerTest, AFullQueueCountsQueueFull) {
  // Hold the retention lock so that the writer stalls on its first line.
  ASSERT_TRUE(base::MkdirAll(dir_.Sub("logs"), 0700));
  platform::FileLock held(dir_.Sub("logs/retention.lock"));
  ASSERT_TRUE(held.TryLock());
  auto c = Make();
  c->OfferLocal("first\n");
  // Wait until the writer has taken the first line off the queue.
  for (int i = 0; i < 2000 && c->Dropped(Signal::kLocalLogs, DropReason::kQueueFull) == 0; ++i) {
    c->OfferLocal("x\n");
  }
  EXPECT_GE(c->Dropped(Signal::kLocalLogs, DropReason::kQueueFull), 1u);
  ASSERT_TRUE(held.Unlock());
  ASSERT_TRUE(Flush(*c));
}

TEST_F(ControllerTest, AMissingProfileDirectoryCountsSinkFailed) {
  Options o;
  o.dir = dir_.Sub("missing");
  auto c = Controller::NewLocal(std::move(o));
  c->OfferLocal("a\n");
  c->OfferLocal("b\n");
  EXPECT_TRUE(Flush(*c));
  EXPECT_EQ(c->Dropped(Signal::kLocalLogs, DropReason::kSinkFailed), 2u);
}

TEST_F(ControllerTest, CloseWritesWhatIsQueuedAndThenRefusesLines) {
  auto c = Make();
  c->OfferLocal("before\n");
  c->Close(base::Context::Background());
  c->OfferLocal("after\n");
  EXPECT_TRUE(Flush(*c));  // the writer has ended
  EXPECT_EQ(ReadSegments(dir_.Sub("logs")), "before\n");
  EXPECT_EQ(c->DroppedTotal(Signal::kLocalLogs), 0u);
  c->Close(base::Context::Background());  // a second close returns at once
}

TEST_F(ControllerTest, DegradedNoticesAreThrottledAndFollowTheLevel) {
  auto c = Make();
  c->LocalDegraded("timeout");
  now_ += 59LL * 1'000'000'000;
  c->LocalDegraded("dns");  // within 60 s of the first
  now_ += 2LL * 1'000'000'000;
  c->LocalDegraded("tls");
  ASSERT_TRUE(Flush(*c));
  std::string lines = ReadSegments(dir_.Sub("logs"));
  EXPECT_NE(lines.find("{\"code\":\"timeout\",\"level\":\"WARN\",\"msg\":\"telemetry.degraded\""),
            std::string::npos);
  EXPECT_EQ(lines.find("dns"), std::string::npos);
  EXPECT_NE(lines.find("\"code\":\"tls\""), std::string::npos);
  auto quiet = Make("error");
  quiet->LocalDegraded("timeout");
  ASSERT_TRUE(Flush(*quiet));
  EXPECT_EQ(ReadSegments(dir_.Sub("logs")), lines);
}

TEST_F(ControllerTest, AFlushWithAnEndedContextAnswersFalse) {
  ASSERT_TRUE(base::MkdirAll(dir_.Sub("logs"), 0700));
  platform::FileLock held(dir_.Sub("logs/retention.lock"));
  ASSERT_TRUE(held.TryLock());
  auto c = Make();
  c->OfferLocal("stuck\n");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_FALSE(c->FlushLocal(ctx));
  ASSERT_TRUE(held.Unlock());
}

}  // namespace
}  // namespace zuvi::observability
