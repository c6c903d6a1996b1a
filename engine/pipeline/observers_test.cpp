#include "engine/pipeline/observers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/sync.h"
#include "engine/pipeline/test_util.h"

namespace zuvi::engine::pipeline {
namespace {

// Records delivered events; blocks deliveries while held.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<plugin::Event> seen;
  bool hold = false;
  base::Event entered;
  std::shared_ptr<base::Event> gone = std::make_shared<base::Event>();

  std::shared_ptr<FakeObserver> Plugin(bool fail = false) {
    // The deleter tells when the last owner let go of the plugin.
    return std::shared_ptr<FakeObserver>(
        new FakeObserver("p.obs",
                         [this, fail](auto&, const plugin::Event& ev) {
                           entered.Set();
                           std::unique_lock lock(mu);
                           cv.wait(lock, [&] { return !hold; });
                           seen.push_back(ev);
                           if (fail) throw std::runtime_error("observer failed");
                           return base::Status{};
                         }),
        [gone = gone](FakeObserver* p) {
          delete p;
          gone->Set();
        });
  }
  void Release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return seen.size();
  }
};

TEST(ObserverTest, FullQueueDropsAndCloseDrains) {
  Recorder rec;
  rec.hold = true;
  PipelineObserver obs("p.obs", ObserverEvents(), rec.Plugin(), base::RealClock());
  ASSERT_TRUE(obs.Offer({"clipboard.expired", "first", 1}));
  ASSERT_TRUE(rec.entered.Wait(base::Context::Background()));  // the task holds "first"
  int accepted = 0;
  for (int i = 0; i < 100; ++i) {
    if (obs.Offer({"clipboard.expired", "h" + std::to_string(i), 1})) ++accepted;
  }
  EXPECT_EQ(accepted, 64);
  rec.Release();
  obs.Close();
  EXPECT_EQ(rec.Count(), 65u);
  EXPECT_EQ(rec.seen.back().item_id, "h63");
  EXPECT_FALSE(obs.Offer({"clipboard.expired", "after", 1}));
}

TEST(ObserverTest, FailingObserverKeepsReceiving) {
  Recorder rec;
  PipelineObserver obs("p.obs", {"clipboard.deleted"}, rec.Plugin(true), base::RealClock());
  EXPECT_TRUE(obs.Subscribed("clipboard.deleted"));
  EXPECT_FALSE(obs.Subscribed("clipboard.committed"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(obs.Offer({"clipboard.deleted", "x", 1}));
  obs.Close();
  EXPECT_EQ(rec.Count(), 3u);
}

TEST(ObserverTest, CloseGivesUpOnABlockedObserverAndTheTaskKeepsItsPlugin) {
  Recorder rec;
  rec.hold = true;
  std::weak_ptr<FakeObserver> weak;
  {
    auto plugin = rec.Plugin();
    weak = plugin;
    PipelineObserver obs("p.obs", ObserverEvents(), plugin, base::RealClock(), 50);
    plugin.reset();
    ASSERT_TRUE(obs.Offer({"app.shutdown", "", 1}));
    ASSERT_TRUE(rec.entered.Wait(base::Context::Background()));
    obs.Close();  // returns after 50 ms
    obs.Close();  // again harmless
  }
  EXPECT_FALSE(weak.expired());  // the delivery task still owns the plugin
  rec.Release();
  EXPECT_TRUE(rec.gone->Wait(base::Context::Background()));  // the task let go of it at last
}

}  // namespace
}  // namespace zuvi::engine::pipeline
