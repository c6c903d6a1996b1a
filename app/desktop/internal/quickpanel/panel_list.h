// The minimal panel's content: the most recent history items as a plain list. Up and Down move
// the selection, Enter or a click applies the selected item, Escape dismisses the panel.
//
//   PanelList list;
//   list.SetEntries(*LoadRecentEntries(ctx, client, kPanelListLimit));
//   window view: list.View(ui, kit, {.apply = [&](const std::string& id) {...},
//                                    .dismiss = [&] {...}});
//
// The actions are called from inside the frame; callers that close the window in response must
// defer that until the frame has ended.
//
// Thread safety: UI thread only; LoadRecentEntries may run on any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "base/context.h"
#include "base/error.h"
#include "gui/ui.h"
#include "internal/localapi/localapi.h"

namespace zuvi::quickpanel {

inline constexpr int64_t kPanelListLimit = 20;

struct PanelEntry {
  std::string id;
  std::string label;  // one line of the item's text, or its kind when it has none
  bool operator==(const PanelEntry&) const = default;
};

// The newest items of the history, newest first.
base::Result<std::vector<PanelEntry>> LoadRecentEntries(const base::Context& ctx,
                                                        const api::Client& client, int64_t limit);

struct PanelListActions {
  std::function<void(const std::string& id)> apply;
  std::function<void()> dismiss;
};

class PanelList {
 public:
  // Replaces the items and selects the first.
  void SetEntries(std::vector<PanelEntry> entries);
  // A line shown instead of the items (loading, a failure, the controller's message).
  void SetMessage(std::string message) { message_ = std::move(message); }
  const std::vector<PanelEntry>& entries() const { return entries_; }
  size_t selected() const { return selected_; }

  void View(gui::Ui& ui, const desktopkit::Kit& kit, const PanelListActions& actions);

 private:
  std::vector<PanelEntry> entries_;
  size_t selected_ = 0;
  std::string message_;
};

}  // namespace zuvi::quickpanel
