#include "app/desktop/internal/desktopui/workspaces/audit/perf_view.h"

#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/scroll_indicator.h"
#include "app/desktop/internal/desktopkit/toolbar.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/workspaces/audit/palette.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_background.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_kpi.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_query.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_table.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_trend.h"

namespace zuvi::desktopui::audit {
namespace {

using gui::Length;

constexpr float kNarrowWidth = 820;  // of the page: the range fields stack below it

std::vector<desktopkit::SelectItem> Items(const ViewState& v, std::span<const PerfChoice> choices) {
  std::vector<desktopkit::SelectItem> out;
  for (const PerfChoice& c : choices) out.push_back({std::string(c.value), Tr(v, c.label)});
  return out;
}

// The header's controls are a little taller and rounder than the kit's small ones.
constexpr float kToolbarControlHeight = 30;
constexpr float kToolbarControlRadius = 8;

// The window select; picking another window selects it. Height 0 and radius -1 keep the kit's.
void WindowSelect(WorkspaceFrame& f, const std::shared_ptr<PerfModel>& m, gui::Key key,
                  float height = 0, float radius = -1) {
  PerfState& s = m->s;
  std::string value = PerfWindow(s);
  bool changed = false;
  f.ui.Box(key).Shrink(0).Children([&] {
    changed = desktopkit::Select(f.kit, f.ui,
                                 {.Items = Items(f.v, PerfWindows()),
                                  .Value = &value,
                                  .Label = Tr(f.v, "时间范围"),
                                  .Small = true,
                                  .Height = height,
                                  .Radius = radius})
                  .second;
  });
  if (changed && value != s.window) SelectAuditPerfWindow(f.v, m, value);
}

void RangeControls(WorkspaceFrame& f, const std::shared_ptr<PerfModel>& m, float width,
                   const Palette& p) {
  PerfState& s = m->s;
  bool custom = PerfWindow(s) == "custom";
  bool narrow = width < kNarrowWidth;
  // The window select stands here only while the toolbar leaves it out: one select, whatever
  // room the sidebar (wider in some languages) leaves the page.
  bool select_here = AuditToolbarNarrow(f);
  if (!custom && !select_here) return;
  gui::El col = f.ui.Column("range");
  col.Width(gui::Pct(100)).Padding(12, 18).Gap(8);
  col.Shadow(gui::Shadow{.y = -1, .color = p.sep, .inset = true});
  col.Children([&] {
    if (select_here) WindowSelect(f, m, "range-select");
    if (!custom) return;
    gui::El fields = narrow ? f.ui.Column("fields") : f.ui.Row("fields");
    fields.Gap(8).Width(gui::Pct(100));
    std::string error = s.range_error ? Tr(f.v, "请输入有效的起止时间") : "";
    auto field = [&](gui::Key key, gui::Key label_key, gui::Key field_key, std::string_view label,
                     std::string* value) {
      f.ui.Column(key).Grow(1).Basis(Length::Px(0)).MinWidth(Length::Px(0)).Gap(4).Children([&] {
        f.ui.Text(label, label_key).FontSize(11).TextColor(f.kit.Color("text-secondary"));
        f.ui.Box(field_key).Width(gui::Pct(100)).Children([&] {
          desktopkit::TextField(f.kit, f.ui, label, value, "YYYY-MM-DD HH:MM", 0, false, false,
                                false, error);
        });
      });
    };
    fields.Children([&] {
      field("from", "from-label", "from-field", Tr(f.v, "开始时间"), &s.custom_from);
      field("until", "until-label", "until-field", Tr(f.v, "结束时间"), &s.custom_until);
    });
    gui::El apply =
        f.kit.Button(f.ui, Tr(f.v, "查看时间段"),
                     {.Variant = desktopkit::ButtonQuiet, .Size = desktopkit::SizeSmall});
    if (apply.Clicked()) ApplyAuditPerfCustomRange(f.v, m);
  });
}

void Empty(WorkspaceFrame& f, const PerfState& s, const Palette& p) {
  gui::El col = f.ui.Column("empty");
  col.Width(gui::Pct(100)).Padding(56, 24).Gap(10).AlignItems(gui::Align::kCenter);
  col.Children([&] {
    f.ui.Box("ic-box")
        .Size(Length::Px(48), Length::Px(48))
        .Radius(14)
        .Background(p.inset_bg)
        .Center()
        .Children([&] {
          f.kit.Icon(f.ui, "quickPanel", 22, "ic").TextColor(f.kit.Color("text-tertiary"));
        });
    f.ui.Text(Tr(f.v, s.loading ? "正在采样插件性能数据…" : "暂无插件性能统计数据"), "msg")
        .FontSize(14)
        .FontWeight(600)
        .TextColor(f.kit.Color("text-primary"));
    if (!s.loading) {
      f.ui.Text(Tr(f.v, "启用插件后，系统会自动采样各插件的 CPU 与内存消耗。"), "hint")
          .FontSize(12)
          .TextColor(f.kit.Color("text-secondary"));
    }
  });
}

bool GapsReported(const PerfResult& r) {
  return r.availability && (r.availability->Degraded || !r.availability->Gaps.empty());
}

}  // namespace

void PerfToolbar(WorkspaceFrame& f, const std::shared_ptr<PerfModel>& m, bool narrow) {
  PerfState& s = m->s;
  f.ui.Row("audit-perf-tb").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
    if (!narrow) {
      std::string runtime = PerfRuntime(s);
      bool changed = false;
      f.ui.Box("perf-runtime").Shrink(0).Children([&] {
        changed = desktopkit::Select(f.kit, f.ui,
                                     {.Items = Items(f.v, PerfRuntimes()),
                                      .Value = &runtime,
                                      .Label = Tr(f.v, "按运行类型筛选"),
                                      .Small = true,
                                      .Height = kToolbarControlHeight,
                                      .Radius = kToolbarControlRadius})
                      .second;
      });
      if (changed && runtime != s.runtime_filter) SelectAuditPerfRuntime(f.v, m, runtime);
      WindowSelect(f, m, "perf-window", kToolbarControlHeight, kToolbarControlRadius);
    }
    bool busy = f.v.live && AuditPerfShowBusy(s, f.v.live->Now());
    gui::El refresh = desktopkit::ToolbarIconButton(f.kit, f.ui,
                                                    {.Icon = "retry",
                                                     .Label = Tr(f.v, "刷新"),
                                                     .Tooltip = Tr(f.v, "刷新性能统计"),
                                                     .Disabled = busy,
                                                     .Busy = busy},
                                                    "perf-refresh");
    if (refresh.Clicked() && !busy) LoadAuditPerf(f.v, m, true);
  });
}

void PerfView(WorkspaceFrame& f, const std::shared_ptr<PerfModel>& m, float width) {
  PerfState& s = m->s;
  Palette p = NewPalette(f.kit);
  Draw d{f.ui, f.kit, f.v, p};
  if (s.failed && !s.loaded) {
    BannerBox(f.ui, f.kit, 4, Tr(f.v, "无法读取插件性能统计数据。请重试。"), "perf-err");
  }
  gui::El scroll = desktopkit::Scroll(f.kit, f.ui, "perf-scroll");
  scroll.Grow(1).MinWidth(Length::Px(0)).MinHeight(Length::Px(0)).Background(p.workspace_bg);
  scroll.AccessibleName(Tr(f.v, "插件性能统计"));
  scroll.Children([&] {
    f.ui.Column("perf-pad").Grow(1).Width(gui::Pct(100)).Children([&] {
      if (GapsReported(s.data)) {
        BannerBox(f.ui, f.kit, 3, Tr(f.v, "性能采集存在缺口，所选时间段的统计可能不完整。"),
                  "perf-gap");
      }
      RangeControls(f, m, width, p);
      if (!s.loaded && s.data.plugins.empty()) {
        Empty(f, s, p);
        return;
      }
      PerfMetaMap meta = PerfMetaMapFor(f.v, f.kit, s.data);
      bool past = f.v.live && PerfPastRange(s, f.v.live->Now());
      PerfKPIRow(d, meta, width, s.data, past);
      const BackgroundWindow* fallback =
          s.data.background_window ? &*s.data.background_window : nullptr;
      PerfBackgroundView(d, s, fallback, s.data.total_memory_bytes, width);
      PerfTrendRow(d, s, meta, width, s.data);
      PerfTable(d, s, meta, s.data);
    });
  });
}

PerfHooks NewPerfHooks(std::shared_ptr<PerfModel> m) {
  PerfHooks h;
  h.load = [m](ViewState& v, bool force) { LoadAuditPerf(v, m, force); };
  h.busy = [m](const ViewState& v) { return v.live && AuditPerfShowBusy(m->s, v.live->Now()); };
  h.stats = [m](const ViewState&) {
    return std::pair<int, int64_t>{static_cast<int>(m->s.data.plugins.size()),
                                   m->s.data.sample_interval_ms};
  };
  h.toolbar = [m](WorkspaceFrame& f, bool narrow) { PerfToolbar(f, m, narrow); };
  h.view = [m](WorkspaceFrame& f, float width) { PerfView(f, m, width); };
  h.reset = [m](ViewState&) { ResetAuditPerf(m->s); };
  h.deadline = [m](const ViewState& v) {
    return v.live ? PerfNextDeadline(m->s, v.live->Now()) : int64_t{0};
  };
  return h;
}

}  // namespace zuvi::desktopui::audit
