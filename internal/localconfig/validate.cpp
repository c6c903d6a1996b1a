// Config::Validate: the rules in their fixed order, the first failure wins.
#include "internal/localconfig/validate.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/encoding.h"
#include "base/text.h"
#include "internal/desktopkeys/desktopkeys.h"
#include "internal/enginerecords/settings.h"
#include "internal/localconfig/model.h"
#include "internal/localconfig/plugin_tables.h"
#include "internal/localconfig/url.h"
#include "internal/localconfig/views.h"

namespace zuvi::config {
namespace {

using base::Quote;

bool OneOf(std::string_view v, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool ValidTagID(std::string_view key) {
  return key.size() == 64 && std::all_of(key.begin(), key.end(), IsHex);
}

bool ValidTagColor(std::string_view v) {
  if (OneOf(v, {"blue", "gray", "green", "orange", "purple"})) return true;
  return v.size() == 7 && v[0] == '#' && std::all_of(v.begin() + 1, v.end(), IsHex);
}

bool HasSurroundingSpace(std::string_view s) { return base::TrimSpace(s).size() != s.size(); }

base::Status ValidateObservability(const ObservabilityConfig& o) {
  const auto level_ok = [](std::string_view l) {
    return OneOf(l, {"debug", "info", "warn", "error"});
  };
  if (!level_ok(o.logging.level)) {
    return base::Err("logging.level: expected debug, info, warn or error");
  }
  if (!level_ok(o.telemetry.logs.level)) {
    return base::Err("telemetry.logs.level: expected debug, info, warn or error");
  }
  const std::string& endpoint = o.telemetry.endpoint;
  if (endpoint.empty()) return {};
  const auto bad = [] {
    return base::Err(
        "telemetry.endpoint: expected an HTTPS base URL with optional /i base path and without "
        "credentials, query or fragment");
  };
  if (endpoint.find_first_of("\r\n#?") != std::string::npos) return bad();
  std::optional<URL> u = ParseURL(endpoint);
  if (!u || u->scheme != "https" || u->host.empty() || u->has_userinfo || u->has_query ||
      u->has_fragment || !OneOf(u->path, {"", "/", "/i", "/i/"})) {
    return bad();
  }
  if (!u->port.empty()) {
    int port = 0;
    auto [end, ec] = std::from_chars(u->port.data(), u->port.data() + u->port.size(), port);
    if (ec != std::errc() || end != u->port.data() + u->port.size() || port < 1 || port > 65535) {
      return base::Err("telemetry.endpoint: invalid port");
    }
  }
  return {};
}

bool AbsolutePath(std::string_view p) { return p.starts_with('/'); }

base::Status ValidateInstance(const Config& cfg, const std::string& id, const Instance& inst,
                              const std::vector<std::string>& external) {
  const std::string qid = Quote(id);
  const auto in = [](const std::vector<std::string>& list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  const bool in_lua = in(cfg.plugins.lua, id);
  if (!inst.implementation.empty()) {
    if (!MatchesPluginIDPattern(id) || !MatchesPluginIDPattern(inst.implementation) ||
        id.starts_with("builtin.") || inst.implementation.starts_with("builtin.") || in_lua) {
      return base::Err("invalid external backend instance identity");
    }
  }
  if (in_lua && (inst.enabled.has_value() || inst.sync.IsSet())) {
    return base::Err("plugins.instances." + qid +
                     ": Lua list membership controls enablement; Lua plugins have no sync policy");
  }
  if (!inst.on_error.empty() && !OneOf(inst.on_error, {"continue", "block_sync"})) {
    return base::Err("plugins.instances." + qid +
                     ".on_error: must be \"continue\" or \"block_sync\"");
  }
  if (!inst.rules.empty() || !inst.disabled_default_tags.empty() ||
      !inst.enabled_optional_tags.empty()) {
    if (id != kBuiltinClassify) {
      return base::Err("plugins.instances." + qid + ": this plugin takes no classification rules");
    }
    if (auto st =
            CheckClassifier(inst.rules, inst.disabled_default_tags, inst.enabled_optional_tags);
        !st) {
      return base::Err("plugins.instances." + qid + ": " + st.error().message());
    }
  }
  if (inst.preview) {
    if (id != kBuiltinPreview) {
      return base::Err("plugins.instances." + qid + ": this plugin takes no preview settings");
    }
    if (auto st = ValidatePreview(*inst.preview); !st) {
      return base::Err("plugins.instances." + qid + ": " + st.error().message());
    }
  }
  if (inst.security) {
    if (id != kBuiltinSecurity) {
      return base::Err("plugins.instances." + qid + ": this plugin takes no security settings");
    }
    if (auto st = ValidateSecurity(*inst.security); !st) {
      return base::Err("plugins.instances." + qid + ": " + st.error().message());
    }
  }
  const bool enabled_external = in(external, id);
  const bool dormant = IsDormantExternal(cfg, id);
  if (inst.config && !enabled_external && !dormant) {
    return base::Err("plugins.instances." + qid + ": this plugin takes no config");
  }
  if (enabled_external) {
    if (inst.sync.IsSet() && !inst.on_error.empty()) {
      return base::Err("plugins.instances." + qid + ": a sync backend is not a processor");
    }
    return {};
  }
  if (id == kBuiltinP2P) {
    if (!inst.on_error.empty()) {
      return base::Err("plugins.instances." + qid + ": a sync backend is not a processor");
    }
    return {};
  }
  if (id == kBuiltinClassify || id == kBuiltinSecurity || id == kBuiltinText) {
    if (inst.sync.IsSet()) {
      return base::Err("plugins.instances." + qid + ": this plugin has no sync settings");
    }
    return {};
  }
  if (id == kBuiltinPreview || id == kBuiltinExport) {
    if (inst.sync.IsSet()) {
      return base::Err("plugins.instances." + qid + ": this plugin has no sync settings");
    }
    if (!inst.on_error.empty()) {
      return base::Err("plugins.instances." + qid + ": this plugin is not a processor");
    }
    return {};
  }
  if (dormant) return {};
  return base::Err("plugins.instances: " + qid + " is not an enabled plugin");
}

bool ValidPluginList(const std::vector<std::string>& list) {
  std::set<std::string_view> seen;
  for (const std::string& id : list) {
    if (id.empty() || id.size() > 128 || !seen.insert(id).second) return false;
  }
  return true;
}

// Splits "host:port" or "[v6]:port" as the listen rule reads it.
bool SplitHostPort(std::string_view s, std::string& host, std::string& port) {
  if (s.starts_with('[')) {
    size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') {
      return false;
    }
    host = std::string(s.substr(1, close - 1));
    port = std::string(s.substr(close + 2));
  } else {
    size_t colon = s.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = std::string(s.substr(0, colon));
    port = std::string(s.substr(colon + 1));
    if (host.find(':') != std::string::npos) return false;
  }
  return host.find_first_of("[]") == std::string::npos &&
         port.find_first_of("[]") == std::string::npos;
}

}  // namespace

base::Status ExternalAPI::validate() const {
  std::string host, port;
  bool split = SplitHostPort(listen, host, port);
  std::string joined =
      host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  if (!split || joined != listen || !OneOf(host, {"127.0.0.1", "::1", "localhost", "0.0.0.0"})) {
    return base::Err(
        "external_api.listen: use 127.0.0.1, localhost, [::1], or 0.0.0.0 with a port");
  }
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n == 0 ||
      n > 65535 || std::to_string(n) != port) {
    return base::Err("external_api.listen: use a decimal port from 1 to 65535");
  }
  return {};
}

bool ValidCueShortcut(std::string_view s) {
  if (s.empty()) return true;
  if (s.size() > 64) return false;
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t plus = s.find('+', start);
    parts.push_back(s.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (parts.size() > 5) return false;
  std::set<std::string_view> meanings;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (part.empty() || HasSurroundingSpace(part)) return false;
    std::string lower = base::AsciiLower(part);
    std::string_view meaning;
    if (OneOf(lower, {"alt", "option"})) {
      meaning = "alt";
    } else if (OneOf(lower, {"ctrl", "control"})) {
      meaning = "ctrl";
    } else if (lower == "shift") {
      meaning = "shift";
    } else if (OneOf(lower, {"cmd", "mod", "win", "meta", "super", "cmdorctrl"})) {
      meaning = "meta";
    } else {
      return false;
    }
    if (!meanings.insert(meaning).second) return false;
  }
  std::string_view key = parts.back();
  if (key.empty() || HasSurroundingSpace(key)) return false;
  for (char c : key) {
    if (c < '!' || c > '~') return false;
  }
  std::string lower = base::AsciiLower(key);
  if (lower.size() == 1) {
    char c = lower[0];
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("',-./;=[\\]`").find(c) != std::string_view::npos;
  }
  static const std::set<std::string_view> kNamed = {
      "enter",      "escape",    "backspace", "tab",    "space",       "delete",
      "insert",     "home",      "end",       "pageup", "pagedown",    "arrowleft",
      "arrowright", "arrowup",   "arrowdown", "minus",  "equal",       "comma",
      "period",     "slash",     "semicolon", "quote",  "bracketleft", "bracketright",
      "backslash",  "backquote", "f1",        "f2",     "f3",          "f4",
      "f5",         "f6",        "f7",        "f8",     "f9",          "f10",
      "f11",        "f12"};
  return kNamed.contains(lower);
}

bool ValidPluginMirrorURL(std::string_view s) {
  if (s.empty()) return true;
  if (s.size() > 256 || HasSurroundingSpace(s) || s.find_first_of(" \t\r\n") != s.npos) {
    return false;
  }
  std::optional<URL> u = ParseURL(s);
  if (!u || u->host.empty() || u->has_userinfo || u->has_query || u->has_fragment) return false;
  if (u->scheme == "https") return true;
  return u->scheme == "http" && OneOf(u->Hostname(), {"127.0.0.1", "localhost", "::1"});
}

base::Result<std::string> ValidateDERPMapURL(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (t.empty()) return std::string();
  std::optional<URL> u = ParseURL(t);
  if (!u || u->Hostname().empty()) return base::Err("invalid derp_map_url");
  if (u->scheme == "https") return std::string(t);
  if (u->scheme == "http") {
    std::string host = u->Hostname();
    if (base::EqualFoldAscii(host, "localhost")) return std::string(t);
    if (auto ip = ParseIP(host); ip && (IsLoopbackIP(*ip) || IsPrivateIP(*ip))) {
      return std::string(t);
    }
    return base::Err("derp_map_url http:// URL must target a loopback or private IP");
  }
  return base::Err("derp_map_url must use https:// or private http://");
}

base::Status Config::Validate() const {
  ZUVI_RETURN_IF_ERROR(external_api.validate());
  if (!OneOf(desktop.color_mode, {"system", "light", "dark"})) {
    return base::Err("desktop.color_mode: must be system, light or dark");
  }
  if (!desktop.language.empty() &&
      !OneOf(desktop.language, {"en", "de", "ja", "ru", "pt-BR", "zh-CN"})) {
    return base::Err("desktop.language: unsupported language");
  }
  constexpr size_t kMaxTagOverrides = 4096;
  if (desktop.tag_colors.size() > kMaxTagOverrides) {
    return base::Err("desktop.tag_colors: at most 4096 overrides");
  }
  for (const auto& [key, color] : desktop.tag_colors) {
    if (!ValidTagID(key)) return base::Err("desktop.tag_colors: invalid tag identifier");
    if (!ValidTagColor(color)) return base::Err("desktop.tag_colors: invalid color");
  }
  if (desktop.tag_sidebar.size() > kMaxTagOverrides) {
    return base::Err("desktop.tag_sidebar: at most 4096 overrides");
  }
  for (const auto& [key, shown] : desktop.tag_sidebar) {
    if (!ValidTagID(key)) return base::Err("desktop.tag_sidebar: invalid tag identifier");
  }
  if (!OneOf(desktop.quick_panel_double_tap, {"", "alt", "meta", "control"})) {
    return base::Err("desktop.quick_panel_double_tap: unsupported modifier");
  }
  if (!OneOf(desktop.quick_panel_shortcut,
             {"", "Win+V", "Ctrl+`", "Cmd+Ctrl+V", "Ctrl+Alt+V", "CmdOrCtrl+Shift+Space"})) {
    return base::Err("desktop.quick_panel_shortcut: unsupported shortcut");
  }
  if (auto st = desktopkeys::Validate(desktop.shortcuts, desktop.quick_panel_shortcut); !st) {
    return base::Err(base::Wrap(std::move(st).error(), "desktop.shortcuts"));
  }
  if (!OneOf(desktop.quick_panel_position, {"", "center", "cursor", "caret"})) {
    return base::Err("desktop.quick_panel_position: must be \"center\", \"cursor\" or \"caret\"");
  }
  if (!OneOf(desktop.stack.display_mode, {"", "cursor", "cue"})) {
    return base::Err("desktop.stack.display_mode: must be \"cursor\" or \"cue\"");
  }
  if (std::find(std::begin(kTrayIconStyles), std::end(kTrayIconStyles), desktop.tray_icon) ==
      std::end(kTrayIconStyles)) {
    return base::Err("desktop.tray_icon: unsupported style " + Quote(desktop.tray_icon));
  }
  if (!OneOf(desktop.update_channel, {"stable", "alpha"})) {
    return base::Err("desktop.update_channel: must be \"stable\" or \"alpha\"");
  }
  if (!OneOf(desktop.mode, {"normal", "lightweight"})) {
    return base::Err("desktop.mode: must be \"normal\" or \"lightweight\"");
  }
  if (desktop.cue.duration_ms < kCueDurationMinMs || desktop.cue.duration_ms > kCueDurationMaxMs) {
    return base::Err("desktop.cue.duration_ms: must be between " +
                     std::to_string(kCueDurationMinMs) + " and " +
                     std::to_string(kCueDurationMaxMs));
  }
  if (!ValidCueShortcut(desktop.cue.shortcut)) {
    return base::Err("desktop.cue.shortcut: invalid shortcut");
  }
  ZUVI_RETURN_IF_ERROR(ValidateObservability(Observability()));
  if (!storage.inbox.empty() && !AbsolutePath(storage.inbox)) {
    return base::Err("storage.inbox: must be an absolute path");
  }
  if (!OneOf(plugins.on_error, {"", "continue", "block_sync"})) {
    return base::Err("plugins.on_error: must be \"continue\" or \"block_sync\"");
  }
  if (!ValidPluginMirrorURL(plugins.mirror_url)) {
    return base::Err(
        "plugins.mirror_url: must be an https URL without credentials, query or fragment");
  }
  if (auto derp = ValidateDERPMapURL(sync.derp_map_url); !derp) {
    return base::Err(base::Wrap(derp.error(), "sync.derp_map_url"));
  }
  const std::vector<std::string> external = ExternalPlugins();
  for (const auto& [id, inst] : plugins.instances) {
    ZUVI_RETURN_IF_ERROR(ValidateInstance(*this, id, inst, external));
  }
  if (!ValidPluginList(plugins.lua) || !ValidPluginList(plugins.order)) {
    return base::Err("plugin list: ids must be non-empty and unique");
  }
  if (history.max_items < 0 || history.max_items > 1000000) {
    return base::Err("history.max_items: must be between 0 and 1000000");
  }
  if (history.retention_days < 0 || history.retention_days > 36500) {
    return base::Err("history.retention_days: must be between 0 and 36500");
  }
  return Settings().Validate();
}

base::Result<Config> Config::AddBackendInstance(std::string_view implementation,
                                                std::string_view id) const {
  if (!MatchesPluginIDPattern(id) || id.starts_with("builtin.") ||
      !MatchesPluginIDPattern(implementation) || implementation.starts_with("builtin.")) {
    return base::Err("invalid backend instance identity");
  }
  const std::vector<std::string> external = ExternalPlugins();
  if (id == implementation || plugins.instances.contains(std::string(id)) ||
      std::find(external.begin(), external.end(), id) != external.end()) {
    return base::Err("backend instance ID already exists");
  }
  Config out = *this;
  Instance inst;
  inst.implementation = std::string(implementation);
  inst.enabled = false;
  out.plugins.instances[std::string(id)] = std::move(inst);
  out.plugins.order.emplace_back(id);
  ZUVI_RETURN_IF_ERROR(out.Validate());
  return out;
}

}  // namespace zuvi::config
