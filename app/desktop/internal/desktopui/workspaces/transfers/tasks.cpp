#include "app/desktop/internal/desktopui/workspaces/transfers/tasks.h"

#include <algorithm>
#include <cctype>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/transfers/labels.h"

namespace zuvi::desktopui::transfers {
namespace {

using desktopkit::ToneDanger;
using desktopkit::ToneInfo;
using desktopkit::ToneNeutral;
using desktopkit::ToneSuccess;
using desktopkit::ToneWarning;

double Percent(int64_t done, int64_t total) {
  return std::clamp(static_cast<double>(done) * 100 / static_cast<double>(total), 0.0, 100.0);
}

std::string SpeedText(double bps) { return HumanBytes(static_cast<int64_t>(bps)) + "/s"; }

// The speed text of a tracked transfer when it moves fast enough to show.
std::optional<std::string> ShownSpeed(const ViewState& v, const std::string& id) {
  if (!v.live) return std::nullopt;
  auto it = v.live->tracking.transfer_speeds.find(id);
  if (it == v.live->tracking.transfer_speeds.end() || it->second.speed_bps < kShownSpeedBps) {
    return std::nullopt;
  }
  return SpeedText(it->second.speed_bps);
}

bool Blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

uint8_t KindOfWord(std::string_view kind) {
  if (kind == "rtf" || kind == "html" || kind == "text") return desktopkit::TransferKindText;
  if (kind == "image") return desktopkit::TransferKindImage;
  if (kind == "directory") return desktopkit::TransferKindFolder;
  return desktopkit::TransferKindFile;
}

}  // namespace

uint8_t ReceiveTaskKind(const ReceiveOperation& r) { return KindOfWord(r.content_kind); }

uint8_t TransferKindFromContentKind(ContentKind kind) {
  switch (kind) {
    case kKindText:
    case kKindCode:
      return desktopkit::TransferKindText;
    case kKindImage:
      return desktopkit::TransferKindImage;
    case kKindFolder:
      return desktopkit::TransferKindFolder;
    default:
      return desktopkit::TransferKindFile;
  }
}

uint8_t TransferKindFromHistoryItem(const api::HistoryItem& item) { return KindOfWord(item.kind); }

std::string PeerDisplayName(const ViewState& v, std::string_view peer_id,
                            std::string_view backend_id) {
  for (const Device& d : LiveRoster(v).devices) {
    if (DeviceMatches(d, peer_id) && !d.name.empty()) return d.name;
  }
  if (v.live) {
    if (auto p = v.live->peers.find(std::string(peer_id));
        p != v.live->peers.end() && !p->second.name.empty()) {
      return p->second.name;
    }
  }
  return std::string(peer_id.empty() ? backend_id : peer_id);
}

std::string PeerConnectionRouteLabel(const ViewState& v, std::string_view peer_id) {
  for (const Device& d : LiveRoster(v).devices) {
    if (!DeviceMatches(d, peer_id)) continue;
    for (const DeviceBinding& b : d.bindings) {
      if (b.connection_path == "direct") return Tr(v, "直连");
      if (b.connection_path == "derp" || b.connection_path == "peer_relay") return Tr(v, "中转");
    }
  }
  return "";
}

std::string ReceiveTaskTitle(const ViewState& v, const ReceiveOperation& r) {
  std::string source = PeerDisplayName(v, r.peer_id, r.backend_id);
  if (r.content_kind == "directory") return TrFill(v, "来自 %s 的文件夹", {source});
  if (r.file_count > 1)
    return TrFill(v, "%d 个文件（来自 %s）", {std::to_string(r.file_count), source});
  if (r.file_count == 1 || r.content_kind == "file") return TrFill(v, "来自 %s 的文件", {source});
  if (r.content_kind == "image") return TrFill(v, "来自 %s 的图片", {source});
  return TrFill(v, "来自 %s 的内容", {source});
}

std::pair<std::string, uint8_t> SendTaskTitleAndKind(const ViewState& v, const Operation& op) {
  if (op.history_id.empty()) return {Tr(v, "发送内容"), desktopkit::TransferKindFile};
  for (const Entry& e : LiveHistoryRows(v).entries) {
    if (e.id == op.history_id) return {e.title, TransferKindFromContentKind(e.kind)};
  }
  if (v.live) {
    if (auto d = v.live->details.find(op.history_id);
        d != v.live->details.end() && !Blank(d->second.title)) {
      return {d->second.title, TransferKindFromContentKind(d->second.kind)};
    }
    if (auto it = v.live->items.find(op.history_id); it != v.live->items.end()) {
      return {Tr(v, "剪贴板内容"), TransferKindFromHistoryItem(it->second)};
    }
  }
  return {Tr(v, "发送内容"), desktopkit::TransferKindFile};
}

namespace {

desktopkit::TransferTargetRow TargetRowWith(const ViewState& v, std::string_view op_id,
                                            const TargetStatus& t, const TargetMeta& meta) {
  desktopkit::TransferTargetRow row{.ID = TargetRowKey(op_id, t), .Name = meta.label};
  bool sized = t.progress && t.progress->total_bytes > 0;
  row.Progress = 100;
  if (t.state == "sent") {
    row.Tone = ToneSuccess;
    row.Status = Tr(v, t.receipt_stage == "relay_stored"      ? "已暂存中转"
                       : t.receipt_stage == "remote_received" ? "对端已接收"
                                                              : "已发送");
    row.Muted = true;
  } else if (t.state == "sending" && t.receipt_stage == "local_written") {
    row.Tone = ToneInfo;
    row.Status = Tr(v, "等待对端确认…");
    row.Progress = 94;
  } else if (t.state == "sending" && sized) {
    row.Tone = ToneInfo;
    double p = Percent(t.progress->bytes_sent, t.progress->total_bytes);
    row.Status = PercentText(p) + " · " + HumanBytes(t.progress->bytes_sent) + " / " +
                 HumanBytes(t.progress->total_bytes);
    row.Progress = p;
  } else if (t.state == "sending") {
    row.Tone = ToneInfo;
    row.Status = Tr(v, "正在传输");
    row.Progress = -1;
  } else if (t.state == "queued") {
    row.Tone = ToneNeutral;
    row.Status = Tr(v, "排队中");
    row.Progress = 8;
    row.Queued = true;
  } else if (t.state == "failed") {
    FailedLook look = FailedTargetPresentation(v, meta.external, t);
    row.Tone = look.tone;
    row.Status = look.status;
    row.Reason = look.reason;
    if (sized) {
      row.Progress = std::clamp(static_cast<double>(t.progress->bytes_sent) * 100 /
                                    static_cast<double>(t.progress->total_bytes),
                                12.0, 100.0);
    }
  } else if (t.state == "discarded") {
    row.Tone = ToneWarning;
    row.Status = Tr(v, "对端未接纳");
  } else if (t.state == "superseded") {
    row.Tone = ToneNeutral;
    row.Status = Tr(v, "已被新内容替代");
  } else if (t.state == "interrupted") {
    row.Tone = ToneWarning;
    row.Status = Tr(v, "已中断");
  } else {
    row.Tone = ToneNeutral;
    row.Status = t.state;
  }
  return row;
}

}  // namespace

desktopkit::TransferTargetRow TransferTargetRow(const ViewState& v, std::string_view op_id,
                                                const TargetStatus& t) {
  return TargetRowWith(v, op_id, t, DeliveryTargetMeta(v, t));
}

SendTargetsSummary SummarizeSendTargets(const ViewState& v, const Operation& op) {
  SendTargetsSummary s;
  int64_t total = 0, done = 0;
  for (const TargetStatus& t : op.targets) {
    TargetMeta meta = DeliveryTargetMeta(v, t);
    s.rows.push_back(TargetRowWith(v, op.id, t, meta));
    if (t.state == "sent") ++s.sent;
    if (t.state == "failed" || t.state == "interrupted") ++s.failed;
    if (t.state == "discarded") ++s.declined;
    s.external |= meta.external;
    s.lan_direct |= t.transport_route == "lan_direct";
    bool retry_state = t.state == "failed" || t.state == "interrupted" || t.state == "discarded";
    if (retry_state && !meta.device_ref.empty() && !op.history_id.empty()) s.retryable = true;
    if (t.progress && t.progress->total_bytes > 0) {
      if (t.state == "sent") {
        total += t.progress->total_bytes;
        done += t.progress->total_bytes;
      } else if (t.state == "queued" || t.state == "sending") {
        total += t.progress->total_bytes;
        done += t.progress->bytes_sent;
      }
    }
  }
  if (total > 0) s.progress = Percent(done, total);
  return s;
}

desktopkit::TransferTaskItem BuildReceiveTaskItem(const ViewState& v, const Operation& op) {
  const ReceiveOperation& r = *op.receive;
  desktopkit::TransferTaskItem task{.ID = op.id, .Direction = desktopkit::TransferDirectionReceive};
  std::string from = TrFill(v, "来自 %s", {PeerDisplayName(v, r.peer_id, r.backend_id)});
  if (r.transport_route == "lan_direct") {
    task.Subtitle = Tr(v, "局域网直传") + " · " + from;
  } else if (std::string route = PeerConnectionRouteLabel(v, r.peer_id); !route.empty()) {
    task.Subtitle = from + " · " + route;
  } else {
    task.Subtitle = from;
  }
  task.Kind = ReceiveTaskKind(r);
  task.Title = ReceiveTaskTitle(v, r);
  task.CancelLabel = Tr(v, "放弃接收");
  task.RemoveLabel = Tr(v, "移除记录");
  int64_t total = r.progress.total_bytes;
  if (total > 0) task.Progress = Percent(r.progress.bytes_received, total);
  if (op.Done() && r.state == "failed") {
    task.State = desktopkit::TransferStateFailed;
    task.StatusTone = ToneDanger;
    task.StatusText = Tr(v, "接收失败");
    task.MetaLeft = TargetErrorText(v, op.error);
    if (task.MetaLeft.empty()) task.MetaLeft = Tr(v, "接收中断");
    task.CanRemove = true;
  } else if (op.Done()) {
    task.State = desktopkit::TransferStateDone;
    task.StatusTone = ToneSuccess;
    task.StatusText = Tr(v, "已接收");
    task.Progress = 100;
    task.MetaLeft =
        total < 1 ? Tr(v, "已保存到历史") : HumanBytes(total) + " · " + Tr(v, "已保存到历史");
    task.MetaRight = Tr(v, "刚刚");
    task.CanRemove = true;
  } else {
    task.State = desktopkit::TransferStateActive;
    task.StatusTone = ToneInfo;
    task.CanCancel = true;
    if (task.Progress) {
      task.StatusText = PercentText(*task.Progress);
      task.MetaLeft = HumanBytes(r.progress.bytes_received) + " / " + HumanBytes(total);
    } else {
      task.StatusText = Tr(v, "接收中…");
      task.MetaLeft = Tr(v, "正在接收…");
    }
    if (std::optional<std::string> speed = ShownSpeed(v, op.id)) task.MetaRight = *speed;
  }
  return task;
}

desktopkit::TransferTaskItem BuildSendTaskItem(const ViewState& v, const Operation& op) {
  auto [title, kind] = SendTaskTitleAndKind(v, op);
  SendTargetsSummary s = SummarizeSendTargets(v, op);
  desktopkit::TransferTaskItem task{.ID = op.id,
                                    .Direction = desktopkit::TransferDirectionSend,
                                    .Kind = kind,
                                    .Title = std::move(title),
                                    .Progress = s.progress,
                                    .Targets = std::move(s.rows),
                                    .CancelLabel = Tr(v, "取消发送"),
                                    .RetryLabel = Tr(v, "重试"),
                                    .RemoveLabel = Tr(v, "移除记录")};
  bool sending = v.live && v.live->send.running();
  bool own = sending && op.request_id == v.live->send.request;
  bool cancelling = own && v.live->send.cancelling;
  int total = static_cast<int>(op.targets.size());
  if (!op.Done()) {
    task.State = desktopkit::TransferStateActive;
    task.StatusTone = ToneInfo;
    task.Subtitle = s.external ? Tr(v, "正在传输…")
                               : TrFill(v, "正在发送到 %d 台设备", {std::to_string(total)});
    if (std::optional<std::string> speed = ShownSpeed(v, op.id)) task.Subtitle += " · " + *speed;
    task.StatusText = cancelling      ? Tr(v, "正在取消…")
                      : task.Progress ? PercentText(*task.Progress)
                                      : Tr(v, "传输中…");
    task.CanCancel = own && !cancelling;
  } else if (s.failed + s.declined > 0) {
    task.State = desktopkit::TransferStateFailed;
    task.StatusTone = ToneDanger;
    if (s.sent > 0) {
      task.StatusText = Tr(v, "部分送达");
    } else if (s.failed > 0) {
      task.StatusText = Tr(v, "发送失败");
    } else {
      task.StatusTone = ToneWarning;
      task.StatusText = Tr(v, "对端未接纳");
    }
    task.Subtitle = DeliverySummary(v, s.sent, total, s.external);
    task.CanRetry = s.retryable && !sending;
    task.CanRemove = true;
  } else {
    task.State = desktopkit::TransferStateDone;
    task.StatusTone = ToneSuccess;
    task.StatusText = Tr(v, "已送达");
    task.Subtitle = DeliverySummary(v, s.sent, total, s.external);
    task.CanRemove = true;
  }
  if (s.lan_direct) task.Subtitle = Tr(v, "局域网直传") + " · " + task.Subtitle;
  return task;
}

desktopkit::TransferTaskItem BuildTransferTaskItem(const ViewState& v, const Operation& op) {
  if (op.kind == "receive" && op.receive) return BuildReceiveTaskItem(v, op);
  return BuildSendTaskItem(v, op);
}

}  // namespace zuvi::desktopui::transfers
