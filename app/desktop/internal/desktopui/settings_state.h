// The settings pages' part of the view state that the live model projects the configuration into.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zuvi::desktopui {

struct ViewState;

struct SettingsViewState {
  // The relay page: the URL being edited, the URL last synced from the configuration, its error.
  std::string relay_url_draft;
  std::string relay_url_synced;
  std::string relay_url_error;
  // The relay's write-only access key editor: open flag, the key being typed and its message.
  bool relay_editing_key = false;
  std::string relay_access_key_draft;
  std::string relay_access_key_error;
  // The plugin whose settings page is open, and whether its form asks for a restart.
  std::string plugin_settings_id;
  bool plugin_settings_restart_required = false;
  // The general page's name of this device as typed; the live model fills it from the status
  // while it is empty or still shows the name the service had before.
  std::string device_name;
  // The window frame style the window was created with, when the host told it.
  std::optional<bool> created_system_window_frame;
};

}  // namespace zuvi::desktopui
