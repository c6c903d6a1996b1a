// One frame of the setup wizard: the stage body in the kit's scaled root, the caption strip with
// the window controls, and the screen's toasts. Stateless: everything comes from its arguments.
//
// Thread safety: UI thread, inside the frame.
#pragma once

#include "app/desktop/internal/setupui/model.h"
#include "gui/ui.h"

namespace zuvi::setupui {

void Render(gui::Ui& ui, Fields* fields, const Model& m, const StageActions& a);

}  // namespace zuvi::setupui
