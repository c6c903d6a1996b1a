#include "app/desktop/internal/desktopkit/kit.h"

#include <mutex>
#include <set>
#include <string>

#include "app/desktop/vadorir/fatal.h"

namespace zuvi::desktopkit {
namespace {

std::mutex log_mu;
base::Logger* logger = nullptr;

}  // namespace

void SetLogger(base::Logger* l) {
  std::lock_guard lock(log_mu);
  logger = l;
}

void LogOnce(std::string_view message, std::string_view name) {
  static std::set<std::string, std::less<>> seen;
  std::lock_guard lock(log_mu);
  std::string key = std::string(message) + '\0' + std::string(name);
  if (!seen.insert(key).second) return;
  static base::StderrLogger fallback(base::LogLevel::kWarn);
  base::Logger& out = logger != nullptr ? *logger : fallback;
  out.Warn(message, {{"name", name}});
}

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
