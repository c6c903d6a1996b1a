#include "app/desktop/internal/desktopui/live/projections.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/text.h"

namespace zuvi::desktopui {

const DeviceRoster& LiveRoster(const ViewState& v) {
  static const DeviceRoster kNone;
  return v.live ? v.live->roster : kNone;
}

const HistoryRows& LiveHistoryRows(const ViewState& v) {
  static const HistoryRows kNone;
  return v.live ? v.live->history_rows : kNone;
}

namespace {

std::string StringField(const base::json::Value& v, std::string_view key) {
  const base::json::Value* f = v.Find(key);
  if (!f || f->kind() != base::json::Value::Kind::kString) return {};
  return f->string_value();
}

int64_t IntField(const base::json::Value& v, std::string_view key) {
  const base::json::Value* f = v.Find(key);
  if (!f || f->kind() != base::json::Value::Kind::kNumber) return 0;
  base::Result<int64_t> n = f->ToInt64();
  return n ? *n : 0;
}

bool BoolField(const base::json::Value& v, std::string_view key) {
  const base::json::Value* f = v.Find(key);
  return f && f->kind() == base::json::Value::Kind::kBool && f->bool_value();
}

bool OneOf(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool RestartListNamesPlugins(const std::vector<std::string>& keys) {
  for (const std::string& k : keys) {
    if (k == "plugins" || k.starts_with("plugins.")) return true;
  }
  return false;
}

}  // namespace

std::string Device::DisplayName() const {
  for (const std::string* n : {&name, &user_name, &reported_name}) {
    std::string_view t = base::TrimSpace(*n);
    if (!t.empty()) return std::string(t);
  }
  return "未命名设备";
}

std::optional<DeviceInfo> ProjectLiveDeviceInfo(const api::PeerStatus& peer) {
  if (!peer.device_info || peer.device_info->kind() != base::json::Value::Kind::kObject) {
    return std::nullopt;
  }
  DeviceInfo info{StringField(*peer.device_info, "kind"), StringField(*peer.device_info, "os")};
  if (!OneOf(info.kind, {"phone", "tablet", "computer", "unknown"})) info.kind = "unknown";
  if (!OneOf(info.os, {"ios", "android", "windows", "macos", "linux", "unknown"})) {
    info.os = "unknown";
  }
  return info;
}

std::string DeviceIconOf(const DeviceInfo& info) {
  if (info.kind == "phone") return "phone";
  if (info.kind == "tablet") return "tablet";
  if (info.kind == "computer") return "desktop";
  return "devices";
}

DeviceBinding ProjectLiveBinding(const std::map<std::string, std::string>& implementations,
                                 const base::json::Value& b, int64_t now_ms) {
  DeviceBinding db;
  db.id = StringField(b, "id");
  db.instance_id = StringField(b, "instance_id");
  db.state = StringField(b, "state");
  db.sync_enabled = BoolField(b, "sync_enabled");
  db.connection = StringField(b, "connection");
  db.connection_path = StringField(b, "connection_path");
  db.latency_ms = IntField(b, "latency_ms");
  db.revision = IntField(b, "revision");
  db.last_error = StringField(b, "last_error");
  db.relay_route_ready = BoolField(b, "relay_route_ready");
  auto impl = implementations.find(db.instance_id);
  db.implementation_id =
      impl != implementations.end() && !impl->second.empty() ? impl->second : db.instance_id;
  if (const base::json::Value* p = b.Find("policy")) {
    db.policy.text = StringField(*p, "text");
    db.policy.images = StringField(*p, "images");
    db.policy.files = StringField(*p, "files");
  }
  db.policy = WithDefaultDirections(db.policy);
  db.last_checked = FormatLastActiveMsAt(IntField(b, "last_checked_ms"), now_ms);
  db.last_active = FormatLastActiveMsAt(IntField(b, "last_active_ms"), now_ms);
  return db;
}

Device ProjectLivePeer(const std::map<std::string, std::string>& implementations,
                       const api::PeerStatus& peer, int64_t now_ms) {
  Device d;
  for (const base::json::Value& b : peer.bindings) {
    d.bindings.push_back(ProjectLiveBinding(implementations, b, now_ms));
  }
  d.device_info = ProjectLiveDeviceInfo(peer);
  d.icon = d.device_info ? DeviceIconOf(*d.device_info) : "desktop";
  d.id = peer.id;
  d.name = peer.name;
  d.user_name = peer.user_name;
  d.reported_name = peer.reported_name;
  d.fingerprint = peer.fingerprint;
  d.revision = peer.revision;
  d.online = peer.connected;
  d.last_seen = FormatSeenAt(peer.last_seen, now_ms);
  return d;
}

std::string SyncPolicyLabel(std::optional<bool> text, std::optional<bool> images,
                            std::optional<bool> files, int64_t auto_file_max_bytes) {
  std::vector<std::string> parts;
  if (!(text && !*text)) parts.emplace_back("文本");
  if (!(images && !*images)) parts.emplace_back("图片");
  if (!(files && !*files)) {
    if (auto_file_max_bytes > 0) {
      std::string label = "文件 ≤%d MiB";
      label.replace(label.find("%d"), 2, std::to_string(auto_file_max_bytes / 1048576));
      parts.push_back(label);
    } else {
      parts.emplace_back("文件");
    }
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += " · ";
    out += parts[i];
  }
  return out;
}

void ProjectLiveSyncChannels(ViewState& v) {
  LiveState& live = *v.live;
  const config::Config& cfg = live.config.config;
  std::map<std::string, const api::PluginInfo*> plugins;
  for (const api::PluginInfo& p : live.external_plugins) plugins[p.id] = &p;
  std::set<std::string> emitted;
  std::vector<SyncChannel> channels;
  auto instance = [&](const std::string& id) -> const config::Instance* {
    auto it = cfg.plugins.instances.find(id);
    return it == cfg.plugins.instances.end() ? nullptr : &it->second;
  };
  for (const api::SyncBackendInfo& b : live.sync_backends) {
    SyncChannel c;
    c.id = b.id;
    c.implementation_id = b.implementation_id;
    c.transport_kind = b.transport_kind;
    c.state = b.state;
    c.pairing = b.pairing;
    c.external_channels = b.external_channels;
    if (auto p = plugins.find(b.id); p != plugins.end()) {
      c.restart = p->second->restart_required;
    } else if (b.id == kBuiltinP2P) {
      // Still running although it was switched off.
      const config::Instance* in = instance(b.id);
      c.restart = in && in->enabled && !*in->enabled;
    }
    emitted.insert(c.id);
    channels.push_back(std::move(c));
  }
  if (!emitted.contains(std::string(kBuiltinP2P))) {
    SyncChannel c;
    c.id = c.implementation_id = std::string(kBuiltinP2P);
    c.transport_kind = "peer_sessions";
    c.state = "disabled";
    c.pairing = true;
    const config::Instance* in = instance(c.id);
    c.restart = in && in->enabled ? *in->enabled : true;
    emitted.insert(c.id);
    channels.push_back(std::move(c));
  }
  for (const api::PluginInfo& p : live.external_plugins) {
    if (emitted.contains(p.id)) continue;
    if (std::find(p.capabilities.begin(), p.capabilities.end(), "sync_backend") ==
        p.capabilities.end()) {
      continue;
    }
    SyncChannel c;
    c.id = p.id;
    c.implementation_id = p.implementation_id;
    c.transport_kind = p.transport_kind;
    c.external_channels = p.external_channels;
    c.state = "disabled";
    c.pairing = p.transport_kind == "peer_sessions" && !p.external_channels;
    c.restart = p.restart_required || p.configured_enabled;
    emitted.insert(c.id);
    channels.push_back(std::move(c));
  }
  for (SyncChannel& c : channels) {
    const config::Instance* in = instance(c.id);
    config::BackendSync sync = in ? in->sync : config::BackendSync{};
    c.policy = SyncPolicyLabel(sync.text, sync.images, sync.files, sync.auto_file_max_bytes);
    c.no_text = sync.text && !*sync.text;
    c.no_images = sync.images && !*sync.images;
    c.no_files = sync.files && !*sync.files;
    c.auto_file_max_bytes = sync.auto_file_max_bytes;
  }
  bool restart = RestartListNamesPlugins(live.config.restart_required);
  for (const SyncChannel& c : channels) restart = restart || c.restart;
  v.live->roster.sync_channels = std::move(channels);
  v.live->roster.restart_pending = restart;

  auto usable = [](const api::SyncBackendInfo& b) { return b.pairing && b.state == "running"; };
  for (const api::SyncBackendInfo& b : live.sync_backends) {
    if (b.id == live.pairing_backend && usable(b)) return;
  }
  live.pairing_backend.clear();
  for (const api::SyncBackendInfo& b : live.sync_backends) {
    if (!usable(b)) continue;
    live.pairing_backend = b.id;
    if (b.id == kBuiltinP2P) break;
  }
}

void ProjectLiveConfig(ViewState& v) {
  v.theme = v.live->config.config.desktop.color_mode;
  v.commands.RunIfHandled<cmd::ConfigProjected>(v);
}

}  // namespace zuvi::desktopui
