// Pictures decoded from a temporary file: the types whose decoders read files (JPEG and TIFF as
// their parts name them, WebP, HEIC and HEIF). The content is copied into a file named
// "zuvi-image-preview-*" in the system's temporary directory, decoded there with the limits of
// the file decoders (8192 pixels per side, 20,000,000 pixels) and reduced to kMaxStagedEdge, and
// a thumbnail further to its edge with Lanczos-3. The file is closed and removed on every way out.
//
// Thread safety: no state; any thread. The body is used by the calling thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/desktop/internal/desktopui/live/images/history_image.h"
#include "app/desktop/internal/desktopui/live/images/live_images.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace zuvi::desktopui::images {

// The name prefix of the temporary files.
inline constexpr std::string_view kStagingPrefix = "zuvi-image-preview-";

// Stages content (size -1 when unknown) and decodes it at edge; limit caps the bytes staged.
base::Result<HistoryImagePtr> ReadStagedImagePreview(const base::Context& ctx,
                                                     const PartContent& content, int edge,
                                                     int64_t limit);

}  // namespace zuvi::desktopui::images
