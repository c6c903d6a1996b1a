// The kit gallery: every control of the base and desktop kits in each of its states, in one
// window, light or dark. The program shows it in a window or paints it headless to pictures;
// the tests keep reference pictures of it.
//
// Thread safety: UI thread of its window.
#pragma once

#include <memory>
#include <string>

#include "app/desktop/cmd/zuvi-kit-gallery/samples.h"
#include "app/desktop/internal/desktopkit/list_common.h"
#include "app/desktop/vadorir/toast.h"
#include "gui/ui.h"

namespace zuvi::gallery {

struct GalleryState {
  bool dark = false;
  std::string language = "zh-CN";
  std::string layout = "list";
  std::string kind = "all";
  std::string toolbar = "list";
  std::string plain = "text";
  bool sync = true;
  bool start_at_login = false;
  bool small_checked = true;
  bool switch_on = true;
  bool switch_off = false;
  bool rect_on = true;
  vadorir::ToastStore toasts;
  std::string page = "controls";  // or "lists"
  desktopkit::ListState history;
  std::unique_ptr<SampleHistory> samples;  // made on first use
  // What the sample rows' leading tiles draw with this frame.
  gui::Ui* ui = nullptr;
  desktopkit::Kit kit;
};

inline constexpr gui::Size kGallerySize{1180, 860};

void GalleryView(gui::Ui& ui, GalleryState& state);

}  // namespace zuvi::gallery
