#include "internal/imagecapture/container_cursor.h"
#include "internal/imagecapture/formats.h"
#include "internal/imagecapture/imagecapture.h"
#include "internal/imagecapture/walks.h"

namespace zuvi::imagecapture {

Code ValidateComplete(std::string_view mime, base::Reader& r, int64_t size) {
  std::string_view canonical = CanonicalMIME(mime);
  if (Code c = internal::CheckDeclared(canonical, size); !c.empty()) return c;
  // Only the head of these is checked; their bodies are left to the decoder.
  if (canonical == internal::kPNG || canonical == internal::kJPEG || canonical == internal::kTIFF) {
    return Validate(canonical, r, size);
  }

  internal::ContainerCursor cursor(r, size);
  bool sound = false;
  if (canonical == internal::kGIF) {
    sound = internal::WalkGIF(cursor);
  } else if (canonical == internal::kWebP) {
    sound = internal::WalkWebP(cursor);
  } else {
    sound = internal::WalkHEIF(cursor, canonical);
  }
  return sound && cursor.remaining() == 0 && cursor.AtEnd() ? Code() : Codes::kInvalidArgument;
}

}  // namespace zuvi::imagecapture
