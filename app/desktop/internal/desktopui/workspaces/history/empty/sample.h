// The first-run page's sample item: a short text submitted to the service as a copy would be, so
// that a new user sees the history fill without leaving the window.
//
// Thread safety: UI thread only; the request runs on a task of the live model.
#pragma once

#include <cstdint>

#include "app/desktop/internal/desktopui/workspaces/history/empty/search_box.h"

namespace zuvi::desktopui::historyempty {

inline constexpr int64_t kSampleTimeoutMs = 5'000;

// Ignored while a mutation is busy; the busy flag stays set until the outcome is applied.
void TrySampleCopy(ViewState& v, const SearchBoxHooks& hooks);

}  // namespace zuvi::desktopui::historyempty
