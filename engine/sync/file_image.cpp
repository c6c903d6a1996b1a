// The PNG send set of a single image file.
#include "engine/sync/file_image.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "engine/content/content_io.h"
#include "engine/content/content_reader.h"
#include "engine/content/content_types.h"
#include "engine/core/error.h"
#include "internal/clip/clip.h"
#include "internal/imagecapture/imagecapture.h"
#include "internal/imagepreview/imagepreview.h"

namespace zuvi::engine::sync {
namespace {

constexpr size_t kSniffBytes = 4096;

const imagepreview::Codec* CodecOf(std::string_view format) {
  if (format == "image/png") return &imagepreview::PNGCodec();
  if (format == "image/jpeg") return &imagepreview::JPEGCodec();
  if (format == "image/webp") return &imagepreview::WebPCodec();
  return nullptr;
}

// At most limit bytes of r, stopping at its end or at the context's end.
base::Result<std::vector<uint8_t>> ReadUpTo(const base::Context& ctx, base::Reader& r,
                                            int64_t limit) {
  std::vector<uint8_t> out(static_cast<size_t>(limit));
  size_t got = 0;
  while (got < out.size()) {
    if (ctx.Done()) return base::Err(ctx.Err().error());
    auto n = r.Read(std::span<uint8_t>(out).subspan(got));
    if (!n) {
      if (n.error().Is(base::kErrEOF)) break;
      return base::Err(std::move(n).error());
    }
    got += *n;
  }
  out.resize(got);
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> NormalizeImageFilePNG(const base::Context& ctx,
                                                          std::span<const uint8_t> bytes) {
  if (bytes.empty() || static_cast<int64_t>(bytes.size()) > kMaxFileImageBytes) return std::nullopt;
  const int64_t size = static_cast<int64_t>(bytes.size());
  const std::string_view format =
      imagecapture::HeaderMIME(bytes.first(std::min(bytes.size(), kSniffBytes)), size);
  const imagepreview::Codec* codec = CodecOf(format);
  if (codec == nullptr) return std::nullopt;
  // Decoders may re-read; the budget bounds them as the previews do.
  const int64_t budget = size * 2 + imagepreview::kBudgetSlack;
  imagepreview::Header header;
  {
    imagepreview::Source source(ctx, bytes, budget);
    auto h = codec->header(source);
    if (!h) return std::nullopt;
    header = *h;
  }
  if (header.width <= 0 || header.height <= 0 ||
      kMaxFileImagePixels / header.height < header.width) {
    return std::nullopt;
  }
  imagepreview::Source source(ctx, bytes, budget);
  auto image = codec->decode(source);
  if (!image) return std::nullopt;
  const bool same = image->width == header.width && image->height == header.height;
  const bool upright =
      format == "image/jpeg" && image->width == header.height && image->height == header.width;
  if (!same && !upright) return std::nullopt;
  if (format == "image/png") return std::vector<uint8_t>(bytes.begin(), bytes.end());
  auto png = imagepreview::EncodePNG(*image, kMaxFileImageBytes);
  if (!png) return std::nullopt;
  return std::move(*png);
}

base::Result<SendSet> ImageFileSendSet(const base::Context& ctx,
                                       const std::shared_ptr<ContentObj>& c) {
  const PartRec* file = nullptr;
  for (const PartRec& p : c->parts) {
    if (p.desc.mime == kDirectoryManifestMIME || p.desc.mime == kDirectoryReferenceMIME) {
      return SendSet{};
    }
    if (p.desc.kind != part_kinds::kFile) continue;
    if (file != nullptr) return SendSet{};
    file = &p;
  }
  if (file == nullptr) return SendSet{};

  std::optional<std::vector<uint8_t>> png = NormalizeImageFilePNG(ctx, c->file_image_png);
  if (!png) {
    const int64_t size = file->desc.size;
    if (size < 1 || size > kMaxFileImageBytes) return SendSet{};
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<ReadCloser> rc, OpenPart(ctx, *file));
    auto bytes = ReadUpTo(ctx, *rc, size + 1);
    (void)rc->Close();
    if (!bytes) return base::Err(SourceErr(ctx, bytes.error()));
    if (static_cast<int64_t>(bytes->size()) != size) {
      return Fail(codes::kSourceChanged, "the image file changed during reading");
    }
    png = NormalizeImageFilePNG(ctx, *bytes);
    if (!png) return SendSet{};
  }
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));

  SendSet set;
  set.c = c;
  set.total = static_cast<int64_t>(png->size());
  clip::Snapshot snap;
  clip::Part& image = snap.parts.emplace_back();
  image.format = "image/png";
  image.data = std::move(*png);
  set.hash = clip::Hash(snap);
  PartRec& part = set.own_parts.emplace_back();
  part.desc.id = "p1";
  part.desc.kind = std::string(part_kinds::kRepresentation);
  part.desc.mime = "image/png";
  part.desc.size = set.total;
  part.data = std::move(snap.parts[0].data);
  return set;
}

}  // namespace zuvi::engine::sync
