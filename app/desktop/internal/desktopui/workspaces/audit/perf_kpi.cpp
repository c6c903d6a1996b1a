#include "app/desktop/internal/desktopui/workspaces/audit/perf_kpi.h"

#include <algorithm>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_chart.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_widgets.h"
#include "app/desktop/internal/desktopui/workspaces/audit/wording.h"

namespace zuvi::desktopui::audit {
namespace {

using gui::Length;

constexpr uint32_t kBlue = 0x2B7FFF;
constexpr uint32_t kPurple = 0x9810FA;

void Card(const Draw& d, gui::Key key, std::string_view label, const std::function<void()>& body) {
  gui::El card = d.ui.Column(key);
  card.Grow(1).Basis(Length::Px(0)).MinWidth(Length::Px(0)).Padding(12, 14).Gap(6).Radius(10);
  card.Background(d.p.inset_bg).Border(1, d.p.sep).AccessibleName(label);
  card.Children(body);
}

// A card is a quarter of the row: a title that does not fit wraps, and what trails it moves to
// the next line.
void Header(const Draw& d, std::string_view title, const std::function<void()>& trailing) {
  d.ui.Row("hdr").Wrap().AlignItems(gui::Align::kCenter).Gap(2, 6).Children([&] {
    d.ui.Text(title, "lbl")
        .FontSize(11.5f)
        .TextColor(d.kit.Color("text-secondary"))
        .Grow(1)
        .MinWidth(Length::Px(0));
    trailing();
  });
}

void Meta(const Draw& d, std::string_view text) {
  d.ui.Text(text, "meta")
      .FontSize(11)
      .TextColor(d.kit.Color("text-tertiary"))
      .MinWidth(Length::Px(0));
}

void Sub(const Draw& d, std::string_view text) {
  d.ui.Text(text, "sub").FontSize(11).TabularFigures().TextColor(d.kit.Color("text-tertiary"));
}

std::string Fixed(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }

void CPUCard(const Draw& d, const PerfResult& r, bool past) {
  std::string title = Tr(d.v, past ? "当前 CPU 占用" : "总 CPU 占用");
  Card(d, "c1", title, [&] {
    Header(d, title, [&] {
      bool high = r.total_cpu_percent >= 25;
      PerfStatusPill(d, Tr(d.v, high ? "偏高" : "正常"), high ? "warn" : "ok", "pill");
    });
    d.ui.Row("val-row").AlignItems(gui::Align::kEnd).Gap(6).Children([&] {
      d.ui.Column("nums").Grow(1).MinWidth(Length::Px(0)).Gap(3).Children([&] {
        d.ui.Text(Fixed(r.total_cpu_percent, 1) + "%", "v")
            .FontSize(22)
            .FontWeight(700)
            .TabularFigures()
            .TextColor(d.kit.Color("text-primary"))
            .SingleLine();
        Sub(d, TrFill(d.v, "窗口峰值 %.1f%%", {Fixed(r.peak_cpu_percent, 1)}));
      });
      PerfSparkline(d,
                    {.values = r.total_cpu_series,
                     .timestamps = r.timestamps_ms,
                     .gaps = r.chart_gaps,
                     .aggregated = r.chart_resolution_ms > 0,
                     .fill = true,
                     .width = 68,
                     .height = 28,
                     .line = gui::Color::Rgb(kBlue),
                     .placeholder = d.p.sep},
                    "spark");
    });
  });
}

void MemoryCard(const Draw& d, const PerfResult& r, bool past) {
  std::string title = Tr(d.v, past ? "当前内存占用" : "总内存占用");
  bool available = PerfMemoryAvailable(r);
  Card(d, "c2", title, [&] {
    Header(d, title, [&] { Meta(d, PerfMemoryBasisLabel(d.v)); });
    d.ui.Row("val-row").AlignItems(gui::Align::kEnd).Gap(6).Children([&] {
      d.ui.Column("nums").Grow(1).MinWidth(Length::Px(0)).Gap(3).Children([&] {
        d.ui.Row("vrow").AlignItems(gui::Align::kBaseline).Gap(4).Children([&] {
          // A figure never breaks across lines; a narrow card lets it run under the sparkline.
          d.ui.Text(available ? Fixed(ToMB(r.total_memory_bytes), 1) : "—", "v")
              .FontSize(22)
              .FontWeight(700)
              .TabularFigures()
              .TextColor(d.kit.Color("text-primary"))
              .SingleLine()
              .Shrink(0);
          if (available) {
            d.ui.Text("MiB", "u")
                .FontSize(12.5f)
                .FontWeight(500)
                .TextColor(d.kit.Color("text-secondary"))
                .SingleLine()
                .Shrink(0);
          }
        });
        Sub(d, available ? TrFill(d.v, "窗口峰值 %.1f MiB", {Fixed(ToMB(r.peak_memory_bytes), 1)})
                         : Tr(d.v, "暂无数据"));
      });
      PerfSparkline(d,
                    {.values = BytesSeriesToMB(r.total_memory_series),
                     .timestamps = r.timestamps_ms,
                     .gaps = PerfMemoryGaps(r),
                     .aggregated = r.chart_resolution_ms > 0,
                     .fill = true,
                     .width = 68,
                     .height = 28,
                     .line = gui::Color::Rgb(kPurple),
                     .placeholder = d.p.sep},
                    "spark");
    });
  });
}

struct TopLines {
  std::string name, detail;
  double fraction = 0;
  gui::Color color;
  const PerfSeriesMeta* meta = nullptr;
};

void TopCard(const Draw& d, gui::Key key, std::string_view title, const TopLines& t) {
  Card(d, key, title, [&] {
    Header(d, title, [&] { Meta(d, "Top 1"); });
    d.ui.Row("val-row").AlignItems(gui::Align::kEnd).Gap(8).Children([&] {
      d.ui.Column("nums").Grow(1).MinWidth(Length::Px(0)).Gap(3).Children([&] {
        d.ui.Text(t.name, "v").FontSize(15).FontWeight(700).TextColor(d.kit.Color("text-primary"));
        Sub(d, t.detail);
      });
      if (t.meta != nullptr) PerfPluginTile(d, 28, *t.meta, "tile");
    });
    PerfGaugeTrack(d, t.fraction, d.p.sep, t.color, "gauge");
  });
}

const PerfSeriesMeta* MetaOf(const PerfMetaMap& meta, const PerfSeries* s) {
  if (s == nullptr) return nullptr;
  auto it = meta.find(s->id);
  return it == meta.end() ? nullptr : &it->second;
}

TopLines TopCPU(const Draw& d, const PerfSeries* s, const PerfMetaMap& meta, bool past) {
  TopLines t{.name = "—", .detail = Tr(d.v, "暂无数据"), .color = gui::Color::Rgb(kBlue)};
  const PerfSeriesMeta* m = MetaOf(meta, s);
  if (m == nullptr) return t;
  t.meta = m;
  t.name = m->name;
  t.detail = past
                 ? TrFill(d.v, "平均 CPU %.2f%% · 峰值 CPU %.2f%%",
                          {Fixed(s->avg_cpu_percent, 2), Fixed(s->peak_cpu_percent, 2)})
                 : TrFill(d.v, "%.2f%%（占全部 %d%%）",
                          {Fixed(s->current_cpu_percent, 2), std::to_string(s->cpu_share_percent)});
  t.fraction = std::clamp(static_cast<double>(s->cpu_share_percent) / 100.0, 0.0, 1.0);
  t.color = m->color;
  return t;
}

TopLines TopMemory(const Draw& d, const PerfSeries* s, uint64_t total, const PerfMetaMap& meta,
                   bool past) {
  TopLines t{.name = Tr(d.v, "均为共享宿主"),
             .detail = Tr(d.v, "无独立内存进程"),
             .color = gui::Color::Rgb(kPurple)};
  const PerfSeriesMeta* m = MetaOf(meta, s);
  if (m == nullptr) return t;
  t.meta = m;
  t.name = m->name;
  t.detail =
      past
          ? TrFill(d.v, "平均内存 %.1f MiB · 峰值内存 %.1f MiB",
                   {Fixed(ToMB(s->avg_memory_bytes), 1), Fixed(ToMB(s->peak_memory_bytes), 1)})
          : TrFill(d.v, "%.1f MiB（峰值 %.1f MiB）",
                   {Fixed(ToMB(s->current_memory_bytes), 1), Fixed(ToMB(s->peak_memory_bytes), 1)});
  if (total > 0) {
    t.fraction = std::clamp(
        static_cast<double>(s->current_memory_bytes) / static_cast<double>(total), 0.0, 1.0);
  }
  t.color = m->color;
  return t;
}

}  // namespace

void PerfKPIRow(const Draw& d, const PerfMetaMap& meta, float width, const PerfResult& r,
                bool past) {
  PerfTopSeries top = PerfTop(r, past);
  auto c3 = [&] { TopCard(d, "c3", Tr(d.v, "CPU 消耗最高"), TopCPU(d, top.cpu, meta, past)); };
  auto c4 = [&] {
    TopCard(d, "c4", Tr(d.v, "内存占用最高"),
            TopMemory(d, top.memory, r.total_memory_bytes, meta, past));
  };
  bool narrow = width > 0 && width < 820;
  gui::El row = narrow ? d.ui.Column("kpi") : d.ui.Row("kpi");
  row.Width(gui::Pct(100)).Padding(14, 18).Gap(10).AlignItems(gui::Align::kStretch);
  row.Shadow(gui::Shadow{.y = -1, .color = d.p.sep, .inset = true});
  row.Children([&] {
    if (!narrow) {
      CPUCard(d, r, past);
      MemoryCard(d, r, past);
      c3();
      c4();
      return;
    }
    d.ui.Row("r1").Gap(10).AlignItems(gui::Align::kStretch).Children([&] {
      CPUCard(d, r, past);
      MemoryCard(d, r, past);
    });
    d.ui.Row("r2").Gap(10).AlignItems(gui::Align::kStretch).Children([&] {
      c3();
      c4();
    });
  });
}

}  // namespace zuvi::desktopui::audit
