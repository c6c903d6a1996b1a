// The constraints in force on the history page as removable chips, in a fixed order: the scope,
// the kind, the extra tags, the extra source, the time, the extension and the favourites flag.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::historyempty {

struct ConstraintChip {
  std::string id;  // "scope", "kind", "tag", "source", "time", "ext" or "favorite"
  std::string field;
  std::string value;
  int kind = 0;  // the search token kind whose colours the chip takes
  // Removes the constraint from the view. refresh: the search box must be brought in line
  // afterwards (leaving a scope leaves the box as it is).
  std::function<void(ViewState&)> remove;
  bool refresh = true;
};

std::vector<ConstraintChip> ActiveConstraintChips(const ViewState& v);

}  // namespace zuvi::desktopui::historyempty
