#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "app/desktop/internal/preparingscreen/matrix.h"
#include "app/desktop/internal/preparingscreen/preparingscreen.h"

namespace zuvi::preparingscreen {

namespace {

constexpr RGB3 Hex(uint32_t v) {
  return RGB3{uint8_t(v >> 16), uint8_t((v >> 8) & 0xff), uint8_t(v & 0xff)};
}

gui::Color Rgba(uint32_t rgb, uint8_t a) {
  return gui::Color{uint8_t(rgb >> 16), uint8_t((rgb >> 8) & 0xff), uint8_t(rgb & 0xff), a};
}

gui::Color Opaque(RGB3 c, float alpha = 1) { return gui::Color{c.r, c.g, c.b, AlphaByte(alpha)}; }

double Seconds(int64_t ms) { return double(ms) / 1000.0; }

bool Contains(const gui::Rect& r, gui::Point p) {
  return p.x >= r.x && p.y >= r.y && p.x < r.x + r.w && p.y < r.y + r.h;
}

void StatusBlock(gui::Ui& ui, const desktopkit::Kit& kit, const Props& props,
                 const PixelPalette& pal, int64_t now) {
  const vadorir::Kit base = kit.Base();
  auto tr = [&](std::string_view k) { return i18n::Translate(props.Lang, k); };
  if (!props.ErrorMessage.empty()) {
    ui.NextKey("err-title");
    base.Text(ui, tr("无法启动应用"), "title-2-medium");
    ui.NextKey("err-desc");
    base.Text(ui, tr(props.ErrorMessage), "body-regular")
        .TextColor(kit.Color("text-secondary"))
        .TextAlign(gui::TextAlign::kCenter);
    if (!props.ErrorCause.empty()) {
      // What went wrong, in the words of the part that failed.
      ui.NextKey("err-cause");
      base.Text(ui, props.ErrorCause, "caption-1-regular")
          .TextColor(kit.Color("text-tertiary"))
          .TextAlign(gui::TextAlign::kCenter);
    }
    ui.Box("err-gap").Height(6).AccessibilityHidden();
    ui.NextKey("retry-startup");
    gui::El retry = kit.Button(
        ui, tr("重试"),
        desktopkit::ButtonProps{.Variant = desktopkit::ButtonPrimary, .Disabled = props.Starting});
    if (retry.Clicked() && !props.Starting && props.OnRetry) props.OnRetry();
    return;
  }
  const PhaseInfo info = PhaseInfoAt(now, props);
  const RGB3 lit = props.Slow ? pal.warn : pal.accent;
  ui.Row("title-row").AlignItems(gui::Align::kCenter).Gap(8).Children([&] {
    ui.NextKey("preparing-title");
    base.Text(ui, tr("正在准备应用…"), "title-2-medium");
    float alpha = 0.7f;
    if (!ui.ReducedMotion()) {
      alpha = (now / 450) % 2 == 1 ? 0.16f : 0.92f;
      ui.RequestFrameAfter(450 - now % 450);
    }
    ui.Box("pixel-cursor").Size(7, 14).AccessibilityHidden().Background(Opaque(lit, alpha));
  });
  ui.NextKey("preparing-desc");
  base.Text(ui, tr(info.description), "body-regular")
      .TextColor(kit.Color("text-secondary"))
      .TextAlign(gui::TextAlign::kCenter);
  ui.Column("progress-wrap").Width(240).Gap(6).Padding(gui::Insets{8, 0, 0, 0}).Children([&] {
    const bool slow = props.Slow;
    const float progress = info.progress;
    ui.Box("pixel-progress")
        .Width(gui::Length::Percent(100))
        .Height(14)
        .AccessibilityHidden()
        .Paint([slow, progress, pal](gui::Painter& p, gui::Size s) {
          DrawProgressBar(p, slow, gui::Rect{0, 0, s.w, s.h}, progress, pal);
        });
    ui.Row("phase-row")
        .Width(gui::Length::Percent(100))
        .AlignItems(gui::Align::kCenter)
        .Children([&] {
          ui.Row("phase-left").Gap(5).AlignItems(gui::Align::kCenter).Children([&] {
            ui.Box("phase-led").Size(5, 5).Background(Opaque(lit));
            ui.Text(info.code, "phase-code")
                .FontFamily("monospace")
                .FontSize(11)
                .TextColor(kit.Color("text-tertiary"));
          });
          ui.Box("phase-spacer").Grow(1);
          ui.Text(fmt::format("{:02d}%", static_cast<int>(std::round(progress * 100))), "phase-pct")
              .FontFamily("monospace")
              .FontSize(11)
              .TextColor(kit.Color("text-tertiary"));
        });
  });
}

}  // namespace

PixelPalette Palette(bool dark) {
  if (dark) {
    return PixelPalette{.bg = Hex(0x101116),
                        .cutout = Hex(0x101116),
                        .base = Hex(0xFFFFFF),
                        .accent = Hex(0x3B93FF),
                        .cyan = Hex(0x38BDF8),
                        .catA = Hex(0xF1F5F9),
                        .warn = Hex(0xF59E0B),
                        .errCol = Hex(0xF87171),
                        .trackBg = Rgba(0x18191F, 204),
                        .trackBdr = Rgba(0xFFFFFF, 26),
                        .cellOff = Rgba(0xFFFFFF, 20),
                        .cellHead = Hex(0x7CC4FF),
                        .warnHead = Hex(0xFCD34D),
                        .baseAlpha = 0.075,
                        .waveScale = 0.64};
  }
  return PixelPalette{.bg = Hex(0xF6F7FA),
                      .cutout = Hex(0xF6F7FA),
                      .base = Hex(0x0F172A),
                      .accent = Hex(0x2B7FFF),
                      .cyan = Hex(0x0EA5E9),
                      .catA = Hex(0x1E293B),
                      .warn = Hex(0xD97706),
                      .errCol = Hex(0xDC2626),
                      .trackBg = Rgba(0xFFFFFF, 209),
                      .trackBdr = Rgba(0x0F172A, 26),
                      .cellOff = Rgba(0x0F172A, 18),
                      .cellHead = Hex(0x60A5FA),
                      .warnHead = Hex(0xFBBF24),
                      .baseAlpha = 0.085,
                      .waveScale = 0.58};
}

PhaseInfo PhaseInfoAt(int64_t now, const Props& p) {
  const double e = p.StartedAt > 0 && p.StartedAt < now ? Seconds(now - p.StartedAt) : 0;
  const double s = p.ShownAt > 0 ? Seconds(now - p.ShownAt) : 1;
  if (p.Slow) {
    return {"WAITING > 5S", "后台服务响应较慢，仍在等待连接。如长时间无响应可导出诊断日志。",
            0.42f};
  }
  if (p.Ready) {
    return {"HISTORY_LOAD", "正在载入历史记录首帧…",
            static_cast<float>(std::max(0.84, std::min(1.0, 0.72 + 0.28 * s)))};
  }
  if (p.Phase == "history") return {"HISTORY_LOAD", "正在载入历史记录首帧…", 0.94f};
  if (p.Phase == "gui_profile") {
    return {"GUI_PROFILE", "正在校验本地配置与数据目录…",
            static_cast<float>(std::min(0.62, 0.40 + 0.04 * e))};
  }
  return {"TRAY_REQUEST", "正在唤醒后台服务…",
          static_cast<float>(0.12 + 0.24 * (1 - std::exp(-0.65 * e)))};
}

int64_t RemainingMs(int64_t shown_at, int64_t now) {
  if (shown_at <= 0) return 1000;
  return std::max<int64_t>(0, 1000 - (now - shown_at));
}

int FilledCells(float progress) {
  return std::clamp(static_cast<int>(std::round(double(progress) * 20)), 0, 20);
}

void Render(gui::Ui& ui, bool dark, State* state, const Props& props) {
  State fresh;
  State& st = state ? *state : fresh;
  const int64_t now = ui.FrameTime();
  if (st.originAt == 0) st.originAt = now;
  const PixelPalette pal = Palette(dark);
  const desktopkit::Kit kit = desktopkit::For(dark);
  const bool reduced = ui.ReducedMotion();
  const bool failed = !props.ErrorMessage.empty();

  gui::El root = ui.Box("preparing-root");
  root.Grow(1).Clip();
  if (std::optional<gui::Rect> b = root.Bounds()) st.rootBounds = *b;
  MatrixFrame f;
  f.width = st.rootBounds.w;
  f.height = st.rootBounds.h;
  f.reduced = reduced;
  f.t = reduced ? 0 : Seconds(now - st.originAt);
  f.slow = props.Slow;
  f.failed = failed;
  if (!reduced && props.ExportPulseAt > 0) {
    const double d = Seconds(now - props.ExportPulseAt);
    f.pulse = d >= 0 && d < 1.1 ? 1 - d / 1.1 : 0;
  }
  f.button = gui::Rect{st.diagBtnBounds.x - st.rootBounds.x, st.diagBtnBounds.y - st.rootBounds.y,
                       st.diagBtnBounds.w, st.diagBtnBounds.h};
  const gui::Point pointer = ui.PointerPosition();
  f.pointer_inside = Contains(st.rootBounds, pointer);
  f.pointer_x = pointer.x - st.rootBounds.x;
  f.pointer_y = pointer.y - st.rootBounds.y;
  root.Paint([f, pal](gui::Painter& p, gui::Size s) {
    MatrixFrame frame = f;
    frame.width = s.w;
    frame.height = s.h;
    DrawMatrix(p, frame, pal);
  });
  if (!reduced) ui.RequestAnimationFrame();

  root.Children([&] {
    ui.Column("preparing-center")
        .Grow(1)
        .Width(gui::Length::Percent(100))
        .Height(gui::Length::Percent(100))
        .Padding(gui::Insets{40, 32, 32, 32})
        .AlignItems(gui::Align::kCenter)
        .Justify(gui::Justify::kCenter)
        .Gap(8)
        .Children([&] {
          ui.Box("lockup-spacer").Size(480, 148).AccessibilityHidden().Shrink(0);
          StatusBlock(ui, kit, props, pal, now);
        });
    ui.Row("preparing-bottom")
        .Absolute(24, gui::Length::Auto(), 24, 18)
        .AlignItems(gui::Align::kCenter)
        .Children([&] {
          const int cols = std::max(1, static_cast<int>(std::ceil(st.rootBounds.w / kPitch)));
          const int rows = std::max(1, static_cast<int>(std::ceil(st.rootBounds.h / kPitch)));
          gui::Color cap = kit.Color("text-tertiary");
          cap.a = AlphaByte(cap.a / 255.0 * 0.72);
          ui.Text(fmt::format("MATRIX {:02d}×{:02d} · {}", cols, rows, reduced ? "STATIC" : "60HZ"),
                  "matrix-telemetry")
              .FontFamily("monospace")
              .FontSize(10.5f)
              .TextColor(cap)
              .AccessibilityHidden();
          ui.Box("bottom-spacer").Grow(1);
          gui::El wrap = ui.Box("diag-btn-wrap");
          wrap.Radius(8);
          if (failed) {
            wrap.Border(1.5f, Opaque(pal.errCol, 140 / 255.0f))
                .Background(Opaque(pal.errCol, 26 / 255.0f));
          }
          if (std::optional<gui::Rect> b = wrap.Bounds()) st.diagBtnBounds = *b;
          wrap.Children([&] {
            ui.NextKey("export-startup-diagnostics");
            gui::El b = kit.Button(ui, i18n::Translate(props.Lang, "导出诊断日志"),
                                   desktopkit::ButtonProps{.Variant = desktopkit::ButtonSecondary,
                                                           .Size = desktopkit::SizeSmall,
                                                           .Icon = "download",
                                                           .Disabled = props.Exporting,
                                                           .Busy = props.Exporting});
            if (b.Clicked() && !props.Exporting && props.OnExport) props.OnExport();
          });
        });
  });
}

}  // namespace zuvi::preparingscreen
