#include "app/desktop/internal/desktopui/workspaces/audit/perf_widgets.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_paint_key.h"
#include "gui/painter.h"

namespace zuvi::desktopui::audit {
namespace {

using gui::Length;

constexpr float kPill = 999;
constexpr float kDash[] = {3, 3};

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void PaintSparkline(gui::Painter& p, gui::Size s, const SparklineProps& sp) {
  size_t count = std::min(sp.values.size(), sp.timestamps.size());
  float w = s.w, h = s.h;
  if (count < 2) {
    p.MoveTo(2, h / 2).LineTo(w - 2, h / 2);
    p.Stroke({.width = 1.2f, .color = sp.placeholder, .dashes = kDash});
    return;
  }
  double top = 0.1;
  for (size_t i = 0; i < count; ++i) top = std::max(top, sp.values[i]);
  top *= 1.12;
  PerfTimeAxis axis = PerfTimeAxisOf(sp.timestamps);
  float bottom = h - 3;
  auto x = [&](size_t i) {
    return 2 + static_cast<float>(PerfTimeFraction(axis, sp.timestamps, i)) * (w - 4);
  };
  auto y = [&](size_t i) { return bottom - static_cast<float>(sp.values[i] / top) * (h - 6); };
  auto gap = [&](size_t i) { return i < sp.gaps.size() && sp.gaps[i]; };
  gui::StrokeStyle line{.width = 1.6f, .color = sp.line, .round_caps = true, .round_joins = true};
  if (sp.aggregated) {
    for (size_t i = 0; i < count; ++i) {
      if (sp.values[i] <= 0 || gap(i)) continue;
      p.MoveTo(x(i), bottom).LineTo(x(i), y(i));
    }
    p.Stroke(line);
    return;
  }
  bool any_gap = std::find(sp.gaps.begin(), sp.gaps.end(), true) != sp.gaps.end();
  if (sp.fill && !any_gap) {
    float top = y(0);
    p.MoveTo(2, y(0));
    for (size_t i = 1; i < count; ++i) {
      p.LineTo(x(i), y(i - 1)).LineTo(x(i), y(i));
      top = std::min(top, y(i));
    }
    p.LineTo(x(count - 1), h).LineTo(2, h).Close();
    p.FillVerticalGradient(top, WithOpacity(sp.line, 0.28), h, WithOpacity(sp.line, 0.02));
  }
  bool pen = false;
  for (size_t i = 0; i < count; ++i) {
    if (gap(i)) {
      pen = false;
      continue;
    }
    if (!pen) {
      p.MoveTo(x(i), y(i));
      pen = true;
      continue;
    }
    p.LineTo(x(i), y(i - 1)).LineTo(x(i), y(i));
  }
  p.Stroke(line);
}

uint64_t SparklineKey(const SparklineProps& sp) {
  PerfPaintKey key;
  key.Add(sp.values).Add(sp.timestamps).Add(sp.gaps).AddFlag(sp.aggregated).AddFlag(sp.fill);
  return key.Add(sp.line).Add(sp.placeholder).value();
}

void PaintRangeBar(gui::Painter& p, gui::Size s, double a, double pk, gui::Color color,
                   gui::Color track) {
  float w = s.w;
  if (w <= 4) return;
  gui::Corners r{3.5f, 3.5f, 3.5f, 3.5f};
  p.AddRoundedRect({0, 2, w, 7}, r).Fill(track);
  if (pk > 0) {
    p.AddRoundedRect({0, 2, std::max(w * static_cast<float>(pk), 4.0f), 7}, r);
    p.Fill(WithOpacity(color, 0.25));
  }
  if (a > 0) {
    p.AddRoundedRect({0, 2, std::max(w * static_cast<float>(a), 4.0f), 7}, r).Fill(color);
  }
  if (pk > 0) {
    float mx = std::clamp(w * static_cast<float>(pk) - 1.25f, 0.0f, w - 2.5f);
    p.AddRoundedRect({mx, 0, 2.5f, 11}, gui::Corners{1.25f, 1.25f, 1.25f, 1.25f}).Fill(color);
  }
}

}  // namespace

gui::Color WithOpacity(gui::Color c, double f) {
  double a = std::floor(c.a / 255.0 * f * 255.0 + 0.5);
  c.a = static_cast<uint8_t>(std::clamp(a, 0.0, 255.0));
  return c;
}

PerfTimeAxis PerfTimeAxisOf(std::span<const int64_t> ts) {
  PerfTimeAxis axis;
  for (size_t i = 1; i < ts.size(); ++i) {
    if (ts[i] < ts[i - 1]) axis.ordered = false;
  }
  if (ts.size() >= 2) axis.span = static_cast<double>(ts.back()) - static_cast<double>(ts.front());
  return axis;
}

double PerfTimeFraction(const PerfTimeAxis& axis, std::span<const int64_t> ts, size_t i) {
  if (i >= ts.size() || ts.size() < 2) return 0;
  if (axis.ordered && axis.span > 0) {
    return std::clamp((static_cast<double>(ts[i]) - static_cast<double>(ts[0])) / axis.span, 0.0,
                      1.0);
  }
  return static_cast<double>(i) / static_cast<double>(ts.size() - 1);
}

std::vector<double> BytesSeriesToMB(std::span<const uint64_t> bytes) {
  std::vector<double> out;
  out.reserve(bytes.size());
  for (uint64_t b : bytes) out.push_back(std::round(ToMB(b) * 10) / 10);
  return out;
}

double ToMB(uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

std::string PerfMemoryBasisLabel(const ViewState& v) { return Tr(v, "独占工作集"); }

gui::El PerfPluginTile(const Draw& d, float size, const PerfSeriesMeta& meta, gui::Key key) {
  gui::El tile = d.ui.Box(key);
  tile.Size(Length::Px(size), Length::Px(size)).Radius(7).Center().Shrink(0);
  tile.Background(meta.tile_bg).Children([&] {
    d.ui.Text(meta.short_label, "t")
        .FontSize(CodePoints(meta.short_label) < 3 ? 11.5f : 9.5f)
        .FontWeight(700)
        .TextColor(meta.tile_fg)
        .SingleLine();
  });
  return tile;
}

gui::El PerfRuntimePill(const Draw& d, std::string_view runtime, gui::Key key) {
  std::string_view text = "内置";
  gui::Color bg = d.p.inset_bg, fg = d.kit.Color("text-secondary");
  auto tone = [&](std::string_view label, std::string_view family) {
    text = label;
    bg = d.kit.Color("status-" + std::string(family) + "-background");
    fg = d.kit.Color("status-" + std::string(family) + "-text");
  };
  if (runtime == "lua") tone("Lua 沙盒", "purple");
  if (runtime == "core") tone("核心进程", "cyan");
  if (runtime == "proc") tone("独立进程", "blue");
  gui::El pill = d.ui.Box(key);
  pill.Padding(2, 7).Radius(kPill).Background(bg).Shrink(0).Children([&] {
    d.ui.Text(Tr(d.v, text), "t").FontSize(10.5f).FontWeight(600).TextColor(fg).SingleLine();
  });
  return pill;
}

gui::El PerfStatusPill(const Draw& d, std::string_view text, std::string_view tone, gui::Key key) {
  gui::El pill = d.ui.Row(key);
  pill.Padding(2, 8).Gap(5).Radius(kPill).AlignItems(gui::Align::kCenter).Shrink(0);
  gui::Color fg, dot;
  auto family = [&](std::string_view name, uint32_t rgb) {
    pill.Background(d.kit.Color("status-" + std::string(name) + "-background"));
    fg = d.kit.Color("status-" + std::string(name) + "-text");
    dot = gui::Color::Rgb(rgb);
  };
  if (tone == "ok" || tone == "completed") {
    family("lime", 0x22C55E);
  } else if (tone == "warn" || tone == "interrupted") {
    family("orange", 0xF59E0B);
  } else if (tone == "active") {
    family("blue", 0x2B7FFF);
  } else {
    pill.Background(d.p.inset_bg).Border(1, d.p.sep);
    fg = d.kit.Color("text-secondary");
    dot = d.kit.Color("text-tertiary");
  }
  pill.Children([&] {
    d.ui.Box("d").Size(Length::Px(6), Length::Px(6)).Radius(kPill).Background(dot).Shrink(0);
    d.ui.Text(text, "t").FontSize(10.5f).FontWeight(600).TextColor(fg).SingleLine();
  });
  return pill;
}

gui::El PerfCountPill(const Draw& d, int64_t count, gui::Key key) {
  gui::El pill = d.ui.Row(key);
  pill.Padding(1, 6).Radius(kPill).Background(d.p.inset_bg).Border(1, d.p.sep).Shrink(0);
  pill.Children([&] {
    d.ui.Text(std::to_string(count), "t")
        .FontSize(10.5f)
        .FontWeight(600)
        .TabularFigures()
        .TextColor(d.kit.Color("text-secondary"))
        .SingleLine();
  });
  return pill;
}

gui::El PerfSparkline(const Draw& d, SparklineProps props, gui::Key key) {
  gui::El box = d.ui.Box(key);
  box.Size(Length::Px(props.width), Length::Px(props.height)).Shrink(0);
  uint64_t paint_key = SparklineKey(props);
  // Kept as a picture: a thousand stems are costly to stroke again when a row's hover repaints.
  box.PaintCached(
      [sp = std::move(props)](gui::Painter& p, gui::Size s) { PaintSparkline(p, s, sp); },
      paint_key);
  return box;
}

gui::El PerfGaugeTrack(const Draw& d, double fraction, gui::Color track, gui::Color fill,
                       gui::Key key) {
  double f = std::clamp(fraction, 0.0, 1.0);
  gui::El row = d.ui.Row(key);
  row.Width(gui::Pct(100)).Height(Length::Px(6)).Radius(kPill).Background(track).Clip();
  row.Children([&] {
    if (f > 0) {
      d.ui.Box("f")
          .Grow(static_cast<float>(std::max(f, 0.03)))
          .Basis(Length::Px(0))
          .Height(Length::Px(6))
          .Radius(kPill)
          .Background(fill);
    }
    if (f < 1) {
      d.ui.Box("r")
          .Grow(static_cast<float>(std::max(1 - f, 0.001)))
          .Basis(Length::Px(0))
          .Height(Length::Px(6));
    }
  });
  return row;
}

gui::El PerfRangeBar(const Draw& d, double average, double peak, gui::Color color, gui::Key key) {
  double a = std::clamp(std::isfinite(average) ? average : 0.0, 0.0, 1.0);
  double pk = std::clamp(std::isfinite(peak) ? peak : 0.0, 0.0, 1.0);
  gui::Color track = WithOpacity(d.kit.Color("text-primary"), d.kit.Dark ? 0.12 : 0.08);
  gui::El bar = d.ui.Box(key);
  bar.Width(gui::Pct(100)).Height(Length::Px(11));
  bar.Paint([a, pk, color, track](gui::Painter& p,
                                  gui::Size s) { PaintRangeBar(p, s, a, pk, color, track); },
            PerfPaintKey().Add(a).Add(pk).Add(color).Add(track).value());
  return bar;
}

gui::El PerfSwatchLegend(const Draw& d, std::string_view text, gui::Color color, gui::Key key) {
  gui::El row = d.ui.Row(key);
  row.Gap(5).AlignItems(gui::Align::kCenter).Children([&] {
    d.ui.Box("sw").Size(Length::Px(10), Length::Px(6)).Radius(2).Background(color).Shrink(0);
    d.ui.Text(text, "t").FontSize(10.5f).TextColor(d.kit.Color("text-tertiary")).SingleLine();
  });
  return row;
}

}  // namespace zuvi::desktopui::audit
