#include "app/desktop/internal/desktopui/workspaces/devices/pairing/pairing_qr.h"

#include <string>

#include "app/desktop/internal/desktopui/widgets/qrcode/qrcode.h"
#include "app/desktop/internal/desktopui/workspaces/devices/pairing/connect_kind.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"
#include "base/text.h"
#include "gui/image.h"

namespace zuvi::desktopui::pairing {

std::shared_ptr<const gui::Image> EncodePairingQRImage(std::string_view payload) {
  std::string_view text = base::TrimSpace(payload);
  switch (ClassifyPairingInput(text)) {
    case PairingInput::kCode:
      return qrcode::EncodeQRMatrixImage(text, qrcode::Level::kM, kPairingQRSizePx);
    case PairingInput::kTicket:
      if (text.size() > kMaxTicketQRBytes) return nullptr;
      return qrcode::EncodeQRMatrixImage(text, qrcode::Level::kL, kPairingQRSizePx);
    default:
      return nullptr;
  }
}

std::shared_ptr<const gui::Image> PairingQRBitmap(devices::PairingQRCache& cache,
                                                  std::string_view payload) {
  std::string_view text = base::TrimSpace(payload);
  if (!text.empty() && text == cache.payload && cache.bitmap) return cache.bitmap;
  std::shared_ptr<const gui::Image> bitmap = text.empty() ? nullptr : EncodePairingQRImage(text);
  if (!bitmap) {
    cache = {};
    return nullptr;
  }
  cache = {std::string(text), bitmap};
  return bitmap;
}

}  // namespace zuvi::desktopui::pairing
