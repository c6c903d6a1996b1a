#include <atomic>
#include <mutex>

#include "app/desktop/internal/desktopui/workspaces/history/empty/widgets.h"

namespace zuvi::desktopui::historyempty {
namespace {

// A "Z" cut from a rounded clip sheet; even-odd leaves the letter's counter open.
constexpr std::string_view kLogo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1254 1254" width="1254" )"
    R"(height="1254" role="img" aria-label="Zuvi"><rect width="1254" height="1254" )"
    R"(fill="#000"/><path fill="#fff" fill-rule="evenodd" d="M327 247h600q80 0 80 80v600)"
    R"(q0 80-80 80H327q-80 0-80-80V327q0-80 80-80ZM427 407v110h250L417 827v20h410V737H577l260)"
    R"(-310v-20Z"/></svg>)";

std::atomic<int> parses{0};

}  // namespace

std::string_view LogoDocument() { return kLogo; }

std::shared_ptr<const gui::Image> Logo() {
  static std::once_flag once;
  static std::shared_ptr<const gui::Image> image;
  std::call_once(once, [] {
    ++parses;
    base::Result<std::shared_ptr<const gui::Image>> parsed = gui::Image::FromSvg(kLogo, false);
    // The document is fixed at build time; a test checks that it parses.
    if (parsed) image = std::move(*parsed);
  });
  return image;
}

int LogoParses() { return parses.load(); }

}  // namespace zuvi::desktopui::historyempty
