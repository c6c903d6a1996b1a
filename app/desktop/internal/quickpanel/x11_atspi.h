// The caret as the accessibility bus (AT-SPI) reports it: the focused object of the target's
// application, its text caret's character box, or the frame of a focused single-line input.
//
// Runs only on the caret prober's worker thread (x11_caret.h), which bounds how long a caller
// waits; each bus call is also bounded (kAtspiCallTimeoutMs) so that a hung application releases
// the worker soon. Without an accessibility bus every request finds nothing.
#pragma once

#include <memory>

#include "app/desktop/internal/quickpanel/x11_caret.h"

namespace zuvi::quickpanel {

inline constexpr int kAtspiCallTimeoutMs = 50;

std::shared_ptr<CaretSource> NewAtspiCaretSource();

}  // namespace zuvi::quickpanel
