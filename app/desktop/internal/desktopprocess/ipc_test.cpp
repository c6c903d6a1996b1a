// The role IPC inside one process: an owner and its callers share the executable, so every peer
// check passes and the exchange itself is what is tested.
#include "app/desktop/internal/desktopprocess/ipc.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/desktop/internal/desktopprocess/bounds.h"
#include "app/desktop/internal/desktopprocess/identity.h"
#include "app/desktop/internal/desktopprocess/retire.h"
#include "base/fs.h"
#include "base/sync.h"

namespace zuvi::desktopprocess {
namespace {

class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-ipc-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    owner_.reset();
    (void)base::RemoveAll(dir_);
  }

  void Own(std::string_view role, Handler h) {
    auto o = Acquire(ctx_, dir_, role, std::move(h));
    ASSERT_TRUE(o) << o.error().message();
    owner_ = std::move(*o);
  }

  std::string SocketOf(std::string_view role) { return Endpoint(RuntimeDir(dir_).value(), role); }

  std::string dir_;
  base::Context ctx_ = base::Context::Background();
  std::unique_ptr<Owner> owner_;
};

Handler Commands() {
  return [](const base::Context&, const std::string& command,
            const std::string& payload) -> base::Result<Reply> {
    if (command == "echo") return Reply{payload, nullptr};
    if (command == "plain") return base::Err("plain failure");
    if (command == "gone") {
      return base::Err(base::WrapAs(kErrUnavailable, base::Error("closing"), "role"));
    }
    if (command == "nothing") return Reply{"null", nullptr};
    if (command == "bad") return Reply{"{not json", nullptr};
    return base::Err("unknown");
  };
}

TEST_F(IpcTest, CallingARoleThatIsNotRunningFailsAtOnce) {
  std::string out = "untouched";
  base::Status st = Call(ctx_, dir_, "gui", "activate", std::nullopt, &out);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kErrUnavailable));
  EXPECT_EQ(st.error().message().rfind("desktop role unavailable: dial unix ", 0), 0u)
      << st.error().message();
  auto p = Probe(ctx_, dir_, "gui");
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Is(kErrUnavailable));
  EXPECT_EQ(out, "untouched");
  base::Status bad = Call(ctx_, dir_, "tray", "status", std::nullopt, nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid desktop role");
}

TEST_F(IpcTest, ResultsErrorsAndCodesReachTheCaller) {
  Own("gui", Commands());
  std::string out;
  ASSERT_TRUE(Call(ctx_, dir_, "gui", "echo", R"({"a":[1,2]})", &out));
  EXPECT_EQ(out, R"({"a":[1,2]})");
  base::Status plain = Call(ctx_, dir_, "gui", "plain", std::nullopt, nullptr);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(), "plain failure");
  EXPECT_FALSE(plain.error().Is(kErrUnavailable));
  base::Status gone = Call(ctx_, dir_, "gui", "gone", std::nullopt, nullptr);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(kErrUnavailable));
  EXPECT_EQ(gone.error().message(), "desktop role unavailable: role: closing");
  out = "untouched";
  ASSERT_TRUE(Call(ctx_, dir_, "gui", "nothing", std::nullopt, &out));
  EXPECT_EQ(out, "untouched");
  base::Status bad = Call(ctx_, dir_, "gui", "bad", std::nullopt, nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "desktop IPC result encoding failed");
  auto info = Probe(ctx_, dir_, "gui");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(*info, owner_->info());
  // The owner serves gui only: a caller addressing another role finds nothing there.
  EXPECT_TRUE(Probe(ctx_, dir_, "stack").error().Is(kErrUnavailable));
}

TEST_F(IpcTest, AnOwnerWithoutHandlerAnswersOnlyProbes) {
  Own("cue", nullptr);
  EXPECT_TRUE(Probe(ctx_, dir_, "cue"));
  base::Status st = Call(ctx_, dir_, "cue", "show", std::nullopt, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "desktop role command unavailable");
}

TEST_F(IpcTest, PayloadsUpToTheLimitAreSent) {
  std::atomic<size_t> seen{0};
  Own("gui",
      [&](const base::Context&, const std::string&,
          const std::string& payload) -> base::Result<Reply> {
        seen = payload.size();
        return Reply{};
      });
  // A JSON string of exactly 524288 bytes with its quotes.
  const std::string fits = "\"" + std::string(kMaxPayloadBytes - 2, 'x') + "\"";
  ASSERT_TRUE(Call(ctx_, dir_, "gui", "take", fits, nullptr));
  EXPECT_EQ(seen.load(), kMaxPayloadBytes);
  seen = 0;
  const std::string over = "\"" + std::string(kMaxPayloadBytes - 1, 'x') + "\"";
  base::Status st = Call(ctx_, dir_, "gui", "take", over, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "desktop IPC payload too large");
  EXPECT_EQ(seen.load(), 0u);
  EXPECT_FALSE(Call(ctx_, dir_, "gui", "take", "{broken", nullptr));
}

TEST_F(IpcTest, AResponseOverTheReadLimitFailsToDecode) {
  Own("gui",
      [](const base::Context&, const std::string&, const std::string&) -> base::Result<Reply> {
        return Reply{"\"" + std::string(kMaxRecordBytes, 'y') + "\"", nullptr};
      });
  std::string out;
  EXPECT_FALSE(Call(ctx_, dir_, "gui", "huge", std::nullopt, &out));
  EXPECT_TRUE(out.empty());
}

TEST_F(IpcTest, ConnectionDeadlineFollowsTheEarlierOfContextAndThirtySeconds) {
  const int64_t now = base::RealClock().Now();
  auto [two, cancel] = base::WithTimeout(ctx_, 2000);
  EXPECT_NEAR(static_cast<double>(ExchangeDeadline(two)), static_cast<double>(now + 2000), 500);
  EXPECT_NEAR(static_cast<double>(ExchangeDeadline(ctx_)), static_cast<double>(now + 30'000), 500);
}

TEST_F(IpcTest, RepliesThenActs) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  auto note = [&](std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
    cv.notify_all();
  };
  Own("gui",
      [&](const base::Context&, const std::string& command,
          const std::string&) -> base::Result<Reply> {
        if (command == "after") return ReplyAfter("\"done\"", [&] { note("after ran"); });
        return ReplyWithCompletion("\"done\"", [&](bool ok) { note(ok ? "completed" : "lost"); });
      });
  std::string out;
  ASSERT_TRUE(Call(ctx_, dir_, "gui", "after", std::nullopt, &out));
  EXPECT_EQ(out, "\"done\"");
  ASSERT_TRUE(Call(ctx_, dir_, "gui", "complete", std::nullopt, &out));
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return events.size() == 2; });
  std::sort(events.begin(), events.end());  // each runs on a thread of its own
  EXPECT_EQ(events, (std::vector<std::string>{"after ran", "completed"}));
}

TEST_F(IpcTest, ASecondOwnerIsToldTheRoleRunsAndCloseFreesIt) {
  Own("gui", Commands());
  auto second = Acquire(ctx_, dir_, "gui", nullptr);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(kErrAlreadyRunning));
  EXPECT_TRUE(owner_->Close());
  EXPECT_TRUE(owner_->Close());
  EXPECT_TRUE(Probe(ctx_, dir_, "gui").error().Is(kErrUnavailable));
  auto third = Acquire(ctx_, dir_, "gui", nullptr);
  EXPECT_TRUE(third) << third.error().message();
}

TEST_F(IpcTest, ALockHolderThatNeverAnswersEndsTheTakersWaitWithTheDeadline) {
  const std::string runtime = RuntimeDir(dir_).value();
  // A view role waits for the holder to answer; a helper tries to take over an older build.
  for (const char* role : {"gui", "helper"}) {
    SCOPED_TRACE(role);
    auto held = LockFile(RoleLockPath(runtime, role));
    ASSERT_TRUE(held);
    auto taken = AcquireWithin(Bounds{.holder_wait_ms = 150}, ctx_, dir_, role, nullptr);
    ASSERT_FALSE(taken);
    EXPECT_TRUE(taken.error().Is(base::kDeadlineExceeded)) << taken.error().message();
    EXPECT_FALSE(taken.error().Is(kErrAlreadyRunning));
    (*held)();
    taken = AcquireWithin(Bounds{.holder_wait_ms = 150}, ctx_, dir_, role, nullptr);
    EXPECT_TRUE(taken) << taken.error().message();
  }
}

TEST_F(IpcTest, CancellingTheOwnersContextStopsServingButKeepsTheLock) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  auto o = Acquire(ctx, dir_, "stack", nullptr);
  ASSERT_TRUE(o);
  cancel();
  EXPECT_TRUE(Probe(ctx_, dir_, "stack").error().Is(kErrUnavailable));
  auto rt = RuntimeDir(dir_).value();
  EXPECT_TRUE(LockFile(rt + "/stack.lock").error().Is(kErrAlreadyRunning));
  ASSERT_TRUE((*o)->Close());
  EXPECT_TRUE(LockFile(rt + "/stack.lock"));
}

TEST_F(IpcTest, ProbeRetriesWhileAVerifiedOwnerHangsUp) {
  // A server of this very executable that drops every connection unanswered.
  auto l = platform::UnixListener::Listen(SocketOf("gui"));
  ASSERT_TRUE(l);
  std::atomic<int> accepted{0};
  std::thread server([&] {
    for (;;) {
      auto c = (*l)->Accept();
      if (!c) break;
      ++accepted;
      (*c)->Close();
    }
  });
  auto [ctx, cancel] = base::WithTimeout(ctx_, 300);
  auto p = Probe(ctx, dir_, "gui");
  (*l)->Close();
  server.join();
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Is(base::kDeadlineExceeded)) << p.error().message();
  EXPECT_GE(accepted.load(), 2);  // it tried again
}

TEST_F(IpcTest, TheThirtyThirdConnectionIsClosedUnanswered) {
  base::Event release;
  std::atomic<int> in_handler{0};
  Own("gui",
      [&](const base::Context&, const std::string&, const std::string&) -> base::Result<Reply> {
        ++in_handler;
        (void)release.Wait(base::Context::Background());
        return Reply{};
      });
  std::vector<std::thread> callers;
  for (int i = 0; i < 32; ++i) {
    callers.emplace_back(
        [&] { EXPECT_TRUE(Call(ctx_, dir_, "gui", "hold", std::nullopt, nullptr)); });
  }
  while (in_handler.load() < 32) std::this_thread::yield();
  base::Status extra = Call(ctx_, dir_, "gui", "hold", std::nullopt, nullptr);
  ASSERT_FALSE(extra);
  EXPECT_TRUE(IsPeerClosed(extra.error())) << extra.error().message();
  release.Set();
  for (std::thread& t : callers) t.join();
}

TEST_F(IpcTest, RetiringTheCurrentProcessIsRefused) {
  Own("gui", nullptr);
  auto self = Identity(dir_, "gui").value();
  auto conn = DialRole(ctx_, RuntimeDir(dir_).value(), "gui");
  ASSERT_TRUE(conn);
  auto r = RetireStalePeer(ctx_, **conn, self);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot retire current process");
}

}  // namespace
}  // namespace zuvi::desktopprocess
