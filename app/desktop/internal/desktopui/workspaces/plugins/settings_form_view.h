// The fields of a plugin settings form, drawn from its schema every frame: the groups, one
// control per property chosen by its schema, the list editor, the object card, the long text and
// the write-only field. Edits go straight into the form's values and touched paths. Only the
// top-level fields the page shows are drawn (a long form builds a screenful, not thousands of
// elements); the others are checked and kept in shape without drawing (settings_fields_settle.h).
//
// Thread safety: UI thread only.
#pragma once

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_fields.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_form.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

// Draws the fields of a ready form; true when every field is valid (the caller keeps it as the
// form's last_valid).
bool PluginFormTopLevel(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                        PluginSettingsForm& form);

// The message's text in the window's language, its placeholders filled in order.
std::string FieldMessageText(const ViewState& v, const FieldMessage& message);

}  // namespace zuvi::desktopui::plugins
