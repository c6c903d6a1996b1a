#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"

namespace zuvi::desktopui::devices {
namespace {

gui::Color At(const desktopkit::Kit& kit, std::string_view token, float percent) {
  return kit.Color(token).WithAlpha(percent / 100.0f);
}

gui::Color Mix(const desktopkit::Kit& kit, std::string_view from, std::string_view to,
               float percent) {
  return gui::MixOklab(kit.Color(from), kit.Color(to), percent / 100.0f);
}

}  // namespace

PillColors StatusPillColors(const desktopkit::Kit& kit, int tone) {
  bool dark = kit.Dark;
  switch (tone) {
    case kToneSuccess:
      return {kit.Color("notification-success-background"),
              kit.Color(dark ? "notification-success-foreground" : "state-success-text"),
              kit.Color("notification-success-foreground")};
    case kToneAccent:
      return {dark ? At(kit, "accent-500", 20) : kit.Color("badge-new-background"),
              kit.Color(dark ? "accent-300" : "badge-new-text"), kit.Color("accent-500")};
    case kToneWarning:
      return {dark ? kit.Color("status-yellow-background")
                   : Mix(kit, "background-primary-default", "status-yellow-background", 55),
              kit.Color("status-yellow-text"), kit.Color("status-yellow-text")};
    case kToneError:
      return {kit.Color("notification-error-background"),
              kit.Color("notification-error-foreground"),
              kit.Color("notification-error-foreground")};
    default:
      return {kit.Color("background-tertiary-default"), kit.Color("text-secondary"),
              kit.Color("text-tertiary")};
  }
}

gui::Color DeviceCanvasBg(const desktopkit::Kit& kit) {
  return kit.Color("background-secondary-default");
}

gui::Color DeviceCardBorder(const desktopkit::Kit& kit) {
  return kit.Color(kit.Dark ? "border-button-default" : "separator-border");
}

gui::Color DeviceCardBorderHover(const desktopkit::Kit& kit) {
  return kit.Color("border-button-hover");
}

gui::Color DeviceInsetBg(const desktopkit::Kit& kit, bool raised) {
  if (kit.Dark) return kit.WorkspaceCanvas();
  return kit.Color(raised ? "background-primary-default" : "background-secondary-default");
}

SurfaceColors DeviceAccentSurface(const desktopkit::Kit& kit) {
  if (kit.Dark) return {At(kit, "accent-500", 12), At(kit, "accent-400", 32), {}};
  return {kit.Color("accent-50"), kit.Color("accent-200"), {}};
}

SurfaceColors DeviceWarnBannerSurface(const desktopkit::Kit& kit) {
  gui::Color text = kit.Color("status-yellow-text");
  if (kit.Dark) return {At(kit, "status-yellow-text", 11), At(kit, "status-yellow-text", 28), text};
  return {Mix(kit, "background-primary-default", "status-yellow-background", 24),
          Mix(kit, "background-primary-default", "status-yellow-text", 28), text};
}

gui::Color ApproveGreen(bool dark, bool hovered) {
  gui::Color green = dark ? gui::Color::Rgb(0x2F7D18) : gui::Color::Rgb(0x3E8E22);
  return hovered ? gui::MixOklab(green, gui::Color::Rgb(0xFFFFFF), 0.08f) : green;
}

}  // namespace zuvi::desktopui::devices
