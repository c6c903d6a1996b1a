// The body of one stage card: lineage banners to a parent or derived trace, the stage's key-value
// rows, one box per send attempt with a row per target and its route pills, one row per step,
// the empty-stage message and the jump to the history entry.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/audit/data.h"
#include "app/desktop/internal/desktopui/workspaces/audit/widgets.h"
#include "app/desktop/internal/desktopui/workspaces/audit/wording.h"

namespace zuvi::desktopui::audit {

// What a stage body's links do; an empty one draws no link.
struct StageLinks {
  std::function<void(const std::string& trace_id)> follow;
  std::function<void(const std::string& history_id)> open_history;
};

// Label above value; two pairs to a row unless compact or alone.
void KVGrid(const Draw& d, const std::vector<KV>& pairs, bool compact);

int ReceiptTone(const Target& t);
int RouteOutcomeTone(std::string_view outcome);
// The label key of a trigger, or the trigger itself ("" for a known one).
std::string TriggerLabel(const ViewState& v, std::string_view trigger);
// The (route, transport path) the steps of the attempt recorded for the target.
std::pair<std::string, std::string> TargetRoute(const Attempt& a, const Target& t,
                                                std::span<const Step* const> steps);
std::string_view StageEmptyMessage(std::string_view state);

void StageBody(const Draw& d, const WorkspaceState& s, const TraceDetail& detail,
               std::string_view stage, std::string_view state, std::span<const Step* const> steps,
               bool narrow, const StageLinks& links);

// Follows a lineage link: remembers where the chain began, selects and loads the linked trace.
void FollowLineage(ViewState& v, const std::shared_ptr<AuditModel>& m, const std::string& id);

}  // namespace zuvi::desktopui::audit
