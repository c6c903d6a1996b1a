// The devices workspace's own state: the task sheet (the invitation, the connect form and the
// pairing wait), the detail's rename box and note, a running refresh and the path cards the user
// opened. Only the devices workspace (this folder and the add-device sheet of pairing/) names
// it; the device rows are the live model's (LiveRoster), and others reach this state through the
// commands the workspace registers (InstallDevicesCommands).
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/network.h"

namespace zuvi::gui {
class Image;
}

namespace zuvi::desktopui::devices {

// The one QR bitmap the add-device sheet shows, and the trimmed text it encodes.
struct PairingQRCache {
  std::string payload;
  std::shared_ptr<const gui::Image> bitmap;
};

struct DevicesState {
  std::string device_task;  // the open task ("invite", ...), empty when none
  std::string device_task_for_id;
  std::string invite_mode;  // "code" (default) or "ticket"
  std::string invite_code;  // the code the pairing sheet shows
  // Why the service could make no code or ticket (a translation key shown in their place), empty
  // when it can or no request failed so.
  std::string invite_problem;
  std::string field_error;    // the connect form's error line (translated)
  std::string connect_input;  // what the connect form holds

  // The roster's selection key (see selection.h for its forms).
  std::string device_list = "local";
  bool detail_open = false;  // narrow layout: the detail replaces the roster
  bool renaming = false;     // the rename box of the selected device is open
  std::string rename_draft;
  std::string note;  // a translation key shown by the detail, empty for none
  bool refreshing = false;
  std::string refreshing_id;  // the device a running refresh is for; empty: all devices
  // Path cards the user opened or closed, by binding ID; never pruned.
  std::map<std::string, bool> expanded_bindings;
  // The pending requests (ID to revision) known when the add-device sheet opened.
  std::map<std::string, int64_t> task_known_pending;
  PairingQRCache pairing_qr;
  // Whether this device is on a network, asked when a code could not be joined; empty: its
  // interfaces (HostOnNetwork).
  NetworkCheck on_network;
};

inline DevicesState& State(ViewState& v) { return v.states.Of<DevicesState>(); }

inline const DevicesState& State(const ViewState& v) {
  static const DevicesState kNone;
  const DevicesState* s = v.states.Find<DevicesState>();
  return s ? *s : kNone;
}

}  // namespace zuvi::desktopui::devices
