#include <algorithm>
#include <array>

#include "base/text.h"
#include "internal/imagecapture/formats.h"
#include "internal/imagecapture/imagecapture.h"

namespace zuvi::imagecapture {

namespace {

using internal::kPNG;
using internal::kPNGLimit;
using internal::SizeLimit;

struct Alias {
  std::string_view name;
  std::string_view canonical;
};

constexpr std::array<Alias, 24> kAliases{{
    {"image/png", internal::kPNG},          {"image/x-png", internal::kPNG},
    {"public.png", internal::kPNG},         {"image/jpeg", internal::kJPEG},
    {"image/jpg", internal::kJPEG},         {"image/pjpeg", internal::kJPEG},
    {"public.jpeg", internal::kJPEG},       {"public.jpg", internal::kJPEG},
    {"image/tiff", internal::kTIFF},        {"image/x-tiff", internal::kTIFF},
    {"public.tiff", internal::kTIFF},       {"nstiffpboardtype", internal::kTIFF},
    {"image/gif", internal::kGIF},          {"public.gif", internal::kGIF},
    {"com.compuserve.gif", internal::kGIF}, {"image/webp", internal::kWebP},
    {"public.webp", internal::kWebP},       {"org.webmproject.webp", internal::kWebP},
    {"image/heic", internal::kHEIC},        {"public.heic", internal::kHEIC},
    {"public.heics", internal::kHEIC},      {"image/heif", internal::kHEIF},
    {"public.heif", internal::kHEIF},       {"public.heifs", internal::kHEIF},
}};

// Longer names cannot match, so they are never compared.
constexpr size_t kLongestAlias = [] {
  size_t n = 0;
  for (const Alias& a : kAliases) n = std::max(n, a.name.size());
  return n;
}();

bool StartsWithFold(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() &&
         base::EqualFoldAscii(name.substr(0, prefix.size()), prefix);
}

// Image offers include types without a canonical form ("image/bmp"): seeing one means the clipboard
// holds an image we cannot take, which is a refusal rather than "nothing to capture".
bool IsImageOffer(std::string_view token, std::string_view canonical) {
  if (!canonical.empty()) return true;
  std::string_view t = base::TrimSpace(token);
  return StartsWithFold(t, "image/") || base::EqualFoldAscii(t, "public.image");
}

int64_t Lowered(int64_t type_limit, int64_t byte_limit) {
  return byte_limit > 0 && byte_limit < type_limit ? byte_limit : type_limit;
}

Choice Reject(Code code) {
  Choice c;
  c.kind = kKindReject;
  c.code = code;
  return c;
}

}  // namespace

std::string_view CanonicalMIME(std::string_view name) {
  // Every alias is ASCII, so names are compared ASCII case-insensitively: a non-ASCII letter that
  // merely folds to an ASCII one (U+0130, the Kelvin sign) never makes a type name.
  std::string_view bare = base::TrimSpace(name.substr(0, name.find(';')));
  if (bare.size() > kLongestAlias) return {};
  for (const Alias& a : kAliases) {
    if (base::EqualFoldAscii(bare, a.name)) return a.canonical;
  }
  return {};
}

Choice Choose(std::span<const Offer> offers, std::span<const std::string> accepted, bool keep_first,
              bool derived_bitmap_available, int64_t byte_limit) {
  if (byte_limit < 0) return Reject(Codes::kInvalidArgument);

  // At most seven canonical types, so a small flat set beats any container.
  std::array<std::string_view, 7> accepted_set;
  size_t accepted_count = 0;
  for (const std::string& name : accepted) {
    std::string_view canonical = CanonicalMIME(name);
    if (canonical.empty()) continue;
    auto end = accepted_set.begin() + static_cast<ptrdiff_t>(accepted_count);
    if (std::find(accepted_set.begin(), end, canonical) == end) {
      accepted_set[accepted_count++] = canonical;
    }
  }
  auto accepted_end = accepted_set.begin() + static_cast<ptrdiff_t>(accepted_count);
  auto is_accepted = [&](std::string_view canonical) {
    return std::find(accepted_set.begin(), accepted_end, canonical) != accepted_end;
  };

  bool image_seen = false;
  int64_t chosen = -1;
  std::string_view chosen_mime;
  for (size_t i = 0; i < offers.size(); ++i) {
    std::string_view canonical = CanonicalMIME(offers[i].token);
    if (!IsImageOffer(offers[i].token, canonical)) continue;
    image_seen = true;
    if (canonical.empty() || !is_accepted(canonical)) continue;
    if (chosen < 0 || (!keep_first && canonical < chosen_mime)) {
      chosen = static_cast<int64_t>(i);
      chosen_mime = canonical;
    }
  }

  Choice c;
  if (chosen >= 0) {
    c.kind = kKindReadEncoded;
    c.mime = chosen_mime;
    c.token = offers[static_cast<size_t>(chosen)].token;
    c.index = chosen;
    c.limit = Lowered(SizeLimit(chosen_mime), byte_limit);
    return c;
  }
  if (image_seen) return Reject(Codes::kUnsupported);
  if (derived_bitmap_available && is_accepted(kPNG)) {
    c.kind = kKindDerivedBitmapPNG;
    c.mime = kPNG;
    c.limit = Lowered(kPNGLimit, byte_limit);
    return c;
  }
  c.kind = kKindNone;
  return c;
}

}  // namespace zuvi::imagecapture
