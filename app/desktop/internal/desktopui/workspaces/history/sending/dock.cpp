#include "app/desktop/internal/desktopui/workspaces/history/sending/dock.h"

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::sending {
namespace {

bool Sending(const ViewState& v) { return v.live && v.live->send.running(); }

std::string_view LinkTag(const Device& d) {
  if (!d.online) return "中转待取";
  for (const DeviceBinding& b : d.bindings) {
    if (b.connection_path == "direct") return "P2P";
  }
  return "在线";
}

}  // namespace

std::string_view HistorySendStageLabel(std::string_view stage) {
  if (stage == "sending") return "正在发送…";
  if (stage == "scanning") return "正在扫描目录…";
  if (stage == "preparing") return "正在准备目录…";
  if (stage == "processing") return "正在提交…";
  return "正在准备发送…";
}

std::vector<desktopkit::ActionDockTarget> DockTargets(const ViewState& v) {
  std::vector<desktopkit::ActionDockTarget> out;
  bool sending = Sending(v);
  for (const Device& d : LiveRoster(v).devices) {
    if (d.id == "local") continue;
    out.push_back({.ID = d.id,
                   .Name = d.name,
                   .Online = d.online,
                   .LinkTag = std::string(LinkTag(d)),
                   .Disabled = sending});
  }
  return out;
}

desktopkit::ActionDockTransfer ActionDockTransfer(const ViewState& v, std::string_view history_id) {
  desktopkit::ActionDockTransfer t;
  if (!Sending(v)) return t;
  const WindowSend& s = v.live->send;
  t.Sending = true;
  t.SendingLabel = Tr(v, s.cancelling ? "正在取消…" : HistorySendStageLabel(s.stage));
  t.CanCancel = !s.cancelling;
  t.CancelLabel = Tr(v, "取消");
  double sent = 0, total = 0;
  for (const Operation& op : v.live->tracking.active_ops) {
    if (op.history_id != history_id && op.request_id != s.request) continue;
    for (const TargetStatus& target : op.targets) {
      if ((target.state != "queued" && target.state != "sending") || !target.progress ||
          target.progress->total_bytes <= 0) {
        continue;
      }
      sent += static_cast<double>(target.progress->bytes_sent);
      total += static_cast<double>(target.progress->total_bytes);
    }
  }
  if (total > 0) t.Progress = sent * 100 / total;
  return t;
}

std::vector<desktopkit::MenuEntry> SendMenuItems(const ViewState& v) {
  bool sending = Sending(v);
  std::vector<desktopkit::MenuEntry> devices;
  for (const Device& d : LiveRoster(v).devices) {
    if (d.id == "local") continue;
    devices.push_back({.ID = d.id, .Label = d.name, .Disabled = sending});
  }
  std::vector<desktopkit::MenuEntry> out{{.ID = "all",
                                          .Label = Tr(v, "所有设备"),
                                          .Icon = "devices",
                                          .Disabled = sending || devices.empty()}};
  if (devices.empty()) return out;
  desktopkit::MenuEntry sep = desktopkit::MenuSeparator();
  sep.ID = "devices";
  out.push_back(std::move(sep));
  for (desktopkit::MenuEntry& d : devices) out.push_back(std::move(d));
  return out;
}

}  // namespace zuvi::desktopui::sending
