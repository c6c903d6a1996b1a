#include "app/desktop/internal/desktopui/workspaces/transfers/delivery.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/labels.h"
#include "app/desktop/internal/desktopui/workspaces/history/sending/send.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_images.h"
#include "app/desktop/internal/desktopui/workspaces/transfers/labels.h"

namespace zuvi::desktopui::transfers {
namespace {

using desktopkit::ToneDanger;
using desktopkit::ToneInfo;
using desktopkit::ToneNeutral;
using desktopkit::ToneSuccess;
using desktopkit::ToneWarning;

constexpr float kChannelPictureSize = 16;

plugins::ImagePtr ChannelPicture(const ViewState& v, plugins::PluginPictures* pictures,
                                 std::string_view backend_id) {
  if (!pictures) return nullptr;
  return plugins::SyncPluginImage(v, *pictures, backend_id, kChannelPictureSize);
}

std::string BytesText(const TransferProgress& p) {
  return HumanBytes(p.bytes_sent) + " / " + HumanBytes(p.total_bytes);
}

desktopkit::DeliveryCardProps CardBase(const ViewState& v, const Entry& entry, bool in_drawer) {
  return {.EntryID = entry.id,
          .ExpandLabel = Tr(v, "明细"),
          .CollapseLabel = Tr(v, "收起"),
          .Compact = in_drawer,
          .InDrawer = in_drawer};
}

DeliveryForm TargetsCard(const ViewState& v, const Entry& entry, bool in_drawer,
                         plugins::PluginPictures* pictures, Operation op) {
  DeliveryForm form{.key = "card", .props = CardBase(v, entry, in_drawer)};
  const WindowSend* send = v.live ? &v.live->send : nullptr;
  bool own_op = send && !op.request_id.empty() && op.request_id == send->request;
  int sent = 0, in_flight = 0, failed = 0, declined = 0;
  bool external = false, failed_error = false;
  for (const TargetStatus& t : op.targets) {
    desktopkit::DeliveryTargetItem row = DeliveryTargetItem(v, entry.id, t, pictures);
    row.RetryBusy = send && !send->retry_item.empty() && row.ID == send->retry_item && !own_op;
    if (t.state == "sent") ++sent;
    if (t.state == "queued" || t.state == "sending") ++in_flight;
    if (t.state == "failed") {
      ++failed;
      failed_error |= row.Tone == ToneDanger;
    }
    if (t.state == "discarded" || t.state == "interrupted") ++declined;
    external |= row.External;
    form.props.Targets.push_back(std::move(row));
  }
  int total = static_cast<int>(op.targets.size());
  if (in_flight > 0) {
    form.props.Summary = external ? Tr(v, "正在传输…")
                                  : TrFill(v, "正在传输到 %d 台设备", {std::to_string(in_flight)});
  } else {
    form.props.Summary = DeliverySummary(v, sent, total, external);
  }
  form.props.Tone = in_flight > 0  ? ToneInfo
                    : failed_error ? ToneDanger
                    : declined > 0 ? ToneWarning
                    : failed == 0  ? ToneSuccess
                                   : ToneNeutral;
  form.props.Title = Tr(v, "送达情况");
  form.shown = std::move(op);
  return form;
}

}  // namespace

std::string_view SyncStateLabel(std::string_view state) {
  if (state == "sent") return "已发送";
  if (state == "failed") return "发送失败";
  if (state == "partial") return "部分发送";
  if (state == "pending") return "正在发送";
  if (state == "interrupted") return "已中断";
  return "未请求同步";
}

desktopkit::StatusTone SyncStateTone(std::string_view state) {
  if (state == "sent") return ToneSuccess;
  if (state == "failed") return ToneDanger;
  if (state == "partial" || state == "interrupted") return ToneWarning;
  if (state == "pending") return ToneInfo;
  return ToneNeutral;
}

std::optional<Operation> OperationForHistory(const ViewState& v, std::string_view history_id) {
  if (!v.live || history_id.empty()) return std::nullopt;
  const auto& by_history = v.live->tracking.ops_by_history;
  if (auto it = by_history.find(std::string(history_id)); it != by_history.end()) {
    return it->second;
  }
  return std::nullopt;
}

std::optional<Operation> PersistedOperationForEntry(const Entry* entry) {
  if (!entry || entry->sync_targets.empty()) return std::nullopt;
  Operation op{.kind = "send", .history_id = entry->id};
  for (const api::HistoryTargetSync& s : entry->sync_targets) {
    if (s.backend_id.empty() || s.target_id.empty()) continue;
    TargetStatus t{.backend_id = s.backend_id,
                   .target_kind = s.target_kind,
                   .target_id = s.target_id,
                   .peer_id = s.peer_id,
                   .state = s.state,
                   .transport_route = s.transport_route,
                   .receipt_stage = s.receipt_stage};
    if (!s.error_code.empty()) t.error = api::EngineError{.code = s.error_code};
    op.targets.push_back(std::move(t));
  }
  if (op.targets.empty()) return std::nullopt;
  return op;
}

desktopkit::DeliveryTargetItem DeliveryTargetItem(const ViewState& v, std::string_view owner,
                                                  const TargetStatus& t,
                                                  plugins::PluginPictures* pictures) {
  TargetMeta meta = DeliveryTargetMeta(v, t);
  desktopkit::DeliveryTargetItem row{
      .ID = TargetRowKey(owner, t),
      .Label = meta.label,
      .Icon = meta.icon,
      .External = meta.external,
      .ChannelLabel = Tr(v, "渠道"),
      .RetryLabel = Tr(v, "重试"),
  };
  if (t.transport_route == "lan_direct") row.Label += " · " + Tr(v, "局域网直传");
  if (meta.external) row.Image = ChannelPicture(v, pictures, t.backend_id);
  bool sized = t.progress && t.progress->total_bytes > 0;
  bool retryable = false;
  if (t.state == "sent") {
    row.Tone = ToneSuccess;
    row.Status = Tr(v, t.receipt_stage == "relay_stored"      ? "已暂存中转"
                       : t.receipt_stage == "remote_received" ? "对端已接收"
                                                              : "已发送");
    row.Confirmed = t.receipt_stage == "remote_received";
  } else if (t.state == "sending" && t.receipt_stage == "local_written") {
    row.Tone = ToneInfo;
    row.Status = Tr(v, "等待对端确认…");
    row.Active = true;
    if (sized) row.Bytes = BytesText(*t.progress);
  } else if (t.state == "sending" && sized) {
    double p = std::clamp(static_cast<double>(t.progress->bytes_sent) * 100 /
                              static_cast<double>(t.progress->total_bytes),
                          0.0, 100.0);
    row.Tone = ToneInfo;
    row.Status = PercentText(p);
    row.Active = true;
    row.Value = p;
    row.Bytes = BytesText(*t.progress);
  } else if (t.state == "sending") {
    row.Tone = ToneInfo;
    row.Status = Tr(v, "正在传输");
    row.Active = true;
  } else if (t.state == "queued") {
    row.Tone = ToneNeutral;
    row.Status = Tr(v, "排队中");
  } else if (t.state == "failed") {
    FailedLook look = FailedTargetPresentation(v, meta.external, t);
    row.Tone = look.tone;
    row.Status = look.status;
    row.Reason = look.reason;
    retryable = true;
  } else if (t.state == "discarded") {
    row.Tone = ToneWarning;
    row.Status = Tr(v, "对端未接纳");
    retryable = true;
  } else if (t.state == "superseded") {
    row.Tone = ToneNeutral;
    row.Status = Tr(v, "已被新内容替代");
  } else if (t.state == "interrupted") {
    row.Tone = ToneWarning;
    row.Status = Tr(v, "已中断");
    retryable = true;
  } else {
    row.Tone = ToneNeutral;
    row.Status = t.state;
  }
  if (retryable && !meta.device_ref.empty()) {
    row.Retryable = true;
    row.RetryTarget = meta.device_ref;
  }
  return row;
}

std::vector<desktopkit::DeliveryTargetItem> HistoryBackendItems(const ViewState& v,
                                                                const Entry& entry,
                                                                plugins::PluginPictures* pictures) {
  std::vector<desktopkit::DeliveryTargetItem> rows;
  for (const api::HistoryBackendSync& b : entry.sync_backends) {
    if (b.backend_id.empty()) continue;
    std::string display = devices::ChannelDisplayName(v, b.backend_id);
    std::string plugin = plugins::SyncPluginName(v, b.backend_id);
    desktopkit::DeliveryTargetItem row{
        .ID = b.backend_id,
        .Label = !plugin.empty() && plugin != display ? plugin + " · " + display : display,
        .Icon = "link",
        .Image = ChannelPicture(v, pictures, b.backend_id),
        .Status = Tr(v, SyncStateLabel(b.state)),
        .Tone = SyncStateTone(b.state),
    };
    if (!b.error_code.empty()) {
      row.Reason = TargetErrorText(v, api::EngineError{.code = b.error_code});
    }
    if (b.disposition == "disabled") row.Reason = Tr(v, "同步已暂停");
    if (b.disposition == "auto_file_too_large") row.Reason = Tr(v, "超出大小限制");
    rows.push_back(std::move(row));
  }
  return rows;
}

DeliveryForm DeliverySectionForm(const ViewState& v, const Entry& entry, bool in_drawer,
                                 plugins::PluginPictures* pictures) {
  std::optional<Operation> op = OperationForHistory(v, entry.id);
  if (!op || op->targets.empty()) op = PersistedOperationForEntry(&entry);
  if (op && !op->targets.empty()) return TargetsCard(v, entry, in_drawer, pictures, std::move(*op));
  std::string state_label = Tr(v, SyncStateLabel(entry.sync_state));
  desktopkit::StatusTone tone = SyncStateTone(entry.sync_state);
  if (std::vector<desktopkit::DeliveryTargetItem> rows = HistoryBackendItems(v, entry, pictures);
      !rows.empty()) {
    DeliveryForm form{.key = "backends", .props = CardBase(v, entry, in_drawer)};
    form.props.Title = Tr(v, "同步渠道");
    form.props.Summary = Tr(v, "同步状态：") + state_label;
    form.props.Tone = tone;
    form.props.Targets = std::move(rows);
    return form;
  }
  DeliveryForm form{.key = "card", .props = CardBase(v, entry, in_drawer)};
  form.props.Compact = false;
  form.props.FallbackLabel = Tr(v, "同步状态：");
  form.props.FallbackValue = std::move(state_label);
  form.props.FallbackTone = tone;
  return form;
}

void DeliverySection(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const Entry& entry,
                     bool in_drawer, plugins::PluginPictures* pictures) {
  DeliveryForm form = DeliverySectionForm(v, entry, in_drawer, pictures);
  desktopkit::DeliveryCardResult result;
  ui.Column("delivery").Gap(6).Children([&] {
    ui.Column(std::string_view(form.key)).Children([&] {
      result = desktopkit::DeliveryCard(kit, ui, form.props);
    });
  });
  // Only the targets card offers retries, and only for the entry the user has selected.
  if (result.RetryTarget.empty() || !form.shown || entry.id != SelectedID(v)) return;
  Operation retried = *form.shown;
  sending::StartHistorySend(v, entry.id, result.RetryTarget, result.RetryID, retried);
}

}  // namespace zuvi::desktopui::transfers
