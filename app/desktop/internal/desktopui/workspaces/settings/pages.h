// The pages and groups of the settings workspace that this package draws, each over the frame's
// working copy.
//
// Thread safety: UI thread only.
#pragma once

#include <memory>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"

namespace zuvi::desktopui::settings {

// "语言与设备" and "启动与运行模式".
struct CliState;
void GeneralPage(PageFrame& f, const SettingsHooks& hooks, const std::shared_ptr<CliState>& cli);
// The status named this device: the name field follows it while the field is empty or still
// shows the name before.
void FollowOwnName(ViewState& v, std::string_view before, std::string_view name);
// "颜色模式" and "窗口".
void AppearancePage(PageFrame& f);
// "同步行为", "文件传输" and the relay group.
void SyncPage(PageFrame& f, const SettingsHooks& hooks);
void RelayGroup(PageFrame& f, const CloudAccount& cloud);
// "历史保留".
void RetentionGroup(PageFrame& f, const SettingsHooks& hooks);
struct StackModePreviewPair;
// The quick panel's five groups.
void QuickPanelPage(PageFrame& f, const SettingsHooks& hooks, StackModePreviewPair& stack_preview);

struct BackupState;
// The states of this package's pages that live as long as the workspace.
struct PageStates {
  std::shared_ptr<CliState> cli;
  std::shared_ptr<BackupState> backup;
  // The players of the floating stack's display-mode cards.
  std::shared_ptr<StackModePreviewPair> stack_preview;
};

// Draws the page of the selected item into the settings content, then saves the working copy
// when it changed. Before the first data from the service only a loading line shows.
void LiveSettingsContent(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, bool dark,
                         const SettingsHooks& hooks, const PageStates& states);

}  // namespace zuvi::desktopui::settings
