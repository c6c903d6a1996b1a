// The two display pieces of an invitation: the six boxes of a pairing code and the QR frame of a
// code or ticket (with its placeholder while no QR code can be shown).
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::pairing {

// The characters of the six boxes: the trimmed code without hyphens, padded with "·", cut at six.
std::array<std::string, 6> PairCodeCharacters(std::string_view code);

void PairCodeBoxes(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view code);

struct QRFrameProps {
  std::string_view payload;
  bool generating = false;  // the placeholder reads "正在生成…"
  bool pending = false;     // the placeholder stays blank instead of "暂无二维码"
  float size = 126;
  float padding = 3;
};
// The cached QR bitmap of the payload in a white frame, or the placeholder.
void PairingQRFrame(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v,
                    const QRFrameProps& props);

}  // namespace zuvi::desktopui::pairing
