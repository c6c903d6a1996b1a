#include "app/desktop/internal/desktopui/workspaces/transfers/labels.h"

#include <cmath>
#include <string>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::transfers {
namespace {

std::string_view TargetKey(const TargetStatus& t) {
  return t.target_id.empty() ? std::string_view(t.peer_id) : std::string_view(t.target_id);
}

std::string NormalizedKind(std::string_view kind) {
  if (kind == "phone" || kind == "tablet" || kind == "computer") return std::string(kind);
  return "unknown";
}

}  // namespace

bool DeviceMatches(const Device& d, std::string_view id) {
  return !id.empty() && (d.id == id || d.device_id == id);
}

std::string Fill(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(text.size());
  const std::string_view* next = values.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      char c = text[i + 1];
      if (c == '%') {
        out += '%';
        ++i;
        continue;
      }
      if ((c == 'd' || c == 's') && next != values.end()) {
        out += *next++;
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string TrFill(const ViewState& v, std::string_view key,
                   std::initializer_list<std::string_view> values) {
  return Fill(Tr(v, key), values);
}

std::string PercentText(double percent) {
  return std::to_string(static_cast<int64_t>(std::round(percent))) + "%";
}

std::string TargetRowKey(std::string_view owner, const TargetStatus& target) {
  std::string key(owner);
  key += ':';
  key += target.backend_id;
  key += ':';
  key += target.target_id;
  return key;
}

TargetMeta DeliveryTargetMeta(const ViewState& v, const TargetStatus& target) {
  std::string key(TargetKey(target));
  TargetMeta m;
  m.external = target.target_kind == "group" || target.target_kind == "repository";
  const Device* device = nullptr;
  std::optional<std::string> kind;
  for (const Device& d : LiveRoster(v).devices) {
    if (!DeviceMatches(d, key)) continue;
    device = &d;
    if (!d.name.empty()) m.label = d.name;
    if (d.id != "local") m.device_ref = d.id;
    if (d.device_info) kind = d.device_info->kind;
    break;
  }
  for (const ExternalChannel& c : LiveRoster(v).channels) {
    if (c.id != key) continue;
    m.external = true;
    if (m.label.empty() && !c.name.empty()) m.label = c.name;
    break;
  }
  if (v.live) {
    if (auto p = v.live->peers.find(key); p != v.live->peers.end()) {
      const api::PeerStatus& peer = p->second;
      if (peer.kind == "external") m.external = true;
      if (m.label.empty()) m.label = peer.name;
      if (!kind && peer.device_info) {
        const base::json::Value* k = peer.device_info->Find("kind");
        kind = NormalizedKind(k ? k->string_value() : "");
      }
      if (!m.external && m.device_ref.empty() && !peer.id.empty()) m.device_ref = peer.id;
    }
  }
  if (m.label.empty()) m.label = key.empty() ? target.backend_id : key;
  if (m.external) {
    m.icon = "link";
    m.device_ref.clear();
    return m;
  }
  if (m.device_ref.empty()) {
    if (!target.peer_id.empty()) {
      m.device_ref = target.peer_id;
    } else if (target.target_kind == "device") {
      m.device_ref = target.target_id;
    }
  }
  if (kind) {
    m.icon = DeviceKindIcon(*kind);
  } else {
    m.icon = device && !device->icon.empty() ? device->icon : "desktop";
  }
  return m;
}

std::string TargetErrorText(const ViewState& v, const std::optional<api::EngineError>& error) {
  if (!error) return "";
  struct Row {
    std::string_view code, text;
  };
  static constexpr Row kRows[] = {
      {"timeout", "连接超时"},
      {"cancelled", "已取消"},
      {"unavailable", "暂不可用"},
      {"sync_disabled", "同步已暂停"},
      {"limit_exceeded", "超出大小限制"},
      {"source_changed", "源文件已变更或不存在"},
      {"lan_unreachable", "无法通过局域网连接对端"},
  };
  if (error->code == "unsupported" &&
      error->message == "the receiving device needs a newer version to receive original images") {
    return Tr(v, "请更新接收设备上的 Zuvi，以接收原格式图片");
  }
  for (const Row& r : kRows) {
    if (r.code == error->code) return Tr(v, r.text);
  }
  return error->code;
}

bool DeviceSendBlockedBySyncPolicy(const TargetStatus& target) {
  return target.target_kind == "device" && target.error && target.error->code == "sync_disabled" &&
         target.receipt_stage.empty() && (!target.progress || target.progress->bytes_sent == 0);
}

FailedLook FailedTargetPresentation(const ViewState& v, bool external, const TargetStatus& target) {
  if (target.receipt_stage == "local_written") {
    return {desktopkit::ToneDanger, Tr(v, "未收到对端确认"), Tr(v, "本地已写出，但未收到对端确认")};
  }
  if (DeviceSendBlockedBySyncPolicy(target)) {
    return {desktopkit::ToneNeutral, Tr(v, "本机暂停同步，未发送"), ""};
  }
  if (!external && target.target_kind == "device" && target.error &&
      target.error->code == "unavailable") {
    std::string_view key = TargetKey(target);
    bool offline = false;
    if (!key.empty()) {
      for (const Device& d : LiveRoster(v).devices) offline |= DeviceMatches(d, key) && !d.online;
    }
    return {desktopkit::ToneNeutral, Tr(v, offline ? "离线" : "未送达"), ""};
  }
  return {desktopkit::ToneDanger, Tr(v, "发送失败"), TargetErrorText(v, target.error)};
}

std::string DeliverySummary(const ViewState& v, int sent, int total, bool external) {
  std::string s = std::to_string(sent), t = std::to_string(total);
  if (external) return Tr(v, "已发送") + " " + s + "/" + t;
  return TrFill(v, "已送达 %d/%d 台设备", {s, t});
}

std::string DeviceKindIcon(std::string_view kind) {
  if (kind == "phone") return "phone";
  if (kind == "tablet") return "tablet";
  if (kind == "computer") return "desktop";
  return "devices";
}

}  // namespace zuvi::desktopui::transfers
