#include "app/desktop/internal/desktopui/workspaces/audit/perf_background_stats.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_paint_key.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_widgets.h"
#include "app/desktop/internal/desktopui/workspaces/audit/wording.h"
#include "gui/painter.h"

namespace zuvi::desktopui::audit {
namespace {

using gui::Length;

constexpr uint32_t kAvgCPUBlue = 0x2B7FFF;
constexpr uint32_t kPeakCPUBlue = 0x60A5FA;
constexpr uint32_t kAvgMemPurple = 0x9810FA;
constexpr uint32_t kPeakMemPurple = 0xC084FC;
constexpr float kStatsNarrow = 820;
constexpr float kBarsNarrow = 760;

gui::El StatText(const Draw& d, std::string_view text, gui::Key key, float size,
                 std::string_view color) {
  gui::El t = d.ui.Text(text, key);
  t.FontSize(size).TextColor(d.kit.Color(color)).SingleLine();
  return t;
}

std::string OneDecimal(double v) { return fmt::format("{:.1f}", v); }

// Shares a row's width with its siblings; stacked in a column it just takes its own height (a
// zero basis there would collapse it).
gui::El& ShareWidth(gui::El& e, bool in_row) {
  e.Grow(1).MinWidth(Length::Px(0));
  if (in_row) e.Basis(Length::Px(0));
  return e;
}

struct StatCard {
  gui::Key key;
  std::string label, tag, value;
  double gauge;
  uint32_t color;
  std::string sub;
};

void StatCardView(const Draw& d, const StatCard& c) {
  gui::El card = d.ui.Column(c.key);
  card.Grow(1).Basis(Length::Px(0)).MinWidth(Length::Px(0)).Padding(11, 13).Gap(6).Radius(10);
  card.Background(d.p.inset_bg).Border(1, d.p.sep);
  card.Children([&] {
    d.ui.Row("top").AlignItems(gui::Align::kCenter).Gap(6).Children([&] {
      StatText(d, c.label, "label", 11, "text-secondary").Grow(1).MinWidth(Length::Px(0));
      if (!c.tag.empty()) StatText(d, c.tag, "b", 10.5f, "text-tertiary");
    });
    StatText(d, c.value, "value", 19, "text-primary").FontWeight(700).TabularFigures();
    PerfGaugeTrack(d, c.gauge, d.p.sep, gui::Color::Rgb(c.color), "gauge");
    StatText(d, c.sub, "sub", 10.5f, "text-tertiary").TabularFigures();
  });
}

void RangeLegend(const Draw& d) {
  d.ui.Row("lg").Gap(10).AlignItems(gui::Align::kCenter).Children([&] {
    gui::Color blue = gui::Color::Rgb(kAvgCPUBlue);
    PerfSwatchLegend(d, Tr(d.v, "均值"), blue, "avg");
    PerfSwatchLegend(d, Tr(d.v, "峰值区间"), WithOpacity(blue, 0.32), "pk");
  });
}

// The list header: title and count on the left, then the trailing piece.
template <typename Trailing>
void ListHeader(const Draw& d, std::string_view title, gui::Key title_key, size_t count,
                Trailing trailing) {
  d.ui.Row("hdr").Wrap().AlignItems(gui::Align::kCenter).Gap(8).Children([&] {
    d.ui.Row("left").Grow(1).AlignItems(gui::Align::kCenter).Gap(6).Children([&] {
      StatText(d, title, title_key, 12, "text-primary").FontWeight(650);
      PerfCountPill(d, static_cast<int64_t>(count), "cnt");
    });
    trailing();
  });
}

// The name and sample count beside a process's tile.
void Identity(const Draw& d, const PerfSeriesMeta& meta, const BackgroundProcess& p) {
  PerfPluginTile(d, 28, meta, "tile");
  d.ui.Column("txt").Grow(1).MinWidth(Length::Px(0)).Gap(2).Children([&] {
    StatText(d, meta.name, "name", 12, "text-primary").FontWeight(600);
    StatText(d, TrFill(d.v, "%d 个样本", {std::to_string(p.sample_count)}), "samples", 10.5f,
             "text-tertiary")
        .TabularFigures();
  });
}

struct Bar {
  std::string value;
  double average = 0, peak = 0;
  gui::Color color;
};

Bar CPUBar(const BackgroundProcess& p, const BackgroundScales& sc, gui::Color color) {
  return {"", p.avg_cpu_percent / sc.cpu, p.peak_cpu_percent / sc.cpu, color};
}

Bar MemoryBar(const Draw& d, const BackgroundProcess& p, const BackgroundScales& sc,
              gui::Color color) {
  if (!p.memory_supported) return {"—", 0, 0, d.kit.Color("text-tertiary")};
  return {"", ToMB(p.avg_memory_bytes) / sc.memory_mb, ToMB(p.peak_memory_bytes) / sc.memory_mb,
          color};
}

// A labelled range bar: the label and figures above, the bar below.
void BarCell(const Draw& d, gui::Key key, std::string_view label, const Bar& bar, float size,
             int gap, bool in_row) {
  gui::El cell = d.ui.Column(key);
  ShareWidth(cell, in_row).Gap(gap).Children([&] {
    d.ui.Row("nums").AlignItems(gui::Align::kCenter).Children([&] {
      StatText(d, label, "l", size, "text-tertiary").Grow(1);
      StatText(d, bar.value, "v", size, "text-secondary").TabularFigures();
    });
    PerfRangeBar(d, bar.average, bar.peak, bar.color, "bar");
  });
}

void ProcessRow(const Draw& d, int position, const BackgroundScales& sc, float width,
                const BackgroundProcess& p) {
  PerfSeriesMeta meta = PerfBackgroundMeta(d, position, p);
  bool narrow = width > 0 && width < kStatsNarrow;
  std::string key = fmt::format("resident-{}", position);
  gui::El row = narrow ? d.ui.Column(gui::Key(key)) : d.ui.Row(gui::Key(key));
  row.Padding(10, 14).Radius(10).Background(d.p.inset_bg).Border(1, d.p.sep);
  if (narrow) {
    row.Gap(9);
  } else {
    row.Gap(16).AlignItems(gui::Align::kCenter);
  }
  row.Children([&] {
    gui::El id = d.ui.Row("id");
    id.Gap(10).AlignItems(gui::Align::kCenter);
    if (!narrow) id.Width(Length::Px(200)).Shrink(0);
    id.Children([&] { Identity(d, meta, p); });
    Bar cpu = CPUBar(p, sc, meta.color);
    cpu.value = TrFill(d.v, "均值 %.1f%% · 峰值 %.1f%%",
                       {OneDecimal(p.avg_cpu_percent), OneDecimal(p.peak_cpu_percent)});
    BarCell(d, "cpu", "CPU", cpu, 11, 5, !narrow);
    Bar mem = MemoryBar(d, p, sc, meta.color);
    if (mem.value.empty()) {
      mem.value =
          TrFill(d.v, "均值 %.1f MiB · 峰值 %.1f MiB",
                 {OneDecimal(ToMB(p.avg_memory_bytes)), OneDecimal(ToMB(p.peak_memory_bytes))});
    }
    BarCell(d, "mem", Tr(d.v, "内存"), mem, 11, 5, !narrow);
  });
}

void OnDemandCard(const Draw& d, int position, const BackgroundScales& sc,
                  const BackgroundProcess& p, bool in_row) {
  PerfSeriesMeta meta = PerfBackgroundMeta(d, position + 4, p);
  std::string key = fmt::format("demand-{}", position);
  gui::El card = d.ui.Column(gui::Key(key));
  ShareWidth(card, in_row).Padding(11, 14).Gap(9).Radius(10);
  card.Background(d.p.inset_bg);
  gui::Color outline = d.kit.Color("border-button-hover");
  card.Paint(
      [outline](gui::Painter& painter, gui::Size s) {
        static constexpr float kDashes[] = {4, 3};
        painter.AddRoundedRect({0.5f, 0.5f, std::max(0.0f, s.w - 1), std::max(0.0f, s.h - 1)},
                               gui::Corners::All(10));
        painter.Stroke({.width = 1, .color = outline, .dashes = kDashes});
      },
      PerfPaintKey().Add(outline).value());
  card.Children([&] {
    d.ui.Row("top").AlignItems(gui::Align::kCenter).Gap(8).Children([&] {
      Identity(d, meta, p);
      if (p.activations > 0) {
        gui::El pill = d.ui.Box("act");
        pill.Padding(2, 8).Radius(999).Background(meta.tile_bg).Shrink(0).Children([&] {
          StatText(d, TrFill(d.v, "活跃 %d 次", {std::to_string(p.activations)}), "t", 10.5f,
                   "text-primary")
              .FontWeight(650)
              .TabularFigures()
              .TextColor(meta.tile_fg);
        });
      }
    });
    d.ui.Row("bars").Gap(12).Children([&] {
      Bar cpu = CPUBar(p, sc, meta.color);
      cpu.value =
          LocalNumber(d.v, fmt::format("{:.1f}% / {:.1f}%", p.avg_cpu_percent, p.peak_cpu_percent));
      BarCell(d, "cpu", "CPU", cpu, 10.5f, 4, true);
      Bar mem = MemoryBar(d, p, sc, meta.color);
      if (mem.value.empty()) {
        mem.value = LocalNumber(d.v, fmt::format("{:.1f} / {:.1f} MiB", ToMB(p.avg_memory_bytes),
                                                 ToMB(p.peak_memory_bytes)));
      }
      BarCell(d, "mem", Tr(d.v, "内存"), mem, 10.5f, 4, true);
    });
  });
}

struct Segment {
  gui::Color color;
  double val = 0;
};

void BarBlock(const Draw& d, gui::Key key, std::string_view title, std::string_view value,
              const std::vector<Segment>& segments, double total, bool in_row) {
  gui::El block = d.ui.Column(key);
  ShareWidth(block, in_row).Gap(6).Children([&] {
    d.ui.Row("hdr").AlignItems(gui::Align::kCenter).Children([&] {
      StatText(d, title, "t", 11, "text-secondary").Grow(1);
      StatText(d, value, "v", 11, "text-primary").FontWeight(650).TabularFigures();
    });
    gui::El bar = d.ui.Row("bar");
    bar.Width(gui::Pct(100)).Height(Length::Px(9)).Gap(2).Radius(999).Background(d.p.sep).Clip();
    bar.Children([&] {
      if (total <= 0) return;
      for (size_t i = 0; i < segments.size(); ++i) {
        std::string k = fmt::format("s-{}", i);
        d.ui.Box(gui::Key(k))
            .Grow(static_cast<float>(segments[i].val / total))
            .Basis(Length::Px(0))
            .Height(Length::Px(9))
            .Background(segments[i].color);
      }
    });
  });
}

}  // namespace

int PerfBackgroundSlot(int position, std::string_view id) {
  if (id == "system.vazez") return 0;
  if (id == "system.quick_panel") return 1;
  if (id == "system.helper") return 2;
  if (id == "system.cue") return 4;
  if (id == "system.stack") return 5;
  return position;
}

PerfSeriesMeta PerfBackgroundMeta(const Draw& d, int position, const BackgroundProcess& p) {
  PerfSeries series;
  series.id = p.id;
  series.name = p.name;
  series.runtime = p.runtime;
  return PerfMetaFor(d.v, d.kit, PerfBackgroundSlot(position, p.id), series);
}

BackgroundStatFigures BackgroundStats(const BackgroundWindow& w, uint64_t gui_memory) {
  BackgroundStatFigures f;
  f.memory = w.memory_supported || w.total_peak_memory_bytes > 0;
  if (f.memory) {
    f.avg_mb = ToMB(w.total_avg_memory_bytes);
    f.peak_mb = ToMB(w.total_peak_memory_bytes);
    f.mem_avg_gauge = f.peak_mb > 0 ? std::clamp(f.avg_mb / f.peak_mb, 0.0, 1.0) : 0;
    f.mem_peak_gauge = std::clamp(f.peak_mb / 120, 0.0, 1.0);
    double gui = ToMB(gui_memory);
    f.saving = gui > f.avg_mb + 1;
    f.memory_delta = f.saving ? gui - f.avg_mb : std::max(f.peak_mb - f.avg_mb, 0.0);
  }
  if (w.total_peak_cpu_percent > 0) {
    double r = w.total_avg_cpu_percent / w.total_peak_cpu_percent;
    f.cpu_avg_gauge = std::clamp(r, 0.0, 1.0);
    f.cpu_share = static_cast<int64_t>(std::round(100 * r));
  }
  f.cpu_peak_gauge = std::clamp(w.total_peak_cpu_percent / 25, 0.0, 1.0);
  return f;
}

BackgroundScales BackgroundScalesOf(const BackgroundWindow& w) {
  BackgroundScales sc;
  for (const auto* list : {&w.processes, &w.on_demand}) {
    for (const BackgroundProcess& p : *list) {
      sc.cpu = std::max(sc.cpu, p.peak_cpu_percent);
      if (p.memory_supported) sc.memory_mb = std::max(sc.memory_mb, ToMB(p.peak_memory_bytes));
    }
  }
  return sc;
}

void PerfBackgroundStats(const Draw& d, const BackgroundWindow& w, uint64_t gui_memory,
                         float width) {
  BackgroundStatFigures f = BackgroundStats(w, gui_memory);
  std::string dash = "—";
  std::string mem_sub = !f.memory ? Tr(d.v, "暂无内存数据")
                        : f.saving
                            ? TrFill(d.v, "较含 GUI 节省 %.1f MiB", {OneDecimal(f.memory_delta)})
                            : TrFill(d.v, "波动幅度 +%.1f MiB", {OneDecimal(f.memory_delta)});
  StatCard cards[] = {
      {"cpu-avg", Tr(d.v, "后台平均 CPU"), Tr(d.v, "常驻合计"),
       LocalNumber(d.v, OneDecimal(w.total_avg_cpu_percent)) + "%", f.cpu_avg_gauge, kAvgCPUBlue,
       TrFill(d.v, "占峰值 %d%%", {std::to_string(f.cpu_share)})},
      {"cpu-peak", Tr(d.v, "后台峰值 CPU"), "Max",
       LocalNumber(d.v, OneDecimal(w.total_peak_cpu_percent)) + "%", f.cpu_peak_gauge, kPeakCPUBlue,
       Tr(d.v, "健康阈值参考 < 25%")},
      {"mem-avg", Tr(d.v, "后台平均内存"), PerfMemoryBasisLabel(d.v),
       f.memory ? LocalNumber(d.v, OneDecimal(f.avg_mb)) + " MiB" : dash, f.mem_avg_gauge,
       kAvgMemPurple, mem_sub},
      {"mem-peak", Tr(d.v, "后台峰值内存"), "Max",
       f.memory ? LocalNumber(d.v, OneDecimal(f.peak_mb)) + " MiB" : dash, f.mem_peak_gauge,
       kPeakMemPurple, TrFill(d.v, "共 %d 个常驻进程", {std::to_string(w.processes.size())})},
  };
  if (width > 0 && width < kStatsNarrow) {
    d.ui.Column("stats").Gap(8).Children([&] {
      for (int r = 0; r < 2; ++r) {
        d.ui.Row(r == 0 ? "r1" : "r2").Gap(8).Children([&] {
          StatCard a = cards[2 * r], b = cards[2 * r + 1];
          a.key = "avg";
          b.key = "peak";
          StatCardView(d, a);
          StatCardView(d, b);
        });
      }
    });
    return;
  }
  d.ui.Row("stats").Gap(10).Children([&] {
    for (const StatCard& c : cards) StatCardView(d, c);
  });
}

void PerfBackgroundComposition(const Draw& d, const BackgroundWindow& w, float width) {
  if (w.processes.empty()) return;
  std::vector<PerfSeriesMeta> metas;
  std::vector<Segment> cpu, mem;
  double cpu_total = 0, mem_total = 0;
  for (size_t i = 0; i < w.processes.size(); ++i) {
    const BackgroundProcess& p = w.processes[i];
    metas.push_back(PerfBackgroundMeta(d, static_cast<int>(i), p));
    if (p.avg_cpu_percent > 0) {
      cpu.push_back({metas.back().color, p.avg_cpu_percent});
      cpu_total += p.avg_cpu_percent;
    }
    if (p.memory_supported && p.avg_memory_bytes > 0) {
      mem.push_back({metas.back().color, ToMB(p.avg_memory_bytes)});
      mem_total += ToMB(p.avg_memory_bytes);
    }
  }
  bool memory = w.memory_supported || w.total_avg_memory_bytes > 0;
  std::string mem_text =
      memory ? LocalNumber(d.v, fmt::format("{:.1f} MiB", ToMB(w.total_avg_memory_bytes)))
             : std::string("—");
  gui::El card = d.ui.Column("comp");
  card.Padding(12, 14).Gap(10).Radius(10).Background(d.p.inset_bg).Border(1, d.p.sep);
  card.Children([&] {
    d.ui.Row("top").Wrap().AlignItems(gui::Align::kCenter).Gap(10).Children([&] {
      StatText(d, Tr(d.v, "常驻资源构成占比"), "title", 12, "text-secondary")
          .FontWeight(600)
          .Grow(1);
      d.ui.Row("lg").Wrap().Gap(10).Children([&] {
        for (size_t i = 0; i < metas.size(); ++i) {
          std::string key = fmt::format("l-{}", i);
          d.ui.Row(gui::Key(key)).Gap(5).AlignItems(gui::Align::kCenter).Children([&] {
            d.ui.Box("d")
                .Size(Length::Px(7), Length::Px(7))
                .Radius(999)
                .Background(metas[i].color)
                .Shrink(0);
            StatText(d, metas[i].name, "n", 11, "text-secondary");
          });
        }
      });
    });
    bool stacked = width > 0 && width < kBarsNarrow;
    gui::El bars = stacked ? d.ui.Column("bars") : d.ui.Row("bars");
    bars.Gap(stacked ? 10 : 16).Children([&] {
      BarBlock(d, "cpu", Tr(d.v, "平均 CPU 分布"),
               LocalNumber(d.v, OneDecimal(w.total_avg_cpu_percent)) + "%", cpu, cpu_total,
               !stacked);
      BarBlock(d, "mem", Tr(d.v, "平均内存分布"), mem_text, mem, mem_total, !stacked);
    });
  });
}

void PerfBackgroundProcessList(const Draw& d, const BackgroundWindow& w, float width) {
  BackgroundScales sc = BackgroundScalesOf(w);
  d.ui.Column("resident").Gap(8).Children([&] {
    ListHeader(d, Tr(d.v, "后台常驻进程"), "resident-label", w.processes.size(),
               [&] { RangeLegend(d); });
    for (size_t i = 0; i < w.processes.size(); ++i) {
      ProcessRow(d, static_cast<int>(i), sc, width, w.processes[i]);
    }
  });
}

void PerfBackgroundOnDemandList(const Draw& d, const BackgroundWindow& w, float width) {
  BackgroundScales sc = BackgroundScalesOf(w);
  const std::vector<BackgroundProcess>& list = w.on_demand;
  d.ui.Column("ondemand").Gap(8).Children([&] {
    ListHeader(d, Tr(d.v, "期间按需运行的进程"), "demand-label", list.size(), [&] {
      StatText(d, Tr(d.v, "短时唤醒，不计入常驻合计"), "hint", 11, "text-tertiary");
    });
    if ((width > 0 && width < kBarsNarrow) || list.size() == 1) {
      d.ui.Column("col").Gap(8).Children([&] {
        for (size_t i = 0; i < list.size(); ++i)
          OnDemandCard(d, static_cast<int>(i), sc, list[i], false);
      });
      return;
    }
    for (size_t i = 0; i < list.size(); i += 2) {
      std::string key = fmt::format("row-{}", i);
      d.ui.Row(gui::Key(key)).Gap(10).AlignItems(gui::Align::kStretch).Children([&] {
        OnDemandCard(d, static_cast<int>(i), sc, list[i], true);
        if (i + 1 < list.size()) {
          OnDemandCard(d, static_cast<int>(i + 1), sc, list[i + 1], true);
        } else {
          d.ui.Box("spacer").Grow(1).Basis(Length::Px(0)).MinWidth(Length::Px(0));
        }
      });
    }
  });
}

}  // namespace zuvi::desktopui::audit
