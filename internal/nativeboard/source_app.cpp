#include "internal/nativeboard/source_app.h"

#include <map>
#include <mutex>

#include "base/fs.h"
#include "internal/imagepreview/imagepreview.h"

namespace zuvi::nativeboard {
namespace {

using Clock = std::chrono::steady_clock;

struct IconEntry {
  std::optional<std::vector<uint8_t>> data;
  Clock::time_point at;
};

struct NameEntry {
  std::string name;  // empty: the executable has no desktop entry with a name
  Clock::time_point at;
};

struct IconCache {
  std::mutex mu;
  std::map<std::string, IconEntry, std::less<>> entries;
  // The desktop entries' names by executable, kept as the icons are (every copy asks).
  std::map<std::string, NameEntry, std::less<>> names;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

IconCache& Cache() {
  static IconCache* cache = new IconCache();  // lives for the process
  return *cache;
}

std::string LastPathPart(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::optional<std::vector<uint8_t>> CachedIcon(std::string_view key, const IconLoader& loader) {
  IconCache& c = Cache();
  std::lock_guard lock(c.mu);
  Clock::time_point now = c.now();
  auto it = c.entries.find(key);
  if (it != c.entries.end() && now - it->second.at < kIconFresh) return it->second.data;
  if (it == c.entries.end() && c.entries.size() >= kIconCacheEntries) {
    auto oldest = c.entries.begin();
    for (auto e = c.entries.begin(); e != c.entries.end(); ++e) {
      if (e->second.at < oldest->second.at) oldest = e;
    }
    c.entries.erase(oldest);
  }
  std::optional<std::vector<uint8_t>> data = loader();
  if (data && (data->empty() || !sourceapp::ValidIcon(*data))) data.reset();
  c.entries.insert_or_assign(std::string(key), IconEntry{data, now});
  return data;
}

void SetIconClockForTest(std::function<Clock::time_point()> now) {
  IconCache& c = Cache();
  std::lock_guard lock(c.mu);
  c.now = std::move(now);
  c.entries.clear();
  c.names.clear();
}

std::string CachedEntryName(std::string_view exe_path, const std::vector<std::string>& data_dirs) {
  IconCache& c = Cache();
  std::lock_guard lock(c.mu);
  const Clock::time_point now = c.now();
  auto it = c.names.find(exe_path);
  if (it != c.names.end() && now - it->second.at < kIconFresh) return it->second.name;
  if (it == c.names.end() && c.names.size() >= kIconCacheEntries) c.names.clear();
  std::optional<DesktopEntry> entry = FindDesktopEntry(exe_path, data_dirs);
  std::string name = entry ? entry->name : std::string();
  c.names.insert_or_assign(std::string(exe_path), NameEntry{name, now});
  return name;
}

std::optional<std::vector<uint8_t>> ExecutableIcon(std::string_view exe_path,
                                                   const std::vector<std::string>& data_dirs) {
  std::optional<DesktopEntry> entry = FindDesktopEntry(exe_path, data_dirs);
  if (!entry) return std::nullopt;
  std::string path = FindThemeIcon(entry->icon, data_dirs);
  if (path.empty()) return std::nullopt;
  base::Result<base::File> file = base::File::Open(path, base::OpenMode::kRead);
  if (!file) return std::nullopt;
  const imagepreview::Codec& png = imagepreview::PNGCodec();
  base::Result<imagepreview::Preview> preview = imagepreview::DecodeWith(
      base::Context::Background(), *file, kIconEdge, png.header, png.decode);
  if (!preview) return std::nullopt;
  base::Result<std::vector<uint8_t>> encoded =
      imagepreview::EncodePNG(preview->image, static_cast<int64_t>(sourceapp::kMaxIconBytes));
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

std::optional<sourceapp::Application> ApplicationOf(const platform::clipboard::SourceApp& owner,
                                                    const std::vector<std::string>& data_dirs) {
  if (owner.exe_path.empty()) return std::nullopt;
  sourceapp::Application app;
  app.platform = "linux";
  app.attribution = "clipboard_owner";
  app.identifier = LastPathPart(owner.exe_path);
  // The name the desktop shows the program by, else its window class, else its file's name.
  app.name = CachedEntryName(owner.exe_path, data_dirs);
  if (app.name.empty()) app.name = owner.window_class;
  if (app.name.empty()) app.name = app.identifier;
  if (!sourceapp::Validate(app)) {
    app.name.clear();  // a display name that does not pass is left out before giving up
    if (!sourceapp::Validate(app)) return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> icon = CachedIcon(
      "linux:" + owner.exe_path, [&] { return ExecutableIcon(owner.exe_path, data_dirs); });
  if (icon) app.icon_png = std::move(*icon);
  return app;
}

}  // namespace zuvi::nativeboard
