#include "app/desktop/internal/waylandbinds/waylandbinds.h"

#include <array>
#include <vector>

#include "base/fs.h"
#include "base/text.h"

namespace zuvi::waylandbinds {
namespace {

constexpr std::string_view kManagedHeader =
    "Managed by RiraDeriDide \xe2\x80\x94 edits in Settings > Shortcuts update this file "
    "automatically.";

struct ActionEntry {
  std::string_view id;
  std::string_view title;
  std::vector<std::string> args;
};

const std::vector<ActionEntry>& Entries() {
  static const std::vector<ActionEntry> entries = {
      {"global.showMainWindow", "Open RiraDeriDide", {}},
      {"global.toggleQuickPanel", "Open RiraDeriDide Quick Panel", {"--quick-panel"}},
      {"global.showFavoritePanel", "Open RiraDeriDide Favorites", {"--quick-panel-favorites"}},
      {"global.toggleFloatingStack", "Toggle RiraDeriDide Floating Stack", {"--stack"}},
  };
  return entries;
}

const ActionEntry* FindEntry(std::string_view id) {
  for (const ActionEntry& e : Entries()) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

struct ResolvedBind {
  const ActionEntry* action;
  std::string chord;
};

bool NotBlank(const platform::EnvLookup& env, std::string_view name) {
  return !base::TrimSpace(env(name)).empty();
}

bool HasFile(std::string_view compositor) {
  return compositor == kNiri || compositor == kHyprland || compositor == kSway;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != '/') out += '/';
  out += b;
  return out;
}

std::string_view ModifierName(std::string_view compositor, std::string_view mod) {
  static constexpr std::array<std::array<std::string_view, 4>, 4> kNames = {{
      {"ctrl", "Ctrl", "CTRL", "Control"},
      {"alt", "Alt", "ALT", "Mod1"},
      {"shift", "Shift", "SHIFT", "Shift"},
      {"super", "Super", "SUPER", "Mod4"},
  }};
  const size_t col = compositor == kNiri ? 1 : compositor == kHyprland ? 2 : 3;
  for (const auto& row : kNames) {
    if (row[0] == mod) return row[col];
  }
  return {};
}

std::string KeyName(std::string_view compositor, std::string_view key) {
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') {
    return compositor == kSway ? std::string(key) : base::AsciiUpper(key);
  }
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return std::string(key);
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    const std::string_view n = key.substr(1);
    if (n == "1" || n == "2" || n == "3" || n == "4" || n == "5" || n == "6" || n == "7" ||
        n == "8" || n == "9" || n == "10" || n == "11" || n == "12") {
      return "F" + std::string(n);
    }
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kKeys = {{
      {"enter", "Return"},
      {"escape", "Escape"},
      {"backspace", "BackSpace"},
      {"tab", "Tab"},
      {"space", "Space"},
      {"delete", "Delete"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"quote", "apostrophe"},
      {"backquote", "grave"},
      {"backslash", "backslash"},
      {"arrowup", "Up"},
      {"arrowdown", "Down"},
      {"arrowleft", "Left"},
      {"arrowright", "Right"},
      {"minus", "minus"},
      {"equal", "equal"},
      {"comma", "comma"},
      {"period", "period"},
      {"slash", "slash"},
      {"semicolon", "semicolon"},
      {"bracketleft", "bracketleft"},
      {"bracketright", "bracketright"},
  }};
  for (const auto& [k, name] : kKeys) {
    if (k == key) return std::string(name);
  }
  return {};
}

// The modifier names and the key of chord for compositor, or false when it has no name for one.
bool WriteChord(std::string_view compositor, std::string_view chord, std::vector<std::string>& mods,
                std::string& key) {
  mods.clear();
  size_t start = 0;
  for (;;) {
    const size_t p = chord.find('+', start);
    if (p == std::string_view::npos) break;
    const std::string_view m = ModifierName(compositor, chord.substr(start, p - start));
    if (m.empty()) return false;
    mods.emplace_back(m);
    start = p + 1;
  }
  const std::string_view k = chord.substr(start);
  if (k.empty()) return false;
  key = KeyName(compositor, k);
  return !key.empty();
}

std::vector<std::string> CommandWords(const CommandSpec& spec, const ActionEntry& entry) {
  std::vector<std::string> words;
  if (!spec.zuvi_home.empty()) {
    words.emplace_back("env");
    words.push_back("ZUVI_HOME=" + spec.zuvi_home);
  }
  words.push_back(base::TrimSpace(spec.executable).empty() ? std::string(kDefaultExecutable)
                                                           : spec.executable);
  for (const std::string& a : entry.args) words.push_back(a);
  return words;
}

std::string ShellLine(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += ShellQuote(w);
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string KdlString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::string ShellQuote(std::string_view word) {
  if (word.empty()) return "''";
  bool bare = true;
  for (char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '_';
    if (!ok) {
      bare = false;
      break;
    }
  }
  if (bare) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

bool IsWaylandSession(std::string_view os, bool display_is_wayland,
                      const platform::EnvLookup& env) {
  if (os != "linux") return false;
  if (display_is_wayland) return true;
  if (NotBlank(env, "WAYLAND_DISPLAY")) return true;
  return base::EqualFoldAscii(base::TrimSpace(env("XDG_SESSION_TYPE")), "wayland");
}

Compositor DetectCompositor(const platform::EnvLookup& env) {
  if (NotBlank(env, "NIRI_SOCKET")) return Compositor(kNiri);
  if (NotBlank(env, "HYPRLAND_INSTANCE_SIGNATURE")) return Compositor(kHyprland);
  if (NotBlank(env, "SWAYSOCK")) return Compositor(kSway);
  const std::string desktop =
      base::AsciiLower(std::string(base::TrimSpace(env("XDG_CURRENT_DESKTOP"))) + ":" +
                       std::string(base::TrimSpace(env("XDG_SESSION_DESKTOP"))));
  for (std::string_view c : {kNiri, kHyprland, kSway}) {
    if (desktop.find(c) != std::string::npos) return Compositor(c);
  }
  return Compositor(kGeneric);
}

CommandSpec DefaultCommandSpec() {
  CommandSpec spec;
  // ExecutablePath resolves symbolic links already.
  auto exe = platform::ExecutablePath();
  spec.executable = exe && !base::TrimSpace(*exe).empty() ? *exe : std::string(kDefaultExecutable);
  spec.zuvi_home = std::string(base::TrimSpace(platform::GetEnv("ZUVI_HOME")));
  return spec;
}

std::string DefaultConfigDir() {
  if (auto dir = platform::UserConfigDir(); dir && !base::TrimSpace(*dir).empty()) return *dir;
  if (auto home = platform::UserHomeDir(); home && !base::TrimSpace(*home).empty()) {
    return JoinPath(*home, ".config");
  }
  return {};
}

std::string ManagedFilePath(std::string_view config_dir, std::string_view compositor) {
  if (base::TrimSpace(config_dir).empty() || !HasFile(compositor)) return {};
  const std::string_view name = compositor == kNiri       ? "niri-binds.kdl"
                                : compositor == kHyprland ? "hyprland-binds.conf"
                                                          : "sway-binds.conf";
  return JoinPath(JoinPath(config_dir, "zuvi"), name);
}

std::string IncludeDirective(std::string_view compositor, std::string_view path) {
  if (base::TrimSpace(path).empty() || !HasFile(compositor)) return {};
  if (compositor == kNiri) return "include " + KdlString(path);
  if (compositor == kSway) return "include " + ShellQuote(path);
  return "source = " + std::string(path);
}

Rendered Render(std::string_view compositor, const CommandSpec& spec, std::string_view config_dir,
                const ShortcutSettings& settings) {
  Rendered r;
  r.compositor = Compositor(compositor);
  r.path = ManagedFilePath(config_dir, compositor);
  r.include = IncludeDirective(compositor, r.path);
  r.main_config = compositor == kNiri       ? "~/.config/niri/config.kdl"
                  : compositor == kHyprland ? "~/.config/hypr/hyprland.conf"
                  : compositor == kSway     ? "~/.config/sway/config"
                                            : "";
  std::vector<ResolvedBind> binds;
  for (const desktopkeys::Action& action : desktopkeys::Actions()) {
    if (action.scope != desktopkeys::kScopeGlobal) continue;
    const ActionEntry* entry = FindEntry(action.id);
    if (entry == nullptr) continue;
    for (const std::string& b : desktopkeys::EffectiveBindings(action, settings.shortcuts,
                                                               settings.quick_panel_shortcut)) {
      auto canonical = desktopkeys::Normalize(b);
      if (!canonical) {
        ++r.unsupported;
        continue;
      }
      std::string chord = desktopkeys::Physical(*canonical);
      if (chord.find(' ') != std::string::npos) {
        ++r.two_stroke;
        continue;
      }
      binds.push_back({entry, std::move(chord)});
    }
  }

  std::string& out = r.content;
  if (compositor == kNiri) {
    out += "// ";
    out += kManagedHeader;
    out += "\nbinds {\n";
  } else if (HasFile(compositor)) {
    out += "# ";
    out += kManagedHeader;
    out += '\n';
  } else {
    out += "# RiraDeriDide global shortcut commands\n";
  }
  std::vector<std::string> mods;
  std::string key;
  for (const ResolvedBind& b : binds) {
    const std::vector<std::string> words = CommandWords(spec, *b.action);
    // Physical drops a combination that repeats ctrl once mod is replaced: nothing to bind.
    if (b.chord.empty()) {
      ++r.unsupported;
      continue;
    }
    if (!HasFile(compositor)) {
      out += base::AsciiUpper(b.chord) + " -> " + ShellLine(words) + "\n";
      ++r.written;
      continue;
    }
    if (!WriteChord(compositor, b.chord, mods, key)) {
      ++r.unsupported;
      continue;
    }
    if (compositor == kNiri) {
      mods.push_back(key);
      out += "    " + Join(mods, "+") + " hotkey-overlay-title=" + KdlString(b.action->title) +
             " { spawn";
      for (const std::string& w : words) out += " " + KdlString(w);
      out += "; }\n";
    } else if (compositor == kHyprland) {
      out += "bind = " + Join(mods, " ") + ", " + key + ", exec, " + ShellLine(words) + "\n";
    } else {
      mods.push_back(key);
      out += "bindsym " + Join(mods, "+") + " exec " + ShellLine(words) + "\n";
    }
    ++r.written;
  }
  if (compositor == kNiri) out += "}\n";
  return r;
}

base::Result<bool> SyncManagedFile(std::string_view path, std::string_view content) {
  if (base::TrimSpace(path).empty()) return base::Err("managed shortcut file path is empty");
  if (auto current = base::ReadFile(path, content.size() + 1); current && *current == content) {
    return false;
  }
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    if (auto st = base::MkdirAll(path.substr(0, slash), 0700); !st) {
      return base::Err(base::Wrap(std::move(st).error(), "create managed shortcut dir"));
    }
  }
  // The temporary file is written and renamed over path, so readers (and the compositor) never
  // see a half-written file.
  if (auto st = base::AtomicReplace(path, content, 0600); !st) {
    if (!st.error().Is(base::kErrReplacedNotDurable)) {
      return base::Err(base::Wrap(std::move(st).error(), "write managed shortcut file"));
    }
  }
  return true;
}

base::Result<SyncResult> SyncForDesktop(std::string_view compositor, const CommandSpec& spec,
                                        std::string_view config_dir,
                                        const ShortcutSettings& settings) {
  SyncResult out;
  out.rendered = Render(compositor, spec, config_dir, settings);
  if (HasFile(compositor) && !out.rendered.path.empty()) {
    ZUVI_ASSIGN_OR_RETURN(out.wrote, SyncManagedFile(out.rendered.path, out.rendered.content));
  }
  return out;
}

}  // namespace zuvi::waylandbinds
