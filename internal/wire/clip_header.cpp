#include <fmt/format.h>

#include "base/random.h"
#include "base/text.h"
#include "internal/directory/directory.h"
#include "internal/wire/wire.h"

namespace zuvi::wire {

base::Status Clip::Validate() const {
  if (!send_intent.empty() && send_intent != "automatic" && send_intent != "explicit") {
    return base::Err(kErrInvalidSendIntent);
  }
  if (!sourceapp::Validate(source_application)) return base::Err(kErrInvalidSourceApplication);
  if (parts.size() > kMaxParts) return base::Err(kErrTooManyParts);
  int64_t total = 0;
  for (const PartMeta& p : parts) {
    if (p.size < 0) return base::Err(kErrNegativePartSize);
    if (p.packed_size != 0 && (p.kind != kKindImage || p.name != "image/tiff" ||
                               p.packed_size < 0 || p.packed_size > p.size + kMaxPackedOverhead)) {
      return base::Err(kErrInvalidPackedImageSize);
    }
    if (p.kind == kKindFmt) {
      if (clip::IsOriginalImage(p.name)) return base::Err(kErrOriginalImageKind);
      if (p.size > kMaxFmtSize) {
        return base::Err(kErrPartTooLarge,
                         fmt::format("wire: {} is {} bytes, over the limit", p.name, p.size));
      }
    } else if (p.kind == kKindFile) {
      if (p.size > kMaxFileSize) {
        return base::Err(kErrFileTooLarge,
                         fmt::format("wire: file {} is {} bytes, over the limit", p.name, p.size));
      }
    } else if (p.kind == kKindImage) {
      if (!clip::IsOriginalImage(p.name) || p.size < 1 || p.size > kMaxImageSize) {
        return base::Err(kErrInvalidOriginalImage);
      }
    } else {
      return base::Err(kErrUnknownPartKind,
                       fmt::format("wire: unknown part kind {}", base::Quote(p.kind)));
    }
    // Each size is at most 4 GiB here, so the sum of at most 4096 of them cannot overflow.
    total += p.size;
  }
  if (total > kMaxTotalSize) return base::Err(kErrClipTooLarge);
  return {};
}

base::Status Fits(const Clip& clip, const Limits& limits) {
  for (const PartMeta& p : clip.parts) {
    if (p.kind == kKindFile && p.size > limits.file) {
      return base::Err(
          kErrFileOverConfiguredLimit,
          fmt::format("file {} is {} bytes, over the configured limit", p.name, p.size));
    }
  }
  // Saturating sum: Fits may be called on a header that was never validated.
  int64_t total = 0;
  for (const PartMeta& p : clip.parts) {
    if (p.size > 0 && total > INT64_MAX - p.size) {
      total = INT64_MAX;
      break;
    }
    total += p.size;
  }
  if (total > limits.total) return base::Err(kErrOverConfiguredSize);
  return {};
}

std::string NewID() { return base::RandomHex(16); }

namespace {

bool IsForbiddenOnSomePlatform(uint32_t rune) {
  switch (rune) {
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return directory::IsUnsafeNameRune(rune);
  }
}

void TrimTrailingDotsAndSpaces(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

}  // namespace

std::string SafeName(std::string_view name) {
  std::string s;
  s.reserve(name.size());
  for (char c : name) {
    if (c == '\0') continue;
    s.push_back(c == '\\' ? '/' : c);
  }
  if (s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) {
    s.erase(0, 2);
  }
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (const size_t slash = s.rfind('/'); slash != std::string::npos) s.erase(0, slash + 1);
  if (s.empty() || s == "." || s == "..") return "file";

  // A name that another platform refuses would fail to land there, or land as a device: replace
  // refused characters, drop the trailing dots and spaces it would strip, and keep device names
  // from naming devices.
  std::string safe;
  safe.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto [rune, size] = base::DecodeRune(std::string_view(s).substr(i));
    if (rune == base::kRuneError && size == 1) {
      safe.push_back('_');
    } else if (IsForbiddenOnSomePlatform(rune)) {
      safe.push_back('_');
    } else {
      safe.append(s, i, size);
    }
    i += size;
  }
  TrimTrailingDotsAndSpaces(safe);
  // Keep within the usual 255-byte name limit, cutting on a character boundary.
  if (safe.size() > 255) {
    size_t cut = 255;
    while (cut > 0 && (static_cast<uint8_t>(safe[cut]) & 0xC0) == 0x80) --cut;
    safe.resize(cut);
    TrimTrailingDotsAndSpaces(safe);
  }
  if (safe.empty()) return "file";
  if (directory::IsReservedDeviceName(safe)) safe = "_" + safe;
  return safe;
}

}  // namespace zuvi::wire
