// The transfer centre's task cards: one per tracked send or receive, with its target rows,
// progress, speed and status texts (translated).
//
// Thread safety: UI thread only; the kind mappings are pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/transfer.h"
#include "app/desktop/internal/desktopui/live/entry.h"
#include "app/desktop/internal/desktopui/live/operation_records.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::transfers {

// A speed of at least this many bytes per second is shown.
inline constexpr double kShownSpeedBps = 1024;

uint8_t ReceiveTaskKind(const ReceiveOperation& r);
uint8_t TransferKindFromContentKind(ContentKind kind);
uint8_t TransferKindFromHistoryItem(const api::HistoryItem& item);

std::string PeerDisplayName(const ViewState& v, std::string_view peer_id,
                            std::string_view backend_id);
// "直连", "中转" or empty (translated).
std::string PeerConnectionRouteLabel(const ViewState& v, std::string_view peer_id);
std::string ReceiveTaskTitle(const ViewState& v, const ReceiveOperation& r);
std::pair<std::string, uint8_t> SendTaskTitleAndKind(const ViewState& v, const Operation& op);

desktopkit::TransferTargetRow TransferTargetRow(const ViewState& v, std::string_view op_id,
                                                const TargetStatus& target);

struct SendTargetsSummary {
  std::vector<desktopkit::TransferTargetRow> rows;
  std::optional<double> progress;
  int sent = 0, failed = 0, declined = 0;
  bool external = false, lan_direct = false, retryable = false;
};
SendTargetsSummary SummarizeSendTargets(const ViewState& v, const Operation& op);

desktopkit::TransferTaskItem BuildReceiveTaskItem(const ViewState& v, const Operation& op);
desktopkit::TransferTaskItem BuildSendTaskItem(const ViewState& v, const Operation& op);
// A receive with its receive part goes to the receive card; every other operation to the send's.
desktopkit::TransferTaskItem BuildTransferTaskItem(const ViewState& v, const Operation& op);

}  // namespace zuvi::desktopui::transfers
