#include "engine/import_policy.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/content/content_test_util.h"
#include "engine/core.h"
#include "engine/lifecycle/lifecycle_test_util.h"
#include "engine/received_host.h"
#include "engine/received_items_test_util.h"

namespace zuvi::engine {
namespace {

TEST(EngineImportPolicyTest, NeedsARunningActiveSyncingEngineAndABackendAllowedImages) {
  base::ManualClock clock;
  testing::TempDir tmp;
  struct Case {
    std::string what;
    std::function<void(Core&, std::vector<std::string>&)> change;
    bool want;
    Lifecycle life = Lifecycle::kRunning;
    RuntimeState runtime = RuntimeState::kActive;
  };
  using Backends = std::vector<std::string>;
  const auto deny_images = [](Core& c, std::string_view id) {
    BackendSyncPolicy p = DefaultBackendPolicy();
    p.images = false;
    c.settings.value.backend_policies[std::string(id)] = p;
  };
  const std::vector<Case> cases = {
      {"all set, no policy", [](Core&, Backends&) {}, true},
      {"not running", [](Core&, Backends&) {}, false, Lifecycle::kCreated},
      {"stopping", [](Core&, Backends&) {}, false, Lifecycle::kStopping},
      {"suspended", [](Core&, Backends&) {}, false, Lifecycle::kRunning, RuntimeState::kSuspended},
      {"sync off", [](Core& c, Backends&) { c.settings.value.sync.enabled = false; }, false},
      {"manual sync", [](Core& c, Backends&) { c.settings.value.sync.automatic = false; }, false},
      {"no ready backend", [](Core&, Backends& b) { b.clear(); }, false},
      {"policy denies images", [&](Core& c, Backends&) { deny_images(c, "b1"); }, false},
      {"another ready backend allows them",
       [&](Core& c, Backends& b) {
         deny_images(c, "b1");
         b.push_back("b2");
       },
       true},
  };
  for (const Case& c : cases) {
    Core core;
    core.events = std::make_shared<EventHub>(std::string(testing::kInstance), clock, 1, 4);
    core.content = std::make_unique<ContentStore>(std::string(testing::kInstance), tmp.path());
    testing::LifecycleAt life(clock, core.mu(), c.life, c.runtime);
    core.lifecycle = &life.get();
    core.settings.value = DefaultSettings();
    auto received = std::make_unique<testing::FakeReceivedItems>();
    received->Attach(core);
    received->image_backends = {"b1"};
    c.change(core, received->image_backends);
    core.nb.received = std::move(received);
    core.received_neighbours = std::make_unique<EngineReceivedNeighbours>(core);
    core.received_reader =
        std::make_unique<ReceivedReader>(*core.nb.received, *core.received_neighbours);
    EXPECT_EQ(EngineImportPolicy(core).WantsFileImage(), c.want) << c.what;
  }
}

}  // namespace
}  // namespace zuvi::engine
