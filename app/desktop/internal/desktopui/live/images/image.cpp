#include "app/desktop/internal/desktopui/live/images/image.h"

#include <map>
#include <utility>

#include "app/desktop/internal/desktopui/live/images/live_images.h"
#include "base/fs.h"
#include "base/io.h"

namespace zuvi::desktopui::images {

int ThumbnailEdge(size_t window) {
  for (int edge : {256, 128, 64, 32}) {
    const int64_t per_picture = 12 * int64_t(edge) * edge + 1024;
    if (per_picture * (int64_t(window) + 1) <= kThumbnailBudget) return edge;
  }
  return 16;
}

bool Matches(const HistoryImage& image, int wanted) {
  if (image.edge == 0 || wanted == 0) return image.edge == 0 && wanted == 0;
  return image.edge >= 1 && wanted >= image.edge;
}

base::Result<HistoryImagePtr> ReadPicture(const base::Context& ctx, const PictureSource& source,
                                          int edge, ImageRequestQueue& queue) {
  ZUVI_RETURN_IF_ERROR(queue.Acquire(ctx, edge == 0));
  struct Release {
    ImageRequestQueue& q;
    ~Release() { q.Release(); }
  } release{queue};

  base::BytesReader bytes(source.bytes);
  base::File file;
  PartContent part;
  part.mime = source.mime;
  if (!source.path.empty() && source.bytes.empty()) {
    auto opened = base::File::Open(source.path, base::OpenMode::kRead);
    if (!opened) return base::Err(kErrReadContent);
    file = std::move(*opened);
    auto info = file.Stat();
    if (!info) return base::Err(kErrReadContent);
    part.size = info->size;
    part.body = &file;
  } else {
    part.size = int64_t(source.bytes.size());
    part.body = &bytes;
  }
  PreviewRead read = ReadHistoryImagePreview(ctx, part, edge, source.mime.empty());
  if (read.image) return read.image;
  return base::Err(
      base::Error(read.content_error.empty() ? read.preview_error : read.content_error));
}

std::shared_ptr<const gui::Image> Bitmap(const HistoryImagePtr& image) {
  struct Cached {
    std::weak_ptr<const HistoryImage> owner;
    std::shared_ptr<const gui::Image> bitmap;
  };
  static std::map<const HistoryImage*, Cached> cache;
  if (!image || image->width <= 0 || image->height <= 0 ||
      image->rgba.size() != size_t(image->width) * size_t(image->height) * 4) {
    return nullptr;
  }
  auto found = cache.find(image.get());
  // The address may be a freed picture's: only a live owner that is this picture counts.
  if (found != cache.end() && found->second.owner.lock() == image) return found->second.bitmap;
  auto bitmap = gui::Image::FromRgba(image->width, image->height, image->rgba);
  if (!bitmap) return nullptr;
  for (auto it = cache.begin(); it != cache.end();) {
    it = it->second.owner.expired() ? cache.erase(it) : std::next(it);
  }
  cache[image.get()] = Cached{image, *bitmap};
  return *bitmap;
}

}  // namespace zuvi::desktopui::images
