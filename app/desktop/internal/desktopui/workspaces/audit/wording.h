// The sentences of the audit views: trace titles and subtitles, stage summaries and durations,
// the key-value rows of stage bodies and system steps, and the detail line of a step's sub-row,
// all derived from the audit records with the vocabularies of vocab.h.
//
// Thread safety: UI thread (the texts are translated through the view); AuditDuration, Fill and
// the ID forms use only their arguments.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/audit/records.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::audit {

// The six stages of a copy's trace, in their fixed order.
inline constexpr std::string_view kStages[] = {"capture", "processing", "commit",
                                               "sync",    "use",        "end"};

using KV = std::pair<std::string, std::string>;

struct SubRow {
  std::string tag;  // "apply", "action", "enrich", "guard", "annotate" or empty
  std::string title;
  std::string detail;
};

// Puts the values in the place of the key's "%s", "%d" and "%.1f"-style markers, in order;
// "%%" is a percent sign.
std::string Fill(std::string_view format, std::initializer_list<std::string_view> values);
std::string Fill(std::string_view format, std::span<const std::string_view> values);
// The key translated, then filled.
std::string TrFill(const ViewState& v, std::string_view key,
                   std::initializer_list<std::string_view> values);

// IDs as shown: one leading "hist_", "trc_" or "att_" stripped when the ID is longer than it,
// at most 8 bytes kept; ShortID keeps at most 12 bytes.
std::string CompactAuditID(std::string_view id);
std::string ShortID(std::string_view id);

// The state of one stage of a summary ("" for an unknown stage key).
std::string_view StageState(const StageSummary& s, std::string_view stage);
// The detail's steps of one stage, in order.
std::vector<const Step*> StageSteps(const TraceDetail& d, std::string_view stage);
// Empty, "skipped" or "unavailable".
bool IdleState(std::string_view state);

std::string TraceTitle(const ViewState& v, const TraceSummary& t);
// The impact badge's text: the badge's label, and for a blocked trace that is no failed read
// " · " and the reason when there is one.
std::string ImpactBadgeLabel(const ViewState& v, const TraceSummary& t);
std::string TraceSubtitle(const ViewState& v, const TraceSummary& t);
std::string StageSummaryText(const ViewState& v, std::string_view stage, std::string_view state,
                             const TraceDetail& d, std::span<const Step* const> steps);
// "—" when the stage has no duration to show.
std::string StageDuration(const ViewState& v, std::string_view stage, std::string_view state,
                          std::span<const Step* const> steps);
// "%d ms" below a second, "%.2f s" from one second on.
std::string AuditDuration(int64_t ms);
std::vector<KV> StageKV(const ViewState& v, std::string_view stage, const TraceDetail& d,
                        std::span<const Step* const> steps, int64_t retention_days);
std::vector<KV> StepKV(const ViewState& v, const Step& step);
SubRow SubRowDetails(const ViewState& v, const Step& step);

}  // namespace zuvi::desktopui::audit
