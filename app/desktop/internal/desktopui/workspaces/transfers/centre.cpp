#include "app/desktop/internal/desktopui/workspaces/transfers/centre.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live_operations.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/sending/dock.h"
#include "app/desktop/internal/desktopui/workspaces/history/sending/send.h"
#include "app/desktop/internal/desktopui/workspaces/transfers/labels.h"
#include "app/desktop/internal/desktopui/workspaces/transfers/state.h"
#include "app/desktop/internal/desktopui/workspaces/transfers/tasks.h"

namespace zuvi::desktopui::transfers {
namespace {

using desktopkit::TransferTaskItem;

bool OwnSendRuns(const ViewState& v) { return v.live && v.live->send.running(); }

bool PendingIncluded(const ViewState& v) {
  if (!OwnSendRuns(v)) return false;
  for (const Operation& op : v.live->tracking.transfer_ops) {
    if (op.request_id == v.live->send.request) return false;
  }
  return true;
}

// The live model's automatic hiding of a finished list, which waits while the popover is open.
int ReconcileAutoHide(ViewState& v) {
  return ReconcileTransferAutoHide(v, v.live->Now(), TransferCentre(v).popover_open);
}

// The popover closes once nothing is left to list.
void CloseWhenEmpty(ViewState& v) {
  if (!TransfersLeft(v)) TransferCentre(v).popover_open = false;
}

TransferTaskItem PendingTask(const ViewState& v) {
  const WindowSend& s = v.live->send;
  std::string stage = Tr(v, s.cancelling ? "正在取消…" : sending::HistorySendStageLabel(s.stage));
  return TransferTaskItem{.ID = std::string(kPendingSendID),
                          .Direction = desktopkit::TransferDirectionSend,
                          .Kind = desktopkit::TransferKindFile,
                          .State = desktopkit::TransferStateActive,
                          .Title = Tr(v, "发送内容"),
                          .StatusText = stage,
                          .StatusTone = desktopkit::ToneInfo,
                          .Subtitle = stage,
                          .CanCancel = !s.cancelling,
                          .CancelLabel = Tr(v, "取消发送")};
}

const Operation* FindTransfer(const ViewState& v, std::string_view id) {
  for (const Operation& op : v.live->tracking.transfer_ops) {
    if (op.id == id) return &op;
  }
  return nullptr;
}

std::string Count(int n) { return std::to_string(n); }

}  // namespace

TransferAggregate CollectTransferAggregate(const ViewState& v, bool include_pending) {
  TransferAggregate a;
  double sum = 0;
  int counted = 0;
  if (include_pending && OwnSendRuns(v)) {
    a.tasks.push_back(PendingTask(v));
    ++a.active;
    ++a.active_sends;
  }
  if (v.live) {
    for (const Operation& op : v.live->tracking.transfer_ops) {
      TransferTaskItem task = BuildTransferTaskItem(v, op);
      if (task.State != desktopkit::TransferStateActive) {
        ++a.finished;
        if (task.State == desktopkit::TransferStateFailed) ++a.failed;
      } else {
        ++a.active;
        ++(task.Direction == desktopkit::TransferDirectionReceive ? a.active_receives
                                                                  : a.active_sends);
        if (task.Progress) {
          sum += *task.Progress;
          ++counted;
        }
      }
      a.tasks.push_back(std::move(task));
    }
  }
  if (counted >= 1) a.progress = sum / counted;
  return a;
}

std::vector<TransferTaskItem> FilterTransferItems(const std::vector<TransferTaskItem>& tasks,
                                                  std::string_view filter) {
  std::vector<TransferTaskItem> out;
  for (const TransferTaskItem& t : tasks) {
    bool active = t.State == desktopkit::TransferStateActive;
    if ((filter == "active" && !active) || (filter == "done" && active)) continue;
    out.push_back(t);
  }
  return out;
}

std::string FormatTransferTooltip(const ViewState& v, std::string_view with_progress,
                                  std::string_view without, int n, std::optional<double> p) {
  if (p) {
    return TrFill(v, with_progress,
                  {Count(n), std::to_string(static_cast<int64_t>(std::round(*p)))});
  }
  return TrFill(v, without, {Count(n)});
}

void ApplyTransferActiveSummary(const ViewState& v, desktopkit::TransferCenterProps& props,
                                const TransferAggregate& a) {
  props.CountLabel = TrFill(v, "进行中 %d", {Count(a.active)});
  props.Tone = desktopkit::ToneInfo;
  props.Progress = a.progress;
  if (a.active_sends >= 1 && a.active_receives >= 1) {
    props.Direction = desktopkit::TransferDirectionBoth;
    props.Tooltip = FormatTransferTooltip(v, "收发进行中 · %d 项 (%d%%)", "收发进行中 · %d 项",
                                          a.active, a.progress);
  } else if (a.active_receives < 1) {
    props.Direction = desktopkit::TransferDirectionSend;
    props.Tooltip = FormatTransferTooltip(v, "正在发送 · %d 项 (%d%%)", "正在发送 · %d 项",
                                          a.active_sends, a.progress);
  } else {
    props.Direction = desktopkit::TransferDirectionReceive;
    props.Tooltip = FormatTransferTooltip(v, "正在接收 · %d 项 (%d%%)", "正在接收 · %d 项",
                                          a.active_receives, a.progress);
  }
  if (a.active > 1) {
    props.Badge = Count(a.active);
    props.BadgeTone = desktopkit::ToneInfo;
  }
  std::string footer;
  if (a.active_receives > 0) footer = TrFill(v, "%d 个接收", {Count(a.active_receives)});
  if (a.active_sends > 0) {
    if (!footer.empty()) footer += " · ";
    footer += TrFill(v, "%d 个发送", {Count(a.active_sends)});
  }
  props.FooterLeft = std::move(footer);
  props.FooterRight = Tr(v, "关闭浮层不影响后台传输");
}

bool SidebarTransferVisible(ViewState& v) {
  if (!v.live) return false;
  ReconcileAutoHide(v);
  return OwnSendRuns(v) || !v.live->tracking.transfer_ops.empty();
}

std::optional<desktopkit::StatusTone> TransferSidebarBadgeTone(ViewState& v) {
  if (!v.live) return std::nullopt;
  ReconcileAutoHide(v);
  if (OwnSendRuns(v)) return desktopkit::ToneInfo;
  bool activity = false, failure = false;
  for (const Operation& op : v.live->tracking.transfer_ops) {
    if (!op.Done()) {
      activity = true;
    } else if (TransferOpHasFailure(op)) {
      failure = true;
    }
  }
  if (failure) return desktopkit::ToneDanger;
  if (activity) return desktopkit::ToneInfo;
  return std::nullopt;
}

std::optional<desktopkit::TransferCenterProps> TransferCenterPropsFor(ViewState& v,
                                                                      bool compact_strip) {
  if (!v.live) return std::nullopt;
  TransferCentreState& centre = TransferCentre(v);
  int countdown = ReconcileAutoHide(v);
  bool pending = PendingIncluded(v);
  if (v.live->tracking.transfer_ops.empty() && !pending) {
    centre.popover_open = false;
    return std::nullopt;
  }
  if (centre.filter.empty()) centre.filter = "all";
  TransferAggregate a = CollectTransferAggregate(v, pending);
  int total = static_cast<int>(a.tasks.size());
  desktopkit::TransferCenterProps p{
      .Visible = true,
      .Open = &centre.popover_open,
      .Filter = &centre.filter,
      .CompactStrip = compact_strip,
      .TriggerLabel = Tr(v, "传输任务"),
      .Title = Tr(v, "传输任务"),
      .ActiveCount = a.active,
      .TotalCount = total,
      .DoneCount = a.finished,
      .FailedCount = a.failed,
      .Tasks = FilterTransferItems(a.tasks, centre.filter),
      .ClearFinishedLabel = Tr(v, "清除已完成"),
      .CloseLabel = Tr(v, "关闭"),
      .TabAllLabel = Tr(v, "全部"),
      .TabActiveLabel = Tr(v, "进行中"),
      .TabDoneLabel = Tr(v, "已结束"),
      .OnCancelTask = [&v](const std::string& id) { CancelTransferByID(v, id); },
      .OnRetryTask = [&v](const std::string& id) { RetryTransferOp(v, id); },
      .OnRemoveTask =
          [&v](const std::string& id) {
            DismissTransferOp(v, id);
            CloseWhenEmpty(v);
          },
      .OnClearFinished =
          [&v] {
            ClearFinishedTransfers(v);
            CloseWhenEmpty(v);
          },
  };
  if (a.active > 0) {
    ApplyTransferActiveSummary(v, p, a);
  } else if (a.failed == 0) {
    p.CountLabel = TrFill(v, "%d 项", {Count(total)});
    p.Tone = desktopkit::ToneSuccess;
    if (countdown >= 1) {
      p.Tooltip = TrFill(v, "传输已完成（%ds 后自动收起）", {Count(countdown)});
      p.AutoHidePill = TrFill(v, "%ds 后收起", {Count(countdown)});
    } else {
      p.Tooltip = Tr(v, "传输已完成");
      p.AutoHidePill = Tr(v, "浮层打开中 · 暂停自动收起");
    }
    p.FooterLeft = Tr(v, "全部传输已完成");
    p.FooterLeftTone = desktopkit::ToneSuccess;
  } else {
    p.CountLabel = TrFill(v, "%d 项", {Count(total)});
    p.Tone = desktopkit::ToneDanger;
    p.Badge = Count(a.failed);
    p.BadgeTone = desktopkit::ToneDanger;
    p.Tooltip = TrFill(v, "%d 项传输未送达，点击查看", {Count(a.failed)});
    p.FooterLeft = TrFill(v, "%d 项存在未送达目标", {Count(a.failed)});
    p.FooterLeftTone = desktopkit::ToneDanger;
    p.FooterRight = Tr(v, "异常任务不会自动收起");
  }
  std::string_view filter = centre.filter;
  p.EmptyLabel = Tr(v, filter == "done"     ? "暂无已结束的传输记录"
                       : filter == "active" ? "当前无进行中的传输任务"
                                            : "暂无传输任务");
  return p;
}

bool TransferCentreOpen(const ViewState& v) { return TransferCentre(v).popover_open; }

void SidebarTransferCenter(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                           bool compact_strip) {
  if (std::optional<desktopkit::TransferCenterProps> p = TransferCenterPropsFor(v, compact_strip)) {
    desktopkit::TransferCenter(kit, ui, *p);
  }
}

void CancelTransferByID(ViewState& v, std::string_view id) {
  if (!v.live) return;
  if (id == kPendingSendID) {
    sending::CancelWindowSend(v);
    return;
  }
  const Operation* op = FindTransfer(v, id);
  if (!op) return;
  if (op->kind == "receive") {
    DiscardReceive(v, op->id);
    CloseWhenEmpty(v);
  } else if (!op->request_id.empty() && op->request_id == v.live->send.request) {
    // Only the window's own send can be cancelled from here.
    sending::CancelWindowSend(v);
  }
}

void RetryTransferOp(ViewState& v, std::string_view id) {
  if (!v.live || OwnSendRuns(v)) return;
  const Operation* found = FindTransfer(v, id);
  if (!found || found->kind != "send" || found->history_id.empty()) return;
  Operation op = *found;  // the send below may change the list
  for (const TargetStatus& t : op.targets) {
    if (t.state != "failed" && t.state != "discarded" && t.state != "interrupted") continue;
    TargetMeta meta = DeliveryTargetMeta(v, t);
    if (meta.external || meta.device_ref.empty()) continue;
    sending::StartHistorySend(v, op.history_id, meta.device_ref, TargetRowKey(op.id, t), op);
    return;
  }
}

}  // namespace zuvi::desktopui::transfers
