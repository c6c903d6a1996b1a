#include "app/desktop/internal/desktopui/live/images/live_original_images.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/desktop/internal/desktopui/live/images/lanczos.h"
#include "app/desktop/internal/desktopui/live/images/live_image_formats.h"
#include "base/defer.h"
#include "base/fs.h"
#include "internal/imagepreview/imagepreview.h"

namespace zuvi::desktopui::images {
namespace {

// The WebP header bytes that tell a still picture from an animation.
constexpr size_t kWebPHeadBytes = 21;

std::string TempDir() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec || dir.empty()) return "/tmp";
  return dir.string();
}

// Decodes the staged file with the decoder its type needs, fitted into edge.
base::Result<imagepreview::Preview> DecodeStaged(const base::Context& ctx, const base::File& file,
                                                 std::string_view mime, int edge) {
  std::vector<uint8_t> head;
  if (mime == "image/webp") {
    head.resize(kWebPHeadBytes);
    auto n = file.ReadAt(head, 0);
    head.resize(n ? *n : 0);
  }
  const Format format = FormatFor(mime, false, head);
  if (format.staged_codec != nullptr) {
    return imagepreview::DecodeWith(ctx, file, edge, format.staged_codec->header,
                                    format.staged_codec->decode);
  }
  return imagepreview::Decode(ctx, file, mime, edge);
}

}  // namespace

base::Result<HistoryImagePtr> ReadStagedImagePreview(const base::Context& ctx,
                                                     const PartContent& content, int edge,
                                                     int64_t limit) {
  if (content.size > limit) return base::Err(kErrPreviewTooLarge);
  if (ctx.Done()) return base::Err(kErrReadContent);
  auto staged = base::CreateStagingFile(TempDir(), kStagingPrefix, base::Access::kReadWrite);
  if (!staged) return base::Err(kErrCannotPreview);
  base::File file = std::move(*staged);
  const std::string path = file.name();
  base::Defer remove([&] {
    (void)file.Close();
    (void)base::Remove(path);
  });

  ContextReader reader(ctx, *content.body);
  base::LimitedReader limited(reader, static_cast<uint64_t>(limit) + 1);
  auto copied = base::Copy(file, limited);
  if (copied && int64_t(*copied) > limit) return base::Err(kErrPreviewTooLarge);
  if (!copied || *copied == 0 || (content.size > 0 && int64_t(*copied) != content.size) ||
      ctx.Done()) {
    return base::Err(kErrReadContent);
  }

  // The file decoders reduce coarsely; a thumbnail is taken down the rest of the way with
  // Lanczos-3 like the pictures decoded in memory.
  auto decoded = DecodeStaged(ctx, file, content.mime, kMaxStagedEdge);
  if (!decoded || ctx.Done()) return base::Err(kErrCannotPreview);
  imagepreview::Image img = std::move(decoded->image);
  const bool reduced = img.width < decoded->width || img.height < decoded->height;
  if (edge > 0) {
    img = FitLanczos3(std::move(img), edge);
    if (ctx.Done()) return base::Err(kErrCannotPreview);
  }
  auto out = std::make_shared<HistoryImage>();
  out->width = img.width;
  out->height = img.height;
  out->source_width = decoded->width;
  out->source_height = decoded->height;
  out->reduced = reduced;
  out->edge = edge;
  out->rgba = std::move(img.rgba);
  out->mime = content.mime;
  return HistoryImagePtr(std::move(out));
}

}  // namespace zuvi::desktopui::images
