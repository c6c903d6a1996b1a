// Shared by the codecs: the orientation fix-up and the messages of failed decodes. Not part of the
// public interface.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/imagepreview/imagepreview.h"

namespace zuvi::imagepreview::internal {

// "<format>: <what>", the message of a decode that failed inside a library.
inline base::Error CodecError(std::string_view format, std::string_view what) {
  return base::Error(std::string(format) + ": " + std::string(what));
}

// An image of width x height, all transparent black, or nullopt-like failure when beyond the
// limits (checked before allocating).
base::Result<Image> NewImage(int64_t width, int64_t height);

// The EXIF orientation (1..8) in the payload of a JPEG APP1 segment, or 1 when it has none or
// cannot be read.
int ExifOrientation(std::span<const uint8_t> app1);

// The picture turned upright from EXIF orientation o (1..8; anything else leaves it as it is).
Image Orient(Image src, int orientation);

}  // namespace zuvi::imagepreview::internal
