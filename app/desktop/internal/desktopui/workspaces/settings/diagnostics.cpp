#include "app/desktop/internal/desktopui/workspaces/settings/diagnostics.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/host_call.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"

namespace zuvi::desktopui::settings {
namespace {

// Texts longer than a line, kept whole so that each stays one catalogue key.
// clang-format off
constexpr std::string_view kDiagNotStarted = "诊断请求未启动，请重试。";
constexpr std::string_view kDiagMasterHint = "总开关关闭后立即停止遥测上传，并保留下方各信号的选择。";
constexpr std::string_view kDiagMasterOffNote = "总开关已关闭：以下 4 项信号当前均暂停上传，但你的偏好开关已被保留。";
constexpr std::string_view kDiagLogsHint = "临时调试覆盖仅在服务内存中生效 15 分钟，不改写配置文件，到期后自动恢复已保存等级。";
constexpr std::string_view kDiagLevelsUnreadNote = "无法读取服务当前有效日志等级，临时调试操作暂不可用。";
constexpr std::string_view kDiagExportHint = "仅导出本机保留的脱敏日志、状态摘要与校验清单（.zip），不含配置、凭据或剪贴板历史。";
// clang-format on

struct DiagTargetRow {
  std::string_view target, key, label, hint;
};

std::string& DiagLevelKey(config::Config& cfg, std::string_view target) {
  return target == "local" ? cfg.logging.level : cfg.telemetry.logs.level;
}

const LogLevel& DiagLevelOf(const LogLevels& levels, std::string_view target) {
  return target == "local" ? levels.local : levels.remote;
}

constexpr DiagTargetRow kDiagTargets[] = {
    {"local", "level-local", "本机日志等级",
     "写入本机日志目录的持久化日志级别，独立于上传日志等级。"},
    {"remote", "level-remote", "上传日志等级",
     "随遥测上传的日志级别，受上方遥测总开关与日志开关控制。"},
};

struct DiagSignalRow {
  std::string_view key, label, hint;
};

constexpr DiagSignalRow kDiagSignals[] = {
    {"signal-logs", "诊断日志", "上传达到设定等级的脱敏运行日志"},
    {"signal-metrics", "性能指标", "同步耗时、传输成功率与连接恢复指标"},
    {"signal-traces", "采样追踪", "低频采样的流水线与同步调用链"},
    {"signal-analytics", "匿名使用事件", "使用独立随机档案标识，不含剪贴板内容"},
};

bool& DiagSignalKey(config::Config& cfg, size_t i) {
  switch (i) {
    case 0:
      return cfg.telemetry.logs.enabled;
    case 1:
      return cfg.telemetry.metrics.enabled;
    case 2:
      return cfg.telemetry.traces.enabled;
    default:
      return cfg.telemetry.analytics.enabled;
  }
}

// A signal's state as the service names it, in the interface language (a word the page does not
// know is shown as it came).
std::string DiagSignalStateText(const ViewState& v, std::string_view state) {
  static constexpr std::pair<std::string_view, std::string_view> kStates[] = {
      {"active", "运行中"},
      {"degraded", "已降级"},
      {"disabled", "已停用"},
      {"starting", "正在启动"},
      {"stopping", "正在停止"}};
  for (const auto& [word, text] : kStates) {
    if (word == state) return Tr(v, text);
  }
  return std::string(state);
}

// A signal the service degraded because no collector is set: it sends nothing.
bool DiagWithoutCollector(const TelemetrySignal& sig) {
  return sig.state == "degraded" && sig.last_error_code == "not_configured";
}

// Telemetry is on, yet nothing is sent: no signal runs, and one at least waits for a collector.
bool DiagNothingUploaded(const TelemetryStatus& t) {
  const TelemetrySignal* all[] = {&t.logs, &t.metrics, &t.traces, &t.analytics};
  bool waiting = false;
  for (const TelemetrySignal* sig : all) {
    if (sig->state == "active") return false;
    waiting = waiting || DiagWithoutCollector(*sig);
  }
  return waiting;
}

const TelemetrySignal& DiagSignalOf(const TelemetryStatus& t, size_t i) {
  switch (i) {
    case 0:
      return t.logs;
    case 1:
      return t.metrics;
    case 2:
      return t.traces;
    default:
      return t.analytics;
  }
}

void DiagNotStarted(ViewState& v, DiagnosticsState& s) {
  s.busy = false;
  s.err = Tr(v, kDiagNotStarted);
  v.toasts.Warning(s.err, {.ID = "diagnostics-feedback"});
}

bool DiagPageBusy(const ViewState& v, const DiagnosticsState& s) {
  return s.busy || (v.live && ShowBusy(*v.live));
}

struct DiagReadResult {
  base::Result<LogLevels> levels;
  base::Result<TelemetryStatus> telemetry = base::Err("not read");
};

}  // namespace

void RefreshDiagnostics(ViewState& v, const std::shared_ptr<DiagnosticsState>& state) {
  DiagnosticsState& s = *state;
  if (!v.live || s.busy || !s.service) return;
  s.busy = true;
  std::shared_ptr<DiagnosticsService> service = s.service;
  std::weak_ptr<DiagnosticsState> weak = state;
  bool queued = EnqueueWithin(
      *v.live,
      [service, weak](const base::Context& ctx) -> Apply {
        DiagReadResult r{service->Levels(ctx)};
        // The telemetry state is read only after the levels answered.
        if (r.levels) r.telemetry = service->Telemetry(ctx);
        return [weak, r = std::move(r)](ViewState& view) {
          std::shared_ptr<DiagnosticsState> st = weak.lock();
          if (!st) return;
          st->busy = false;
          st->next_read = view.live->core->Now() + kDiagnosticsReadIntervalMs;
          const base::Error* failure = !r.levels      ? &r.levels.error()
                                       : !r.telemetry ? &r.telemetry.error()
                                                      : nullptr;
          if (failure) {
            st->loaded = false;
            st->err = Tr(view, LiveErrorMessage(*failure));
            view.toasts.Warning(st->err, {.ID = "diagnostics-feedback"});
            return;
          }
          st->levels = *r.levels;
          st->telemetry = *r.telemetry;
          st->loaded = true;
          st->err.clear();
        };
      },
      kDiagnosticsJobTimeoutMs);
  if (!queued) DiagNotStarted(v, s);
}

void SetDiagnosticsOverride(ViewState& v, const std::shared_ptr<DiagnosticsState>& state,
                            std::string_view target, bool clear) {
  DiagnosticsState& s = *state;
  if (!v.live || s.busy || v.live->busy || !s.service) return;
  s.busy = true;
  s.notice.clear();
  std::shared_ptr<DiagnosticsService> service = s.service;
  std::weak_ptr<DiagnosticsState> weak = state;
  std::string t(target);
  bool queued = EnqueueWithin(
      *v.live,
      [service, weak, t, clear](const base::Context& ctx) -> Apply {
        base::Result<LogLevels> r = clear
                                        ? service->ResetLevel(ctx, t)
                                        : service->SetLevel(ctx, t, "debug", kDebugOverrideSeconds);
        return [weak, r = std::move(r)](ViewState& view) {
          std::shared_ptr<DiagnosticsState> st = weak.lock();
          if (!st) return;
          st->busy = false;
          if (!r) {
            st->loaded = false;
            st->err = Tr(view, LiveErrorMessage(r.error()));
            view.toasts.Error(st->err, {.ID = "diagnostics-feedback"});
            return;
          }
          st->levels = *r;
          st->loaded = true;
          st->err.clear();
          // Both states are read again at the next frame.
          st->next_read = 0;
        };
      },
      kDiagnosticsJobTimeoutMs);
  if (!queued) DiagNotStarted(v, s);
}

void RunDiagnosticsAction(ViewState& v, const std::shared_ptr<DiagnosticsState>& state,
                          bool export_logs) {
  DiagnosticsState& s = *state;
  if (!v.live || s.busy || v.live->busy) return;
  const DiagnosticsActions& a = s.actions;
  if (export_logs ? !a.export_logs : !a.open_logs) {
    s.err = Tr(v, "当前宿主不支持此操作。");
    v.toasts.Warning(s.err, {.ID = "diagnostics-feedback"});
    return;
  }
  if (!LiveOpen(v)) return;
  s.busy = true;
  s.err.clear();
  s.notice.clear();
  std::weak_ptr<DiagnosticsState> weak = state;
  std::function<base::Result<std::string>(const base::Context&)> call;
  if (export_logs) {
    call = a.export_logs;
  } else {
    call = [open = a.open_logs](const base::Context& ctx) -> base::Result<std::string> {
      ZUVI_RETURN_IF_ERROR(open(ctx));
      return std::string();
    };
  }
  RunHostCall<base::Result<std::string>>(
      *v.live, kDiagnosticsActionTimeoutMs, std::move(call),
      [weak, export_logs](ViewState& view, base::Result<std::string> r) {
        std::shared_ptr<DiagnosticsState> st = weak.lock();
        if (!st) return;
        st->busy = false;
        // The callback's own error text is not shown: it may carry paths or system detail.
        if (!r) {
          st->err = Tr(view, "诊断操作失败，请重试。");
          view.toasts.Error(st->err, {.ID = "diagnostics-feedback"});
        } else if (!export_logs) {
          st->notice = Tr(view, "已请求打开日志目录。");
          view.toasts.Info(st->notice, {.ID = "diagnostics-feedback"});
        } else if (!r->empty()) {
          st->notice = Tr(view, "日志已导出：") + *r;
          view.toasts.Success(Tr(view, "日志已导出"),
                              {.ID = "diagnostics-feedback", .Description = *r});
        } else {
          st->notice = Tr(view, "已取消导出。");
          view.toasts.Info(st->notice, {.ID = "diagnostics-feedback"});
        }
      });
}

std::string FormatOverrideRemaining(int64_t now_ms, int64_t expires_ms) {
  int64_t s = std::max<int64_t>(0, expires_ms - now_ms) / 1000;
  return fmt::format("{:02d}:{:02d}", s / 60, s % 60);
}

bool DiagnosticsOverrideActive(const DiagnosticsState& s) {
  return s.loaded && (s.levels.local.expires_at_ms || s.levels.remote.expires_at_ms);
}

namespace {

void DiagTelemetryGroup(PageFrame& f, const std::shared_ptr<DiagnosticsState>& state, bool busy) {
  ViewState& v = f.v;
  DiagnosticsState& s = *state;
  KeyedGroup(
      f.kit, f.ui, "privacy-telemetry", Tr(v, "隐私与遥测"),
      [&] {
        f.ui.NextKey("upload-pill");
        if (!s.loaded) {
          SettingsPill(f.ui, f.kit, Tr(v, "诊断状态不可用"), desktopkit::ToneWarning, true);
        } else if (s.telemetry.effective_enabled && DiagNothingUploaded(s.telemetry)) {
          SettingsPill(f.ui, f.kit, Tr(v, "当前上传：未设置收集器，不发送数据"),
                       desktopkit::ToneNeutral, true);
        } else if (s.telemetry.effective_enabled) {
          SettingsPill(f.ui, f.kit, Tr(v, "当前上传：已启用"), desktopkit::ToneSuccess, true);
        } else {
          SettingsPill(f.ui, f.kit, Tr(v, "当前上传：未启用"), desktopkit::ToneNeutral, true);
        }
        f.ui.NextKey("refresh-diagnostics");
        gui::El b = f.kit.Button(f.ui, Tr(v, "刷新诊断状态"),
                                 {.Variant = desktopkit::ButtonQuiet,
                                  .Size = desktopkit::SizeSmall,
                                  .Icon = "retry",
                                  .Disabled = busy,
                                  .Busy = s.busy});
        if (b.Clicked()) RefreshDiagnostics(v, state);
      },
      "",
      [&] {
        SwitchRow(f, "telemetry-enabled", Tr(v, "发送使用数据与诊断"), Tr(v, kDiagMasterHint),
                  &f.cfg.telemetry.enabled, false, busy);
        // Read after the switch, so the rows follow a toggle in the same frame.
        bool master_off = !f.cfg.telemetry.enabled;
        if (master_off) {
          f.ui.NextKey("master-off-note");
          SettingsNoteRow(f.ui, f.kit, Tr(v, kDiagMasterOffNote));
        }
        for (size_t i = 0; i < std::size(kDiagSignals); ++i) {
          const DiagSignalRow& row = kDiagSignals[i];
          std::string label = Tr(v, row.label);
          KeyedRow(
              f.kit, f.ui, row.key, label, Tr(v, row.hint), master_off,
              [&] {
                f.ui.NextKey("signal-pill");
                if (!s.loaded) {
                  SettingsPill(f.ui, f.kit, Tr(v, "状态不可用"), desktopkit::ToneNeutral, false);
                  return;
                }
                const TelemetrySignal& sig = DiagSignalOf(s.telemetry, i);
                const std::string state = DiagWithoutCollector(sig)
                                              ? Tr(v, "未设置收集器")
                                              : DiagSignalStateText(v, sig.state);
                SettingsPill(
                    f.ui, f.kit,
                    fmt::format("{} · {} {}", state, sig.dropped_records, Tr(v, "丢弃")),
                    sig.state == "active" ? desktopkit::ToneSuccess : desktopkit::ToneNeutral,
                    false, true);
              },
              [&] {
                gui::El sw = f.kit.Base().Switch(
                    f.ui, &DiagSignalKey(f.cfg, i),
                    vadorir::SwitchSpec{.Label = label, .LabelHidden = true, .Disabled = busy});
                if (sw.Changed() && EditsAccepted(v)) f.changed = true;
              });
        }
      });
}

void DiagLevelsGroup(PageFrame& f, const std::shared_ptr<DiagnosticsState>& state, bool busy) {
  ViewState& v = f.v;
  DiagnosticsState& s = *state;
  int64_t now = v.live->core->Now();
  KeyedGroup(f.kit, f.ui, "diagnostic-logs", Tr(v, "诊断日志"), nullptr, Tr(v, kDiagLogsHint), [&] {
    if (!s.loaded) {
      f.ui.NextKey("levels-unread-note");
      SettingsNoteRow(f.ui, f.kit, Tr(v, kDiagLevelsUnreadNote));
    }
    for (const DiagTargetRow& row : kDiagTargets) {
      const LogLevel& level = DiagLevelOf(s.levels, row.target);
      bool active = s.loaded && level.expires_at_ms.has_value();
      std::string label = Tr(v, row.label);
      KeyedRow(
          f.kit, f.ui, row.key, label, Tr(v, row.hint), false,
          [&] {
            if (!s.loaded) return;
            f.ui.NextKey("level-pill");
            if (active) {
              SettingsPill(
                  f.ui, f.kit,
                  fmt::format("{} {} · {} {}", Tr(v, "临时调试"), level.effective_level,
                              Tr(v, "剩余"), FormatOverrideRemaining(now, *level.expires_at_ms)),
                  desktopkit::ToneWarning, true, true);
              // The time left counts down on screen.
              f.ui.RequestFrameAfter(1000 - (now % 1000));
            } else {
              SettingsPill(f.ui, f.kit, Tr(v, "有效：") + level.effective_level,
                           desktopkit::ToneNeutral, false, true);
            }
          },
          [&] {
            f.ui.NextKey("level-select");
            TextSelect(f, label, &DiagLevelKey(f.cfg, row.target),
                       {{"debug", "debug"}, {"info", "info"}, {"warn", "warn"}, {"error", "error"}},
                       busy);
            f.ui.NextKey("level-override");
            gui::El b =
                f.kit.Button(f.ui, Tr(v, active ? "恢复默认" : "临时调试 15m"),
                             {.Size = desktopkit::SizeSmall, .Disabled = busy || !s.loaded});
            if (b.Clicked() && s.loaded) SetDiagnosticsOverride(v, state, row.target, active);
          });
    }
  });
}

void DiagFilesGroup(PageFrame& f, const std::shared_ptr<DiagnosticsState>& state, bool busy) {
  ViewState& v = f.v;
  DiagnosticsState& s = *state;
  KeyedGroup(f.kit, f.ui, "diagnostic-files", Tr(v, "诊断文件"), nullptr, "", [&] {
    KeyedRow(f.kit, f.ui, "export-logs", Tr(v, "导出诊断日志"), Tr(v, kDiagExportHint), false,
             nullptr, [&] {
               f.ui.NextKey("export-button");
               gui::El b = f.kit.Button(f.ui, Tr(v, "导出诊断日志"),
                                        {.Size = desktopkit::SizeSmall,
                                         .Icon = "download",
                                         .Disabled = busy || !s.actions.export_logs});
               if (b.Clicked()) RunDiagnosticsAction(v, state, true);
             });
    KeyedRow(f.kit, f.ui, "logs-folder", Tr(v, "本机日志目录"),
             Tr(v, "在系统文件管理器中打开当前配置档案的日志目录。"), false, nullptr, [&] {
               f.ui.NextKey("open-logs-button");
               gui::El b = f.kit.Button(f.ui, Tr(v, "打开日志目录"),
                                        {.Size = desktopkit::SizeSmall,
                                         .Icon = "folder",
                                         .Disabled = busy || !s.actions.open_logs});
               if (b.Clicked()) RunDiagnosticsAction(v, state, false);
             });
  });
}

}  // namespace

void DiagnosticsPage(PageFrame& f, const std::shared_ptr<DiagnosticsState>& state) {
  ViewState& v = f.v;
  DiagnosticsState& s = *state;
  int64_t now = v.live->core->Now();
  if (!s.busy && now >= s.next_read) RefreshDiagnostics(v, state);
  if (!s.busy && s.next_read > now) f.ui.RequestFrameAfter(s.next_read - now);
  bool busy = DiagPageBusy(v, s);
  DiagTelemetryGroup(f, state, busy);
  DiagLevelsGroup(f, state, busy);
  DiagFilesGroup(f, state, busy);
}

std::shared_ptr<DiagnosticsState> NewDiagnosticsState(std::shared_ptr<DiagnosticsService> service,
                                                      DiagnosticsActions actions) {
  auto state = std::make_shared<DiagnosticsState>();
  state->service = std::move(service);
  state->actions = std::move(actions);
  return state;
}

PageHook DiagnosticsPageHook(std::shared_ptr<DiagnosticsState> state) {
  return {
      .draw = [state](PageFrame& f) { DiagnosticsPage(f, state); },
      .indicator = [state](const ViewState&) -> std::optional<desktopkit::StatusTone> {
        if (DiagnosticsOverrideActive(*state)) return desktopkit::ToneWarning;
        return std::nullopt;
      },
  };
}

}  // namespace zuvi::desktopui::settings
