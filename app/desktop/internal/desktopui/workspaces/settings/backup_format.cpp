#include "app/desktop/internal/desktopui/workspaces/settings/backup_format.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "base/json.h"
#include "base/text.h"

namespace zuvi::desktopui::settings {
namespace {

namespace json = base::json;
using config::Config;

enum class Kind { kBool, kString, kInt };

// One portable preference: its dotted key, its JSON type and where it lives in the configuration.
struct Pref {
  std::string_view key;
  Kind kind;
  std::function<json::Value(const Config&)> get;
  std::function<void(Config&, const json::Value&)> set;
};

template <typename F>
Pref Bool(std::string_view key, F field) {
  return {key, Kind::kBool, [field](const Config& c) { return json::Value::Bool(field(c)); },
          [field](Config& c, const json::Value& v) { field(c) = v.bool_value(); }};
}
template <typename F>
Pref Str(std::string_view key, F field) {
  return {key, Kind::kString, [field](const Config& c) { return json::Value::String(field(c)); },
          [field](Config& c, const json::Value& v) { field(c) = v.string_value(); }};
}
template <typename F>
Pref Int(std::string_view key, F field) {
  return {
      key, Kind::kInt,
      [field](const Config& c) { return json::Value::Number(std::to_string(int64_t(field(c)))); },
      [field](Config& c, const json::Value& v) { field(c) = *v.ToInt64(); }};
}

// Rows shared by both versions, in the order they are written.
std::vector<Pref> Common() {
  return {
      Str(
          "desktop.language", [](auto& c) -> auto& { return c.desktop.language; }),
      Str(
          "desktop.color_mode", [](auto& c) -> auto& { return c.desktop.color_mode; }),
      Str(
          "desktop.tray_icon", [](auto& c) -> auto& { return c.desktop.tray_icon; }),
      Str(
          "desktop.update_channel", [](auto& c) -> auto& { return c.desktop.update_channel; }),
      Bool(
          "desktop.system_window_frame",
          [](auto& c) -> auto& { return c.desktop.system_window_frame; }),
      Str(
          "desktop.mode", [](auto& c) -> auto& { return c.desktop.mode; }),
      Bool(
          "desktop.start_in_background",
          [](auto& c) -> auto& { return c.desktop.start_in_background; }),
      Str(
          "logging.level", [](auto& c) -> auto& { return c.logging.level; }),
      Bool(
          "telemetry.enabled", [](auto& c) -> auto& { return c.telemetry.enabled; }),
      Bool(
          "telemetry.logs.enabled", [](auto& c) -> auto& { return c.telemetry.logs.enabled; }),
      Str(
          "telemetry.logs.level", [](auto& c) -> auto& { return c.telemetry.logs.level; }),
      Bool(
          "telemetry.metrics.enabled",
          [](auto& c) -> auto& { return c.telemetry.metrics.enabled; }),
      Bool(
          "telemetry.traces.enabled", [](auto& c) -> auto& { return c.telemetry.traces.enabled; }),
      Bool(
          "telemetry.analytics.enabled",
          [](auto& c) -> auto& { return c.telemetry.analytics.enabled; }),
      Bool(
          "sync.enabled", [](auto& c) -> auto& { return c.sync.enabled; }),
      Bool(
          "sync.automatic", [](auto& c) -> auto& { return c.sync.automatic; }),
      Bool(
          "sync.on_restore", [](auto& c) -> auto& { return c.sync.on_restore; }),
      Bool(
          "sync.files", [](auto& c) -> auto& { return c.sync.files; }),
      Bool(
          "sync.directories.automatic",
          [](auto& c) -> auto& { return c.sync.directories.automatic; }),
      Bool(
          "history.auto_cleanup", [](auto& c) -> auto& { return c.history.auto_cleanup; }),
      Int(
          "history.retention_days", [](auto& c) -> auto& { return c.history.retention_days; }),
      Int(
          "history.max_items", [](auto& c) -> auto& { return c.history.max_items; }),
  };
}

const std::vector<Pref>& V2() {
  static const std::vector<Pref> prefs = [] {
    std::vector<Pref> p = Common();
    p.push_back(Int(
        "sync.cross_network_file_max_bytes",
        [](auto& c) -> auto& { return c.sync.cross_network_file_max_bytes.bytes; }));
    p.push_back(Bool(
        "sync.lan_direct.enabled", [](auto& c) -> auto& { return c.sync.lan_direct.enabled; }));
    p.push_back(Int(
        "storage.max_bytes", [](auto& c) -> auto& { return c.storage.max_bytes.bytes; }));
    return p;
  }();
  return prefs;
}

constexpr std::string_view kV1Sizes[] = {"history.max_bytes", "file_cache.max_bytes",
                                         "limits.max_file_bytes", "limits.max_total_bytes"};

base::Error Fail(std::string_view text) { return base::Error(std::string(text)); }

bool SameFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return base::AsciiLower(x) == base::AsciiLower(y);
         });
}

bool Fits(Kind kind, const json::Value& v) {
  switch (kind) {
    case Kind::kBool:
      return v.kind() == json::Value::Kind::kBool;
    case Kind::kString:
      return v.kind() == json::Value::Kind::kString;
    case Kind::kInt:
      return v.kind() == json::Value::Kind::kNumber && v.ToInt64().has_value();
  }
  return false;
}

// One JSON value and nothing but white space after it.
base::Result<json::Value> ParseStrict(std::string_view text) {
  std::optional<size_t> len = json::FirstValueLength(text, true);
  if (!len) return base::Err(Fail("invalid settings backup"));
  if (!base::TrimSpace(text.substr(*len)).empty()) {
    return base::Err(Fail("settings backup has trailing content"));
  }
  base::Result<json::Value> v = json::Parse(text.substr(0, *len));
  if (!v) return base::Err(Fail("invalid settings backup"));
  return v;
}

struct KeySpec {
  std::string_view key;
  Kind kind;
};

// The preferences object read strictly and completely: every key of specs, spelled exactly, no
// other member, no null. The result maps each key to its value.
base::Result<std::map<std::string, json::Value, std::less<>>> ReadPreferences(
    const json::Value& obj, const std::vector<KeySpec>& specs) {
  if (obj.kind() != json::Value::Kind::kObject) return base::Err(Fail("invalid settings backup"));
  for (const json::Value::Member& m : obj.members()) {
    auto spec = std::find_if(specs.begin(), specs.end(),
                             [&](const KeySpec& s) { return SameFold(s.key, m.key); });
    if (spec == specs.end()) return base::Err(Fail("invalid settings backup"));
    // A null leaves the field as it was (and fails the completeness check below).
    if (!m.value.is_null() && !Fits(spec->kind, m.value)) {
      return base::Err(Fail("invalid settings backup"));
    }
  }
  std::map<std::string, json::Value, std::less<>> out;
  for (const json::Value::Member& m : obj.members()) out.insert_or_assign(m.key, m.value);
  if (out.size() != specs.size() || obj.members().size() != specs.size()) {
    return base::Err(Fail("settings backup is incomplete"));
  }
  for (const KeySpec& s : specs) {
    auto it = out.find(s.key);
    if (it == out.end() || it->second.is_null()) {
      return base::Err(Fail("settings backup is incomplete"));
    }
  }
  return out;
}

std::vector<KeySpec> SpecsOf(const std::vector<Pref>& prefs) {
  std::vector<KeySpec> specs;
  for (const Pref& p : prefs) specs.push_back({p.key, p.kind});
  return specs;
}

std::string Compact(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::kBool:
      return v.bool_value() ? "true" : "false";
    case json::Value::Kind::kNumber:
      return std::string(v.number_text());
    default: {
      std::string s;
      json::AppendString(s, v.string_value());
      return s;
    }
  }
}

// The imported values as version 2 preferences, keyed by their keys.
base::Result<std::map<std::string, json::Value, std::less<>>> ChooseVersion(
    const std::string& format, int64_t version, const json::Value& prefs, const Config& current) {
  if (format != kBackupFormat) return base::Err(Fail("unsupported settings backup"));
  if (version == 2) return ReadPreferences(prefs, SpecsOf(V2()));
  if (version != 1) return base::Err(Fail("unsupported settings backup"));
  std::vector<KeySpec> specs = SpecsOf(Common());
  for (std::string_view k : kV1Sizes) specs.push_back({k, Kind::kInt});
  ZUVI_ASSIGN_OR_RETURN(auto v1, ReadPreferences(prefs, specs));
  auto size = [&](std::string_view k) { return *v1.find(k)->second.ToInt64(); };
  int64_t history = size("history.max_bytes"), cache = size("file_cache.max_bytes");
  int64_t file = size("limits.max_file_bytes"), total = size("limits.max_total_bytes");
  constexpr int64_t k8G = 8 * config::kGiB, k4G = 4 * config::kGiB;
  if (history < 1 || history > k8G || cache < 1 || cache > k8G || file < 0 || file > k4G ||
      total < 1 || total > k4G) {
    return base::Err(Fail("settings backup values are invalid"));
  }
  for (std::string_view k : kV1Sizes) v1.erase(v1.find(k));
  int64_t cross = 100 * config::kMiB;
  for (int64_t n : {file, total}) {
    if (n > 0) cross = std::min(cross, n);
  }
  v1.emplace("sync.cross_network_file_max_bytes", json::Value::Number(std::to_string(cross)));
  v1.emplace("storage.max_bytes",
             json::Value::Number(std::to_string(std::clamp(history, config::kGiB, k8G))));
  v1.emplace("sync.lan_direct.enabled", json::Value::Bool(current.sync.lan_direct.enabled));
  return v1;
}

}  // namespace

base::Result<std::string> EncodePortableSettings(const Config& cfg) {
  if (!cfg.Validate()) return base::Err(Fail("settings are invalid"));
  std::string out = "{\n  \"format\": ";
  json::AppendString(out, kBackupFormat);
  out += ",\n  \"version\": " + std::to_string(kBackupVersion) + ",\n  \"preferences\": {";
  bool first = true;
  for (const Pref& p : V2()) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    json::AppendString(out, p.key);
    out += ": " + Compact(p.get(cfg));
  }
  out += "\n  }\n}";
  if (out.size() >= kBackupMaxBytes) return base::Err(Fail("cannot encode portable settings"));
  out += "\n";
  return out;
}

base::Result<BackupPreview> PreviewPortableSettings(std::string_view bytes,
                                                    const config::State& current) {
  if (bytes.empty() || bytes.size() > kBackupMaxBytes || current.revision.empty() ||
      !current.error.empty()) {
    return base::Err(Fail("settings backup or current configuration is unavailable"));
  }
  ZUVI_ASSIGN_OR_RETURN(json::Value doc, ParseStrict(bytes));
  if (doc.kind() != json::Value::Kind::kObject) return base::Err(Fail("invalid settings backup"));
  std::string format;
  int64_t version = 0;
  json::Value prefs;
  for (const json::Value::Member& m : doc.members()) {
    if (SameFold(m.key, "format")) {
      if (m.value.is_null()) continue;
      if (m.value.kind() != json::Value::Kind::kString)
        return base::Err(Fail("invalid settings backup"));
      format = m.value.string_value();
    } else if (SameFold(m.key, "version")) {
      if (m.value.is_null()) continue;
      if (!Fits(Kind::kInt, m.value)) return base::Err(Fail("invalid settings backup"));
      version = *m.value.ToInt64();
    } else if (SameFold(m.key, "preferences")) {
      prefs = m.value;
    } else {
      return base::Err(Fail("invalid settings backup"));
    }
  }
  ZUVI_ASSIGN_OR_RETURN(auto imported, ChooseVersion(format, version, prefs, current.config));
  BackupPreview preview;
  preview.revision = current.revision;
  preview.config = current.config;
  for (const Pref& p : V2()) p.set(preview.config, imported.find(p.key)->second);
  if (!preview.config.Validate()) return base::Err(Fail("settings backup values are invalid"));
  for (const Pref& p : V2()) {
    std::string before = Compact(p.get(current.config));
    std::string after = Compact(imported.find(p.key)->second);
    if (before != after) preview.changes.push_back({std::string(p.key), before, after});
  }
  std::sort(preview.changes.begin(), preview.changes.end(),
            [](const BackupChange& a, const BackupChange& b) { return a.key < b.key; });
  return preview;
}

}  // namespace zuvi::desktopui::settings
