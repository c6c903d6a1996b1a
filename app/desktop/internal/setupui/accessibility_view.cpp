// The accessibility stage: an illustrated explanation beside the crumbs, the header with its
// status pill, the benefits (or the granted card) and the buttons that open the host's guide,
// skip it, or enter the application once the permission is granted.
#include <algorithm>
#include <cmath>

#include "app/desktop/internal/setupui/accessibility.h"
#include "app/desktop/internal/setupui/kit.h"
#include "gui/painter.h"

namespace zuvi::setupui {

using gui::Align;
using gui::Color;
using gui::Pct;

namespace {

gui::PaintFn VisualBackdrop(const Look& l) {
  const bool dark = l.kit.Dark;
  const Color glow = l.Token("accent-500").WithAlpha(dark ? 0.16f : 0.11f);
  const Color dot = dark ? Color{255, 255, 255, 23} : Color{140, 146, 165, 64};
  return [glow, dot](gui::Painter& p, gui::Size s) {
    constexpr int kRings = 16;
    const float radius = 0.62f * std::max(s.w, s.h);
    const Color ring = glow.WithAlpha(1.0f / kRings);
    for (int i = kRings; i >= 1; --i) {
      p.Arc(s.w * 0.5f, s.h * 0.42f, radius * float(i) / kRings, 0, 6.2831853f).Close().Fill(ring);
    }
    for (float y = 14; y < s.h; y += 20) {
      for (float x = 14; x < s.w; x += 20) {
        p.AddRoundedRect(gui::Rect{x, y, 1.5f, 1.5f}, gui::Corners::All(1)).Fill(dot);
      }
    }
  };
}

// Dashes 5 long every 9 along each edge, the corners left open.
gui::PaintFn DashedOutline(float radius, float stroke, Color color) {
  return [radius, stroke, color](gui::Painter& p, gui::Size s) {
    const float h = stroke / 2;
    const float r = std::min(radius, std::min(s.w, s.h) / 2);
    const gui::StrokeStyle line{.width = stroke, .color = color};
    auto run = [&](float from, float to, auto&& seg) {
      for (float a = from; a < to; a += 9) seg(a, std::min(a + 5, to));
    };
    run(h + r, s.w - h - r, [&](float a, float b) {
      p.MoveTo(a, h).LineTo(b, h).Stroke(line);
      p.MoveTo(a, s.h - h).LineTo(b, s.h - h).Stroke(line);
    });
    run(h + r, s.h - h - r, [&](float a, float b) {
      p.MoveTo(h, a).LineTo(h, b).Stroke(line);
      p.MoveTo(s.w - h, a).LineTo(s.w - h, b).Stroke(line);
    });
  };
}

void PreviewCard(gui::Ui& ui, const Look& l, const TranslateFn& tr, bool compact) {
  const SetupColors& p = l.pal;
  gui::El card = ui.Column("a11y-preview-card");
  card.Width(Pct(100)).Padding(14).Radius(12).Gap(12).Background(p.card).Border(1, p.accentEdge);
  card.Shadow({.y = 8, .blur = 22, .color = p.shadowFloat});
  card.Children([&] {
    gui::El head = ui.Row("a11y-preview-head");
    head.Width(Pct(100)).AlignItems(Align::kCenter).Gap(8);
    head.Children([&] {
      l.kit.Icon(ui, "keyboard", 14).TextColor(p.accentInk);
      CaptionMedium(ui, l, tr("一步完成开启"), 12).Grow(1).MinWidth(0).SingleLine();
      gui::El kbd = ui.Box("a11y-kbd");
      kbd.Padding(2, 6).Radius(5).Background(p.inset).Border(1, p.cardBorder).Shrink(0);
      kbd.Children([&] {
        Label(ui, l, "⌘⌃V", {.medium = true, .mono = true, .size = 10.5f, .color = p.textSub});
      });
    });
    gui::El drag = ui.Row("a11y-mini-drag");
    drag.Width(Pct(100)).Padding(10).Radius(10).Gap(10).AlignItems(Align::kCenter);
    drag.Background(p.cardSubtle).Border(1, p.cardBorder);
    drag.Children([&] {
      gui::El drop = ui.Column("a11y-mini-drop");
      drop.Grow(1).MinWidth(0).Height(compact ? 46 : 62).Radius(7).Center().Gap(2);
      drop.Background(p.inset).Paint(DashedOutline(7, 1.5f, p.accentEdge));
      drop.Children([&] {
        CaptionMedium(ui, l, tr("辅助功能"), 11, p.accentInk).SingleLine();
        Caption(ui, l, tr("拖到这里"), 10, p.accentInk.WithAlpha(0.78f)).SingleLine();
      });
      gui::El arrow = ui.Box("a11y-mini-arrow");
      arrow.Size(20, 20).Center().Shrink(0);
      arrow.Children([&] { l.kit.Icon(ui, "back", 16).TextColor(l.Token("accent-500")); });
      BrandLogo(ui, l, compact ? 38 : 46, 10, true, "a11y-mini-logo");
    });
  });
}

void VisualPanel(gui::Ui& ui, const Look& l, const TranslateFn& tr, bool compact, float inset) {
  gui::El col = ui.Column("a11y-visual");
  col.MinWidth(0).MinHeight(0).Clip();
  if (compact) {
    col.Width(Pct(100)).Height(inset > 0 ? 156 + inset : 168);
    col.Padding(gui::Insets{0, 24, 10, 24}).Gap(6);
  } else {
    col.Width(332).Height(Pct(100)).Shrink(0).Padding(gui::Insets{0, 24, 22, 24}).Gap(10);
  }
  const bool dark = l.kit.Dark;
  const std::array<gui::GradientStop, 2> stops{
      gui::GradientStop{0, dark ? Color{23, 24, 30, 255} : Color{246, 247, 250, 255}},
      gui::GradientStop{1, dark ? Color{16, 17, 22, 255} : Color{239, 241, 246, 255}}};
  col.Gradient(stops, 155).Paint(VisualBackdrop(l));
  col.Children([&] {
    gui::El drag = ui.Row("a11y-stage-drag");
    drag.Width(Pct(100)).Shrink(0).Height(inset > 0 ? inset : (compact ? 14 : 26));
    if (inset > 0) drag.DragRegion();
    gui::El center = ui.Column("a11y-stage-center");
    center.Grow(1).Width(Pct(100)).MinHeight(0).Justify(gui::Justify::kCenter).Gap(10);
    center.Children([&] {
      PreviewCard(ui, l, tr, compact);
      if (compact) return;
      gui::El row = ui.Row("a11y-summary-row");
      row.Width(Pct(100)).Padding(10, 12).Radius(10).Gap(9).AlignItems(Align::kCenter);
      row.Background(l.pal.card).Border(1, l.pal.cardBorder);
      row.Children([&] {
        IconTile(ui, l, "check", 26, 7, 13, l.pal.okBg, l.pal.okFg, "a11y-ok-ic");
        gui::El text = ui.Column();
        text.Grow(1).MinWidth(0).Gap(1);
        text.Children([&] {
          CaptionMedium(ui, l, tr("选中历史，直接粘贴"), 12).SingleLine();
          Caption(ui, l, tr("无需再手动按 ⌘V"), 10.8f, l.pal.textMuted).SingleLine();
        });
      });
    });
    if (!compact) {
      Caption(ui, l, tr("将自动打开系统设置，拖入 Zuvi 图标即可"), 11.5f, l.pal.textSub,
              "a11y-stage-caption")
          .TextAlign(gui::TextAlign::kCenter)
          .Width(Pct(100));
    }
  });
}

enum CrumbState { kPending, kDone, kActive };

void Crumb(gui::Ui& ui, const Look& l, gui::Key key, std::string_view label, CrumbState st) {
  gui::El row = ui.Row(key);
  row.Gap(5).AlignItems(Align::kCenter);
  row.Children([&] {
    const Color dot = st == kPending ? l.pal.cardBorder
                      : st == kDone  ? l.pal.okDot
                                     : l.Token("accent-500");
    ui.Box().Size(6, 6).Radius(3).Background(dot).Shrink(0).AccessibilityHidden();
    Label(ui, l, label,
          {.medium = st == kActive,
           .size = 11,
           .color = st == kActive ? l.Token("text-primary") : l.pal.textMuted,
           .single = true});
  });
}

void Benefit(gui::Ui& ui, const Look& l, bool compact, gui::Key key, std::string_view icon,
             std::string_view title, std::string_view text) {
  gui::El row = ui.Row(key);
  row.Width(Pct(100)).Radius(10).Gap(11).AlignItems(Align::kCenter);
  row.Padding(compact ? 8 : 11, compact ? 11 : 13);
  row.Background(l.pal.cardSubtle).Border(1, l.pal.cardBorder);
  row.Children([&] {
    IconTile(ui, l, icon, 28, 7, 14, l.pal.accentSoft, l.pal.accentInk, "ic");
    gui::El col = ui.Column();
    col.Grow(1).MinWidth(0).Gap(1);
    col.Children([&] {
      CaptionMedium(ui, l, title, 13).SingleLine();
      Caption(ui, l, text, 12, l.pal.textSub).SingleLine();
    });
  });
}

void ActionPanel(gui::Ui& ui, const Look& l, const TranslateFn& tr, bool compact, float inset,
                 const Model& m, const StageActions& a) {
  const bool granted = m.AccessibilityGranted;
  gui::El col = ui.Column("a11y-action");
  col.Grow(1).MinWidth(0).MinHeight(0).Justify(gui::Justify::kSpaceBetween);
  if (compact) {
    col.Width(Pct(100)).Padding(gui::Insets{14, 28, 16, 28}).Gap(10);
  } else {
    col.Height(Pct(100)).Padding(gui::Insets{28, 36, 26, 36}).Gap(14);
  }
  col.Children([&] {
    if (!compact && inset > 0)
      ui.Box("a11y-action-drag").Absolute(0, 0, 0).Height(inset).DragRegion();
    gui::El top = ui.Column("a11y-action-top");
    top.Width(Pct(100)).Gap(0);
    top.Children([&] {
      gui::El crumbs = ui.Row("a11y-crumbs");
      crumbs.Gap(6).AlignItems(Align::kCenter).Margin(gui::Insets{0, 0, compact ? 10.f : 18.f, 0});
      crumbs.Children([&] {
        Crumb(ui, l, "c-welcome", tr("欢迎"), kDone);
        Caption(ui, l, "/", 11, l.pal.textMuted);
        Crumb(ui, l, "c-perm", tr("辅助功能"), granted ? kDone : kActive);
        Caption(ui, l, "/", 11, l.pal.textMuted);
        Crumb(ui, l, "c-done", tr("完成"), granted ? kActive : kPending);
      });
      gui::El brand = ui.Row("a11y-brand-row");
      brand.Gap(10).AlignItems(Align::kCenter).Margin(gui::Insets{0, 0, compact ? 8.f : 14.f, 0});
      brand.Children([&] {
        BrandLogo(ui, l, compact ? 32 : 42, 9, true, "a11y-logo");
        if (granted) {
          StatusPill(ui, l, 1, tr("已开启"), true, "a11y-pill");
        } else if (m.AccessibilityDismissed) {
          StatusPill(ui, l, 3, tr("未开启"), true, "a11y-pill");
        } else {
          StatusPill(ui, l, 0, tr("可选"), false, "a11y-pill");
        }
      });
      Label(ui, l, granted ? tr("已准备就绪") : tr("开启自动粘贴"),
            {.kind = desktopkit::TextTitle, .size = compact ? 20.f : 24.f}, "a11y-heading")
          .LetterSpacing(-0.3f)
          .HeadingLevel(1);
      Label(ui, l,
            granted ? tr("现在按 ⌘⌃V，选中历史记录即可直接粘贴。")
                    : tr("开启辅助功能后，选中剪贴板记录即可直接粘贴。"),
            {.kind = desktopkit::TextBody, .size = 13, .color = l.pal.textSub}, "a11y-sub")
          .Margin(gui::Insets{6, 0, compact ? 12.f : 20.f, 0});
      if (granted) {
        gui::El card = ui.Row("a11y-granted-card");
        card.Width(Pct(100)).Padding(13, 14).Radius(11).Gap(12).AlignItems(Align::kCenter);
        card.Background(l.pal.okBg).Border(1, l.pal.okEdge);
        card.Children([&] {
          IconTile(ui, l, "check", 34, 9, 17, l.pal.okDot, l.Token("text-white"),
                   "a11y-granted-ic");
          gui::El text = ui.Column();
          text.Grow(1).MinWidth(0).Gap(2);
          text.Children([&] {
            CaptionMedium(ui, l, tr("辅助功能已开启"), 13, l.pal.okFg);
            Caption(ui, l, tr("按 ⌘⌃V 选中历史记录即可直接粘贴。"), 11.8f,
                    l.pal.okFg.WithAlpha(0.88f));
          });
        });
        return;
      }
      gui::El benefits = ui.Column("a11y-benefits");
      benefits.Width(Pct(100))
          .Gap(compact ? 7 : 10)
          .Margin(gui::Insets{0, 0, compact ? 10.f : 18.f, 0});
      benefits.Children([&] {
        Benefit(ui, l, compact, "b-paste", "copy", tr("一键直接粘贴"),
                tr("按 ⌘⌃V 选中内容，直接上屏"));
        Benefit(ui, l, compact, "b-drag", "send", tr("拖入图标即开启"),
                tr("跟随系统设置浮窗引导，不用翻找目录"));
      });
      gui::El privacy = ui.Row("a11y-privacy");
      privacy.Width(Pct(100)).Gap(6).AlignItems(Align::kCenter);
      privacy.Children([&] {
        l.kit.Icon(ui, "lock", 13).TextColor(l.pal.textMuted);
        Caption(ui, l, tr("仅用于自动粘贴，不读取屏幕内容。"), 11.5f, l.pal.textMuted);
      });
    });
    gui::El cta = ui.Row("a11y-cta-row");
    cta.Gap(10).AlignItems(Align::kCenter);
    cta.Children([&] {
      if (granted) {
        ActionButton(ui, l, "a11y-enter", tr("开始使用"),
                     {.variant = 1, .size = 2, .disabled = m.Entering, .busy = m.Entering},
                     a.OnEnter);
      } else {
        ActionButton(ui, l, "a11y-open", m.AccessibilityDismissed ? tr("重新开启") : tr("去开启"),
                     {.variant = 1, .size = 2, .disabled = m.Entering}, a.OnOpenAccessibilityGuide);
        ActionButton(ui, l, "a11y-skip", tr("以后再说"),
                     {.variant = 4, .size = 0, .disabled = m.Entering, .busy = m.Entering},
                     a.OnSkipAccessibility);
      }
      if (m.Entering) Caption(ui, l, tr("正在启动应用…"), 12, l.pal.textSub, "a11y-starting");
    });
  });
}

}  // namespace

void RenderAccessibility(gui::Ui& ui, const StageFrame& f, const Model& m, const StageActions& a) {
  const Look l = LookFor(f.dark, f.colors);
  gui::El root = f.compact ? ui.Column("a11y-compact") : ui.Row("a11y-split");
  root.Width(Pct(100)).Height(Pct(100)).Background(l.pal.workspace);
  if (!f.compact) root.AlignItems(Align::kStretch);
  root.Children([&] {
    VisualPanel(ui, l, f.tr, f.compact, f.top_inset);
    Line(ui, l, f.compact);
    ActionPanel(ui, l, f.tr, f.compact, f.compact ? 0 : f.top_inset, m, a);
  });
}

}  // namespace zuvi::setupui
