// The pages that stand in place of an empty history list, each drawn into the empty state's
// shell column, and the empty state itself: its scrolling frame and the page for the view's
// state.
//
// Thread safety: UI thread only.
#pragma once

#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/palette.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/search_box.h"
#include "gui/ui.h"

namespace zuvi::desktopui::historyempty {

// Everything a page needs besides the view.
struct PageContext {
  gui::Ui& ui;
  const desktopkit::Kit& kit;
  EmptyPalette p;
  const SearchBoxHooks& search;
};

void HistoryEmptyState(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                       const SearchBoxHooks& search);

void RenderEmptySearchNoResults(const PageContext& c, ViewState& v);
void RenderEmptyFreshHistory(const PageContext& c, ViewState& v);
void RenderEmptySearchUnavailable(const PageContext& c, ViewState& v);
void RenderEmptyPinned(const PageContext& c, ViewState& v);
void RenderEmptyTag(const PageContext& c, ViewState& v, std::string_view tag_id);
void RenderEmptyDevice(const PageContext& c, ViewState& v, std::string_view source_id);

// The title of a no-results page cut at the first "%s" of its translated pattern.
struct TitleParts {
  bool split = false;  // false: the whole formatted text stands alone
  std::string whole, prefix, suffix;
};
TitleParts SplitTitle(std::string_view pattern, std::string_view keyword);

}  // namespace zuvi::desktopui::historyempty
