#include "engine/v1import/preferences.h"

#include <openssl/sha.h>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "engine/v1import/toml_document.h"
#include "internal/localconfig/manager.h"
#include "internal/localconfig/parse.h"
#include "internal/v1migration/encoding.h"
#include "internal/v1migration/errors.h"

namespace zuvi::v1migration {

namespace json = base::json;

namespace {

std::string Sha256Hex(std::string_view bytes) {
  uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d);
  return base::EncodeHex(std::span<const uint8_t>(d, sizeof d));
}

// A JSON preference file: nullopt when absent; a failure raises the count and gives a null value.
std::optional<json::Value> ReadPreferenceFile(const std::string& path, Report& report) {
  auto info = base::Lstat(path);
  if (!info && info.error().Is(base::kErrNotExist)) return std::nullopt;
  auto bytes = ReadBounded(path, kMaxPreferenceFileBytes);
  if (!bytes) {
    ++report.preference_failures;
    return json::Value();
  }
  auto doc = ParseJSON(bytes->span());
  if (!doc || doc->kind() != json::Value::Kind::kObject) {
    ++report.preference_failures;
    return json::Value();
  }
  return std::move(*doc);
}

const json::Value* Member(const json::Value& v, std::string_view a, std::string_view b) {
  const json::Value* o = v.Find(a);
  if (o == nullptr || o->kind() != json::Value::Kind::kObject) return nullptr;
  return o->Find(b);
}

// A member of the wrong type makes the whole file undecodable.
bool TypedOrAbsent(const json::Value* v, json::Value::Kind kind) {
  return v == nullptr || v->is_null() || v->kind() == kind;
}

constexpr std::pair<std::string_view, std::string_view> kBuiltins[] = {
    {"link", "builtin:link"},
    {"code", "builtin:code"},
    {"image", "builtin:image"},
    {"directory", "builtin:folder"}};
constexpr std::pair<std::string_view, std::string_view> kDefaultColors[] = {
    {"builtin:link", "blue"},
    {"builtin:code", "purple"},
    {"builtin:image", "green"},
    {"builtin:folder", "gray"}};

}  // namespace

LegacyPreferences ReadPreferences(const Source& source, Report& report) {
  LegacyPreferences p;
  using K = json::Value::Kind;
  auto settings = ReadPreferenceFile(source.root() + "/settings.json", report);
  bool settings_read = false;
  std::optional<bool> skip_pinned;
  if (settings && !settings->is_null()) {
    const json::Value* name = Member(*settings, "general", "device_name");
    const json::Value* theme = Member(*settings, "general", "theme");
    const json::Value* analytics = Member(*settings, "general", "usage_analytics_enabled");
    const json::Value* skip = Member(*settings, "retention_policy", "skip_pinned");
    if (!TypedOrAbsent(name, K::kString) || !TypedOrAbsent(theme, K::kString) ||
        !TypedOrAbsent(analytics, K::kBool) || !TypedOrAbsent(skip, K::kBool)) {
      ++report.preference_failures;
    } else {
      settings_read = true;
      if (name && !name->is_null())
        p.device_name = std::string(base::TrimSpace(name->string_value()));
      if (theme && !theme->is_null()) p.theme = theme->string_value();
      if (analytics && !analytics->is_null()) p.analytics = analytics->bool_value();
      if (skip && !skip->is_null()) skip_pinned = skip->bool_value();
    }
  }
  if (source.favorite_column()) {
    p.exclude_favorites = settings_read && skip_pinned ? *skip_pinned : true;
  }
  auto desktop = ReadPreferenceFile(source.root() + "/desktop-settings.json", report);
  if (desktop && !desktop->is_null()) {
    const json::Value* version = desktop->Find("version");
    const json::Value* theme = Member(*desktop, "general", "theme");
    const json::Value* analytics = Member(*desktop, "general", "usageAnalyticsEnabled");
    auto v = version != nullptr && version->kind() == K::kNumber ? version->ToInt64()
                                                                 : base::Result<int64_t>(0);
    if (!TypedOrAbsent(theme, K::kString) || !TypedOrAbsent(analytics, K::kBool) || !v || *v != 1) {
      ++report.preference_failures;
    } else {
      if (theme && !theme->is_null()) p.theme = theme->string_value();
      if (analytics && !analytics->is_null()) p.analytics = analytics->bool_value();
    }
  }
  if (!p.theme.empty() && p.theme != "dark" && p.theme != "light" && p.theme != "system") {
    p.theme.clear();
    ++report.preference_failures;
  }
  if (p.device_name.size() > 64 ||
      p.device_name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    p.device_name.clear();
    ++report.preference_failures;
  }
  return p;
}

bool ValidTagColor(std::string_view c) {
  if (c == "blue" || c == "gray" || c == "green" || c == "orange" || c == "purple") return true;
  if (c.size() != 7 || c[0] != '#') return false;
  for (char ch : c.substr(1)) {
    if (base::HexDigitValue(ch) < 0) return false;
  }
  return true;
}

std::string MigrationColorKey(std::string_view tag_name) { return Sha256Hex(tag_name); }

base::Result<TagLayout> ReadTagLayout(const Source& source) {
  const std::string path = source.root() + "/history-tags/layout.v1.json";
  auto info = base::Lstat(path);
  if (!info && info.error().Is(base::kErrNotExist)) {
    TagLayout out;
    for (const auto& [name, color] : kDefaultColors) out.colors[std::string(name)] = color;
    return out;
  }
  auto bytes = ReadBounded(path, kMaxPreferenceFileBytes);
  if (!bytes) return base::Err(kErrTags);
  return ParseTagLayout(bytes->span(), source.tags());
}

base::Result<TagLayout> ParseTagLayout(std::span<const uint8_t> bytes,
                                       const std::map<std::string, std::string>& tags) {
  TagLayout out;
  for (const auto& [name, color] : kDefaultColors) out.colors[std::string(name)] = color;
  auto doc = ParseJSON(bytes);
  if (!doc || doc->kind() != json::Value::Kind::kObject) return base::Err(kErrTags);
  std::set<std::string> seen;
  for (const auto& m : doc->members()) {
    if ((m.key != "version" && m.key != "sidebar" && m.key != "colors") ||
        !seen.insert(m.key).second) {
      return base::Err(kErrTags);
    }
  }
  const json::Value* version = doc->Find("version");
  const json::Value* sidebar = doc->Find("sidebar");
  const json::Value* colors = doc->Find("colors");
  auto v = version != nullptr && version->kind() == json::Value::Kind::kNumber
               ? version->ToInt64()
               : base::Result<int64_t>(0);
  if (!v || *v != 1 || sidebar == nullptr || sidebar->kind() != json::Value::Kind::kArray ||
      colors == nullptr || colors->kind() != json::Value::Kind::kObject) {
    return base::Err(kErrTags);
  }
  auto builtin_name = [](std::string_view id) -> std::string_view {
    for (const auto& [bid, name] : kBuiltins) {
      if (bid == id) return name;
    }
    return {};
  };
  std::map<std::string, std::string> user_colors;
  for (const auto& m : colors->members()) {
    if (m.value.kind() != json::Value::Kind::kString || !ValidTagColor(m.value.string_value())) {
      return base::Err(kErrTags);
    }
    const std::string color = base::AsciiLower(m.value.string_value());
    if (std::string_view b = builtin_name(m.key); !b.empty()) {
      out.colors[std::string(b)] = color;
      continue;
    }
    auto it = tags.find(m.key);
    if (it == tags.end()) continue;
    auto [at, added] = user_colors.emplace(it->second, color);
    if (!added && at->second != color) return base::Err(kErrTags);
  }
  for (auto& [name, color] : user_colors) out.colors[name] = color;
  std::set<std::string> listed;
  for (const json::Value& id : sidebar->items()) {
    if (id.kind() != json::Value::Kind::kString) return base::Err(kErrTags);
    listed.insert(id.string_value());
  }
  std::map<std::string, bool> side;
  for (const auto& [bid, name] : kBuiltins)
    side[std::string(name)] = listed.contains(std::string(bid));
  for (const auto& [id, name] : tags) side[name] = side[name] || listed.contains(id);
  out.sidebar = std::move(side);
  return out;
}

void ImportPreferences(const base::Context& ctx, const std::string& target,
                       const std::map<std::string, std::string>& colors, Report& report,
                       const LegacyPreferences& prefs) {
  const bool present = prefs.Present();
  if (!present && colors.empty()) return;
  auto fail = [&] {
    if (!colors.empty()) ++report.color_failures;
    if (present) ++report.preference_failures;
  };
  const std::string path = target + "/config.toml";
  auto manager = config::Manager::Open(path);
  if (!manager) return fail();
  const config::State state = (*manager)->State();
  auto bytes = base::ReadFile(path, 64 << 20);
  if (!bytes || Sha256Hex(*bytes) != state.revision) return fail();
  auto doc = ParseTomlDocument(*bytes);
  if (!doc) return fail();

  std::map<std::string, std::string> expected;
  for (const auto& [name, color] : colors) {
    const std::string key = MigrationColorKey(name);
    toml::table& table = SubTable(SubTable(*doc, "desktop"), "tag_colors");
    if (table.contains(key)) {
      ++report.colors_preserved;
      auto held = state.config.desktop.tag_colors.find(key);
      expected[key] = held != state.config.desktop.tag_colors.end() ? held->second : "";
    } else {
      table.insert(key, color);
      ++report.colors_missing;
      expected[key] = color;
    }
  }
  int64_t written = 0;
  auto put = [&written](toml::table& table, std::string_view key, auto value) {
    if (table.contains(key)) return;
    table.insert(key, std::move(value));
    ++written;
  };
  if (!prefs.theme.empty()) put(SubTable(*doc, "desktop"), "color_mode", prefs.theme);
  if (!prefs.device_name.empty()) put(*doc, "device_name", prefs.device_name);
  if (prefs.analytics) {
    put(SubTable(SubTable(*doc, "telemetry"), "analytics"), "enabled", *prefs.analytics);
  }
  if (prefs.exclude_favorites) {
    toml::array tags;
    if (*prefs.exclude_favorites) tags.push_back("favorite");
    put(SubTable(*doc, "history"), "excluded_tags", std::move(tags));
  }
  if (prefs.retention_days) put(SubTable(*doc, "history"), "retention_days", *prefs.retention_days);
  for (const auto& [name, on] : prefs.tag_sidebar) {
    put(SubTable(SubTable(*doc, "desktop"), "tag_sidebar"), MigrationColorKey(name), on);
  }

  // The bytes the file should hold now: what Replace wrote, or what was read.
  std::string want_revision = state.revision;
  if (report.colors_missing > 0 || written > 0) {
    if (ctx.Done()) return fail();
    auto text = EncodeTomlDocument(*doc);
    if (!text) return fail();
    auto replaced = (*manager)->Replace(state.revision, *text);
    if (!replaced) return fail();
    // Replace may re-encode (a carried relay access key, a deprecated key): the check below is
    // against the bytes it wrote.
    want_revision = replaced->revision;
    report.colors_imported += report.colors_missing;
    report.colors_missing = 0;
  }
  auto back = base::ReadFile(path, 64 << 20);
  if (!back || Sha256Hex(*back) != want_revision) return fail();
  auto parsed = config::ParseWithMeta(*back);
  if (!parsed) return fail();
  for (const auto& [key, color] : expected) {
    auto it = parsed->config.desktop.tag_colors.find(key);
    if (it != parsed->config.desktop.tag_colors.end() && it->second == color) {
      ++report.colors_verified;
    } else {
      ++report.color_failures;
    }
  }
  report.preferences_imported += written;
}

}  // namespace zuvi::v1migration
