#include "app/desktop/internal/desktopkit/kit.h"

#include <string>

#include "app/desktop/vadorir/fatal.h"

namespace zuvi::desktopkit {
void Kit::Apply(gui::Ui& ui) const {
  base::Status fonts = vadorir::LoadFonts();
  if (!fonts) vadorir::Fatal(fonts.error().message());
  Base().Apply(ui);
}

LayTokens Kit::LayTok() const {
  gui::Color canvas = WorkspaceCanvas();
  gui::Color stroke = Color("separator-border");
  return LayTokens{canvas,
                   canvas,
                   CardSurface(),
                   stroke,
                   stroke,
                   Color("background-tertiary-default"),
                   Color("background-secondary-hover"),
                   Color("text-primary"),
                   Color("text-secondary"),
                   Color("text-tertiary"),
                   Color("accent-500"),
                   Color("accent-950"),
                   Color("background-secondary-default"),
                   canvas};
}

}  // namespace zuvi::desktopkit
