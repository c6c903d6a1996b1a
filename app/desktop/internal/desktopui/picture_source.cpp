#include "app/desktop/internal/desktopui/picture_source.h"

namespace zuvi::desktopui {

std::shared_ptr<void> PictureSource::TakeSlot(const base::Context& ctx, bool) {
  if (ctx.Done()) return nullptr;
  return std::make_shared<int>(0);
}

int PictureSource::PreviewPart(const api::HistoryItem& item) {
  for (size_t i = 0; i < item.parts.size(); ++i) {
    const api::HistoryPart& p = item.parts[i];
    if (p.available && p.mime.starts_with("image/")) return static_cast<int>(i);
  }
  return -1;
}

PictureResult PictureSource::ReadPreview(const base::Context&, PartContent&, int, bool) {
  return {};
}

std::shared_ptr<PictureSource> DefaultPictureSource() {
  static const std::shared_ptr<PictureSource> kDefault = std::make_shared<PictureSource>();
  return kDefault;
}

}  // namespace zuvi::desktopui
