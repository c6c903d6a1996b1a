// The GUI framework layer: an element tree rebuilt every frame by a view function, flex layout,
// Cairo painting, Pango text, input routing and focus, frame scheduling, and the hosts that run
// windows (headless for tests, SDL for real windows). See gui/README.md.
//
// Thread safety: everything runs on a window's UI thread except the scheduler's Wake.
#pragma once

#include "gui/color.h"
#include "gui/geometry.h"
#include "gui/image.h"
#include "gui/input.h"
#include "gui/painter.h"
#include "gui/style.h"
#include "gui/ui.h"
#include "gui/window_core.h"
