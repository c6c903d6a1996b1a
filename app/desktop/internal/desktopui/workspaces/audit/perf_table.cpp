#include "app/desktop/internal/desktopui/workspaces/audit/perf_table.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_widgets.h"
#include "app/desktop/internal/desktopui/workspaces/audit/wording.h"

namespace zuvi::desktopui::audit {
namespace {

using gui::Length;

double SortKey(const PerfSeries& p, std::string_view col) {
  if (col == "cpuPeak") return p.peak_cpu_percent;
  if (col == "mem") return p.memory_supported ? static_cast<double>(p.current_memory_bytes) : -1;
  if (col == "memPeak") return p.memory_supported ? static_cast<double>(p.peak_memory_bytes) : -1;
  return p.current_cpu_percent;
}

bool HostProcess(std::string_view runtime) { return runtime == "core" || runtime == "proc"; }

gui::El Plain(const Draw& d, std::string_view text, gui::Key key, float size, int weight,
              std::string_view color) {
  gui::El t = d.ui.Text(text, key);
  t.FontSize(size).TextColor(d.kit.Color(color)).SingleLine();
  if (weight > 0) t.FontWeight(weight);
  return t;
}

void SortHeader(const Draw& d, PerfState& s, std::string_view col, std::string_view label,
                float width, std::string_view text, gui::Key key) {
  bool active = s.sort_col == col;
  std::string shown(text);
  if (active) shown += s.sort_asc ? " ↑" : " ↓";
  gui::El h = d.ui.Row(key);
  h.Width(Length::Px(width)).Shrink(0).AlignItems(gui::Align::kCenter);
  h.Role(gui::Role::kButton).Focusable().AccessibleName(label);
  bool hovered = h.Hovered();
  std::string_view color = active    ? (d.kit.Dark ? "accent-400" : "accent-600")
                           : hovered ? "text-primary"
                                     : "text-tertiary";
  h.Children([&] { Plain(d, shown, "t", 11, 600, color); });
  if (!h.Clicked()) return;
  if (active) {
    s.sort_asc = !s.sort_asc;
  } else {
    s.sort_col = std::string(col);
    s.sort_asc = false;
  }
}

void HeaderRow(const Draw& d, PerfState& s) {
  gui::El row = d.ui.Row("thead");
  row.Padding(9, 14).Gap(12).AlignItems(gui::Align::kCenter).Background(d.p.inset_bg);
  row.Shadow(gui::Shadow{.y = -1, .color = d.p.sep, .inset = true});
  row.Children([&] {
    d.ui.Box("h-plug").Grow(1).MinWidth(Length::Px(140)).Children([&] {
      Plain(d, Tr(d.v, "进程 / 插件"), "t", 11, 600, "text-tertiary");
    });
    d.ui.Box("h-rt").Width(Length::Px(76)).Shrink(0).Children([&] {
      Plain(d, Tr(d.v, "运行类型"), "t", 11, 600, "text-tertiary");
    });
    SortHeader(d, s, "cpu", Tr(d.v, "当前 CPU"), 168, Tr(d.v, "CPU（当前 / 峰值）"), "h-cpu");
    SortHeader(d, s, "mem", Tr(d.v, "当前内存"), 176, Tr(d.v, "内存（当前 / 峰值）"), "h-mem");
    d.ui.Box("h-spark").Width(Length::Px(80)).Shrink(0).Children([&] {
      Plain(d, Tr(d.v, "CPU 走势"), "t", 11, 600, "text-tertiary");
    });
  });
}

void Figures(const Draw& d, std::string_view value, std::string_view peak) {
  d.ui.Row("top").Gap(6).AlignItems(gui::Align::kBaseline).Children([&] {
    Plain(d, value, "v", 11.5f, 650, "text-primary").TabularFigures().Grow(1);
    Plain(d, peak, "pk", 10.5f, 0, "text-tertiary").TabularFigures();
  });
}

void Row(const Draw& d, PerfState& s, const PerfResult& r, const PerfScales& scales,
         const PerfSeries& p, const PerfSeriesMeta& meta, bool last) {
  gui::El row = d.ui.Row(gui::Key("row-" + p.id));
  row.Padding(10, 14).Gap(12).AlignItems(gui::Align::kCenter);
  if (!last) row.Shadow(gui::Shadow{.y = -1, .color = d.p.sep, .inset = true});
  bool focused = s.focused_series == p.id;
  if (focused) {
    row.Background(d.p.row_selected);
  } else if (row.Hovered()) {
    row.Background(d.p.row_hover_bg);
  }
  row.Children([&] {
    d.ui.Row("id")
        .Grow(1)
        .MinWidth(Length::Px(140))
        .Gap(9)
        .AlignItems(gui::Align::kCenter)
        .Children([&] {
          PerfPluginTile(d, 26, meta, "tile");
          d.ui.Column("txt").Grow(1).MinWidth(Length::Px(0)).Gap(2).Children([&] {
            Plain(d, meta.name, "n", 12, 600, "text-primary");
            Plain(d, PerfProcessLine(d.v, p), "s", 10.5f, 0, "text-tertiary").TabularFigures();
          });
        });
    d.ui.Row("rt").Width(Length::Px(76)).Shrink(0).AlignItems(gui::Align::kCenter).Children([&] {
      PerfRuntimePill(d, p.runtime, "pill");
    });
    d.ui.Column("cpu").Width(Length::Px(168)).Shrink(0).Gap(4).Children([&] {
      Figures(d, LocalNumber(d.v, fmt::format("{:.2f}%", p.current_cpu_percent)),
              TrFill(d.v, "峰 %.1f%%", {fmt::format("{:.1f}", p.peak_cpu_percent)}));
      PerfRangeBar(d, p.current_cpu_percent / scales.cpu, p.peak_cpu_percent / scales.cpu,
                   meta.color, "bar");
    });
    d.ui.Column("mem").Width(Length::Px(176)).Shrink(0).Gap(4).Children([&] {
      if (!p.memory_supported || (p.running && p.current_memory_bytes == 0)) {
        Plain(d, Tr(d.v, HostProcess(p.runtime) ? "暂无数据" : "共享宿主进程"), "shared", 11.5f, 0,
              "text-tertiary");
        return;
      }
      Figures(d, fmt::format("{:.1f} MiB", ToMB(p.current_memory_bytes)),
              TrFill(d.v, "峰 %.1f MiB", {fmt::format("{:.1f}", ToMB(p.peak_memory_bytes))}));
      PerfRangeBar(d, static_cast<double>(p.current_memory_bytes) / scales.memory,
                   static_cast<double>(p.peak_memory_bytes) / scales.memory, meta.color, "bar");
    });
    d.ui.Row("sp-wrap")
        .Width(Length::Px(80))
        .Shrink(0)
        .AlignItems(gui::Align::kCenter)
        .Justify(gui::Justify::kCenter)
        .Children([&] {
          PerfSparkline(d,
                        {.values = p.cpu_series,
                         .timestamps = r.timestamps_ms,
                         .gaps = r.chart_gaps,
                         .aggregated = r.chart_resolution_ms > 0,
                         .width = 76,
                         .height = 22,
                         .line = meta.color,
                         .placeholder = d.p.sep},
                        "sp");
        });
  });
  if (row.Clicked()) s.focused_series = focused ? "" : p.id;
}

}  // namespace

std::string PerfSortColumn(PerfState& s) {
  const std::string& c = s.sort_col;
  if (c != "cpu" && c != "mem" && c != "cpuPeak" && c != "memPeak") s.sort_col = "cpu";
  return s.sort_col;
}

std::vector<PerfSeries> PerfSortPlugins(const std::vector<PerfSeries>& rows, std::string_view col,
                                        bool ascending) {
  std::vector<PerfSeries> out = rows;
  std::stable_sort(out.begin(), out.end(), [&](const PerfSeries& a, const PerfSeries& b) {
    double ka = SortKey(a, col), kb = SortKey(b, col);
    if (ka < kb) return ascending;
    if (kb < ka) return !ascending;
    return a.id < b.id;  // equal or incomparable keys
  });
  return out;
}

PerfScales PerfScalesOf(const std::vector<PerfSeries>& rows) {
  PerfScales s;
  for (const PerfSeries& p : rows) {
    s.cpu = std::max({s.cpu, p.current_cpu_percent, p.peak_cpu_percent});
    if (p.memory_supported) {
      s.memory = std::max({s.memory, static_cast<double>(p.current_memory_bytes),
                           static_cast<double>(p.peak_memory_bytes)});
    }
  }
  return s;
}

std::string PerfProcessLine(const ViewState& v, const PerfSeries& s) {
  if (!s.running && HostProcess(s.runtime)) return s.id + " · " + Tr(v, "已退出");
  if (s.pid > 0) return fmt::format("{} · PID {}", s.id, s.pid);
  return s.id;
}

void PerfTable(const Draw& d, PerfState& s, const PerfMetaMap& meta, const PerfResult& r) {
  std::vector<PerfSeries> rows = PerfSortPlugins(r.plugins, PerfSortColumn(s), s.sort_asc);
  PerfScales scales = PerfScalesOf(rows);
  gui::El block = d.ui.Column("table");
  block.Width(gui::Pct(100)).Padding(gui::Insets{.top = 16, .right = 18, .bottom = 22, .left = 18});
  block.Gap(10).Children([&] {
    d.ui.Row("hdr").Gap(8).AlignItems(gui::Align::kCenter).Wrap().Children([&] {
      d.ui.Row("left").Grow(1).Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
        Plain(d, Tr(d.v, "进程与插件资源消耗排行"), "t", 13.5f, 650, "text-primary");
        PerfCountPill(d, static_cast<int64_t>(rows.size()), "cnt");
      });
      Plain(d, Tr(d.v, "点击列头切换排序，点击行聚焦趋势图"), "m", 11, 0, "text-tertiary");
    });
    gui::El card = d.ui.Column("card");
    card.Width(gui::Pct(100)).Radius(10).Border(1, d.kit.Color("border-button-default"));
    card.Background(d.p.card_bg).Clip().AccessibleName(Tr(d.v, "进程与插件资源消耗排行"));
    card.Children([&] {
      HeaderRow(d, s);
      if (rows.empty()) {
        d.ui.Box("no-rows").Padding(28, 18).Width(gui::Pct(100)).Center().Children([&] {
          Plain(d, Tr(d.v, "当前筛选条件下没有匹配的插件"), "t", 12, 0, "text-tertiary");
        });
        return;
      }
      for (size_t i = 0; i < rows.size(); ++i) {
        auto it = meta.find(rows[i].id);
        PerfSeriesMeta fallback;
        if (it == meta.end()) fallback = PerfSeriesMeta{.id = rows[i].id, .name = rows[i].id};
        Row(d, s, r, scales, rows[i], it == meta.end() ? fallback : it->second,
            i + 1 == rows.size());
      }
    });
  });
}

}  // namespace zuvi::desktopui::audit
