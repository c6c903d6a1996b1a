#include "app/desktop/internal/desktopui/live/picture_source.h"

#include <vector>

#include "app/desktop/internal/desktopui/live/images/live_image_formats.h"
#include "app/desktop/internal/desktopui/live/images/live_image_requests.h"
#include "app/desktop/internal/desktopui/live/images/live_images.h"

namespace zuvi::desktopui {

std::shared_ptr<void> PictureSource::TakeSlot(const base::Context& ctx, bool selected) {
  images::ImageRequestQueue& queue = images::ProcessImageRequests();
  if (!queue.Acquire(ctx, selected)) return nullptr;
  // The token's last owner hands the slot on.
  return std::shared_ptr<void>(
      &queue, [](void* q) { static_cast<images::ImageRequestQueue*>(q)->Release(); });
}

int PictureSource::PreviewPart(const api::HistoryItem& item) {
  // A part the service no longer holds is never chosen: its type is left blank.
  std::vector<std::string> mimes;
  mimes.reserve(item.parts.size());
  for (const api::HistoryPart& p : item.parts)
    mimes.push_back(p.available ? p.mime : std::string());
  return images::ImagePreviewPart(mimes);
}

PictureResult PictureSource::ReadPreview(const base::Context& ctx, PartContent& part, int edge,
                                         bool sniff) {
  images::PartContent content{part.mime, part.name, part.size > 0 ? part.size : -1,
                              part.body.get()};
  images::PreviewRead read = images::ReadHistoryImagePreview(ctx, content, edge, sniff);
  return PictureResult{std::move(read.image), std::move(read.content_error),
                       std::move(read.preview_error)};
}

std::shared_ptr<PictureSource> DefaultPictureSource() {
  static const std::shared_ptr<PictureSource> kDefault = std::make_shared<PictureSource>();
  return kDefault;
}

}  // namespace zuvi::desktopui
