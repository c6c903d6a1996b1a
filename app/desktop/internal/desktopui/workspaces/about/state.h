// The about page's own state: the update callbacks the gui role installs, the dialogs' open
// flags, the page's check in flight and the sponsors list it shows. Only the about page names it.
//
// Thread safety: UI thread only. The callbacks are the installer's: the status reader must not
// block, the other two return at once and do their work elsewhere.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/update_status.h"
#include "base/context.h"
#include "base/error.h"
#include "gui/image.h"

namespace zuvi::desktopui {

// One sponsor as the sponsors endpoint lists it (Name trimmed, ID filled when it was missing).
struct Sponsor {
  std::string ID;
  std::string Name;
  std::string URL;
  std::string Since;
  std::string Note;
  std::string Avatar;
  std::string Tier;  // "gold" marks a gold sponsor
  bool operator==(const Sponsor&) const = default;
};

using SponsorsFetcher = std::function<base::Result<std::vector<Sponsor>>(const base::Context&)>;
using AvatarFetcher =
    std::function<base::Result<std::string>(const base::Context&, const std::string& url)>;

struct AboutState {
  std::string version;                       // empty: the build's release version
  std::string buildNumber;                   // empty: the build's build number
  std::function<UpdateStatus()> updateRead;  // absent: {Owner "direct"}
  std::function<void()> updateCheck;         // absent: no check can start
  std::function<void(std::optional<bool> auto_check, std::optional<bool> auto_download)>
      updateSetPrefs;             // absent: the switches are disabled
  SponsorsFetcher fetchSponsors;  // absent: the built-in fetch
  AvatarFetcher fetchAvatar;      // absent: the built-in fetch

  bool alphaWarningOpen = false;
  std::string pendingChannel;  // "alpha" while the warning waits, else empty
  bool manualUpdateOpen = false;
  std::string updateNotice;
  bool updateChecking = false;
  bool copiedCommand = false;

  bool sponsorsStarted = false;
  bool sponsorsLoaded = false;
  std::vector<Sponsor> sponsors;
  // Decoded avatars by sponsor ID, and the IDs whose avatar load has started (never cleared: a
  // failed avatar is not tried again).
  std::map<std::string, std::shared_ptr<const gui::Image>> sponsorAvatars;
  std::map<std::string, bool> sponsorAvatarStarted;
};

struct ViewState;

namespace about {

AboutState& State(ViewState& v);
const AboutState& State(const ViewState& v);

}  // namespace about

}  // namespace zuvi::desktopui
