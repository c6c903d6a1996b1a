// What a view asks the image loader for and what it answers: where a picture's bytes are, the
// request (identity, box and fit), and the state of a lookup. Kept apart from the loader itself so
// that ui.h can name them without the loader's threads.
//
// Thread safety: plain values; an ImageSource shares its bytes immutably and may be copied to
// any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "gui/geometry.h"
#include "gui/style.h"

namespace zuvi::gui {

class Image;

inline const base::ErrorKind kErrNoImageLoader{"gui: no image loader"};

// A picture's bytes: a file read on a decoder thread, or bytes in memory shared with the caller.
class ImageSource {
 public:
  ImageSource() = default;
  static ImageSource File(std::filesystem::path path) {
    ImageSource s;
    s.path_ = std::move(path);
    return s;
  }
  // The bytes stay alive as long as a copy of the source does.
  static ImageSource Bytes(std::shared_ptr<const std::vector<uint8_t>> bytes) {
    ImageSource s;
    if (bytes) s.bytes_ = std::span<const uint8_t>(*bytes);
    s.owner_ = std::move(bytes);
    return s;
  }
  static ImageSource Bytes(std::shared_ptr<const std::string> bytes) {
    ImageSource s;
    if (bytes) {
      s.bytes_ = std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    }
    s.owner_ = std::move(bytes);
    return s;
  }

  bool is_file() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  std::filesystem::path path_;
  std::shared_ptr<const void> owner_;
  std::span<const uint8_t> bytes_;
};

struct ImageRequest {
  // The picture's identity (a path, a content hash): requests with the same key must mean the
  // same picture. Cached images and failures are kept per key.
  std::string key;
  ImageSource source;
  // The box it is shown in, in device pixels, and how it is fitted there: the picture is decoded
  // no bigger than that needs. 0 x 0: its own size.
  int box_width = 0;
  int box_height = 0;
  ImageFit fit = ImageFit::kContain;
};

enum class ImageStatus : uint8_t { kLoading, kReady, kFailed };

struct ImageLookup {
  ImageStatus status = ImageStatus::kLoading;
  // kReady: the picture for the request. kLoading: the same picture at another size when one is
  // at hand (to show until the right size arrives), else none.
  std::shared_ptr<const Image> image;
  std::optional<base::Error> error;  // kFailed
};

// How Ui::Image shows a picture from the window's loader.
struct ImageOptions {
  ImageFit fit = ImageFit::kContain;
  // The logical size the picture is decoded for; 0 x 0: the element's size in the last layout
  // (its own size when the element has none).
  Size decode_size{};
  // A picture that arrives after the element first showed fades in over this long (0: at once).
  // Under reduced motion it shows at once.
  int64_t fade_ms = 150;
  // Builds the element's content while there is no picture (loading, or failed).
  std::function<void(ImageStatus)> placeholder;
};

}  // namespace zuvi::gui
