// Ui::Image with a source: the element that shows a picture from the window's image loader, with
// a placeholder while it decodes and a fade when it arrives.
#include <cmath>
#include <string>

#include "gui/image.h"
#include "gui/image_loader.h"
#include "gui/ui.h"

namespace zuvi::gui {
namespace {

constexpr std::string_view kViewKey = "gui.image.view";
constexpr std::string_view kFadeTrack = "gui.image.fade";

// What the element shows, kept so that a picture once shown stays while the element lives (the
// cache may drop it) and so that a frame asks the loader nothing once it has its picture.
struct ImageView {
  std::string key;
  int box_w = -1, box_h = -1;
  ImageFit fit = ImageFit::kContain;
  std::shared_ptr<const Image> image;
  bool Shows(std::string_view k, int w, int h, ImageFit f) const {
    return image && key == k && box_w == w && box_h == h && fit == f;
  }
};

}  // namespace

void Ui::SetImageLoader(ImageLoader* loader) {
  if (image_loader_ && image_loader_ != loader) image_loader_->Detach(&scheduler_);
  image_loader_ = loader;
}

El Ui::Image(std::string_view key, const ImageSource& source, const ImageOptions& options,
             Key el_key) {
  El box = Box(el_key);
  box.Clip();  // the picture takes the element's rounded corners
  ImageView& view = box.State<ImageView>(kViewKey);

  Size size = options.decode_size;
  bool sized = size.w > 0 || size.h > 0;
  if (!sized) {
    if (std::optional<Rect> bounds = box.Bounds()) {
      size = Size{bounds->w, bounds->h};
      sized = true;
    }
  }
  ImageLookup got;
  if (!image_loader_) {
    got = ImageLookup{ImageStatus::kFailed, nullptr, base::Error(kErrNoImageLoader)};
  } else if (!sized) {
    // Its size is known once this frame is laid out: ask then, rather than decode at full size.
    RequestFrame();
  } else {
    const int w = int(std::ceil(size.w * scale_ - 0.01f));
    const int h = int(std::ceil(size.h * scale_ - 0.01f));
    if (view.Shows(key, w, h, options.fit)) {
      got = ImageLookup{ImageStatus::kReady, view.image, std::nullopt};
    } else {
      got = image_loader_->Get(ImageRequest{std::string(key), source, w, h, options.fit},
                               &scheduler_);
      if (got.status == ImageStatus::kReady) {
        view = ImageView{std::string(key), w, h, options.fit, got.image};
      } else if (!got.image && view.image && view.key == key) {
        got.image = view.image;  // the same picture at its old size, until the new one arrives
      }
    }
  }

  // The first frame of the track starts at its target: a picture at hand then shows at once. The
  // track starts only once the element asked for its size, so that a picture already decoded
  // does not fade in just because the first frame could not ask.
  float alpha = 1;
  if (options.fade_ms > 0 && sized) {
    alpha = Animate(box, kFadeTrack, got.image ? 1.0f : 0.0f, Motion::Tween(options.fade_ms));
  }
  box.Children([&] {
    if (got.image) {
      El picture = Image(got.image, "gui.image");
      picture.Width(Pct(100)).Grow(1).ImageFit(options.fit).PassThrough();
      if (alpha < 0.999f) picture.Opacity(alpha);
    } else if (options.placeholder) {
      options.placeholder(got.status);
    }
  });
  return box;
}

}  // namespace zuvi::gui
