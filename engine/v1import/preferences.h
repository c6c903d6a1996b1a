// The previous version's preferences, tag colours and tag sidebar placement, carried into the
// target profile's config.toml without ever replacing a key the file already has.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "engine/v1import/report.h"
#include "internal/v1migration/source.h"

namespace zuvi::v1migration {

inline constexpr int64_t kMaxPreferenceFileBytes = 1 << 20;

struct LegacyPreferences {
  std::string theme;        // empty: absent
  std::string device_name;  // empty: absent
  std::optional<bool> analytics;
  std::map<std::string, bool> tag_sidebar;  // by tag name
  std::optional<bool> exclude_favorites;
  // history.retention_days to write when the configuration names none (see retention.h).
  std::optional<int64_t> retention_days;

  bool Present() const {
    return !theme.empty() || !device_name.empty() || analytics.has_value() ||
           !tag_sidebar.empty() || exclude_favorites.has_value() || retention_days.has_value();
  }
};

// settings.json and desktop-settings.json of the source; each unreadable file or invalid value
// raises the report's preference failures and drops only what it concerns.
LegacyPreferences ReadPreferences(const Source& source, Report& report);

struct TagLayout {
  std::map<std::string, std::string> colors;           // tag name -> colour
  std::optional<std::map<std::string, bool>> sidebar;  // absent without a layout file
};
// history-tags/layout.v1.json with the built-in tags' default colours; any defect is kErrTags.
base::Result<TagLayout> ReadTagLayout(const Source& source);
// The same over the file's bytes and the source's user tags (tag ID -> name).
base::Result<TagLayout> ParseTagLayout(std::span<const uint8_t> bytes,
                                       const std::map<std::string, std::string>& tags);

bool ValidTagColor(std::string_view color);
// The configuration's key of a tag: SHA-256 of its name in lower-case hexadecimal.
std::string MigrationColorKey(std::string_view tag_name);

// Writes the colours and preferences missing from target/config.toml and counts into report.
void ImportPreferences(const base::Context& ctx, const std::string& target,
                       const std::map<std::string, std::string>& colors, Report& report,
                       const LegacyPreferences& prefs);

}  // namespace zuvi::v1migration
