// What the host tells the about page of this installation's updates.
//
// Thread safety: a plain value.
#pragma once

#include <string>

namespace zuvi::desktopui {

// Who updates this installation and what the user chose about updates.
struct UpdateStatus {
  bool Supported = false;  // the installation can update itself inside the application
  // "direct": the application itself; empty: not determined yet; anything else: an outside owner.
  std::string Owner;
  bool AutoCheckUpdate = false;
  bool AutoDownloadUpdate = false;
  std::string AvailableVersion;  // blank: none known
  bool operator==(const UpdateStatus&) const = default;
};

}  // namespace zuvi::desktopui
