// The fixture of the history list's tests over the live model and the scripted service: a loaded
// history drawn by the list in a headless window.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/history/list.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "app/desktop/internal/desktopui/workspaces/history/workspace.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::history::testing {

class HistoryListFixture : public desktopui::testing::LiveFixture {
 protected:
  // Starts the live model over items with the history workspace's commands and the previews_
  // reader, waits for the first page and draws the list from then on.
  void StartLoaded(std::vector<api::HistoryItem> items) {
    fake->SetItems(std::move(items));
    Start();
    history::InstallHistoryCommands(v());
    desk->SetPictureSource(std::make_shared<desktopui::testing::EdgePictures>());
    desk->SetPreviewLoader(previews_);
    ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
    ASSERT_TRUE(Settle());
    host_.SetView([this](gui::Ui& ui) {
      ui.Root().Children([&] {
        ui.Column("stage").Grow(1).Children(
            [&] { HistoryList(kit_, ui, v(), cache_, v().live->history_rows.entries, hooks_); });
      });
    });
  }
  void Frame() {
    desk->Poll();
    host_.Frame();
  }
  // Draws the whole workspace (headings, list or grid, pane or drawer) in place of the list alone;
  // the split view's props of the last frame are in props_.
  void ShowWorkspace() {
    host_.SetView([this](gui::Ui& ui) {
      ui.Root().Children([&] {
        WorkspaceLayout l = HistoryWorkspace(ui, v(), kit_, slots_, chrome_);
        props_ = l.props;
        desktopkit::SplitView(kit_, ui, l.props, l.content);
      });
    });
  }

  gui::HeadlessHost host_{clock, gui::HeadlessOptions{{900, 700}, 1}};
  desktopkit::Kit kit_ = desktopkit::For(false);
  RowCache cache_;
  ListHooks hooks_;
  PreviewLoader previews_;
  WorkspaceSlots slots_;
  WorkspaceChrome chrome_;
  desktopkit::SplitViewProps props_;
};

}  // namespace zuvi::desktopui::history::testing
