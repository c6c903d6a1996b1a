// The shortcut editor page of Settings: every action of the shortcut table as a row of key chips
// grouped by where it acts, a recorder popover per chip, a row menu (reset, clear) and one button
// that puts every default back. Edits go into the settings' working copy, which the page saves in
// the same frame.
//
// Thread safety: UI thread only.
#pragma once

#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"
#include "app/desktop/internal/desktopui/workspaces/settings/shortcuteditor/recorder.h"

namespace zuvi::desktopui::shortcuteditor {

// Draws the page; sets f.changed when desktop.shortcuts was replaced this frame. global_tail, when
// given, draws further rows at the end of the global group (the compositor export).
void EditShortcuts(settings::PageFrame& f, Recorder& recorder,
                   const settings::PageFn& global_tail = {});

// The page as the settings workspace's "shortcuts" item; the recorder lives as long as the hook.
// While it records, the window binds no keys of its own, so every combination reaches it.
settings::PageHook ShortcutEditorPage(settings::PageFn global_tail = {});

}  // namespace zuvi::desktopui::shortcuteditor
