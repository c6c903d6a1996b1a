#include "app/desktop/internal/quickpanel/x11_terminal.h"

#include <algorithm>
#include <string>

#include "app/desktop/internal/quickpanel/errors.h"
#include "base/text.h"

namespace zuvi::quickpanel {
namespace clip = platform::clipboard;

namespace {

// WM_CLASS names of terminal emulators, lower case: instance or class names as they ship.
// clang-format off
constexpr std::string_view kTerminals[] = {
    "xterm", "uxterm", "rxvt", "urxvt", "rxvt-unicode", "gnome-terminal", "gnome-terminal-server",
    "org.gnome.terminal", "kgx", "org.gnome.console", "ptyxis", "org.gnome.ptyxis", "konsole",
    "org.kde.konsole", "yakuake", "xfce4-terminal", "terminator", "tilix", "com.gexperts.tilix",
    "mate-terminal", "lxterminal", "qterminal", "sakura", "terminology", "alacritty", "kitty",
    "foot", "footclient", "wezterm", "org.wezfurlong.wezterm", "st", "st-256color", "guake",
    "tilda", "cool-retro-term", "eterm", "aterm", "mlterm", "roxterm", "deepin-terminal",
    "termite", "contour", "blackbox", "com.raggesilver.blackbox", "x-terminal-emulator"};
// clang-format on

// Clipboard text beyond this is not mirrored: nobody pastes that much into a shell.
constexpr size_t kMaxMirrorBytes = size_t{16} << 20;

bool Named(std::string_view name) {
  const std::string folded = base::AsciiLower(name);
  return std::find(std::begin(kTerminals), std::end(kTerminals), folded) != std::end(kTerminals);
}

}  // namespace

bool IsTerminalClass(const platform::x11::WindowClass& c) {
  return Named(c.instance) || Named(c.name);
}

base::Result<std::unique_ptr<PrimaryMirror>> PrimaryMirror::Open(std::string_view display) {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<clip::X11Reader> reader, clip::X11Reader::Open(display));
  clip::Options o;
  o.display = std::string(display);
  o.selection = "PRIMARY";
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<clip::X11Clipboard> primary,
                        clip::X11Clipboard::Open(std::move(o)));
  return std::unique_ptr<PrimaryMirror>(new PrimaryMirror(std::move(reader), std::move(primary)));
}

base::Status PrimaryMirror::Mirror(const base::Context& ctx) {
  base::Result<std::vector<uint8_t>> text = base::Err(kErrNoPlainText);
  for (std::string_view target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
    text = reader_->Read(ctx, target, kMaxMirrorBytes);
    if (text || !text.error().Is(clip::kErrNoData)) break;
  }
  if (!text) {
    if (text.error().Is(clip::kErrNoData)) return base::Err(kErrNoPlainText);
    return base::Err(std::move(text).error());
  }
  clip::Item item;
  item.parts.push_back({"text/plain", std::move(*text)});
  ZUVI_ASSIGN_OR_RETURN(clip::Applied applied, primary_->Apply(ctx, item));
  (void)applied;
  return {};
}

}  // namespace zuvi::quickpanel
