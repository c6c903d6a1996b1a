#include "app/desktop/internal/desktopui/shared.h"

#include <fmt/format.h>

#include <cmath>

#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui {

std::string_view KindName(int kind) {
  switch (kind) {
    case kKindCode:
      return "代码";
    case kKindImage:
      return "图片";
    case kKindFile:
      return "文件";
    case kKindFolder:
      return "文件夹";
    default:
      return "文本";
  }
}

float ContentScale(const ViewState& v) { return 1 + static_cast<float>(v.zoom_step) / 10; }

std::string HumanBytes(int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  double v = static_cast<double>(n) / 1024.0;
  const char units[] = {'K', 'M', 'G', 'T'};
  size_t u = 0;
  while (v >= 1024.0 && u + 1 < sizeof(units)) {
    v /= 1024.0;
    ++u;
  }
  // Steps of 1024 are kibibytes, mebibytes, ...: the units say so.
  return fmt::format("{:.1f} {}iB", v, units[u]);
}

void CopyAboutText(ViewState& v, gui::Ui& ui, std::string_view text) {
  if (text.empty()) return;
  if (const cmd::CopyText::Function& copy = v.commands.Get<cmd::CopyText>()) {
    (void)copy(text);
    return;
  }
  if (gui::TextClipboard* c = ui.clipboard()) c->SetText(text);
}

void HaloDot(gui::Ui& ui, gui::Color status) {
  gui::Color halo = status;
  halo.a = static_cast<uint8_t>(std::lround(status.a * 0.2));
  ui.Box("dot-halo")
      .Size(gui::Length::Px(11), gui::Length::Px(11))
      .Radius(5.5f)
      .Shrink(0)
      .AccessibilityHidden(true)
      .Center()
      .Background(halo)
      .Children([&] {
        ui.Box("dot").Size(gui::Length::Px(7), gui::Length::Px(7)).Radius(3.5f).Background(status);
      });
}

}  // namespace zuvi::desktopui
