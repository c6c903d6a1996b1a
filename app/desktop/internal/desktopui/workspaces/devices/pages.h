// The detail pages the devices workspace dispatches to by selection key.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/devices/workspace.h"

namespace zuvi::desktopui::devices {

// "pending:queue" or "pending:" + request ID.
void PendingWorkspace(const DetailContext& c, std::string_view key);
// Draws nothing for a candidate that is not listed.
void CandidateDetail(const DetailContext& c, std::string_view candidate_id);

}  // namespace zuvi::desktopui::devices

namespace zuvi::desktopui::devices {

// A trusted device's page: hero, paths with their policies, fingerprint and removal.
void TrustedDeviceDetail(const DetailContext& c, const Device& d);
// Whether a path card is open: as last toggled, else when the device has exactly one path.
bool PathExpanded(const ViewState& v, std::string_view binding_id, size_t authorized);
// One line on a path's connection: route, latency and when it was last checked.
std::string ConnectionSummaryText(const ViewState& v, const DeviceBinding& b);
// The fingerprint as four-digit groups for comparing on both screens (the cat picture and QR
// come with the fingerprint panel).
void FingerprintText(const DetailContext& c, std::string_view fingerprint, gui::Key key);
// The window's fingerprint panel when it has one, else FingerprintText.
void FingerprintPanel(const DetailContext& c, std::string_view key, std::string_view fingerprint,
                      int stage_mode);
// This device's page: hero, rename box, device ID card and the embedded channel overview.
void LocalDeviceDetail(const DetailContext& c, const Device& d, float width);
// The sync channels as cards; embedded: the short form of the local device page.
void SyncChannelOverview(const DetailContext& c, bool embedded, float width);
// Draws nothing for a channel that is not listed.
void ExternalChannelDetail(const DetailContext& c, std::string_view channel_id);
// The square tile of an external channel's host: its plugin's picture, else the chat icon.
// The picture of the plugin behind a sync instance, fitted in a size × size square; null when
// the plugin has none (callers then draw nothing, or their own tile, in its place).
std::shared_ptr<const gui::Image> SyncPluginImage(const DetailContext& c, std::string_view id,
                                                  float size);
// Draws that picture under key when there is one.
void SyncPluginIcon(const DetailContext& c, std::string_view id, float size, gui::Key key);
void ExternalChannelIconTile(const DetailContext& c, std::string_view backend_id, bool raised,
                             float size, gui::Key key = {});

// What the left side of a detail's hero card shows: the 54 px icon, the name with what follows it
// on its row (badges, rename), the lines below the name, and the detail chips.
struct HeroIdentityParts {
  std::function<void()> icon;
  std::string_view name;
  std::function<void()> after_name;
  std::function<void()> below_name;  // optional
  std::function<void()> specs;
};
// Draws that side under the key "left", growing to fill the hero's row.
void HeroIdentity(const DetailContext& c, const HeroIdentityParts& p);
// The category and system chips of a hero card, then the extra chips.
void HeroDeviceSpecs(const DetailContext& c, const Device& d,
                     const std::vector<std::function<void()>>& extra = {});
// The inline rename box bound to the view's rename draft; save gets the trimmed name.
void InlineRenameBox(const DetailContext& c, std::string_view title, std::string_view placeholder,
                     bool allow_empty, std::string_view hint,
                     const std::function<void(std::string)>& save);
// Copies text to the clipboard and leaves the note (a translation key) for the page; a window
// without a clipboard gets the error toast instead.
void CopyDeviceText(const DetailContext& c, std::string_view text, std::string_view note);
// The same for a secret (the pairing ticket): it is kept out of clipboard histories and sync.
void CopyDeviceSecret(const DetailContext& c, std::string_view secret, std::string_view note);
// The 26 px rename button of a hero.
bool RenameButton(const DetailContext& c);

// The category and OS a hero shows for a record (unknown values read "unknown"; this device
// without information is a Linux computer).
std::pair<std::string, std::string> HeroKindAndOS(const Device& d);

}  // namespace zuvi::desktopui::devices
