#include "app/desktop/internal/desktopui/workspaces/audit/vocab.h"

#include <time.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::audit {
namespace {

constexpr std::array<CodeLabel, 5> kContentTypes{{
    {"text", "文本"},
    {"image", "图片"},
    {"files", "文件"},
    {"directory", "文件夹"},
    {"mixed", "混合内容"},
}};

constexpr std::array<CodeLabel, 8> kOrigins{{
    {"local_system", "系统剪贴板"},
    {"explicit", "主动提交"},
    {"external", "外部渠道"},
    {"remote", "已配对设备"},
    {"action", "Action 衍生"},
    {"system", "系统事件"},
    {"host_block", "预读拦截"},
    {"legacy_history", "既有历史"},
}};

constexpr std::array<CodeLabel, 14> kStates{{
    {"ok", "已完成"},
    {"warn", "有警告"},
    {"dedup", "已去重"},
    {"active", "历史有效"},
    {"failed", "失败"},
    {"skipped", "已跳过"},
    {"unknown", "未知"},
    {"partial", "部分完成"},
    {"pending", "待确认"},
    {"in_flight", "待确认"},
    {"blocked", "已拦截"},
    {"deleted", "历史已删"},
    {"expired", "历史过期"},
    {"terminated", "已终止"},
}};

constexpr std::array<CodeLabel, 4> kReceiptStages{{
    {"relay_stored", "中转已存储（对端未确认）"},
    {"local_written", "本机已发出（待确认）"},
    {"remote_received", "对端已确认接收"},
    {"remote_discarded", "对端已确认丢弃"},
}};

constexpr std::array<CodeLabel, 3> kReceiptStatuses{{
    {"unknown", "结果未知"},
    {"cancelled", "已取消"},
    {"failed", "发送失败"},
}};

constexpr std::array<CodeLabel, 8> kRouteOutcomes{{
    {"failed", "失败"},
    {"timeout", "超时"},
    {"attempted", "已尝试"},
    {"cancelled", "已取消"},
    {"relay_stored", "中转已存储"},
    {"local_written", "本机已写入"},
    {"remote_received", "对端确认接收"},
    {"remote_discarded", "对端确认丢弃"},
}};

constexpr std::array<CodeLabel, 42> kStepTypes{{
    {"capture.admitted", "本机捕获准入"},
    {"capture.blocked", "宿主预读拦截（未读正文）"},
    {"receive.admitted", "入站接收准入"},
    {"receive.rejected", "入站接收被拒绝"},
    {"processor.guard", "安全守卫处理（guard）"},
    {"processor.annotate", "标注处理（annotate）"},
    {"enrich.completed", "异步增强完成"},
    {"enrich.failed", "异步增强失败"},
    {"commit.stored", "写入本地历史"},
    {"commit.dedup", "内容去重命中"},
    {"commit.skipped", "未写入本地历史"},
    {"commit.failed", "落库失败"},
    {"sync.skipped", "未发起同步"},
    {"sync.attempt_started", "开始同步发送尝试"},
    {"sync.target_route", "传输路由观察"},
    {"sync.target_result", "目标投递结果"},
    {"sync.attempt_finished", "同步尝试结束"},
    {"use.apply_requested", "请求写入本机剪贴板"},
    {"use.apply_deferred", "本机剪贴板写入已推迟"},
    {"use.applied", "已写入本机剪贴板"},
    {"use.apply_failed", "本机剪贴板写入失败"},
    {"use.apply_invalidated", "写入本机剪贴板的请求已失效"},
    {"use.action_invoked", "已调用操作"},
    {"use.action_finished", "操作结果"},
    {"end.terminated", "按策略终止"},
    {"end.history_deleted", "关联历史已删除"},
    {"end.history_expired", "关联历史已过期"},
    {"trust.device_approved", "已批准设备"},
    {"trust.device_trusted", "已信任设备"},
    {"trust.device_revoked", "已撤销设备信任"},
    {"trust.binding_authorized", "已授权设备关联"},
    {"trust.binding_updated", "已更新设备关联"},
    {"trust.binding_removed", "已移除设备关联"},
    {"channel.added", "已添加渠道"},
    {"channel.updated", "已更新渠道"},
    {"channel.removed", "已移除渠道"},
    {"channel.enabled", "已启用渠道"},
    {"channel.disabled", "已停用渠道"},
    {"channel.auto_apply_enabled", "已启用渠道的自动写入"},
    {"channel.auto_apply_disabled", "已停用渠道的自动写入"},
    {"history.cleanup", "已清理历史记录"},
    {"audit.cleared", "已清空审计日志"},
}};

// Every reason the service records has its own row: the trail shows no raw code.
constexpr std::array<CodeLabel, 50> kReasons{{
    {"timeout", "超时"},
    {"size_limit", "超出大小限制"},
    {"step_limit", "步骤数达上限"},
    {"queue_overflow", "队列溢出"},
    {"write_error", "写入失败"},
    {"service_restart", "服务重启中断"},
    {"no_backend", "无同步后端"},
    {"no_targets", "无可用目标"},
    {"sync_disabled", "同步未启用"},
    {"auto_sync_disabled", "同步未启用"},
    {"large_file_auto_sync_blocked", "大文件未自动同步"},
    {"policy_blocked", "策略禁止"},
    {"policy_filtered", "策略禁止"},
    {"blocked_app", "受限应用"},
    {"concealed_type", "系统敏感标记"},
    {"password_manager", "密码管理器"},
    {"sensitive_file", "敏感文件"},
    {"private_key", "私钥"},
    {"api_token", "API 令牌"},
    {"credential", "凭据"},
    {"connection_string", "连接串"},
    {"custom_keyword", "自定义关键词"},
    {"custom_pattern", "自定义规则"},
    {"remote_discarded", "对端丢弃"},
    {"relay_unconfirmed", "中转待对端确认"},
    {"transient_type", "系统临时标记"},
    {"auto_generated", "自动生成的内容"},
    {"file_policy", "文件策略限制"},
    {"plugin_error", "插件出错"},
    {"cancelled", "已取消"},
    {"deduplicated", "已去重"},
    {"not_persisted", "未写入本地历史"},
    {"storage_error", "本机存储出错"},
    {"transport_error", "传输出错"},
    {"peer_disconnected", "对端已断开"},
    {"peer_rejected", "对端拒绝"},
    {"relay_error", "中转出错"},
    {"source_changed", "源内容已变更或无法读取"},
    {"metadata_limit", "元数据超出限制"},
    {"disk_cap", "审计空间已满"},
    {"history_retention", "超出历史保留期限"},
    {"history_count_limit", "历史条数达上限"},
    {"history_storage_limit", "历史存储空间达上限"},
    {"history_file_cache_limit", "文件缓存达上限"},
    {"clipboard_conflict", "剪贴板冲突"},
    {"clipboard_permission", "无剪贴板访问权限"},
    {"detail_limit", "详情超出上限"},
    {"target_identity_unavailable", "目标身份不可用"},
    {"unknown", "未知原因"},
    {"interrupted", "已中断"},
}};

// The reasons that say something went wrong rather than that a rule or a limit decided.
constexpr std::array<std::string_view, 11> kFailureReasons{
    "source_changed",  "timeout",     "plugin_error",       "storage_error",
    "transport_error", "write_error", "clipboard_conflict", "clipboard_permission",
    "service_restart", "interrupted", "peer_disconnected",
};

constexpr std::array<CodeLabel, 4> kTransportPaths{{
    {"direct", "UDP 直连"},
    {"derp", "DERP 中继"},
    {"peer_relay", "对等中继"},
    {"unknown", "路径未知"},
}};

// Receive routes refined by the P2P path's transport path ("" matches any other path).
struct RouteLabel {
  std::string_view route, path, key;
};
constexpr std::array<RouteLabel, 10> kReceiveRoutes{{
    {"p2p", "direct", "仅 P2P（UDP 直连）"},
    {"p2p", "peer_relay", "仅 P2P（对等中继）"},
    {"p2p", "derp", "仅 P2P（DERP 中继）"},
    {"p2p", "", "仅 P2P"},
    {"relay", "", "仅中转"},
    {"hybrid", "direct", "P2P（UDP 直连）+ 中转"},
    {"hybrid", "peer_relay", "P2P（对等中继）+ 中转"},
    {"hybrid", "derp", "P2P（DERP 中继）+ 中转"},
    {"hybrid", "", "P2P + 中转"},
    {"lan_direct", "", "局域网直传"},
}};

const CodeLabel* Find(std::span<const CodeLabel> table, std::string_view code) {
  for (const CodeLabel& row : table) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

std::string Lookup(const ViewState& v, std::span<const CodeLabel> table, std::string_view code,
                   std::optional<std::string_view> fallback_key) {
  if (const CodeLabel* row = Find(table, code)) return Tr(v, row->key);
  if (fallback_key) return Tr(v, *fallback_key);
  return std::string(code);
}

struct tm Local(int64_t ms) {
  time_t t = static_cast<time_t>(ms / 1000);
  struct tm out {};
  localtime_r(&t, &out);
  return out;
}

}  // namespace

std::span<const CodeLabel> ContentTypeLabels() { return kContentTypes; }
std::span<const CodeLabel> OriginLabels() { return kOrigins; }
std::span<const CodeLabel> StateLabels() { return kStates; }
std::span<const CodeLabel> ReceiptStageLabels() { return kReceiptStages; }
std::span<const CodeLabel> ReceiptStatusLabels() { return kReceiptStatuses; }
std::span<const CodeLabel> RouteOutcomeLabels() { return kRouteOutcomes; }
std::span<const CodeLabel> StepTypeLabels() { return kStepTypes; }
std::span<const CodeLabel> ReasonLabels() { return kReasons; }
std::span<const CodeLabel> TransportPathLabels() { return kTransportPaths; }

std::string ContentTypeLabel(const ViewState& v, std::string_view code) {
  return Lookup(v, kContentTypes, code, "内容");
}
std::string OriginLabel(const ViewState& v, std::string_view code) {
  return Lookup(v, kOrigins, code, std::nullopt);
}
std::string StateLabel(const ViewState& v, std::string_view code) {
  return Lookup(v, kStates, code, "不可用");
}
std::string ReceiptLabel(const ViewState& v, std::string_view receipt_stage,
                         std::string_view status) {
  if (const CodeLabel* row = Find(kReceiptStages, receipt_stage)) return Tr(v, row->key);
  return Lookup(v, kReceiptStatuses, status, "排队中");
}
std::string RouteOutcomeLabel(const ViewState& v, std::string_view code) {
  return Lookup(v, kRouteOutcomes, code, std::nullopt);
}
std::string StepTypeLabel(const ViewState& v, std::string_view code) {
  return Lookup(v, kStepTypes, code, std::nullopt);
}
std::string ReasonLabel(const ViewState& v, std::string_view code) {
  return Lookup(v, kReasons, code, std::nullopt);
}
bool IsFailureReason(std::string_view code) {
  return std::find(kFailureReasons.begin(), kFailureReasons.end(), code) != kFailureReasons.end();
}
bool FailedRead(const TraceSummary& t) {
  return t.Origin == "host_block" && IsFailureReason(t.PrimaryReason);
}
std::string TransportPathLabel(const ViewState& v, std::string_view code) {
  if (const CodeLabel* row = Find(kTransportPaths, code)) return Tr(v, row->key);
  return "";
}

std::string ReceiveRouteLabel(const ViewState& v, const std::optional<ReceiveTransfer>& transfer) {
  if (!transfer) return Tr(v, "未记录");
  std::string_view path;
  if (transfer->P2P) path = transfer->P2P->TransportPath;
  for (const RouteLabel& row : kReceiveRoutes) {
    if (row.route != transfer->Route) continue;
    if (row.path.empty() || row.path == path) return Tr(v, row.key);
  }
  return Tr(v, "未记录");
}

std::string TargetName(const ViewState& v, std::string_view target_id) {
  if (v.live) {
    auto it = v.live->peers.find(std::string(target_id));
    if (it != v.live->peers.end() && !it->second.name.empty()) return it->second.name;
  }
  return std::string(target_id);
}

std::string FormatShortTime(int64_t ms) {
  if (ms <= 0) return "";
  struct tm t = Local(ms);
  return fmt::format("{:02d}:{:02d}:{:02d}", t.tm_hour, t.tm_min, t.tm_sec);
}

std::string FormatFullTime(int64_t ms) {
  if (ms <= 0) return "";
  struct tm t = Local(ms);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

}  // namespace zuvi::desktopui::audit
