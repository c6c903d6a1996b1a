// zuvi-kit-gallery: every kit control in each state.
//
//   zuvi-kit-gallery [--dark] [--scale=N] [--lang=CODE] [--page=controls|lists|grid|nav|panels|sheets|forms|overlays|search|cards|preview|quicklook] [--headless=DIR]
//
// --headless paints, without a display and on a manual clock, twelve pictures into DIR:
// gallery-{light,dark}-{1x,2x}.png (the controls), gallery-lists-... and gallery-grid-....
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/desktop/cmd/zuvi-kit-gallery/gallery.h"
#include "app/desktop/cmd/zuvi-kit-gallery/render.h"
#include "base/clock.h"
#include "gui/sdl_host.h"

namespace {

int Fail(const zuvi::base::Error& e) {
  std::fprintf(stderr, "zuvi-kit-gallery: %s\n", e.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zuvi;
  gallery::GalleryState state;
  float scale = 1;
  std::string headless;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dark") {
      state.dark = true;
    } else if (a.starts_with("--scale=")) {
      scale = std::stof(a.substr(8));
    } else if (a.starts_with("--lang=")) {
      state.language = a.substr(7);
    } else if (a.starts_with("--page=")) {
      state.page = a.substr(7);
    } else if (a.starts_with("--headless=")) {
      headless = a.substr(11);
    } else {
      std::fprintf(stderr, "usage: zuvi-kit-gallery [--dark] [--scale=N] [--lang=CODE] [--page=controls|lists|grid|nav|panels|sheets|forms|overlays|search|cards|preview|quicklook] [--headless=DIR]\n");
      return 2;
    }
  }
  if (!headless.empty()) {
    for (bool dark : {false, true}) {
      for (float s : {1.0f, 2.0f}) {
        for (const char* page : {"controls", "lists", "grid", "nav", "panels", "sheets", "forms", "overlays", "search", "cards", "preview", "quicklook"}) {
          std::filesystem::path to =
              std::filesystem::path(headless) / gallery::PictureName(dark, s, page);
          auto status = gallery::RenderPicture(dark, s, state.language, to, page);
          if (!status) return Fail(status.error());
        }
      }
    }
    return 0;
  }
  auto app = gui::SdlApp::Create(base::RealClock());
  if (!app) return Fail(app.error());
  gui::WindowOptions options;
  options.title = "zuvi kit gallery";
  options.size = gallery::kGallerySize;
  options.scale = scale;
  options.frameless = true;
  auto window = (*app)->OpenWindow(options, [&](gui::Ui& ui) { gallery::GalleryView(ui, state); });
  if (!window) return Fail(window.error());
  auto run = (*app)->Run();
  if (!run) return Fail(run.error());
  return 0;
}
