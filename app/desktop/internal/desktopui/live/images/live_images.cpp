#include "app/desktop/internal/desktopui/live/images/live_images.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/live/images/lanczos.h"
#include "app/desktop/internal/desktopui/live/images/live_image_formats.h"
#include "app/desktop/internal/desktopui/live/images/live_original_images.h"
#include "app/desktop/internal/desktopui/live/images/mime_sniff.h"
#include "internal/imagecapture/imagecapture.h"
#include "internal/imagepreview/imagepreview.h"

namespace zuvi::desktopui::images {
namespace {

// A decoder may re-read what it was given; this keeps a hostile file from spinning over it.
int64_t DecodeBudget(size_t bytes) { return int64_t(bytes) * 2 + imagepreview::kBudgetSlack; }

// The peeked bytes followed by the rest of the body.
class PrefixedReader final : public base::Reader {
 public:
  PrefixedReader(std::span<const uint8_t> prefix, base::Reader& rest)
      : prefix_(prefix), rest_(rest) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return 0;
    if (at_ < prefix_.size()) {
      const size_t n = std::min(buf.size(), prefix_.size() - at_);
      std::copy_n(prefix_.begin() + static_cast<std::ptrdiff_t>(at_), n, buf.begin());
      at_ += n;
      return n;
    }
    return rest_.Read(buf);
  }

 private:
  std::span<const uint8_t> prefix_;
  size_t at_ = 0;
  base::Reader& rest_;
};

// Reads up to max bytes (fewer only at the end of the stream).
base::Result<std::vector<uint8_t>> Peek(base::Reader& r, size_t max) {
  std::vector<uint8_t> out(max);
  size_t done = 0;
  while (done < max) {
    auto n = r.Read(std::span<uint8_t>(out).subspan(done));
    if (!n) {
      if (n.error().Is(base::kErrEOF)) break;
      return base::Err(std::move(n).error());
    }
    done += *n;
  }
  out.resize(done);
  return out;
}

uint32_t LE32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

bool Tag(std::span<const uint8_t> b, size_t at, std::string_view tag) {
  return b.size() >= at + tag.size() &&
         std::equal(tag.begin(), tag.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char c, uint8_t u) { return static_cast<uint8_t>(c) == u; });
}

base::Result<HistoryImagePtr> Picture(imagepreview::Image img, int source_width, int source_height,
                                      int edge, std::string_view mime) {
  auto out = std::make_shared<HistoryImage>();
  out->width = img.width;
  out->height = img.height;
  out->source_width = source_width;
  out->source_height = source_height;
  out->edge = edge;
  out->rgba = std::move(img.rgba);
  out->mime = std::string(mime);
  return HistoryImagePtr(std::move(out));
}

}  // namespace

base::Result<size_t> ContextReader::Read(std::span<uint8_t> buf) {
  ZUVI_RETURN_IF_ERROR(ctx_.Err());
  return inner_.Read(buf);
}

bool StillWebPFrameMatches(std::span<const uint8_t> b, int64_t width, int64_t height) {
  if (b.size() < 12 || !Tag(b, 0, "RIFF") || !Tag(b, 8, "WEBP")) return false;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const size_t size = LE32(b, at + 4);
    const size_t payload = at + 8;
    if (Tag(b, at, "ANIM") || Tag(b, at, "ANMF")) return false;
    if (Tag(b, at, "VP8 ")) {
      // Frame tag (bit 0 clear on a key frame), start code, then 14-bit width and height.
      if (size < 10 || payload + 10 > b.size()) return false;
      if ((b[payload] & 0x01) != 0) return false;
      if (b[payload + 3] != 0x9D || b[payload + 4] != 0x01 || b[payload + 5] != 0x2A) return false;
      const int64_t w = (b[payload + 6] | b[payload + 7] << 8) & 0x3FFF;
      const int64_t h = (b[payload + 8] | b[payload + 9] << 8) & 0x3FFF;
      return w == width && h == height;
    }
    if (Tag(b, at, "VP8L")) {
      if (size < 5 || payload + 5 > b.size() || b[payload] != 0x2F) return false;
      const uint32_t bits = LE32(b, payload + 1);
      const int64_t w = int64_t(bits & 0x3FFF) + 1;
      const int64_t h = int64_t((bits >> 14) & 0x3FFF) + 1;
      return w == width && h == height;
    }
    const size_t next = payload + size + (size & 1);
    if (next <= at) return false;
    at = next;
  }
  return false;
}

namespace {

// Reads the whole body: at most kMaxMemoryBytes, into one buffer of the declared size when the
// size is known (no regrowth copies of a large picture), else growing as it comes.
base::Result<std::vector<uint8_t>> ReadBody(base::Reader& reader, int64_t size_hint) {
  if (size_hint < 1 || size_hint > kMaxMemoryBytes) {
    auto all = base::ReadAll(reader, static_cast<size_t>(kMaxMemoryBytes));
    if (!all) return base::Err(std::move(all).error());
    return std::vector<uint8_t>(all->begin(), all->end());
  }
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(size_hint) + 1);
  uint8_t chunk[64 << 10];
  for (;;) {
    auto n = reader.Read(chunk);
    if (!n) {
      if (n.error().Is(base::kErrEOF)) break;
      return base::Err(std::move(n).error());
    }
    if (out.size() + *n > static_cast<size_t>(kMaxMemoryBytes))
      return base::Err(base::kErrTooLarge);
    out.insert(out.end(), chunk, chunk + *n);
  }
  return out;
}

// ReadPreviewImage, the picture's type recorded as result_mime.
base::Result<HistoryImagePtr> ReadInMemory(const base::Context& ctx, base::Reader& body, int edge,
                                           std::string_view mime_hint, int64_t size_hint,
                                           std::string_view result_mime) {
  if (ctx.Done()) return base::Err(kErrReadContent);
  ContextReader reader(ctx, body);
  auto all = ReadBody(reader, size_hint);
  if (!all) {
    if (all.error().Is(base::kErrTooLarge)) return base::Err(kErrPreviewTooLarge);
    return base::Err(kErrReadContent);
  }
  std::vector<uint8_t> bytes = std::move(*all);
  const std::span<const uint8_t> data = bytes;

  // The type: the WebP reader for content that says it is WebP, else what the bytes show.
  std::string_view mime =
      mime_hint == "image/webp" ? mime_hint : PictureTypeOf(data, int64_t(data.size()));
  if (mime == "image/heic" || mime == "image/heif") return base::Err(kErrCannotPreview);
  const imagepreview::Codec* codec = MemoryCodecFor(mime);
  if (codec == nullptr) return base::Err(kErrCannotPreview);

  imagepreview::Source head_source(ctx, data, DecodeBudget(data.size()));
  auto head = codec->header(head_source);
  if (!head) return base::Err(ctx.Done() ? kErrReadContent : kErrCannotPreview);
  if (head->width <= 0 || head->height <= 0 || head->width > kMaxMemoryPixels / head->height) {
    return base::Err(kErrCannotPreview);
  }
  // Animated WebP has its own staged decoder; in memory only a matching still frame is shown.
  if (mime == "image/webp" && !StillWebPFrameMatches(data, head->width, head->height)) {
    return base::Err(kErrCannotPreview);
  }
  imagepreview::Source source(ctx, data, DecodeBudget(data.size()));
  auto decoded = codec->decode(source);
  if (ctx.Done()) return base::Err(kErrReadContent);
  if (!decoded || decoded->width <= 0 || decoded->height <= 0 ||
      decoded->rgba.size() != size_t(decoded->width) * size_t(decoded->height) * 4) {
    return base::Err(kErrCannotPreview);
  }
  // Release the encoded bytes before a reduction allocates its buffers.
  std::vector<uint8_t>().swap(bytes);
  imagepreview::Image img = std::move(*decoded);
  const int source_width = img.width, source_height = img.height;
  if (edge > 0) {
    img = FitLanczos3(std::move(img), edge);
    if (ctx.Done()) return base::Err(kErrReadContent);
  }
  return Picture(std::move(img), source_width, source_height, edge, result_mime);
}

}  // namespace

base::Result<HistoryImagePtr> ReadPreviewImage(const base::Context& ctx, base::Reader& body,
                                               int edge, std::string_view mime_hint) {
  return ReadInMemory(ctx, body, edge, mime_hint, 0, {});
}

PreviewRead ReadHistoryImagePreview(const base::Context& ctx, const PartContent& content, int edge,
                                    bool sniff) {
  PreviewRead out;
  std::vector<uint8_t> head;
  std::string mime = content.mime;
  int64_t limit = kMaxStagedBytes;
  std::unique_ptr<ContextReader> guarded;
  std::unique_ptr<PrefixedReader> prefixed;
  PartContent part = content;
  if (sniff) {
    if (content.size > kMaxStagedSniffedBytes) {
      out.preview_error = kErrPreviewTooLarge.text();
      return out;
    }
    guarded = std::make_unique<ContextReader>(ctx, *content.body);
    auto peeked = Peek(*guarded, kPeekBytes);
    if (!peeked) {
      out.content_error = kErrReadContent.text();
      return out;
    }
    head = std::move(*peeked);
    // Nothing peeked is lost: the body reads on after the peeked bytes.
    prefixed = std::make_unique<PrefixedReader>(head, *content.body);
    part.body = prefixed.get();
    const int64_t size = std::max<int64_t>(content.size, int64_t(head.size()));
    mime = std::string(imagecapture::HeaderMIME(head, size));
    if (mime.empty()) mime = std::string(SniffContentType(head));
    part.mime = mime;
    limit = kMaxStagedSniffedBytes;
  }
  const Format format = FormatFor(mime, sniff, head);
  switch (format.kind) {
    case FormatKind::kInMemory: {
      auto image = ReadInMemory(ctx, *part.body, edge, mime, part.size, mime);
      if (!image) {
        out.content_error = image.error().message();
        return out;
      }
      out.image = std::move(*image);
      return out;
    }
    case FormatKind::kStaged: {
      auto image = ReadStagedImagePreview(ctx, part, edge, limit);
      if (!image) {
        out.preview_error = image.error().message();
        return out;
      }
      out.image = std::move(*image);
      return out;
    }
    case FormatKind::kNone:
      break;
  }
  out.content_error = kErrNoPreview.text();
  return out;
}

}  // namespace zuvi::desktopui::images
