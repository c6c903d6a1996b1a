#include "app/desktop/internal/desktopui/workspaces/history/image_names.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include "base/fs.h"
#include "base/text.h"

namespace zuvi::desktopui::history {
namespace {

constexpr size_t kMimeTypesMaxBytes = 4 << 20;

constexpr std::array<std::string_view, 10> kKnownImageExtensions = {
    ".gif", ".bmp", ".jpg", ".tif", ".png", ".jpeg", ".tiff", ".webp", ".heic", ".heif"};

std::mutex table_mu;
std::optional<MimeTable> table;  // guarded by table_mu

const MimeTable& Table() {
  std::lock_guard lock(table_mu);
  if (!table) {
    auto text = base::ReadFile("/etc/mime.types", kMimeTypesMaxBytes);
    table = text ? ParseMimeTypes(*text) : MimeTable{};
  }
  return *table;
}

// The words of a line separated by spaces and tabs.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

MimeTable ParseMimeTypes(std::string_view text) {
  MimeTable out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::vector<std::string_view> words = Words(line);
    if (words.size() < 2) continue;
    for (size_t i = 1; i < words.size(); ++i) {
      out.emplace("." + base::AsciiLower(words[i]), std::string(words[0]));
    }
  }
  return out;
}

bool IsImageFilename(std::string_view name) {
  name = base::TrimSpace(name);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  size_t sep = name.find_last_of("/\\");
  if (sep != std::string_view::npos && sep > dot) return false;
  std::string ext = base::AsciiLower(name.substr(dot));
  const MimeTable& t = Table();
  if (auto it = t.find(ext); it != t.end() && it->second.starts_with("image/")) return true;
  return std::find(kKnownImageExtensions.begin(), kKnownImageExtensions.end(), ext) !=
         kKnownImageExtensions.end();
}

void SetMimeTypesForTest(MimeTable t) {
  std::lock_guard lock(table_mu);
  table = std::move(t);
}

}  // namespace zuvi::desktopui::history
