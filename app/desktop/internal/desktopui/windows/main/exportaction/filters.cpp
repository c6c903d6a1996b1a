#include "app/desktop/internal/desktopui/windows/main/exportaction/filters.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace zuvi::desktopui::exportaction {
namespace {

struct KnownType {
  std::string_view mime;
  std::string_view name;
  std::vector<std::string> extensions;
};

const std::vector<KnownType>& KnownTypes() {
  static const std::vector<KnownType> types = {
      {"image/png", "PNG", {"png"}},          {"image/jpeg", "JPEG", {"jpg", "jpeg"}},
      {"image/jpg", "JPEG", {"jpg", "jpeg"}}, {"image/gif", "GIF", {"gif"}},
      {"image/webp", "WebP", {"webp"}},       {"image/bmp", "BMP", {"bmp"}},
      {"image/x-ms-bmp", "BMP", {"bmp"}},     {"image/tiff", "TIFF", {"tiff", "tif"}},
      {"image/avif", "AVIF", {"avif"}},       {"image/heic", "HEIC", {"heic"}},
      {"image/heif", "HEIF", {"heif"}},       {"image/svg+xml", "SVG", {"svg"}},
  };
  return types;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string SuggestedExtension(std::string_view name) {
  for (size_t i = name.size(); i-- > 0;) {
    char c = name[i];
    if (c == '/' || c == '\\') return {};
    if (c == '.') return Lower(name.substr(i + 1));
  }
  return {};
}

std::vector<platform::FileFilter> ExportDialogFilters(std::string_view mime,
                                                      std::string_view suggested_name) {
  const std::string type = Lower(base::TrimSpace(mime));
  for (const KnownType& known : KnownTypes()) {
    if (known.mime == type) return {{std::string(known.name), known.extensions}};
  }
  std::string ext = SuggestedExtension(suggested_name);
  if (ext.empty()) return {};
  std::string label = ext;
  std::transform(label.begin(), label.end(), label.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return {{label, {ext}}};
}

}  // namespace zuvi::desktopui::exportaction
