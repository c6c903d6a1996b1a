#include "app/desktop/internal/desktopui/workspaces/audit/wording.h"

#include <fmt/format.h>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/workspaces/audit/palette.h"
#include "app/desktop/internal/desktopui/workspaces/audit/vocab.h"

namespace zuvi::desktopui::audit {
namespace {

constexpr std::string_view kDash = "—";

std::string AppName(const TraceSummary& t) {
  return t.SourceAppName.empty() ? t.SourceAppID : t.SourceAppName;
}

std::string SizeSuffix(const TraceSummary& t) {
  if (t.SizeBytes < 0) return "";
  // A folder copied here is kept as a reference to it: its files are in no recorded size.
  if (t.ContentType == "directory" && t.Origin == "local_system") return "";
  return " · " + HumanBytes(t.SizeBytes);
}

bool Remote(const TraceSummary& t) { return t.Origin == "remote" || t.Origin == "external"; }

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

std::string Itoa(int64_t n) { return std::to_string(n); }

}  // namespace

std::string Fill(std::string_view format, std::initializer_list<std::string_view> values) {
  return Fill(format, std::span<const std::string_view>(values.begin(), values.size()));
}

std::string Fill(std::string_view format, std::span<const std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // "%s", "%d" and "%.Nf": the values come formatted already.
    size_t end = i + 1;
    if (format[end] == '.') {
      ++end;
      while (end < format.size() && format[end] >= '0' && format[end] <= '9') ++end;
      if (end >= format.size() || format[end] != 'f' || end == i + 2) {
        out += format[i];
        continue;
      }
    } else if (format[end] != 's' && format[end] != 'd') {
      out += format[i];
      continue;
    }
    if (next != values.end()) out += *next++;
    i = end;
  }
  return out;
}

namespace {

// A value that is a decimal number alone ("31.3", "-0.25"), which the language may write with a
// decimal comma; names, IDs and other texts are put in as they are.
bool DecimalNumber(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  const size_t dot = s.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == s.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i != dot && (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

}  // namespace

std::string TrFill(const ViewState& v, std::string_view key,
                   std::initializer_list<std::string_view> values) {
  std::vector<std::string> local;
  local.reserve(values.size());
  for (std::string_view value : values) {
    local.push_back(DecimalNumber(value) ? LocalNumber(v, value) : std::string(value));
  }
  std::vector<std::string_view> views(local.begin(), local.end());
  return Fill(Tr(v, key), views);
}

std::string CompactAuditID(std::string_view id) {
  for (std::string_view prefix : {"hist_", "trc_", "att_"}) {
    if (id.starts_with(prefix) && id.size() > prefix.size()) {
      id.remove_prefix(prefix.size());
      break;
    }
  }
  return std::string(id.substr(0, 8));
}

std::string ShortID(std::string_view id) { return std::string(id.substr(0, 12)); }

std::string_view StageState(const StageSummary& s, std::string_view stage) {
  if (stage == "capture") return s.Capture;
  if (stage == "processing") return s.Processing;
  if (stage == "commit") return s.Commit;
  if (stage == "sync") return s.Sync;
  if (stage == "use") return s.Use;
  if (stage == "end") return s.End;
  return "";
}

std::vector<const Step*> StageSteps(const TraceDetail& d, std::string_view stage) {
  std::vector<const Step*> out;
  for (const Step& s : d.Steps) {
    if (s.Stage == stage) out.push_back(&s);
  }
  return out;
}

bool IdleState(std::string_view state) {
  return state.empty() || state == "skipped" || state == "unavailable";
}

std::string TraceTitle(const ViewState& v, const TraceSummary& t) {
  if (t.Kind == "system") return StepTypeLabel(v, t.EntryType);
  std::string app = AppName(t);
  if (FailedRead(t)) {
    if (!app.empty()) return TrFill(v, "%s 剪贴板内容读取失败", {app});
    return Tr(v, "本机剪贴板内容读取失败");
  }
  if (t.Origin == "host_block") {
    if (!app.empty()) return TrFill(v, "%s 剪贴板捕获已拦截", {app});
    return Tr(v, "本机剪贴板捕获已拦截（未读取正文）");
  }
  std::string content = ContentTypeLabel(v, t.ContentType);
  std::string size = SizeSuffix(t);
  if (Remote(t)) return TrFill(v, "收到远端%s%s", {content, size});
  if (!app.empty()) return TrFill(v, "%s 复制%s%s", {app, content, size});
  if (t.Origin == "action") return TrFill(v, "Action 生成%s%s", {content, size});
  return TrFill(v, "本机%s%s", {content, size});
}

std::string ImpactBadgeLabel(const ViewState& v, const TraceSummary& t) {
  std::string label = Tr(v, TraceBadgeSpec(t).key);
  // A failed read's reason is told by the subtitle; the badge only says that it failed.
  if (t.Impact == "blocked" && !FailedRead(t) && !t.PrimaryReason.empty()) {
    label += " · " + ReasonLabel(v, t.PrimaryReason);
  }
  return label;
}

std::string TraceSubtitle(const ViewState& v, const TraceSummary& t) {
  if (t.Kind == "system") {
    if (t.EntryType == "audit.cleared") return Tr(v, "旧记录已清空并提交清空回执");
    if (!t.TargetIDs.empty()) return TrFill(v, "涉及对象：%s", {TargetName(v, t.TargetIDs[0])});
    return Tr(v, "本机系统与信任状态变更");
  }
  if (t.Incomplete) {
    return TrFill(v, "审计记录不完整（%s），部分阶段最终结果未知",
                  {ReasonLabel(v, t.IncompleteReason)});
  }
  if (FailedRead(t)) {
    return TrFill(v, "读取剪贴板内容失败（%s），未写入本机历史", {ReasonLabel(v, t.PrimaryReason)});
  }
  if (t.Origin == "host_block") {
    if (!t.OSMarker.empty()) return TrFill(v, "宿主检测到 %s，在读取正文前拦截捕获", {t.OSMarker});
    return Tr(v, "宿主在读取剪贴板正文前按策略拦截");
  }
  if (t.PrimaryReason == "large_file_auto_sync_blocked") {
    return Tr(v, "超限文件不会自动同步。可在局域网内手动发送。");
  }
  if (t.Impact == "blocked" && !t.PrimaryReason.empty()) {
    return TrFill(v, "命中策略规则（%s），已阻止继续处理或同步", {ReasonLabel(v, t.PrimaryReason)});
  }
  std::string origin = OriginLabel(v, t.Origin);
  if (Remote(t)) return TrFill(v, "来源：%s · 仅本机落库与消费，不二次转发", {origin});
  if (!t.TargetIDs.empty()) {
    std::string names = TargetName(v, t.TargetIDs[0]);
    if (t.TargetIDs.size() > 1) names += "、" + TargetName(v, t.TargetIDs[1]);
    std::string suffix;
    if (t.TargetIDs.size() > 2) suffix = TrFill(v, " 等 %d 个目标", {Itoa(t.TargetIDs.size())});
    return TrFill(v, "涉及目标：%s%s", {names, suffix});
  }
  if (!t.PrimaryReason.empty()) return origin + " · " + ReasonLabel(v, t.PrimaryReason);
  return TrFill(v, "来源：%s · 已写入本机历史", {origin});
}

std::string StageSummaryText(const ViewState& v, std::string_view stage, std::string_view state,
                             const TraceDetail& d, std::span<const Step* const> steps) {
  const TraceSummary& t = d.Trace;
  if (stage == "capture") {
    if (FailedRead(t)) return Tr(v, "读取剪贴板内容失败");
    if (t.Origin == "host_block") return Tr(v, "宿主在读取正文前拦截");
    std::string content = ContentTypeLabel(v, t.ContentType);
    if (t.Origin == "remote") {
      std::optional<ReceiveTransfer> transfer;
      for (const Step* s : steps) {
        if (s->Type == "receive.admitted" && s->Meta) {
          transfer = s->Meta->ReceiveTransfer;
          break;
        }
      }
      return ReceiveRouteLabel(v, transfer) + " · " + content;
    }
    return OriginLabel(v, t.Origin) + " · " + content;
  }
  if (stage == "processing") {
    if (IdleState(state)) return Tr(v, "未进入处理阶段");
    if (!steps.empty()) return TrFill(v, "执行了 %d 个处理步骤", {Itoa(steps.size())});
    return StateLabel(v, state);
  }
  if (stage == "commit") {
    if (!t.HistoryID.empty()) return TrFill(v, "已写入本地历史 #%s", {CompactAuditID(t.HistoryID)});
    if (IdleState(state) || state == "blocked") return Tr(v, "未写入本地历史");
    return StateLabel(v, state);
  }
  if (stage == "sync") {
    if (!d.Attempts.empty()) {
      const Attempt& last = d.Attempts.back();
      if (!last.Targets.empty()) {
        return TrFill(v, "%d 次尝试 · %d 个目标",
                      {Itoa(d.Attempts.size()), Itoa(last.Targets.size())});
      }
      if (!last.ReasonCode.empty()) return ReasonLabel(v, last.ReasonCode);
    }
    if (Remote(t)) return Tr(v, "远端接收内容不二次转发");
    if (IdleState(state)) return Tr(v, "本次未发起同步");
    return StateLabel(v, state);
  }
  if (stage == "use") {
    if (!steps.empty()) return TrFill(v, "%d 条使用/衍生记录", {Itoa(steps.size())});
    return Tr(v, "本机审计尚无使用记录");
  }
  if (stage == "end") {
    if (state == "active") return Tr(v, "关联历史仍可查询");
    return StateLabel(v, state);
  }
  return "";
}

std::string StageDuration(const ViewState& v, std::string_view stage, std::string_view state,
                          std::span<const Step* const> steps) {
  if (IdleState(state)) return std::string(kDash);
  if (stage == "end") return state == "active" ? Tr(v, "活跃中") : StateLabel(v, state);
  int64_t total = 0;
  for (const Step* s : steps) total += s->DurationMs;
  if (total > 0) return AuditDuration(total);
  if (stage == "use" && !steps.empty()) return TrFill(v, "%d 次", {Itoa(steps.size())});
  return std::string(kDash);
}

std::string AuditDuration(int64_t ms) {
  if (ms < 1000) return fmt::format("{} ms", ms);
  return fmt::format("{:.2f} s", static_cast<double>(ms) / 1000.0);
}

std::vector<KV> StageKV(const ViewState& v, std::string_view stage, const TraceDetail& d,
                        std::span<const Step* const> steps, int64_t retention_days) {
  const TraceSummary& t = d.Trace;
  std::vector<KV> out;
  if (stage == "capture") {
    std::string origin = OriginLabel(v, t.Origin);
    out.emplace_back(Tr(v, "入口类型"), Fill("%s (origin=%s)", {origin, t.Origin}));
    std::string app = AppName(t);
    if (app.empty()) app = origin;
    if (!app.empty() && !t.SourceAppPlatform.empty()) app += " (" + t.SourceAppPlatform + ")";
    if (!app.empty()) out.emplace_back(Tr(v, "来源应用"), app);
    if (!t.ContentType.empty()) {
      out.emplace_back(Tr(v, "内容类型"), ContentTypeLabel(v, t.ContentType) + SizeSuffix(t));
    }
    if (!t.OSMarker.empty()) out.emplace_back(Tr(v, "系统敏感标记"), t.OSMarker);
    if (t.Origin == "host_block" && !t.PrimaryReason.empty()) {
      out.emplace_back(Tr(v, "原因码"), t.PrimaryReason);
    }
  } else if (stage == "commit") {
    if (!t.HistoryID.empty()) out.emplace_back(Tr(v, "历史条目 ID"), t.HistoryID);
    out.emplace_back(Tr(v, "落库结果"), StateLabel(v, t.Stages.Commit));
    for (const Step* s : steps) {
      if (s->ReasonCode.empty()) continue;
      out.emplace_back(Tr(v, "原因"), ReasonLabel(v, s->ReasonCode));
      break;
    }
  } else if (stage == "end") {
    out.emplace_back(Tr(v, "当前状态"), StateLabel(v, t.Stages.End));
    int64_t days = retention_days > 0 ? retention_days : 30;
    out.emplace_back(Tr(v, "审计保留"), TrFill(v, "默认 %d 天，仅存本机", {Itoa(days)}));
  }
  return out;
}

std::vector<KV> StepKV(const ViewState& v, const Step& step) {
  std::vector<KV> out;
  if (!step.ActorID.empty()) out.emplace_back(Tr(v, "执行者"), step.ActorID);
  if (!step.ReasonCode.empty()) out.emplace_back(Tr(v, "原因"), ReasonLabel(v, step.ReasonCode));
  if (step.Meta) {
    if (!step.Meta->TargetID.empty() && step.Meta->TargetID != step.ActorID) {
      out.emplace_back(Tr(v, "涉及对象"), step.Meta->TargetID);
    }
    if (step.Meta->RemovedCount) {
      out.emplace_back(Tr(v, "清理数量"), TrFill(v, "%d 条", {Itoa(*step.Meta->RemovedCount)}));
    }
  }
  return out;
}

SubRow SubRowDetails(const ViewState& v, const Step& step) {
  SubRow row;
  const std::string& type = step.Type;
  if (type == "use.applied" || type == "use.apply_requested" || type == "use.apply_deferred" ||
      type == "use.apply_failed" || type == "use.apply_invalidated") {
    row.tag = "apply";
  } else if (type == "use.action_invoked" || type == "use.action_finished") {
    row.tag = "action";
  } else if (type == "enrich.completed" || type == "enrich.failed") {
    row.tag = "enrich";
  } else if (type == "processor.guard") {
    row.tag = "guard";
  } else if (type == "processor.annotate") {
    row.tag = "annotate";
  }
  std::string type_label = StepTypeLabel(v, type);
  row.title = step.ActorID.empty() ? type_label : step.ActorID;
  std::vector<std::string> parts;
  if (!step.ActorID.empty()) parts.push_back(type_label);
  if (!step.ReasonCode.empty()) parts.push_back(ReasonLabel(v, step.ReasonCode));
  if (step.Meta) {
    const StepMeta& m = *step.Meta;
    if (m.Persist && m.Sync) {
      parts.push_back(fmt::format("persist={}, sync={}", *m.Persist, *m.Sync));
    }
    if (!m.AddedTags.empty()) parts.push_back(Tr(v, "标签：") + Join(m.AddedTags, ", "));
    if (!m.ActionKey.empty()) parts.push_back(m.ActionKey);
    if (std::string path = TransportPathLabel(v, m.TransportPath); !path.empty()) {
      parts.push_back(std::move(path));
    }
    if (m.ExternalEffect == "unknown") parts.push_back(Tr(v, "外部效应未知"));
    if (m.ExternalEffect == "confirmed") parts.push_back(Tr(v, "已确认外部效应"));
  }
  row.detail = Join(parts, " · ");
  return row;
}

}  // namespace zuvi::desktopui::audit
