// Shared pieces of the search tests: a view with a live model that never talks to a service (for
// the model's pure rules), and a Desktop over the scripted service drawing the field headless.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/model.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "base/clock.h"
#include "base/context.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::search::testing {

inline TagInfo UserTag(std::string id, std::string color = "gray") {
  return TagInfo{.id = id, .name = id, .sidebar = false, .color = std::move(color)};
}

// The built-in tags, then the user's tags.
inline std::vector<TagInfo> Catalogue(const std::vector<std::string>& user) {
  std::vector<TagInfo> tags = BuiltinTags();
  for (const std::string& id : user) tags.push_back(UserTag(id));
  return tags;
}

// Writes the host's picture to ZUVI_SCREENSHOT_DIR when that is set.
inline void Screenshot(const gui::HeadlessHost& host, const std::string& name) {
  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  if (dir == nullptr) return;
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(host.SavePng(std::filesystem::path(dir) / (name + ".png")).has_value());
}

// A view whose live model has a clock but no service: nothing is ever sent.
class ViewFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    v.live = std::make_unique<LiveState>();
    history::InstallHistoryCommands(v);
    v.live->core = std::make_shared<LiveCore>(base::Context::Background(clock), nullptr);
    history::State(v).nav.Value = "all";
    v.live->history_rows.tags = Catalogue({"work", "home", "工作"});
    Refresh(v);  // the field's first frame: the model takes the (empty) query over
  }
  void TearDown() override { v.live->core->cancel(); }

  // Types text into the field as the field would report it, the cursor at its end.
  void Type(std::string text) {
    history::State(v).search.buffer = std::move(text);
    int end = RuneLength(history::State(v).search.buffer);
    search::Change(v, end, end);
    Refresh(v);  // the next frame
  }

  base::ManualClock clock{desktopui::testing::kStartMs};
  ViewState v;
};

}  // namespace zuvi::desktopui::search::testing
