// Sample history for the gallery's list page: mixed Chinese, English and emoji text, images,
// files, links and code, grouped by day.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <vector>

#include "app/desktop/internal/desktopkit/grid_grouped.h"
#include "app/desktop/internal/desktopkit/list_grouped.h"

namespace zuvi::gallery {

struct SampleHistory {
  std::vector<desktopkit::ItemListItem> items;
  std::vector<desktopkit::ListGroup> groups;
  std::vector<desktopkit::ContentKind> kinds;  // per item
  std::vector<desktopkit::GridItem> cards;     // the same items as cards
  // The lists' model revision: bumped with every change of items, groups or cards.
  uint64_t revision = 1;
};

// n items in days of 40 to 79 items; the same every run.
SampleHistory MakeSampleHistory(int n);

}  // namespace zuvi::gallery
