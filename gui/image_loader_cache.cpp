#include "gui/image_loader_cache.h"

#include <cairo.h>

#include <algorithm>

namespace zuvi::gui {

RasterSize RasterSizeOf(const Image& image) {
  cairo_surface_t* s = image.Raster(0, 0);
  if (!s) return RasterSize{};
  return RasterSize{cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
}

std::shared_ptr<const Image> ImageCache::Find(std::string_view key, RasterSize size) {
  auto k = by_key_.find(key);
  if (k == by_key_.end()) return nullptr;
  for (Iter it : k->second) {
    if (it->raster == size) {
      it->fetched = true;
      lru_.splice(lru_.begin(), lru_, it);
      return it->image;
    }
  }
  return nullptr;
}

std::optional<RasterSize> ImageCache::SourceSize(std::string_view key) const {
  auto k = by_key_.find(key);
  if (k == by_key_.end() || k->second.empty()) return std::nullopt;
  const Image& img = *k->second.front()->image;
  return RasterSize{img.width(), img.height()};
}

std::shared_ptr<const Image> ImageCache::AnySize(std::string_view key) const {
  auto k = by_key_.find(key);
  if (k == by_key_.end()) return nullptr;
  const Entry* best = nullptr;
  for (Iter it : k->second) {
    if (!best || int64_t(it->raster.w) * it->raster.h > int64_t(best->raster.w) * best->raster.h) {
      best = &*it;
    }
  }
  return best ? best->image : nullptr;
}

void ImageCache::Insert(const std::string& key, std::shared_ptr<const Image> image) {
  if (!image) return;
  const RasterSize raster = RasterSizeOf(*image);
  std::vector<Iter>& sizes = by_key_[key];
  for (Iter it : sizes) {
    if (it->raster == raster) {
      bytes_ -= it->bytes;
      sizes.erase(std::find(sizes.begin(), sizes.end(), it));
      lru_.erase(it);
      break;
    }
  }
  lru_.push_front(Entry{key, raster, image, image->byte_size(), false, ++seq_});
  sizes.push_back(lru_.begin());
  bytes_ += image->byte_size();
  Evict();
}

void ImageCache::Erase(std::string_view key) {
  auto k = by_key_.find(key);
  if (k == by_key_.end()) return;
  for (Iter it : k->second) {
    bytes_ -= it->bytes;
    lru_.erase(it);
  }
  by_key_.erase(k);
}

void ImageCache::Unlink(Iter it) {
  auto k = by_key_.find(it->key);
  std::vector<Iter>& sizes = k->second;
  sizes.erase(std::find(sizes.begin(), sizes.end(), it));
  if (sizes.empty()) by_key_.erase(k);
  bytes_ -= it->bytes;
  lru_.erase(it);
}

void ImageCache::Evict() {
  for (auto it = lru_.end(); bytes_ > max_bytes_ && it != lru_.begin();) {
    --it;
    // Spare a picture nobody has fetched yet, unless it has waited through `grace` others.
    if (!it->fetched && seq_ - it->seq < grace_) continue;
    Unlink(it++);
  }
}

}  // namespace zuvi::gui
