// The words of the audit views for the service's audit codes: one table per vocabulary, each with
// its own fallback for a code it does not know, and the local-time formats of audit times.
// A code matches a row only exactly (case-sensitive, untrimmed). Labels are translated when asked
// for, so a change of language shows in the next frame.
//
// Thread safety: the label functions read the view (UI thread); the time formats use only their
// argument and the local time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/audit/records.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::audit {

struct CodeLabel {
  std::string_view code;
  std::string_view key;  // the Chinese message key
};

// The tables, for tests and for the catalogue check.
std::span<const CodeLabel> ContentTypeLabels();
std::span<const CodeLabel> OriginLabels();
std::span<const CodeLabel> StateLabels();
std::span<const CodeLabel> ReceiptStageLabels();
std::span<const CodeLabel> ReceiptStatusLabels();
std::span<const CodeLabel> RouteOutcomeLabels();
std::span<const CodeLabel> StepTypeLabels();
std::span<const CodeLabel> ReasonLabels();
std::span<const CodeLabel> TransportPathLabels();

// Fallback "内容".
std::string ContentTypeLabel(const ViewState& v, std::string_view code);
// Fallback: the code itself.
std::string OriginLabel(const ViewState& v, std::string_view code);
// Stage states and step statuses; fallback "不可用".
std::string StateLabel(const ViewState& v, std::string_view code);
// The receipt stage first, then the status; fallback "排队中".
std::string ReceiptLabel(const ViewState& v, std::string_view receipt_stage,
                         std::string_view status);
// Fallback: the code itself.
std::string RouteOutcomeLabel(const ViewState& v, std::string_view code);
std::string StepTypeLabel(const ViewState& v, std::string_view code);
std::string ReasonLabel(const ViewState& v, std::string_view code);
// Whether the reason says that something failed (a read, a write, a transfer) rather than that a
// rule or a limit refused.
bool IsFailureReason(std::string_view code);
// A capture the host reported as refused because reading the clipboard failed, not because a rule
// or a limit refused it.
bool FailedRead(const TraceSummary& t);
// Empty for a path without a row.
std::string TransportPathLabel(const ViewState& v, std::string_view code);
// How a received item arrived; "未记录" without a transfer or for an unknown route.
std::string ReceiveRouteLabel(const ViewState& v, const std::optional<ReceiveTransfer>& transfer);
// A known device's name, else the ID itself (a removed device shows its raw ID).
std::string TargetName(const ViewState& v, std::string_view target_id);

// "HH:MM:SS" and "YYYY-MM-DD HH:MM:SS" in local time; empty for 0 or less.
std::string FormatShortTime(int64_t ms);
std::string FormatFullTime(int64_t ms);

}  // namespace zuvi::desktopui::audit
