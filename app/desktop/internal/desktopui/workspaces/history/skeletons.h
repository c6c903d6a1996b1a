// The placeholders the history page shows while history or a detail loads, laid out like the
// content that will come; each box shimmers (the kit's ShimmerBox). Nothing here keeps state.
//
// Thread safety: UI thread, inside the view function.
#pragma once

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/entry.h"
#include "gui/ui.h"

namespace zuvi::desktopui::history {

void ColdStartListSkeleton(const desktopkit::Kit& kit, gui::Ui& ui);
void ColdStartGridSkeleton(const desktopkit::Kit& kit, gui::Ui& ui);
void ColdStartDetailSkeleton(const desktopkit::Kit& kit, gui::Ui& ui);
// The body of an entry whose detail is loading: folder rows for a folder, text lines otherwise.
void DetailLoadingSkeleton(const desktopkit::Kit& kit, gui::Ui& ui, float pad_y, float pad_x,
                           const Entry& e);
// Below a text whose full content is still arriving.
void StreamingTailSkeleton(const desktopkit::Kit& kit, gui::Ui& ui, bool code, float margin_x);

}  // namespace zuvi::desktopui::history
