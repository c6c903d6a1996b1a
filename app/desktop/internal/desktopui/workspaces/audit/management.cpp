#include "app/desktop/internal/desktopui/workspaces/audit/management.h"

#include <charconv>
#include <utility>

#include "app/desktop/internal/desktopkit/dialog.h"
#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/menu.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "base/text.h"

namespace zuvi::desktopui::audit {
namespace {

constexpr std::string_view kExportFailed = "无法导出审计日志。请重试。";
constexpr std::string_view kRetentionFailed = "无法保存审计日志保留期。请重试。";
constexpr std::string_view kClearFailed = "无法清空审计日志。请重试。";
constexpr std::string_view kWorking = "正在处理…";

bool Passed(const ViewState& v, int64_t since) {
  return since != 0 && v.live && v.live->Now() - since > kBusyShowMs;
}

void ApplyExport(ViewState& v, AuditModel& m, const base::Result<std::string>& result) {
  m.s.management.export_since = 0;
  if (!result) {
    ToastError(v, Tr(v, kExportFailed), vadorir::ToastOptions{.ID = "audit-export"});
    return;
  }
  if (result->empty()) return;  // cancelled
  ToastSuccess(v, Tr(v, "已导出审计日志"),
               vadorir::ToastOptions{.ID = "audit-export", .Description = *result});
}

// The clear receipt becomes the list's only trace when the view would list it.
void ApplyClear(ViewState& v, AuditModel& m, const TraceDetail& receipt) {
  WorkspaceState& s = m.s;
  s.management.clear_open = false;
  InvalidateReads(v, s);
  s.traces.clear();
  ++s.traces_revision;
  s.availability.Gaps.clear();
  s.availability.DroppedCount = 0;
  s.return_trace_id.clear();
  SelectTrace(s, "");
  std::string nav = NavValue(s);
  bool plain = base::TrimSpace(s.search).empty() && base::TrimSpace(s.target_filter).empty();
  if ((nav == "all" || nav == "system") && plain && !receipt.Trace.TraceID.empty()) {
    s.traces.push_back(receipt.Trace);
    s.selected_id = receipt.Trace.TraceID;
    s.detail = receipt;
    s.detail_loaded_id = receipt.Trace.TraceID;
    s.detail_history = HistoryState::kNone;
    CacheDetail(s, receipt.Trace.TraceID, HistoryState::kNone, receipt);
  }
  ToastSuccess(v, Tr(v, "已清空审计日志"), vadorir::ToastOptions{.ID = "audit-clear"});
}

}  // namespace

ManagementStatus Status(const ViewState& v, const WorkspaceState& s) {
  return ManagementStatus{
      .unavailable = !s.loaded || s.availability.Status == "unavailable",
      .write_busy = Passed(v, s.management.write_since),
      .export_busy = Passed(v, s.management.export_since),
  };
}

void OpenExport(WorkspaceState& s, const std::string& scope) {
  ManagementState& mg = s.management;
  if (mg.export_since != 0) return;
  mg.format = "jsonl";
  mg.scope = scope;
  mg.export_open = true;
}

void OpenRetention(const ViewState& v, WorkspaceState& s, int64_t days) {
  ManagementState& mg = s.management;
  if (mg.write_since != 0 || (v.live && v.live->busy)) return;
  mg.retention = std::to_string(days);
  mg.write_error.clear();
  mg.retention_open = true;
}

void OpenClear(const ViewState& v, WorkspaceState& s) {
  ManagementState& mg = s.management;
  if (mg.write_since != 0 || (v.live && v.live->busy)) return;
  mg.write_error.clear();
  mg.clear_open = true;
}

ListQuery ExportQuery(ViewState& v, WorkspaceState& s) {
  if (s.management.scope == "selected" && !s.selected_id.empty()) {
    ListQuery q;
    q.TraceID = s.selected_id;
    return q;
  }
  ListQuery q = BuildQuery(s, v.live ? v.live->Now() : 0);
  q.Limit = 0;
  q.Cursor.clear();
  return q;
}

void ExportAudit(ViewState& v, const std::shared_ptr<AuditModel>& m) {
  ManagementState& mg = m->s.management;
  if (!v.live || !mg.exporter || mg.export_since != 0) return;
  ExportRequest req{
      .format = mg.format, .query = ExportQuery(v, m->s), .dialog_title = Tr(v, "导出审计日志")};
  mg.export_since = v.live->Now();
  ScheduleWake(v);
  std::shared_ptr<LiveCore> core = v.live->core;
  std::weak_ptr<AuditModel> weak = m;
  // Its own thread: the save dialog must not hold the live model's worker.
  core->tasks.Spawn([core, exporter = mg.exporter, req = std::move(req), weak] {
    auto [ctx, cancel] = base::WithTimeout(core->ctx, kExportTimeoutMs);
    base::Result<std::string> result = exporter(ctx, req);
    core->Post(core->ctx, [weak, result = std::move(result)](ViewState& v) {
      if (std::shared_ptr<AuditModel> m = weak.lock()) ApplyExport(v, *m, result);
    });
    cancel();
  });
}

void RunWrite(ViewState& v, const std::shared_ptr<AuditModel>& m, WriteJob job,
              std::string failure_key) {
  ManagementState& mg = m->s.management;
  if (!v.live || v.live->busy || mg.write_since != 0) return;
  mg.write_error.clear();
  mg.write_since = v.live->Now();
  std::weak_ptr<AuditModel> weak = m;
  bool queued = EnqueueWithin(
      *v.live,
      [job = std::move(job), failure_key, weak](const base::Context& ctx) -> Apply {
        base::Result<WriteApply> done = job(ctx);
        return [weak, done = std::move(done), failure_key](ViewState& v) {
          std::shared_ptr<AuditModel> m = weak.lock();
          if (!m) return;
          if (!done) {
            m->s.management.write_error = failure_key;
          } else if (*done) {
            (*done)(v, *m);
          }
          m->s.management.write_since = 0;
        };
      },
      kWriteTimeoutMs);
  if (queued) {
    ScheduleWake(v);
  } else {
    mg.write_since = 0;
    mg.write_error = std::move(failure_key);
  }
}

void SaveRetention(ViewState& v, const std::shared_ptr<AuditModel>& m) {
  const std::string& text = m->s.management.retention;
  int64_t days = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), days);
  if (ec != std::errc() || end != text.data() + text.size()) return;
  if (days != 7 && days != 30 && days != 90) return;
  std::shared_ptr<AuditService> service = m->service;
  RunWrite(
      v, m,
      [service, days](const base::Context& ctx) -> base::Result<WriteApply> {
        ZUVI_RETURN_IF_ERROR(service->SetRetention(ctx, days));
        return WriteApply([days](ViewState& v, AuditModel& m) {
          m.s.availability.RetentionDays = days;
          m.s.management.retention_open = false;
          InvalidateReads(v, m.s);
        });
      },
      std::string(kRetentionFailed));
}

void ClearAudit(ViewState& v, const std::shared_ptr<AuditModel>& m) {
  std::shared_ptr<AuditService> service = m->service;
  RunWrite(
      v, m,
      [service](const base::Context& ctx) -> base::Result<WriteApply> {
        ZUVI_ASSIGN_OR_RETURN(TraceDetail receipt, service->Clear(ctx));
        return WriteApply([receipt = std::move(receipt)](ViewState& v, AuditModel& m) {
          ApplyClear(v, m, receipt);
          if (m.on_cleared) m.on_cleared(v);
        });
      },
      std::string(kClearFailed));
}

void ManagementMenu(gui::Ui& ui, const desktopkit::Kit& kit, ViewState& v,
                    const std::shared_ptr<AuditModel>& m) {
  WorkspaceState& s = m->s;
  ManagementStatus st = Status(v, s);
  desktopkit::MenuProps props;
  props.Label = Tr(v, "管理审计日志");
  props.Icon = "more";
  props.Entries = {
      desktopkit::MenuEntry{.ID = "export",
                            .Label = Tr(v, "导出审计日志…"),
                            .Icon = "download",
                            .Disabled = st.unavailable || st.export_busy || !s.management.exporter},
      desktopkit::MenuEntry{.ID = "retention",
                            .Label = Tr(v, "审计日志保留期…"),
                            .Icon = "settings",
                            .Disabled = st.unavailable || st.write_busy},
      desktopkit::MenuEntry{.ID = "clear",
                            .Label = Tr(v, "清空审计日志…"),
                            .Icon = "delete",
                            .Destructive = true,
                            .Disabled = st.unavailable || st.write_busy},
  };
  gui::El wrap = ui.Box("audit-management");
  std::string picked;
  wrap.Children([&] { picked = desktopkit::Menu(kit, ui, props).second; });
  if (picked.empty() || st.unavailable) return;
  if (picked == "export") OpenExport(s, "filtered");
  if (picked == "retention") OpenRetention(v, s, s.availability.RetentionDays);
  if (picked == "clear") OpenClear(v, s);
}

void ManagementDialogs(gui::Ui& ui, const desktopkit::Kit& kit, ViewState& v,
                       const std::shared_ptr<AuditModel>& m) {
  WorkspaceState& s = m->s;
  ManagementState& mg = s.management;
  ManagementStatus st = Status(v, s);
  std::string busy = st.write_busy ? Tr(v, kWorking) : "";
  if (s.selected_id.empty()) mg.scope = "filtered";

  ui.Box("export").Children([&] {
    if (!mg.export_open) return;
    desktopkit::AlertDialogProps props{.Open = &mg.export_open,
                                       .Title = Tr(v, "导出审计日志"),
                                       .ConfirmLabel = Tr(v, "选择保存位置…"),
                                       .CancelLabel = Tr(v, "取消")};
    desktopkit::AlertResult r = desktopkit::AlertDialog(
        kit, ui,
        [&] {
          std::vector<desktopkit::SelectItem> scopes = {{"filtered", Tr(v, "当前筛选结果")}};
          if (!s.selected_id.empty()) scopes.push_back({"selected", Tr(v, "当前追踪")});
          ui.Column("body").Gap(10).Children([&] {
            desktopkit::Select(
                kit, ui,
                desktopkit::SelectProps{
                    .Items = std::move(scopes), .Value = &mg.scope, .Label = Tr(v, "导出范围")});
            desktopkit::Select(
                kit, ui,
                desktopkit::SelectProps{.Items = {{"jsonl", "JSONL"}, {"csv", "CSV"}},
                                        .Value = &mg.format,
                                        .Label = Tr(v, "文件格式")});
          });
        },
        props);
    if (r.Confirmed) ExportAudit(v, m);
  });

  ui.Box("retention").Children([&] {
    if (!mg.retention_open) return;
    desktopkit::AlertDialogProps props{
        .Open = &mg.retention_open,
        .Title = Tr(v, "审计日志保留期"),
        .Description = Tr(v, "超过保留期的审计记录会被删除。"),
        .ConfirmLabel = Tr(v, "保存"),
        .CancelLabel = Tr(v, "取消"),
        .KeepOpen = true,
        .ConfirmDisabled = mg.retention == std::to_string(s.availability.RetentionDays),
        .BusyLabel = busy,
        .Error = mg.write_error.empty() ? "" : Tr(v, mg.write_error)};
    desktopkit::AlertResult r = desktopkit::AlertDialog(
        kit, ui,
        [&] {
          desktopkit::Select(
              kit, ui,
              desktopkit::SelectProps{
                  .Items = {{"7", Tr(v, "7 天")}, {"30", Tr(v, "30 天")}, {"90", Tr(v, "90 天")}},
                  .Value = &mg.retention,
                  .Label = Tr(v, "审计日志保留期"),
                  .Disabled = !busy.empty()});
        },
        props);
    if (r.Confirmed) SaveRetention(v, m);
  });

  ui.Box("clear").Children([&] {
    if (!mg.clear_open) return;
    desktopkit::AlertDialogProps props{
        .Open = &mg.clear_open,
        .Title = Tr(v, "清空审计日志？"),
        .Description = Tr(v, "此操作将删除本机审计记录并保留一条清空回执。此操作无法撤销。"),
        .ConfirmLabel = Tr(v, "清空"),
        .CancelLabel = Tr(v, "取消"),
        .Destructive = true,
        .KeepOpen = true,
        .BusyLabel = busy,
        .Error = mg.write_error.empty() ? "" : Tr(v, mg.write_error)};
    desktopkit::AlertResult r = desktopkit::AlertDialog(kit, ui, nullptr, props);
    if (r.Confirmed) ClearAudit(v, m);
  });
}

}  // namespace zuvi::desktopui::audit
