// The fingerprint panel two devices compare before they trust each other, in three tabs: the
// pixel cat with its named traits (hover or pin one to highlight it on the cat), the verification
// QR code with the cat in its centre, and the 32 digits in eight groups the user ticks off.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/devices/workspace.h"
#include "internal/identity/identity.h"

namespace zuvi::gui {
class Image;
}

namespace zuvi::desktopui::fingerprintpanel {

// What one shown panel keeps, as element state under a key holding the fingerprint.
struct FingerprintPanelState {
  int tab = 0;          // 0 the cat, 1 the QR code, 2 the digit groups
  uint8_t checked = 0;  // bit g: group g ticked
  int feature = -1;     // the pinned cat region, -1 for none
  std::array<std::shared_ptr<const gui::Image>, 5> highlighted;
  std::shared_ptr<const gui::Image> qr;
};

// Stage modes: 0 beside a request, 1 while waiting for approval, any other value the security
// section of a trusted device.
struct StageSize {
  float stage = 0;
  float cat = 0;  // the cat's width; its height is width * 20 / 22
};
StageSize StageSizeOf(int stage_mode);

// A column with the tab switcher and the body, its state under the panel key and fingerprint; a
// fingerprint that gives no cat shows as plain monospace text.
void FingerprintVisualPanel(const devices::DetailContext& c, std::string_view panel_key,
                            std::string_view fingerprint, int stage_mode);
// A section card with the title, the subtitle and the switcher in its header.
void FingerprintSectionCard(const devices::DetailContext& c, std::string_view card_key,
                            std::string_view title, int stage_mode, std::string_view subtitle,
                            std::string_view fingerprint);

gui::El FingerprintModeSwitcher(const devices::DetailContext& c, FingerprintPanelState& state);
void FingerprintVisualBody(const devices::DetailContext& c, std::string_view fingerprint,
                           int stage_mode, FingerprintPanelState& state);
void FingerprintCatStage(const devices::DetailContext& c, int stage_mode,
                         FingerprintPanelState& state, const identity::CatFeatures& f);
void FingerprintGrid(const devices::DetailContext& c, std::string_view fingerprint,
                     uint8_t& checked);
void FingerprintCopyButton(const devices::DetailContext& c, std::string_view fingerprint);

}  // namespace zuvi::desktopui::fingerprintpanel
