// Detail loading: the selected row and the rows around the visible ones get their content read in
// the background, at most four reads at a time (the selected row's read also beside cancelled
// ones that have not come back yet, up to eight in all), the selected row's first and alone,
// pictures sized to a fixed memory budget.
//
// Thread safety: UI thread only; the reads run on short threads of the live model.
#pragma once

#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/entry.h"

namespace zuvi::desktopui {

struct ViewState;

inline constexpr size_t kDetailReadsMax = 4;
// Reads in flight in all, the cancelled ones that have not come back counted: the selected row's
// read starts beside cancelled reads only below this, so that a selection moving faster than the
// service answers does not pile up reads.
inline constexpr size_t kDetailReadsInFlightMax = 2 * kDetailReadsMax;
inline constexpr int64_t kDetailTimeoutMs = 8'000;
inline constexpr int kDetailNeighbours = 10;
inline constexpr int64_t kThumbnailBudget = 32 << 20;

// The largest of 256, 128, 64, 32 whose pictures of the whole window fit the budget; else 16.
int ThumbnailEdge(size_t window_ids);
// Whether a picture decoded at edge `picture` serves a slot wanting `wanted`.
bool PictureFits(int picture, int wanted);
void PrefetchDetails(ViewState& v, const std::vector<Entry>& rows, int first, int last);
void ReleaseSelectedOriginal(ViewState& v);

}  // namespace zuvi::desktopui
