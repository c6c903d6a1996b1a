// The tag manager sheet: every tag of the catalogue in two sections (the user's own, then the
// built-in kinds), filtered by label and ordered as chosen, with a colour popover, the sidebar
// switch, row selection, a context menu per row and a summary of the whole catalogue.
//
// Thread safety: UI thread only.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopkit/menu.h"
#include "app/desktop/internal/desktopui/workspace.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::tagging {

struct TagColorName {
  std::string_view color;
  std::string_view label;  // a translation key
};
inline constexpr std::array<TagColorName, 5> kMenuColors = {{{"orange", "橙色"},
                                                             {"blue", "蓝色"},
                                                             {"green", "绿色"},
                                                             {"purple", "紫色"},
                                                             {"gray", "灰色"}}};
inline constexpr std::array<TagColorName, 5> kPopoverColors = {{{"blue", "蓝色"},
                                                                {"purple", "紫色"},
                                                                {"green", "绿色"},
                                                                {"orange", "橙色"},
                                                                {"gray", "灰色"}}};

// The rows the sheet shows this frame, each section in its own order.
struct VisibleTags {
  std::vector<TagInfo> user;
  std::vector<TagInfo> builtin;
};
VisibleTags VisibleTagList(const ViewState& v);
// "N tags · N in sidebar · N unused" over the whole catalogue; unused are the user's tags the
// service counted on no item.
std::string TagSummary(const ViewState& v);
// A click on a row's body: with ctrl the row toggles in the selection, else it is the selection.
void ClickTagRow(TagManagerState& m, const std::string& id, bool ctrl);
// The rows a row's context menu acts on.
std::vector<std::string> MenuTargets(const TagManagerState& m, const std::string& id);
std::vector<desktopkit::MenuEntry> TagMenu(const ViewState& v,
                                           const std::vector<std::string>& targets);
void TagAction(ViewState& v, const std::string& entry, const std::vector<std::string>& targets);
// Draws the sheet while history::State(v).tags_open is set or it is closing; call every frame.
void TagSheet(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v);
// The sheet as a window overlay (key "tags"), modal while open.
Overlay TagManagerOverlay();

}  // namespace zuvi::desktopui::tagging
