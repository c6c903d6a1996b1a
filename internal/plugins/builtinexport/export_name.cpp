// The file name proposed for an exported picture.

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>

#include "base/text.h"
#include "internal/plugins/builtinexport/builtinexport.h"

namespace zuvi::builtinexport {
namespace {

constexpr size_t kMaxNameBytes = 255;
// Longest extension (with its dot) kept whole when a long name is shortened.
constexpr size_t kMaxKeptExtensionBytes = 32;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// name cut to at most max bytes without splitting a UTF-8 sequence.
std::string_view CutAt(std::string_view name, size_t max) {
  if (name.size() <= max) return name;
  size_t end = max;
  while (end > 0 && IsContinuationByte(name[end])) --end;
  return name.substr(0, end);
}

std::string Shorten(const std::string& name) {
  if (name.size() <= kMaxNameBytes) return name;
  const size_t dot = name.rfind('.');
  std::string_view ext;
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes) {
    ext = std::string_view(name).substr(dot);
  }
  std::string out(CutAt(std::string_view(name).substr(0, name.size() - ext.size()),
                        kMaxNameBytes - ext.size()));
  out += ext;
  return out;
}

}  // namespace

std::string_view ImageExtension(std::string_view mime) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kExtensions{{
      {"image/png", "png"},
      {"image/jpeg", "jpg"},
      {"image/jpg", "jpg"},
      {"image/gif", "gif"},
      {"image/webp", "webp"},
      {"image/bmp", "bmp"},
      {"image/x-ms-bmp", "bmp"},
      {"image/tiff", "tiff"},
      {"image/avif", "avif"},
      {"image/heic", "heic"},
      {"image/heif", "heif"},
      {"image/svg+xml", "svg"},
      {"image/x-icon", "ico"},
  }};
  const std::string type = base::AsciiLower(base::TrimSpace(mime.substr(0, mime.find(';'))));
  for (const auto& [m, ext] : kExtensions) {
    if (m == type) return ext;
  }
  return {};
}

std::string CleanFileName(std::string_view name) {
  name = base::TrimSpace(name);
  std::string out;
  out.reserve(name.size());
  for (auto [r, offset, size] : base::Runes(name)) {
    const bool invalid = r == base::kRuneError && size == 1;
    if (invalid || r == '/' || r == '\\' || base::IsControl(r)) {
      out += '_';
    } else {
      out.append(name.substr(offset, size));
    }
  }
  // "C:name" would name a file on another volume.
  if (out.size() >= 2 && out[1] == ':' && base::AsciiLower(out[0]) >= 'a' &&
      base::AsciiLower(out[0]) <= 'z') {
    out[1] = '_';
  }
  out = Shorten(out);
  if (out == "." || out == "..") return {};
  return out;
}

std::string ExportName(const plugin::ActionPart& part, const std::tm& local) {
  if (std::string own = CleanFileName(part.name); !own.empty()) return own;
  std::string name = fmt::format("图片-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", local.tm_year + 1900,
                                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                 local.tm_sec);
  if (std::string_view ext = ImageExtension(part.mime); !ext.empty()) {
    name += '.';
    name += ext;
  }
  return name;
}

}  // namespace zuvi::builtinexport
