// The settings pages' own state: the relay page's address and access key editors and the general
// page's device name as typed. Only the settings workspace (this folder) names it; the live model
// brings the drafts that follow the configuration and the status in step through the commands
// the workspace registers (InstallSettingsCommands), and the other pages reach the drafts through
// the functions it exports (relay.h).
//
// Thread safety: UI thread only.
#pragma once

#include <string>

#include "app/desktop/internal/desktopkit/sidebar_nav.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::settings {

struct SettingsPagesState {
  // The section the pages show (the sidebar's selection); others ask for one through
  // cmd::ShowSettingsSection.
  desktopkit::NavState sections = [] {
    desktopkit::NavState n;
    n.Value = "general";
    return n;
  }();
  // The relay page: the URL being edited, the URL last synced from the configuration, its error.
  std::string relay_url_draft;
  std::string relay_url_synced;
  std::string relay_url_error;
  // The relay's write-only access key editor: open flag, the key being typed and its message.
  bool relay_editing_key = false;
  std::string relay_access_key_draft;
  std::string relay_access_key_error;
  // The general page's name of this device as typed; it follows the status while it is empty or
  // still shows the name the service had before.
  std::string device_name;
};

inline SettingsPagesState& Pages(ViewState& v) { return v.states.Of<SettingsPagesState>(); }

inline const SettingsPagesState& Pages(const ViewState& v) {
  return v.states.Read<SettingsPagesState>();
}

}  // namespace zuvi::desktopui::settings
