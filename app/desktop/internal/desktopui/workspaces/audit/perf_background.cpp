#include "app/desktop/internal/desktopui/workspaces/audit/perf_background.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_background_stats.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_format.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_meta.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_paint_key.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_query.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_widgets.h"
#include "app/desktop/internal/desktopui/workspaces/audit/wording.h"
#include "gui/painter.h"

namespace zuvi::desktopui::audit {
namespace {

using gui::Length;

constexpr uint32_t kCompletedBlue = 0x2B7FFF;
constexpr uint32_t kActiveSky = 0x0EA5E9;
constexpr uint32_t kInterruptedAmber = 0xF59E0B;
constexpr float kTrackHeight = 28;
constexpr float kFirstTrackWidth = 680;

bool SummaryMode(const PerfState& s) {
  return s.background_selection.empty() || s.background_selection == "summary";
}

gui::El BgText(const Draw& d, std::string_view text, gui::Key key, float size,
               std::string_view color) {
  gui::El t = d.ui.Text(text, key);
  t.FontSize(size).TextColor(d.kit.Color(color));
  return t;
}

// One segment of the scope toggle; true when clicked this frame.
bool SegButton(const Draw& d, std::string_view text, bool active, gui::Key key) {
  gui::El b = d.ui.Button(key);
  b.Padding(5, 10).Radius(7).AlignItems(gui::Align::kCenter).AccessibleName(text);
  gui::Color fg;
  if (active) {
    gui::Color accent = d.kit.Color("accent-500");
    b.Background(accent).Border(1, accent);
    fg = gui::Color::Rgb(0xFFFFFF);
  } else {
    bool hovered = b.Hovered();
    b.Background(d.p.inset_bg).Border(1, hovered ? d.kit.Color("border-button-hover") : d.p.sep);
    fg = d.kit.Color(hovered ? "text-primary" : "text-secondary");
  }
  b.Children(
      [&] { d.ui.Text(text, "t").FontSize(11.5f).FontWeight(600).TextColor(fg).SingleLine(); });
  return b.Clicked();
}

void ScopeToggle(const Draw& d, PerfState& s) {
  const std::vector<BackgroundWindow>& sessions = s.background.sessions;
  bool summary = SummaryMode(s);
  gui::El row = d.ui.Row("toggle");
  row.Gap(6).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
    std::string count = std::to_string(sessions.size());
    if (SegButton(d, TrFill(d.v, "全部汇总 (%d)", {count}), summary, "sum")) {
      s.background_selection = "summary";
    }
    if (SegButton(d, Tr(d.v, "最近时段"), !summary, "latest")) {
      if (const BackgroundWindow* latest = LatestBackgroundSession(sessions)) {
        s.background_selection = BackgroundSessionKey(*latest);
      }
    }
  });
}

std::string PeriodText(const Draw& d, const BackgroundWindow& w, std::string_view status) {
  std::string from = FormatLocalDateTime(w.started_at_ms);
  std::string until = FormatLocalClock(w.ended_at_ms);
  std::string samples = std::to_string(w.sample_count);
  std::string duration = FormatPerfDuration(w.duration_ms);
  if (duration.empty()) {
    return TrFill(d.v, "%s · %s 至 %s · %d 个样本", {status, from, until, samples});
  }
  return TrFill(d.v, "%s · %s 至 %s · 累计 %s · %d 个样本",
                {status, from, until, duration, samples});
}

void Header(const Draw& d, PerfState& s, const BackgroundWindow* shown) {
  bool has_samples = shown != nullptr && shown->sample_count > 0;
  gui::El row = d.ui.Row("hdr");
  row.Wrap().AlignItems(gui::Align::kStart).Gap(12).Children([&] {
    gui::El left = d.ui.Column("left");
    left.Grow(1).MinWidth(Length::Px(220)).Gap(4).Children([&] {
      BackgroundStatus status = has_samples
                                    ? BackgroundStatusDisplay(s.background_loaded, shown->status)
                                    : BackgroundStatus{};
      std::string status_text = Tr(d.v, status.text);
      gui::El title_row = d.ui.Row("title-row");
      title_row.Wrap().AlignItems(gui::Align::kCenter).Gap(8).Children([&] {
        BgText(d, Tr(d.v, "无 GUI 时的后台性能"), "title", 14.5f, "text-primary").FontWeight(650);
        if (has_samples) PerfStatusPill(d, status_text, status.tone, "pill");
      });
      if (has_samples) {
        BgText(d, PeriodText(d, *shown, status_text), "period", 11.5f, "text-secondary")
            .TabularFigures()
            .SingleLine();
      }
      BgText(d, Tr(d.v, "常驻合计不含 GUI 主窗口和按需进程。"), "scope", 11, "text-tertiary");
    });
    if (s.background_loaded && !s.background.sessions.empty()) ScopeToggle(d, s);
  });
}

void Empty(const Draw& d, const PerfState& s) {
  gui::El col = d.ui.Column("empty");
  col.Padding(22, 16).Gap(4).Radius(10).Background(d.p.inset_bg).Border(1, d.p.sep);
  col.AlignItems(gui::Align::kCenter).Children([&] {
    std::string_view text =
        s.background_loaded ? "所选时间段暂无后台性能统计"
                            : "GUI 退出后，服务会采集后台进程。进入此页可查看最近一次后台时段。";
    BgText(d, Tr(d.v, text), "empty", 12, "text-secondary");
  });
}

std::string HoverText(const Draw& d, const PerfState& s, const BackgroundWindow& w) {
  bool memory = w.memory_supported || w.total_peak_memory_bytes > 0;
  std::string mem =
      memory ? LocalNumber(d.v, fmt::format("{:.1f} / {:.1f} MiB", ToMB(w.total_avg_memory_bytes),
                                            ToMB(w.total_peak_memory_bytes)))
             : "—";
  return TrFill(d.v, "%s–%s · %s · 时长 %s · CPU %.1f%% / 峰 %.1f%% · 内存 %s",
                {FormatLocalHourMinute(w.started_at_ms), FormatLocalHourMinute(w.ended_at_ms),
                 Tr(d.v, BackgroundStatusDisplay(s.background_loaded, w.status).text),
                 FormatPerfDuration(w.duration_ms), fmt::format("{:.1f}", w.total_avg_cpu_percent),
                 fmt::format("{:.1f}", w.total_peak_cpu_percent), mem});
}

// The card over a hovered block, in the overlay layer; the pointer passes through it.
void HoverCard(const Draw& d, const PerfState& s, const gui::El& block, const BackgroundWindow& w) {
  std::string text = HoverText(d, s, w);
  gui::TooltipOptions options{.delay_ms = 0,
                              .placement = {gui::Side::kTop, gui::SideAlign::kCenter, 6, 8},
                              .custom_content = true};
  gui::El tip = d.ui.Tooltip(block, text, options);
  if (!tip) return;
  tip.Padding(5, 10).Radius(7).Background(d.p.card_bg);
  tip.Border(1, d.kit.Color("border-button-hover"));
  tip.Shadow(gui::Shadow{.y = 4, .blur = 14, .color = d.kit.Color("shadow-dropdown-0")});
  // As wide as its text on one line (at most 90 % of the window), wherever the block is: left to
  // the space after its place, a card near the window's right edge would wrap into a narrow
  // column instead of moving in from the edge.
  constexpr float kPaddingAndBorder = 2 * 10 + 2 * 1;
  const float widest = d.ui.WindowSize().w * 0.9f;
  const float text_w = d.ui.MeasureText(text, {.size = 11, .tabular_figures = true}).width;
  tip.MaxWidth(Length::Px(widest)).AccessibleName(text);
  if (text_w > 0) tip.Width(Length::Px(std::min(std::ceil(text_w) + kPaddingAndBorder, widest)));
  tip.Children([&] {
    d.ui.Row("tip").Children([&] { BgText(d, text, "t", 11, "text-primary").TabularFigures(); });
  });
}

struct TrackInput {
  int64_t start_ms;
  double span_ms;
  float width;
  const BackgroundWindow* shown;
  bool summary;
};

// One session's block; returns the block and whether the pointer is over it.
std::pair<gui::El, bool> SessionBlock(const Draw& d, PerfState& s, const TrackInput& in,
                                      const BackgroundWindow& w, size_t position) {
  BlockGeometry g = SessionBlockGeometry(w, in.start_ms, in.span_ms, in.width);
  std::string key = BackgroundSessionKey(w);
  bool selected = !in.summary && (key == s.background_selection || &w == in.shown);
  gui::Color bg = gui::Color::Rgb(kCompletedBlue), fg = gui::Color::Rgb(0xFFFFFF);
  if (w.status == "active") bg = gui::Color::Rgb(kActiveSky);
  if (w.status == "interrupted") {
    bg = gui::Color::Rgb(kInterruptedAmber);
    fg = gui::Color::Rgb(0x18181B);
  }
  std::string el_key = fmt::format("seg-{}", position);
  gui::El block = d.ui.Button(gui::Key(el_key));
  block.Absolute(Length::Px(g.left), Length::Px(3)).Size(Length::Px(g.width), Length::Px(22));
  block.Radius(5).Background(bg).Center().Clip().Shrink(0);
  if (selected) block.Border(2, d.kit.Color("text-primary"));
  if (!in.summary && !selected) block.Opacity(0.32f);
  block.AccessibleName(FormatLocalHourMinute(w.started_at_ms) + " · " +
                       Tr(d.v, BackgroundStatusLabel(w.status)));
  std::string duration = FormatPerfDuration(w.duration_ms);
  block.Children([&] {
    if (g.width >= 42 && !duration.empty()) {
      d.ui.Text(duration, "dur")
          .FontSize(10)
          .FontWeight(650)
          .TabularFigures()
          .TextColor(fg)
          .SingleLine();
    }
  });
  if (block.Clicked()) s.background_selection = selected ? "summary" : key;
  return {block, block.Hovered()};
}

void Track(const Draw& d, PerfState& s, std::span<const BackgroundWindow> sessions,
           TimelineRange range, const BackgroundWindow* shown) {
  gui::El track = d.ui.Box("track");
  track.Width(gui::Pct(100)).Height(Length::Px(kTrackHeight)).Radius(7).Border(1, d.p.sep);
  track.Clip();
  gui::Color hatch = WithOpacity(d.kit.Color("text-primary"), d.kit.Dark ? 0.08 : 0.05);
  track.Paint(
      [hatch](gui::Painter& p, gui::Size box) {
        p.Save();
        p.AddRoundedRect({0, 0, box.w, box.h}, gui::Corners::All(7));
        p.Clip();
        for (float x = -box.h; x < box.w + box.h; x += 12) p.MoveTo(x, box.h).LineTo(x + box.h, 0);
        p.Stroke({.width = 3, .color = hatch});
        p.Restore();
      },
      PerfPaintKey().Add(hatch).value());
  std::optional<gui::Rect> last = track.Bounds();
  float width = last && last->w > 20 ? last->w : kFirstTrackWidth;
  TrackInput in{.start_ms = range.start_ms,
                .span_ms = std::max(1.0, static_cast<double>(range.end_ms - range.start_ms)),
                .width = width,
                .shown = shown,
                .summary = SummaryMode(s)};
  std::optional<gui::El> hovered_block;
  std::optional<BackgroundWindow> hovered;
  track.Children([&] {
    for (size_t i = 0; i < sessions.size(); ++i) {
      auto [block, over] = SessionBlock(d, s, in, sessions[i], i);
      if (over) {
        hovered_block = block;
        hovered = sessions[i];
      }
    }
    if (hovered) {
      d.ui.Box("hover").PassThrough().Children([&] { HoverCard(d, s, *hovered_block, *hovered); });
    }
  });
}

void Ticks(const Draw& d, PerfState& s, TimelineRange range) {
  std::string window = PerfWindow(s);
  double span = std::max(1.0, static_cast<double>(range.end_ms - range.start_ms));
  gui::El row = d.ui.Row("ticks");
  row.Width(gui::Pct(100)).Justify(gui::Justify::kSpaceBetween).Children([&] {
    for (int i = 0; i < 5; ++i) {
      int64_t at = range.start_ms + static_cast<int64_t>(i * span * 0.25);
      std::string key = fmt::format("tk-{}", i);
      BgText(d, FormatPerfTimeLabel(at, window), gui::Key(key), 10, "text-tertiary")
          .TabularFigures()
          .SingleLine();
    }
  });
}

void Timeline(const Draw& d, PerfState& s, std::span<const BackgroundWindow> sessions,
              const BackgroundWindow* shown) {
  TimelineRange range = PerfTimelineRange(s, sessions);
  gui::El card = d.ui.Column("timeline");
  card.Padding(12, 14).Gap(8).Radius(10).Background(d.p.inset_bg).Border(1, d.p.sep);
  card.Children([&] {
    d.ui.Row("top").Wrap().AlignItems(gui::Align::kCenter).Gap(8).Children([&] {
      BgText(d, Tr(d.v, "后台运行时段分布"), "lbl", 11.5f, "text-secondary")
          .FontWeight(600)
          .Grow(1);
      d.ui.Row("lg").Wrap().Gap(10).AlignItems(gui::Align::kCenter).Children([&] {
        PerfSwatchLegend(d, Tr(d.v, "完整时段"), gui::Color::Rgb(kCompletedBlue), "ok");
        PerfSwatchLegend(d, Tr(d.v, "采集中断"), gui::Color::Rgb(kInterruptedAmber), "int");
        PerfSwatchLegend(d, Tr(d.v, "GUI 运行中"), WithOpacity(d.kit.Color("text-primary"), 0.16),
                         "gui");
      });
    });
    Track(d, s, sessions, range, shown);
    Ticks(d, s, range);
  });
}

}  // namespace

BackgroundStatus BackgroundStatusDisplay(bool loaded, std::string_view status) {
  if (loaded && status == "summary") return {"所选时间段汇总", "summary"};
  if (loaded && status == "interrupted") return {"采集中断", "interrupted"};
  if (status == "active") return {"正在采集", "active"};
  return {"最近完整时段", "completed"};
}

const BackgroundWindow* LatestBackgroundSession(std::span<const BackgroundWindow> sessions) {
  const BackgroundWindow* latest = nullptr;
  for (const BackgroundWindow& w : sessions) {
    if (latest == nullptr || w.started_at_ms >= latest->started_at_ms) latest = &w;
  }
  return latest;
}

TimelineRange PerfTimelineRange(PerfState& s, std::span<const BackgroundWindow> sessions) {
  std::optional<int64_t> start;
  int64_t end = 0;
  for (const BackgroundWindow& w : sessions) {
    if (w.started_at_ms > 0 && (!start || w.started_at_ms < *start)) start = w.started_at_ms;
    end = std::max(end, w.ended_at_ms);
  }
  const std::vector<int64_t>& ts = s.data.timestamps_ms;
  if (PerfWindow(s) == "custom" && 0 < s.since_ms && s.since_ms < s.until_ms) {
    start = start ? std::min(*start, s.since_ms) : s.since_ms;
    end = std::max(end, s.until_ms);
  } else if (ts.size() >= 2) {
    if (ts.front() > 0) start = start ? std::min(*start, ts.front()) : ts.front();
    end = std::max(end, ts.back());
  }
  TimelineRange r{.start_ms = start.value_or(0), .end_ms = end};
  if (r.end_ms <= r.start_ms) r.end_ms = r.start_ms + 60'000;
  return r;
}

BlockGeometry SessionBlockGeometry(const BackgroundWindow& w, int64_t start_ms, double span_ms,
                                   float track_width) {
  auto fraction = [&](int64_t ms) {
    return std::clamp(static_cast<double>(ms - start_ms) / span_ms, 0.0, 1.0);
  };
  double fs = fraction(w.started_at_ms), fe = fraction(w.ended_at_ms);
  BlockGeometry g;
  g.width = std::max(static_cast<float>((fe - fs) * track_width), 10.0f);
  g.left = static_cast<float>(fs * track_width);
  if (g.left + g.width > track_width) g.left = std::max(0.0f, track_width - g.width);
  return g;
}

void PerfBackgroundView(const Draw& d, PerfState& s, const BackgroundWindow* fallback,
                        uint64_t gui_memory, float width) {
  const BackgroundWindow* shown = SelectedBackgroundWindow(s, fallback);
  gui::El col = d.ui.Column("background");
  col.Width(gui::Pct(100)).Padding(gui::Insets{16, 18, 18, 18}).Gap(12);
  col.Shadow(gui::Shadow{.y = -1, .color = d.p.sep, .inset = true});
  col.Role(gui::Role::kRegion).AccessibleName(Tr(d.v, "无 GUI 时的后台性能"));
  col.Children([&] {
    Header(d, s, shown);
    if (shown == nullptr || shown->sample_count == 0) {
      Empty(d, s);
      return;
    }
    std::vector<BackgroundWindow> copy;
    std::span<const BackgroundWindow> sessions = s.background.sessions;
    if (!s.background_loaded) {
      copy.push_back(*shown);
      sessions = copy;
    }
    if (!sessions.empty()) Timeline(d, s, sessions, shown);
    PerfBackgroundStats(d, *shown, gui_memory, width);
    PerfBackgroundComposition(d, *shown, width);
    PerfBackgroundProcessList(d, *shown, width);
    if (!shown->on_demand.empty()) PerfBackgroundOnDemandList(d, *shown, width);
  });
}

}  // namespace zuvi::desktopui::audit
