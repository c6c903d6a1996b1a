#include "app/desktop/internal/desktopui/workspaces/devices/pairing/code_boxes.h"

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"
#include "app/desktop/internal/desktopui/workspaces/devices/pairing/pairing_qr.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/surfaces.h"
#include "base/text.h"

namespace zuvi::desktopui::pairing {
namespace {

constexpr std::string_view kEmptyBox = "·";

// The length of the UTF-8 sequence that starts with lead.
size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace

std::array<std::string, 6> PairCodeCharacters(std::string_view code) {
  std::array<std::string, 6> out;
  std::string_view rest = base::TrimSpace(code);
  size_t n = 0;
  while (!rest.empty() && n < out.size()) {
    size_t len = std::min(Utf8Length(static_cast<unsigned char>(rest[0])), rest.size());
    std::string_view ch = rest.substr(0, len);
    rest.remove_prefix(len);
    if (ch == "-") continue;
    out[n++] = std::string(ch);
  }
  for (; n < out.size(); ++n) out[n] = std::string(kEmptyBox);
  return out;
}

void PairCodeBoxes(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view code) {
  const std::array<std::string, 6> chars = PairCodeCharacters(code);
  ui.Row("code-boxes").Gap(4).AlignItems(gui::Align::kCenter).Children([&] {
    for (int i = 0; i < 6; ++i) {
      if (i == 3) {
        devices::TypeText(ui, "-", "dash", "body-medium", kit.Color("text-tertiary"))
            .Padding(gui::Insets{0, 1, 0, 1});
      }
      gui::El box = ui.Box(gui::Key::Index(i));
      box.Width(29).Height(38).Radius(8).Center().Shrink(0);
      box.Background(kit.CardSurface()).Border(1, devices::DeviceCardBorderHover(kit));
      if (!kit.Dark) box.Shadow(gui::Shadow{0, 1, 2, 0, gui::Color{0, 0, 0, 13}});
      box.Children([&] {
        ui.Text(chars[i], "c")
            .FontFamily("monospace")
            .FontSize(17)
            .FontWeight(600)
            .TextColor(kit.Color("text-primary"));
      });
    }
  });
}

void PairingQRFrame(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v,
                    const QRFrameProps& props) {
  std::shared_ptr<const gui::Image> bitmap =
      PairingQRBitmap(devices::State(v).pairing_qr, props.payload);
  if (bitmap) {
    gui::El frame = ui.Box("qr-frame");
    frame.Padding(props.padding).Radius(10).Shrink(0);
    frame.Background(gui::Color{255, 255, 255, 255}).Border(1, devices::DeviceCardBorder(kit));
    frame.Children([&] {
      ui.Image(bitmap, "qr")
          .Size(props.size, props.size)
          .Pixelated()
          .Role(gui::Role::kImage)
          .AccessibleName(Tr(v, "配对二维码"));
    });
    return;
  }
  const float side = props.size + 2 * props.padding;
  gui::El holder = ui.Column("qr-placeholder");
  holder.Size(side, side).Padding(10).Radius(10).Gap(6).Center().Shrink(0);
  holder.Background(kit.CardSurface()).Border(1, devices::DeviceCardBorder(kit));
  holder.Children([&] {
    kit.Icon(ui, "phone", 18, "icon").TextColor(kit.Color("text-tertiary"));
    std::string_view text;
    if (props.generating) {
      text = "正在生成…";
    } else if (!props.pending) {
      text = "暂无二维码";
    }
    if (!text.empty()) {
      devices::TypeText(ui, Tr(v, text), "text", "caption-1-regular", kit.Color("text-tertiary"))
          .TextAlign(gui::TextAlign::kCenter);
    }
  });
}

}  // namespace zuvi::desktopui::pairing
