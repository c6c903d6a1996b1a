#include "app/desktop/internal/quickpanel/x11_caret.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/desktop/internal/quickpanel/x11_atspi.h"

namespace zuvi::quickpanel {
namespace {

// A caret source that answers with fixed findings, or blocks until released (a hung application).
class FakeSource : public CaretSource {
 public:
  explicit FakeSource(std::vector<CaretFinding> findings) : findings_(std::move(findings)) {}
  std::vector<CaretFinding> Find(const CaretRequest&) override {
    std::unique_lock lock(mu_);
    ++calls_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !blocked_; });
    return findings_;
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
  bool WaitCalls(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_ >= n; });
  }
  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool blocked_ = false;
  int calls_ = 0;
  std::vector<CaretFinding> findings_;
};

CaretRequest InWindow() {
  CaretRequest r;
  r.pid = 4242;
  r.window = Rect{100, 100, 600, 600};
  r.has_window = true;
  return r;
}

TEST(CaretProber, FoundAndImplausibleCandidates) {
  struct Case {
    const char* name;
    std::vector<CaretFinding> findings;
    CaretAnswer want;
  };
  const Case cases[] = {
      {"caret inside the window",
       {{AnchorKind::kCaret, {200, 200, 1, 18}, 96}},
       {AnchorKind::kCaret, {200, 200, 1, 18}}},
      {"caret far outside the window, then none",
       {{AnchorKind::kCaret, {2000, 200, 2, 18}, 96}},
       {}},
      {"implausible caret falls to the input",
       {{AnchorKind::kCaret, {200, 200, 2, 0}, 96}, {AnchorKind::kInput, {150, 150, 300, 24}, 96}},
       {AnchorKind::kInput, {150, 150, 300, 24}}},
      {"multi-line input is no anchor", {{AnchorKind::kInput, {150, 150, 300, 120}, 96}}, {}},
      {"nothing found", {}, {}},
  };
  for (const Case& c : cases) {
    auto source = std::make_shared<FakeSource>(c.findings);
    // The fake answers at once; a long wait keeps a loaded machine from turning it into a timeout.
    CaretProber prober(source, std::chrono::seconds(30));
    CaretAnswer got = prober.Probe(InWindow());
    EXPECT_EQ(got.kind, c.want.kind) << c.name;
    EXPECT_EQ(got.rect, c.want.rect) << c.name;
  }
}

TEST(CaretProber, SlowSourceTimesOutAndQueueHoldsOneRequest) {
  auto source = std::make_shared<FakeSource>(
      std::vector<CaretFinding>{{AnchorKind::kCaret, {200, 200, 1, 18}, 96}});
  source->Block();
  CaretProber prober(source);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(prober.Probe(InWindow()).kind, AnchorKind::kNone);  // gives up after the wait
  EXPECT_GE(std::chrono::steady_clock::now() - start, kCaretWait);
  ASSERT_TRUE(source->WaitCalls(1));
  // The worker is stuck: the next request waits in the queue and its caller gives up too...
  EXPECT_EQ(prober.Probe(InWindow()).kind, AnchorKind::kNone);
  // ...and a further one finds the queue full and returns at once.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(prober.Probe(InWindow()).kind, AnchorKind::kNone);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kCaretWait);
  EXPECT_EQ(source->calls(), 1);

  // Close does not wait for the stuck source longer than its bound.
  start = std::chrono::steady_clock::now();
  prober.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  source->Release();
}

TEST(CaretProber, ClosedProberStartsNoWorker) {
  auto source = std::make_shared<FakeSource>(
      std::vector<CaretFinding>{{AnchorKind::kCaret, {200, 200, 1, 18}, 96}});
  CaretProber prober(source);
  prober.Close();
  EXPECT_EQ(prober.Probe(InWindow()).kind, AnchorKind::kNone);
  EXPECT_FALSE(prober.started());
  EXPECT_EQ(source->calls(), 0);
}

TEST(CaretProber, AccessibilityBusSourceAnswersWithinTheWait) {
  // Whatever the bus does here (absent, or no such application), the caller waits no longer.
  CaretProber prober(NewAtspiCaretSource());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(prober.Probe(InWindow()).kind, AnchorKind::kNone);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kCaretWait + std::chrono::milliseconds(50));
  prober.Close();
}

}  // namespace
}  // namespace zuvi::quickpanel
