// The small pieces every audit view draws: the status pill, the neutral chip, the impact badge,
// the origin tile and the six-segment micro bar.
//
// Thread safety: UI thread (they draw into the frame being built).
#pragma once

#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspaces/audit/palette.h"
#include "app/desktop/internal/desktopui/workspaces/audit/records.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::audit {

struct Draw {
  gui::Ui& ui;
  const desktopkit::Kit& kit;
  const ViewState& v;
  const Palette& p;
};

gui::El StatusPill(const Draw& d, std::string_view label, int tone, gui::Key key = {});
gui::El NeutralChip(const Draw& d, std::string_view text, gui::Key key = {});
gui::El ImpactBadgeView(const Draw& d, const TraceSummary& t, gui::Key key = "impact");
gui::El OriginTileView(const Draw& d, const TraceSummary& t);
gui::El MicroBar(const Draw& d, const TraceSummary& t);

}  // namespace zuvi::desktopui::audit
