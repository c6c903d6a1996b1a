#include "app/desktop/internal/windowchrome/windowchrome.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/i18n/i18n.h"

namespace zuvi::windowchrome {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view RunningOS() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

void Configure(WindowOptions& o, std::string_view os, bool frame) {
  o.TitleBarStyle = "hidden";
  o.HideWindowButtons = (os == "windows" || os == "linux") && !frame;
  if (frame) {
    o.TitleBarStyle = "default";
  } else if (os == "darwin") {
    o.WindowButtonPosition = gui::ScreenPoint{14, 18};
  }
  o.Desc.frameless = !frame;
}

std::vector<std::string> FilterCaptionButtons(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    std::string k = Lower(Trim(n));
    if (k != "close" && k != "maximize" && k != "minimize") continue;
    if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  }
  return out;
}

void ControlsForSide(gui::Ui& ui, std::string_view side, const Actions& actions,
                     std::string_view language, const std::vector<std::string>& names) {
  std::vector<std::string> kept = FilterCaptionButtons(names);
  if (kept.empty()) return;
  desktopkit::Kit kit = desktopkit::For(ui.theme().dark);
  gui::El row = ui.Row(side == "leading" ? "window-controls-leading" : "window-controls-trailing");
  row.Gap(2).Shrink(0).AlignItems(gui::Align::kCenter);
  row.Children([&] {
    for (const std::string& name : kept) {
      std::string_view label, icon;
      const std::function<void()>* action = nullptr;
      bool is_close = name == "close";
      if (name == "minimize") {
        label = "最小化";
        icon = "remove";
        action = &actions.Minimize;
      } else if (name == "maximize") {
        bool maximized = actions.IsMaximized && actions.IsMaximized();
        label = maximized ? "还原" : "最大化";
        icon = maximized ? "copy" : "maximize";
        action = &actions.ToggleMaximize;
      } else {
        label = "关闭";
        icon = "dismiss";
        action = &actions.Close;
      }
      std::string_view text = i18n::Translate(language, label);
      gui::El b = ui.Button(gui::Key(name));
      b.AccessibleName(text);
      bool active = b.Pressed();  // the pointer, or Space held while focused
      bool hovered = b.Hovered();
      gui::Color ink = kit.Color("foreground-icon-secondary");
      gui::Color bg;
      gui::Color primary = kit.Color("foreground-icon-primary");
      if (is_close && active) {
        ink = kit.Color("text-on-danger");
        bg = kit.Color("gradient-button-danger-active-to");
      } else if (is_close && hovered) {
        ink = kit.Color("text-on-danger");
        bg = kit.Color("gradient-button-danger-default-to");
      } else if (active) {
        ink = primary;
        bg = vadorir::AlphaScaled(primary, 0.14f);
      } else if (hovered) {
        ink = primary;
        bg = vadorir::AlphaScaled(primary, 0.08f);
      }
      b.Size(42, 32).Shrink(0).Radius(5).Center().Background(bg).TextColor(ink);
      b.FocusRing(gui::FocusRing{kit.Color("border-focus-ring"), 2, 0, -1});
      if (name == "maximize") b.MaximizeButton();
      b.Children([&] { kit.Icon(ui, icon, 14, "glyph"); });
      ui.Tooltip(b, text);
      if (b.Clicked() && action != nullptr && *action) (*action)();
    }
  });
}

gui::El View(gui::Ui& ui, const Actions& actions, std::string_view language,
             const std::function<void()>& content) {
  desktopkit::Kit kit = desktopkit::For(ui.theme().dark);
  return kit.ScaledUiRoot(
      ui,
      [&] {
        if (content) content();
        gui::El caption = ui.Row("caption");
        caption.Absolute(0, 0, 0).Height(48).AlignItems(gui::Align::kCenter)
            .Justify(gui::Justify::kEnd).DragRegion();
        caption.Children([&] {
          ControlsForSide(ui, "trailing", actions, language, {"minimize", "maximize", "close"});
        });
      },
      1);
}

std::string DetectLinuxDisplayFromEnv(const EnvLookup& env) {
  std::string display = env("DISPLAY");
  std::string wayland = env("WAYLAND_DISPLAY");
  std::string backend(Trim(env("GDK_BACKEND")));
  if (!backend.empty()) {
    size_t start = 0;
    while (start <= backend.size()) {
      size_t comma = backend.find(',', start);
      if (comma == std::string::npos) comma = backend.size();
      std::string entry = Lower(Trim(std::string_view(backend).substr(start, comma - start)));
      if (entry == "x11" && !display.empty()) return "x11";
      if (entry == "wayland" && !wayland.empty()) return "wayland";
      start = comma + 1;
    }
  }
  if (!wayland.empty()) return "wayland";
  if (!display.empty()) return "x11";
  std::string session = Lower(Trim(env("XDG_SESSION_TYPE")));
  if (session == "wayland") return "wayland";
  if (session == "x11") return "x11";
  return "unknown";
}

std::string DetectDisplay(std::string_view os) {
  if (os == "darwin") return "darwin";
  if (os == "windows") return "windows";
  if (os == "linux") {
    return DetectLinuxDisplayFromEnv([](std::string_view name) {
      const char* v = std::getenv(std::string(name).c_str());
      return std::string(v == nullptr ? "" : v);
    });
  }
  return "unknown";
}

void DecorateFloatingRoot(gui::Ui& ui, gui::El& root, bool transparent, gui::Color border) {
  (void)ui;
  if (transparent) root.Background(gui::Color{});
  root.Radius(12).Border(1, border).Clip();
}

std::function<void()> AttachWaylandLayerDismissBackdrop() {
  return [] {};
}

}  // namespace zuvi::windowchrome
