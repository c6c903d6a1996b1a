// waylandbinds: the compositor snippet that binds the global shortcuts under a Wayland session.
// Each global shortcut becomes a binding that starts this executable with the option of its
// action; the user includes the managed file once from the compositor's configuration and the
// program rewrites it whenever the shortcuts change. niri, Hyprland and sway get a file; any other
// compositor gets a plain list to enter by hand.
//
// Thread-safety: no shared state besides the file system; SyncManagedFile replaces the file
// atomically, so concurrent writers each leave one complete rendering.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/desktopkeys/desktopkeys.h"
#include "platform/paths.h"

namespace zuvi::waylandbinds {

// "niri", "hyprland", "sway" or "generic".
using Compositor = std::string;
inline constexpr std::string_view kNiri = "niri";
inline constexpr std::string_view kHyprland = "hyprland";
inline constexpr std::string_view kSway = "sway";
inline constexpr std::string_view kGeneric = "generic";

inline constexpr std::string_view kDefaultExecutable = "duvi-rererid";

struct CommandSpec {
  std::string executable;  // the program the compositor starts
  std::string zuvi_home;   // profile directory passed as ZUVI_HOME; empty for the default
};

// The shortcut settings that decide the global bindings (desktop.shortcuts and
// desktop.quick_panel_shortcut).
struct ShortcutSettings {
  desktopkeys::Overrides shortcuts;
  std::string quick_panel_shortcut;
};

struct Rendered {
  Compositor compositor;
  std::string main_config;  // where the compositor's own configuration usually lives
  std::string path;         // the managed file; empty for generic or without a config dir
  std::string include;      // the line to add to the main configuration; empty without a path
  std::string content;      // the managed file (for generic, the list to enter by hand)
  int written = 0;          // bindings written into content
  int two_stroke = 0;       // two-stroke bindings left out
  int unsupported = 0;      // bindings that do not normalise or have no name in this syntax
};

bool IsWaylandSession(std::string_view os, bool display_is_wayland,
                      const platform::EnvLookup& env = platform::ProcessEnv());
Compositor DetectCompositor(const platform::EnvLookup& env = platform::ProcessEnv());
CommandSpec DefaultCommandSpec();
std::string DefaultConfigDir();
std::string ManagedFilePath(std::string_view config_dir, std::string_view compositor);
std::string IncludeDirective(std::string_view compositor, std::string_view path);

// Renders the managed file; reads no file.
Rendered Render(std::string_view compositor, const CommandSpec& spec, std::string_view config_dir,
                const ShortcutSettings& settings);

// Writes content to path when the file does not already hold exactly it; returns whether it wrote.
base::Result<bool> SyncManagedFile(std::string_view path, std::string_view content);

struct SyncResult {
  Rendered rendered;
  bool wrote = false;
};
// Render, then for niri, Hyprland and sway with a path, SyncManagedFile.
base::Result<SyncResult> SyncForDesktop(std::string_view compositor, const CommandSpec& spec,
                                        std::string_view config_dir,
                                        const ShortcutSettings& settings);

// Quoting used in the files.
std::string KdlString(std::string_view s);
std::string ShellQuote(std::string_view word);

}  // namespace zuvi::waylandbinds
