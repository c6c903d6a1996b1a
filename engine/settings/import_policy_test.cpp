#include "engine/settings/import_policy.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/content/content_test_util.h"
#include "engine/core.h"
#include "engine/received_host.h"
#include "engine/received_items_test_util.h"
#include "engine/settings/settings_gate.h"
#include "engine/settings/settings_service.h"
#include "engine/settings_host.h"

namespace zuvi::engine {
namespace {

// The lifecycle and runtime state a case sets; nothing else of the gate is used by the policy.
class FixedStateGate final : public SettingsGate {
 public:
  base::Result<CallGuard> Enter(const base::Context&) override { return CallGuard(nullptr); }
  Lifecycle LifecycleLocked() override { return life; }
  RuntimeState RuntimeLocked() override { return runtime; }
  PeerRunState PeerRunStateLocked() override { return {}; }
  void ResetSendContextLocked() override {}

  Lifecycle life = Lifecycle::kRunning;
  RuntimeState runtime = RuntimeState::kActive;
};

TEST(EngineImportPolicyTest, NeedsARunningActiveSyncingEngineAndABackendAllowedImages) {
  base::ManualClock clock;
  testing::TempDir tmp;
  using Backends = std::vector<std::string>;
  struct Case {
    std::string what;
    std::function<void(Core&, FixedStateGate&, Backends&)> change;
    bool want;
  };
  const auto deny_images = [](Core& c, std::string_view id) {
    BackendSyncPolicy p = DefaultBackendPolicy();
    p.images = false;
    c.settings->MutableValueLocked().backend_policies[std::string(id)] = p;
  };
  const std::vector<Case> cases = {
      {"all set, no policy", [](Core&, FixedStateGate&, Backends&) {}, true},
      {"not running", [](Core&, FixedStateGate& g, Backends&) { g.life = Lifecycle::kCreated; },
       false},
      {"stopping", [](Core&, FixedStateGate& g, Backends&) { g.life = Lifecycle::kStopping; },
       false},
      {"suspended",
       [](Core&, FixedStateGate& g, Backends&) { g.runtime = RuntimeState::kSuspended; }, false},
      {"sync off",
       [](Core& c, FixedStateGate&, Backends&) {
         c.settings->MutableValueLocked().sync.enabled = false;
       },
       false},
      {"manual sync",
       [](Core& c, FixedStateGate&, Backends&) {
         c.settings->MutableValueLocked().sync.automatic = false;
       },
       false},
      {"no ready backend", [](Core&, FixedStateGate&, Backends& b) { b.clear(); }, false},
      {"policy denies images", [&](Core& c, FixedStateGate&, Backends&) { deny_images(c, "b1"); },
       false},
      {"another ready backend allows them",
       [&](Core& c, FixedStateGate&, Backends& b) {
         deny_images(c, "b1");
         b.push_back("b2");
       },
       true},
  };
  for (const Case& c : cases) {
    Core core;
    core.events = std::make_shared<EventHub>(std::string(testing::kInstance), clock, 1, 4);
    core.content = std::make_unique<ContentStore>(std::string(testing::kInstance), tmp.path());
    core.settings = std::make_unique<SettingsService>(core.mu(), DefaultSettings());
    FixedStateGate gate;
    auto received = std::make_unique<testing::FakeReceivedItems>();
    received->Attach(core);
    received->image_backends = {"b1"};
    c.change(core, gate, received->image_backends);
    core.nb.received = std::move(received);
    core.received_neighbours = std::make_unique<EngineReceivedNeighbours>(core);
    core.received_reader =
        std::make_unique<ReceivedReader>(*core.nb.received, *core.received_neighbours);
    EngineSettingsNeighbours neighbours(core);
    EXPECT_EQ(EngineImportPolicy(*core.settings, gate, neighbours).WantsFileImage(), c.want)
        << c.what;
  }
}

}  // namespace
}  // namespace zuvi::engine
