// Image files for channel backends that render them as images: a single copied PNG, JPEG or WebP
// file becomes one "image/png" part of the backend's send set, taken from the PNG rendering the
// platform supplied with the copy when that is a whole image, else from the file itself.
//
// Limits: the file, the rendering and the encoded PNG are at most kMaxFileImageBytes
// (content_import.h); an image has at most kMaxFileImagePixels, refused from its header before any
// pixel is decoded. Decoding goes through internal/imagepreview, which also refuses a side above
// its kMaxSide.
//
// Thread safety: pure functions over content the caller keeps referenced; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/content/content_import.h"
#include "engine/content/content_store.h"
#include "engine/sync/backend.h"

namespace zuvi::engine::sync {

inline constexpr int64_t kMaxFileImagePixels = int64_t{16} << 20;

// The image as PNG bytes: a whole PNG unchanged, a whole JPEG or WebP re-encoded; nullopt for
// empty or oversized input, another or unknown format, a header or decode failure, an image over
// the pixel limit, decoded bounds that differ from the header's (a JPEG turned upright by its
// orientation may swap them), or an encoding over the size limit.
std::optional<std::vector<uint8_t>> NormalizeImageFilePNG(const base::Context& ctx,
                                                          std::span<const uint8_t> bytes);

// The one-part PNG send set of c's single image file. An empty set means nothing to send: a folder
// in the content, no file or more than one, a file of 0 or more than kMaxFileImageBytes bytes, no
// usable image. Errors: the file's open or read failure (SourceErr), source_changed "the image
// file changed during reading" when its length is not the recorded size, the context's end.
base::Result<SendSet> ImageFileSendSet(const base::Context& ctx,
                                       const std::shared_ptr<ContentObj>& c);

}  // namespace zuvi::engine::sync
