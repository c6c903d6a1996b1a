// The fixture of the plugins workspace's tests: the live model over the scripted history service
// and the scripted plugin calls, on a manual clock.
#pragma once

#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/catalogue.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/fake_calls_test_util.h"

namespace zuvi::desktopui::plugins::testing {

class PluginsFixture : public desktopui::testing::LiveFixture {
 protected:
  void SetUp() override {
    Start();
    v().language = "zh-CN";
    // After the first load the window's own reloads wait at the service, so that what a test
    // puts into the live model stays until the test looks at it.
    ASSERT_TRUE(Settle());
    fake->Hold("Status");
  }
  PluginsModel& model() { return *env.model; }

  std::shared_ptr<FakeCalls> calls = std::make_shared<FakeCalls>();
  PluginsEnv env{NewPluginsModel(), calls};
};

inline const vadorir::ToastStore::Record* FindToast(const ViewState& v, std::string_view id) {
  for (const vadorir::ToastStore::Record& r : v.toasts.items()) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

inline api::MarketplaceEntry Entry(std::string id, std::string version = "1.0.0") {
  api::MarketplaceEntry e;
  e.id = id;
  e.name = "Name of " + id;
  e.version = std::move(version);
  e.repository = "https://example.test/" + id;
  return e;
}

inline api::PluginInfo Installed(std::string id, std::string version = "1.0.0",
                                 std::string source = "marketplace") {
  api::PluginInfo p;
  p.id = std::move(id);
  p.name = "Installed " + p.id;
  p.version = std::move(version);
  p.source = std::move(source);
  return p;
}

}  // namespace zuvi::desktopui::plugins::testing
