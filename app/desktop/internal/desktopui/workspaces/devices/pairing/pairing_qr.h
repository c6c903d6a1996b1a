// The QR code of the invitation the add-device sheet shows: a pairing code at level M or a ticket
// of at most 2953 bytes (the byte capacity of the largest symbol at level L), at least 512 px, and
// the one cached bitmap of the text last shown.
//
// Thread safety: EncodePairingQRImage is a pure function; PairingQRBitmap runs on the UI thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "app/desktop/internal/desktopui/live/device_roster.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"

namespace zuvi::desktopui::pairing {

inline constexpr size_t kMaxTicketQRBytes = 2953;
inline constexpr int kPairingQRSizePx = 512;

// None for text that is neither a code nor a ticket that fits.
std::shared_ptr<const gui::Image> EncodePairingQRImage(std::string_view payload);
// The bitmap of the trimmed payload, encoded only when it differs from the cached one; anything
// that gives no bitmap empties the cache.
std::shared_ptr<const gui::Image> PairingQRBitmap(devices::PairingQRCache& cache,
                                                  std::string_view payload);

}  // namespace zuvi::desktopui::pairing
