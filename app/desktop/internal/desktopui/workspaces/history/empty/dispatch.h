// Which page stands in place of an empty history list, and the size of the whole history for the
// pages that mention it.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::historyempty {

enum class EmptyPage { kSearchUnavailable, kNoResults, kPinned, kTag, kDevice, kFreshHistory };

struct EmptyPageChoice {
  EmptyPage page = EmptyPage::kFreshHistory;
  std::string id;  // the tag or source ID of a tag or device scope (may be empty)
  friend bool operator==(const EmptyPageChoice&, const EmptyPageChoice&) = default;
};

EmptyPageChoice ChooseEmptyPage(const ViewState& v);

struct HistoryCount {
  int64_t count = 0;
  bool known = false;
  friend bool operator==(const HistoryCount&, const HistoryCount&) = default;
};
// The cached count of the unnarrowed query; else the loaded page's entries while nothing narrows
// the "all" scope; else unknown.
HistoryCount TotalHistoryCount(const ViewState& v);

}  // namespace zuvi::desktopui::historyempty
