// The picture-level helpers the live model and the views share: the thumbnail edge of a detail
// window, whether a loaded picture fits a wanted edge, the one-call picture read, and the bitmap a
// view draws a picture with.
//
// Thread safety: ThumbnailEdge, Matches and ReadPicture may be called from any thread (ReadPicture
// blocks on the request queue and the read); Bitmap belongs to the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "app/desktop/internal/desktopui/live/images/history_image.h"
#include "app/desktop/internal/desktopui/live/images/live_image_requests.h"
#include "base/context.h"
#include "base/error.h"
#include "gui/image.h"

namespace zuvi::desktopui::images {

// Thumbnails of a whole detail window stay within this budget, counting 12 bytes per pixel of the
// edge's square plus 1 KiB per picture.
inline constexpr int64_t kThumbnailBudget = int64_t{32} << 20;

// The largest of 256, 128, 64 and 32 for which (12 x edge^2 + 1024) x (window + 1) fits the
// budget; 16 when none does. 41 IDs get 256, 42 to 168 get 128.
int ThumbnailEdge(size_t window);

// Whether a picture read at edge `loaded` serves a slot that wants `wanted`: both full size (0), or
// both thumbnails with the wanted edge at least the loaded one. A full-size picture never serves a
// thumbnail slot, and a thumbnail never the full-size slot.
bool Matches(const HistoryImage& image, int wanted);

// What to read: bytes in memory, or else the file at path. An empty mime recognises the type
// from the first bytes (as for single-file items); a given one is trusted (as for image items).
struct PictureSource {
  std::span<const uint8_t> bytes;
  std::string path;
  std::string mime;
};

// Reads one picture at edge through queue (a full-size read waits as the selected row's), on
// every way out releasing the slot. Errors carry the texts of live_images.h as messages.
base::Result<HistoryImagePtr> ReadPicture(const base::Context& ctx, const PictureSource& source,
                                          int edge,
                                          ImageRequestQueue& queue = ProcessImageRequests());

// The framework bitmap of a picture, made once per picture and kept while the picture lives.
// Null for a picture without pixels.
std::shared_ptr<const gui::Image> Bitmap(const HistoryImagePtr& image);

}  // namespace zuvi::desktopui::images
