#include "app/desktop/cmd/zuvi-kit-gallery/render.h"

#include "app/desktop/cmd/zuvi-kit-gallery/gallery.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::gallery {

std::string PictureName(bool dark, float scale, const std::string& page) {
  return std::string("gallery-") + (page == "controls" ? "" : page + "-") + (dark ? "dark" : "light") + "-" + std::to_string(int(scale)) +
         "x.png";
}

base::Status RenderPicture(bool dark, float scale, const std::string& language,
                           const std::filesystem::path& to, const std::string& page) {
  base::ManualClock clock;
  gui::HeadlessHost host(clock, gui::HeadlessOptions{kGallerySize, scale});
  GalleryState state;
  state.dark = dark;
  state.language = language;
  state.page = page;
  host.ui().SetReducedMotion(true);  // spinners drawn still, so pictures are the same every run
  host.SetView([&](gui::Ui& ui) { GalleryView(ui, state); });
  for (int i = 0; i < 4; ++i) {
    clock.Advance(500);
    host.Frame();
  }
  return host.SavePng(to);
}

}  // namespace zuvi::gallery
