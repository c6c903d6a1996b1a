// The tag row of the history detail pane: one chip per tag of the shown entry, user tags with a
// remove button, and the inline editor that adds an existing user tag or creates a new one with
// a colour of its own. Every change is one busy mutation of the live model.
//
// Thread safety: UI thread only.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/field_look.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/entry.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::tagging {

// The colours Tab and the create row's picker step through; a fresh editor starts at the first.
inline constexpr std::array<std::string_view, 5> kEditorColors = {"orange", "blue", "green",
                                                                  "purple", "gray"};
inline constexpr int kTagMaxRunes = 64;

// The editor's suggestions for its current text: a create row when the text names no tag yet,
// then the user tags the entry does not carry, best first.
std::vector<desktopkit::SearchSuggestion> TagSuggestions(const ViewState& v, const Entry& e);
// Why the editor's text cannot be added to the entry (translated): a tag the system sets itself,
// one the entry carries already, or a name too long; empty when it can be added or created.
std::string TagRefusal(const ViewState& v, const Entry& e);
// Adds the suggestion's tag to the entry (creating it with the colour first when it is a create
// row). Closes the editor when the change was handed to the live model.
void PickTag(ViewState& v, const Entry& e, const std::string& color,
             const desktopkit::SearchSuggestion& s);
// The editor field's key handler; true when the key is handled.
bool EditorKey(ViewState& v, const Entry& e,
               const std::vector<desktopkit::SearchSuggestion>& suggestions,
               const desktopkit::SearchFieldKey& key);
// Opens the editor for the entry: empty text, first row highlighted, the first colour.
void OpenEditor(ViewState& v, const std::string& owner);
// The row of chips, the add button or the editor, for the entry on display.
// key: "detail-tags" in the detail pane, "drawer-tags" in the grid's drawer.
gui::El DetailTags(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, const Entry& e,
                   std::string_view key = "detail-tags");

}  // namespace zuvi::desktopui::tagging
