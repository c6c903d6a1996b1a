// Reading one history entry: its tags and the choice and conversion of its representations.
#include <algorithm>
#include <set>

#include "base/json.h"
#include "base/text.h"
#include "internal/imagepreview/imagepreview.h"
#include "internal/v1migration/encoding.h"
#include "internal/v1migration/entry_rows.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/labels/labels.h"
#include "internal/v1migration/source.h"

namespace zuvi::v1migration {

namespace json = base::json;

namespace {

constexpr int64_t kMaxPixelsPerImage = 33'554'432;

bool WithinPixelLimit(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxPixelsPerImage / height;
}

std::string MediaType(std::string_view mime) {
  const size_t semi = mime.find(';');
  if (semi != std::string_view::npos) mime = mime.substr(0, semi);
  return base::AsciiLower(base::TrimSpace(mime));
}

// The codec that reads an image by its leading bytes.
const imagepreview::Codec* SniffCodec(std::span<const uint8_t> b) {
  auto starts = [b](std::string_view magic, size_t at = 0) {
    return b.size() >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), b.begin() + static_cast<ptrdiff_t>(at),
                      [](char c, uint8_t x) { return static_cast<uint8_t>(c) == x; });
  };
  if (starts("\xff\xd8\xff")) return &imagepreview::JPEGCodec();
  if (starts("\x89PNG\r\n\x1a\n")) return &imagepreview::PNGCodec();
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) {
    return &imagepreview::TIFFCodec();
  }
  if (starts("RIFF") && starts("WEBP", 8)) return &imagepreview::WebPCodec();
  if (starts("GIF87a") || starts("GIF89a")) return &imagepreview::GIFCodec();
  return nullptr;
}

int64_t Budget(size_t size) { return int64_t(size) * 2 + imagepreview::kBudgetSlack; }

}  // namespace

std::string CanonicalMIME(std::string_view mime_type, std::string_view format_id) {
  const std::string media = MediaType(mime_type);
  static constexpr std::string_view kSame[] = {"image/png",    "text/html",  "image/tiff",
                                               "image/webp",   "image/jpeg", "text/plain",
                                               "text/uri-list"};
  for (std::string_view m : kSame) {
    if (media == m) return media;
  }
  if (media == "file/uri-list") return "text/uri-list";
  static constexpr std::pair<std::string_view, std::string_view> kFormats[] = {
      {"public.png", "image/png"},   {"public.html", "text/html"},
      {"public.tiff", "image/tiff"}, {"HTML Format", "text/html"},
      {"UTF8_STRING", "text/plain"}, {"public.utf8-plain-text", "text/plain"}};
  for (const auto& [format, mime] : kFormats) {
    if (format_id == format) return std::string(mime);
  }
  return {};
}

bool ValidPNGHeader(std::span<const uint8_t> png) {
  // The signature and the header chunk (length 13, "IHDR", width, height, ..., CRC), read here
  // rather than by the preview decoder, whose own size limits are tighter than an import's.
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 33 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) {
    return false;
  }
  auto be32 = [&png](size_t at) {
    return (uint32_t(png[at]) << 24) | (uint32_t(png[at + 1]) << 16) |
           (uint32_t(png[at + 2]) << 8) | uint32_t(png[at + 3]);
  };
  if (be32(8) != 13 ||
      std::string_view(reinterpret_cast<const char*>(png.data() + 12), 4) != "IHDR") {
    return false;
  }
  uint32_t crc = 0xffffffffu;
  for (size_t i = 12; i < 29; ++i) {
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  if (~crc != be32(29)) return false;
  const uint32_t width = be32(16);
  const uint32_t height = be32(20);
  // PNG dimensions are at most 2^31 - 1.
  if (width > 0x7fffffffu || height > 0x7fffffffu) return false;
  return WithinPixelLimit(width, height);
}

base::Result<SecretBytes> AsPNG(SecretBytes image) {
  const base::Context ctx = base::Context::Background();
  const imagepreview::Codec* codec = SniffCodec(image.span());
  if (codec == nullptr) return base::Err(kErrContentMissing);
  base::Result<imagepreview::Image> decoded = base::Err(kErrContentMissing);
  {
    imagepreview::Source src(ctx, image.span(), Budget(image.size()));
    auto header = codec->header(src);
    if (!header || !WithinPixelLimit(header->width, header->height)) {
      return base::Err(kErrContentMissing);
    }
    imagepreview::Source body(ctx, image.span(), Budget(image.size()));
    decoded = codec->decode(body);
  }
  image.Clear();
  if (!decoded) return base::Err(kErrContentMissing);
  auto png = imagepreview::EncodePNG(*decoded, int64_t{500} << 20);
  Wipe(decoded->rgba);
  if (!png) return base::Err(kErrContentMissing);
  SecretBytes out(*png);
  Wipe(*png);
  return out;
}

base::Status Source::ReadRecord(const base::Context& ctx, Record& rec, std::string_view category,
                                EntryRows rows) {
  // Assigned user tags.
  ZUVI_RETURN_IF_ERROR(rows.assignment_status);
  if (rows.assignment) {
    std::vector<uint8_t> aad;
    AppendBytes(aad, labels::kTagAssignment);
    AppendBytes(aad, rec.id);
    auto plain = crypto_.Open(*rows.assignment, aad);
    if (!plain) return base::Err(base::WrapAs(kErrTags, plain.error(), kErrTags.text()));
    auto doc = ParseJSON(plain->span());
    plain->Clear();
    if (!doc || doc->kind() != json::Value::Kind::kArray) return base::Err(kErrTags);
    for (const json::Value& id : doc->items()) {
      if (id.kind() != json::Value::Kind::kString) return base::Err(kErrTags);
      auto it = tags_.find(id.string_value());
      if (it == tags_.end()) return base::Err(kErrTags);
      rec.tags.push_back(it->second);
    }
  }
  // Built-in tags.
  for (const std::string& id : rows.builtin_ids) {
    if (id == "code") {
      rec.tags.push_back("builtin:code");
    } else if (id == "link") {
      rec.tags.push_back("builtin:link");
    } else if (id == "image") {
      rec.tags.push_back("builtin:image");
    } else if (id == "directory") {
      rec.tags.push_back("builtin:folder");
    } else if (id == "favorited" && !favorite_column_) {
      ++rec.unsupported_tags;
    }
  }
  ZUVI_RETURN_IF_ERROR(rows.builtin_status);
  std::sort(rec.tags.begin(), rec.tags.end());
  rec.tags.erase(std::unique(rec.tags.begin(), rec.tags.end()), rec.tags.end());

  if (category == "file") {
    ZUVI_RETURN_IF_ERROR(rows.files_status);
    ZUVI_RETURN_IF_ERROR(ReadFiles(ctx, rec, rows.files));
    if (!rec.parts.empty()) return {};
  }

  // Representations.
  ZUVI_RETURN_IF_ERROR(rows.reps_status);
  std::vector<RepRow>& reps = rows.reps;

  std::set<std::string> taken;
  int64_t total = 0;
  for (RepRow& r : reps) {
    if (taken.contains(r.mime)) continue;
    SecretBytes content;
    if (r.has_inline) {
      std::vector<uint8_t> aad;
      AppendBytes(aad, labels::kInlineData);
      AppendBytes(aad, r.event);
      aad.push_back('|');
      AppendBytes(aad, r.id);
      auto plain = crypto_.Open(r.ct, aad);
      if (!plain) {
        ++rec.missing_parts;
        continue;
      }
      if (static_cast<int64_t>(plain->size()) != r.size) {
        ++rec.missing_parts;
        continue;
      }
      content = std::move(*plain);
    } else if (!r.blob.empty()) {
      auto plain = Blob(ctx, r.blob);
      if (!plain) {
        ++rec.missing_parts;
        continue;
      }
      content = std::move(*plain);
    } else {
      ++rec.missing_parts;
      continue;
    }
    std::string mime = r.mime;
    if (mime == "text/uri-list") {
      URIFiles(rec, content.view());
      continue;
    }
    if (mime.starts_with("image/") && mime != "image/png") {
      auto png = AsPNG(std::move(content));
      if (!png) {
        ++rec.missing_parts;
        continue;
      }
      content = std::move(*png);
      mime = "image/png";
    }
    if (mime == "image/png" && !ValidPNGHeader(content.span())) {
      ++rec.missing_parts;
      continue;
    }
    if (taken.contains(mime)) continue;
    if (content.empty() || (mime.starts_with("text/") && !base::ValidUTF8(content.view()))) {
      ++rec.missing_parts;
      continue;
    }
    total += static_cast<int64_t>(content.size());
    if (total > limits_.max_record_bytes) return base::Err(kErrContentMissing);
    taken.insert(mime);
    Part part;
    part.mime = mime;
    part.size = static_cast<int64_t>(content.size());
    part.data = std::move(content);
    rec.parts.push_back(std::move(part));
  }
  if (rec.parts.empty()) return base::Err(kErrContentMissing);
  return {};
}

}  // namespace zuvi::v1migration
