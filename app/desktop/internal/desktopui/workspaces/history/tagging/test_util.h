// Shared pieces of the tag views' tests: a catalogue built by hand, and a Desktop over the
// scripted service whose history, tags and configuration are loaded before a test begins.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/live/search_query.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::tagging::testing {

inline TagInfo UserTag(std::string id, std::string color = "gray", bool sidebar = true) {
  return TagInfo{.id = id, .name = id, .sidebar = sidebar, .color = std::move(color)};
}

// A page entry that carries the tags (the count every tag falls back to).
inline Entry Carrying(std::string id, std::vector<std::string> tags) {
  Entry e;
  e.id = std::move(id);
  e.tags = std::move(tags);
  return e;
}

// The centre of the first element with the role and accessible name; (-1, -1) when absent.
inline gui::Point CenterOfNamed(gui::HeadlessHost& host, gui::Role role, std::string_view name) {
  gui::AccessibleTree tree = host.Accessibility();
  const gui::AccessibleNode* n = tree.FindNamed(role, name);
  if (n == nullptr) return gui::Point{-1, -1};
  std::optional<gui::Rect> r = host.ui().BoundsOf(n->id);
  if (!r) return gui::Point{-1, -1};
  return gui::Point{r->x + r->w / 2, r->y + r->h / 2};
}

// Adds n loaded entries that carry the tag, and the service's count of n for it.
inline void Use(ViewState& v, const std::string& tag, int n) {
  for (int i = 0; i < n; ++i)
    v.live->history_rows.entries.push_back(Carrying(tag + "-use" + std::to_string(i), {tag}));
  v.live->tags.counts[SearchQueryKey(TagHistoryQuery(tag))] = static_cast<uint64_t>(n);
}

class LoadedFixture : public desktopui::testing::LiveFixture {
 protected:
  void StartLoaded(std::vector<api::HistoryItem> items, std::vector<std::string> tags,
                   api::ConfigState config = {}) {
    if (config.revision.empty()) config.revision = "r1";
    fake->SetConfig(config);
    fake->SetTags(std::move(tags));
    fake->SetItems(std::move(items));
    Start();
    history::InstallHistoryCommands(v());
    ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
    ASSERT_TRUE(Settle());
  }
  // Polls until the running mutation has been applied.
  [[nodiscard]] bool PumpIdle() {
    return PumpUntil([&] { return !live().busy; });
  }
  // Writes the host's picture to ZUVI_SCREENSHOT_DIR when that is set.
  static void Screenshot(const gui::HeadlessHost& host, const std::string& name) {
    const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(host.SavePng(std::filesystem::path(dir) / (name + ".png")).has_value());
  }
};

}  // namespace zuvi::desktopui::tagging::testing
