// The image loader's memory of decoded pictures: by key and raster size, least recently used
// first out once the bytes pass the bound. A picture just decoded is kept until someone has
// fetched it once (else a burst of decodes bigger than the bound would evict each picture before
// its view saw it, and the view would ask again forever), unless `grace` more pictures arrived
// since.
//
// Thread safety: none; the loader guards it with its mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/image.h"
#include "gui/image_decode.h"

namespace zuvi::gui {

class ImageCache {
 public:
  ImageCache(size_t max_bytes, size_t grace) : max_bytes_(max_bytes), grace_(grace) {}

  // The picture of key at that raster size, or none; a hit counts as a use and a fetch.
  std::shared_ptr<const Image> Find(std::string_view key, RasterSize size);
  // The picture's own size, when any size of it is cached.
  std::optional<RasterSize> SourceSize(std::string_view key) const;
  // The largest cached size of key, or none (neither a use nor a fetch).
  std::shared_ptr<const Image> AnySize(std::string_view key) const;
  // Adds (or replaces) the picture at its raster size, then evicts down to the bound.
  void Insert(const std::string& key, std::shared_ptr<const Image> image);
  void Erase(std::string_view key);

  size_t bytes() const { return bytes_; }
  size_t size() const { return lru_.size(); }

 private:
  struct Entry {
    std::string key;
    RasterSize raster;
    std::shared_ptr<const Image> image;
    size_t bytes = 0;
    bool fetched = false;
    uint64_t seq = 0;  // insertion number
  };
  using Iter = std::list<Entry>::iterator;
  void Unlink(Iter it);
  void Evict();

  size_t max_bytes_;
  size_t grace_;
  size_t bytes_ = 0;
  uint64_t seq_ = 0;
  std::list<Entry> lru_;  // most recently used first
  // Looked up by string_view without making a string.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Few sizes per key: a short list each.
  std::unordered_map<std::string, std::vector<Iter>, KeyHash, std::equal_to<>> by_key_;
};

// The pixel size of a bitmap image's frames.
RasterSize RasterSizeOf(const Image& image);

}  // namespace zuvi::gui
