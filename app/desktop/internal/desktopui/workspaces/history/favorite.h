// Favourites: an item is a favourite when its tags hold exactly "favorite". Toggling a set of
// entries is one busy mutation that patches each chosen item in order and stops at the first
// error.
//
// Thread safety: UI thread; the patches run on the live model's worker.
#pragma once

#include <string>
#include <vector>

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::history {

inline constexpr int64_t kFavoriteTimeoutMs = 15'000;

// Removes the tag from all when all are favourites, else adds it to those that lack it. An ID
// the live model does not know stops the toggle with a warning; nothing while busy.
void ToggleFavorites(ViewState& v, const std::vector<std::string>& ids);
// ToggleFavorites of the list's selection.
void TogglePin(ViewState& v);

}  // namespace zuvi::desktopui::history
