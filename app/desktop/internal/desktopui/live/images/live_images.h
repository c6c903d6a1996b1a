// Preview pictures of history content: an item's part (or a link card's image asset) read within
// the size limits, recognised, decoded in memory or through a temporary file, and fitted into the
// square edge the detail loader asks for (0: full size).
//
// Every error is one of the four texts below, stored as it is and translated where it is drawn.
// A picture's width and height are those of its pixels (a thumbnail's reduced size).
//
// Thread safety: the functions keep no state and may run on many threads at once; a body reader
// is used by the calling thread only. Callers serialise picture reads through the process's
// ImageRequestQueue (live_image_requests.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/live/images/history_image.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace zuvi::desktopui::images {

inline const base::ErrorKind kErrReadContent{"读取内容失败。"};
inline const base::ErrorKind kErrCannotPreview{"图片无法预览。"};
inline const base::ErrorKind kErrPreviewTooLarge{"内容超过预览大小限制。"};
inline const base::ErrorKind kErrNoPreview{"此内容没有可显示的预览。"};

// Bytes read into memory, and pixels decoded there (width <= kMaxMemoryPixels / height).
inline constexpr int64_t kMaxMemoryBytes = int64_t{32} << 20;
inline constexpr int64_t kMaxMemoryPixels = 16'000'000;
// Bytes staged into a temporary file, for content whose type was sniffed and for content that
// names its type; staged pictures are reduced to at most kMaxStagedEdge pixels per side.
inline constexpr int64_t kMaxStagedSniffedBytes = int64_t{32} << 20;
inline constexpr int64_t kMaxStagedBytes = int64_t{128} << 20;
inline constexpr int kMaxStagedEdge = 1024;
// The bytes peeked to recognise sniffed content.
inline constexpr size_t kPeekBytes = 4096;

// One part of a history item as the service streams it.
struct PartContent {
  std::string mime;
  std::string name;
  int64_t size = -1;             // -1: unknown
  base::Reader* body = nullptr;  // the caller owns and closes it
};

// The outcome of ReadHistoryImagePreview: a picture, or the error text of the content (the read
// failed or nothing can be shown) or of the preview (the picture could not be made).
struct PreviewRead {
  HistoryImagePtr image;
  std::string content_error;
  std::string preview_error;
};

// Reads one part's picture at edge. sniff: recognise the type from the first bytes (single-file
// items) instead of trusting content.mime (image items).
PreviewRead ReadHistoryImagePreview(const base::Context& ctx, const PartContent& content, int edge,
                                    bool sniff);

// Decodes the picture in body in memory (at most kMaxMemoryBytes) at edge; thumbnails are reduced
// with Lanczos-3. mime_hint: the content's type when known ("image/webp" picks the WebP header
// reader; otherwise the bytes decide). The picture's mime is left empty.
base::Result<HistoryImagePtr> ReadPreviewImage(const base::Context& ctx, base::Reader& body,
                                               int edge, std::string_view mime_hint = {});

// True when a WebP file is one still frame whose size is width x height: no animation chunks, and
// its first VP8 key frame or VP8L image of that size.
bool StillWebPFrameMatches(std::span<const uint8_t> bytes, int64_t width, int64_t height);

// Reads from an inner reader while the context lasts: each read first fails with the context's
// error once it ended, so a cancelled detail read stops at its next chunk.
class ContextReader final : public base::Reader {
 public:
  ContextReader(const base::Context& ctx, base::Reader& inner) : ctx_(ctx), inner_(inner) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override;

 private:
  const base::Context& ctx_;
  base::Reader& inner_;
};

}  // namespace zuvi::desktopui::images
