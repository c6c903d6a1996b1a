#include "app/desktop/internal/setupui/welcome.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/setupui/kit.h"
#include "gui/painter.h"

namespace zuvi::setupui {

using gui::Align;
using gui::Color;
using gui::Pct;

namespace {

struct Scene {
  std::string_view id, label, caption;
};
constexpr std::array<Scene, 3> kScenes{{
    {"pipeline", "流水线标签", "自动识别代码、色值、图片与文件，支持 #标签 @设备 令牌检索"},
    {"actions", "插件与动作", "通过内置动作与 Go / Lua 插件，把一次复制直接变成工作流"},
    {"sync", "跨端直连", "内置点对点同步在设备之间直连，端到端加密，无需云账号"},
}};

const Scene& SceneOf(std::string_view id) {
  for (const Scene& s : kScenes) {
    if (s.id == id) return s;
  }
  return kScenes[0];
}

gui::PaintFn ShowcaseBackdrop(const Look& l) {
  const bool dark = l.kit.Dark;
  const Color glow = l.Token("accent-500").WithAlpha(dark ? 0.14f : 0.10f);
  const Color dot = Color::Rgba(dark ? 0xFFFFFF18 : 0x8C92A547);
  return [glow, dot](gui::Painter& p, gui::Size s) {
    // The glow falls off linearly: rings of equal alpha, largest first, add up toward the
    // centre.
    constexpr int kRings = 16;
    const float radius = 0.6f * std::max(s.w, s.h);
    const Color ring = glow.WithAlpha(1.0f / kRings);
    for (int i = kRings; i >= 1; --i) {
      const float r = radius * float(i) / kRings;
      p.Arc(s.w * 0.5f, s.h * 0.4f, r, 0, 6.2831853f).Close().Fill(ring);
    }
    for (float y = 14; y < s.h; y += 22) {
      for (float x = 14; x < s.w; x += 22) {
        p.AddRoundedRect(gui::Rect{x, y, 1.5f, 1.5f}, gui::Corners::All(1)).Fill(dot);
      }
    }
  };
}

void Shadowed(gui::El& el, float y, float blur, Color c) {
  el.Shadow({.y = y, .blur = blur, .color = c});
}

gui::El Card(gui::Ui& ui, const Look& l, gui::Key key, bool row) {
  gui::El el = row ? ui.Row(key) : ui.Column(key);
  el.Width(Pct(100)).Background(l.pal.card).Border(1, l.pal.cardBorder);
  return el;
}

void TwoLines(gui::Ui& ui, const Look& l, std::string_view top, float top_size,
              std::string_view bottom, float bottom_size, Color bottom_color,
              bool bottom_mono = false) {
  gui::El col = ui.Column();
  col.Grow(1).MinWidth(0).Gap(1);
  col.Children([&] {
    CaptionMedium(ui, l, top, top_size).SingleLine();
    Label(ui, l, bottom,
          {.mono = bottom_mono, .size = bottom_size, .color = bottom_color, .single = true});
  });
}

void OmniToken(gui::Ui& ui, const Look& l, gui::Key key, std::string_view colour,
               std::string_view text) {
  const ChipColors c = TagChipColors(l, colour);
  gui::El tok = ui.Box(key);
  tok.Padding(2, 6).Radius(5).Shrink(0).Background(c.fill);
  tok.Children([&] { CaptionMedium(ui, l, text, 10.8f, c.text).SingleLine(); });
}

void PipelineScene(gui::Ui& ui, const Look& l, const TranslateFn& tr, bool compact) {
  const SetupColors& p = l.pal;
  gui::El scene = ui.Column("scene-pipeline");
  scene.Width(Pct(100)).Gap(9);
  scene.Children([&] {
    if (!compact) {
      gui::El omni = Card(ui, l, "omni-mock", true);
      omni.Height(33).Padding(0, 10).Radius(9).Gap(5).AlignItems(Align::kCenter);
      Shadowed(omni, 1, 3, p.shadowCard);
      omni.Children([&] {
        l.kit.Icon(ui, "search", 13).TextColor(p.textMuted);
        OmniToken(ui, l, "tok-code", "purple", tr("#代码"));
        OmniToken(ui, l, "tok-color", "blue", tr("#颜色"));
        OmniToken(ui, l, "tok-dev", "gray", tr("@笔记本电脑"));
        Spacer(ui);
        gui::El kbd = ui.Box("kbd");
        kbd.Padding(2, 5).Radius(4.5f).Background(p.inset).Border(1, p.cardBorder);
        kbd.Children([&] {
          // The quick panel's default keys on this platform.
          Label(ui, l, "Ctrl+Alt+V",
                {.medium = true, .mono = true, .size = 10, .color = p.textSub, .single = true});
        });
      });
    }
    gui::El front = ui.Column("pipe-front");
    front.Width(Pct(100)).Padding(12, 14).Radius(12).Gap(9);
    front.Background(p.card).Border(1, p.accentEdge);
    Shadowed(front, 8, 22, p.shadowFloat);
    front.Children([&] {
      gui::El head = ui.Row("pf-head");
      head.Width(Pct(100)).Gap(8).AlignItems(Align::kCenter);
      head.Children([&] {
        IconTile(ui, l, "code", 26, 7, 13, p.accentSoft, p.accentInk, "src-ic");
        TwoLines(ui, l, tr("VS Code · 刚刚复制"), 12, tr("Capture → Processing 流水线"), 10.5f,
                 p.textMuted);
        StatusPill(ui, l, 1, tr("已归类"), true, "classified");
      });
      gui::El swatch = ui.Row("code-swatch");
      swatch.Width(Pct(100)).Padding(8, 10).Radius(8).Gap(8).AlignItems(Align::kCenter);
      swatch.Background(p.cardSubtle).Border(1, p.sep);
      swatch.Children([&] {
        gui::El tokens = ui.Row("code-tokens");
        tokens.Grow(1).MinWidth(0).Gap(5).AlignItems(Align::kCenter).Clip();
        tokens.Children([&] {
          const Color keyword = Color::Rgb(l.kit.Dark ? 0xD8B4FE : 0x7E22CE);
          Label(ui, l, "const",
                {.medium = true, .mono = true, .size = 11.2f, .color = keyword, .single = true});
          Label(ui, l, "accent", {.mono = true, .size = 11.2f, .single = true});
          Label(ui, l, "=", {.mono = true, .size = 11.2f, .color = p.textMuted, .single = true});
          gui::El val = ui.Row("code-val");
          val.Gap(0);
          val.Children([&] {
            Label(ui, l, "\"#2B7FFF\"",
                  {.medium = true,
                   .mono = true,
                   .size = 11.2f,
                   .color = p.accentInk,
                   .single = true});
            Label(ui, l, ";", {.mono = true, .size = 11.2f, .color = p.textMuted, .single = true});
          });
        });
        gui::El chip = ui.Row("swatch-chip");
        chip.Padding(gui::Insets{3, 7, 3, 4}).Radius(6).Gap(5).AlignItems(Align::kCenter);
        chip.Shrink(0).Background(p.card).Border(1, p.cardBorder);
        chip.Children([&] {
          ui.Box().Size(11, 11).Radius(3).Background(Color::Rgb(0x2B7FFF)).AccessibilityHidden();
          Label(ui, l, "#2B7FFF", {.medium = true, .mono = true, .size = 10.5f, .single = true});
        });
      });
      gui::El tags = ui.Row("pf-tags");
      tags.Wrap().Gap(5).AlignItems(Align::kCenter);
      tags.Children([&] {
        TagChip(ui, l, "purple", tr("代码"), "t-code");
        TagChip(ui, l, "blue", tr("颜色"), "t-color");
        TagChip(ui, l, "gray", tr("文本"), "t-text");
      });
    });
    if (!compact) {
      gui::El wrap = ui.Box("pipe-back-wrap");
      wrap.Width(Pct(100)).Padding(gui::Insets{0, 10, 0, 10});
      wrap.Children([&] {
        gui::El back = ui.Row("pipe-back");
        back.Width(Pct(100)).Padding(8, 11).Radius(10).Gap(8).AlignItems(Align::kCenter);
        back.Background(p.card.WithAlpha(0.88f)).Border(1, p.cardBorder);
        back.Children([&] {
          l.kit.Icon(ui, "image", 13).TextColor(p.okDot);
          Caption(ui, l, "vadorir-preview@2x.png · 1440×900", 10.8f, p.textSub)
              .Grow(1)
              .MinWidth(0)
              .SingleLine();
          TagChip(ui, l, "lime", tr("图片"), "t-img");
        });
      });
    }
  });
}

void ActionRow(gui::Ui& ui, const Look& l, gui::Key key, bool highlighted,
               const std::function<void()>& body) {
  gui::El row = ui.Row(key);
  row.Width(Pct(100)).Radius(8).Gap(8).AlignItems(Align::kCenter);
  row.Padding(highlighted ? 7 : 6, 9);
  if (highlighted) row.Background(l.pal.accentSoft).Border(1, l.pal.accentEdge);
  row.Children(body);
}

void ActionsScene(gui::Ui& ui, const Look& l, const TranslateFn& tr, bool compact) {
  const SetupColors& p = l.pal;
  gui::El scene = ui.Column("scene-actions");
  scene.Width(Pct(100)).Gap(9);
  scene.Children([&] {
    gui::El entry = Card(ui, l, "act-entry", true);
    entry.Padding(9, 12).Radius(11).Gap(9).AlignItems(Align::kCenter);
    entry.Children([&] {
      auto [fill, ink] = desktopkit::TagTint(l.kit, "orange");
      IconTile(ui, l, "file", 30, 8, 14, fill, ink, "file-ic");
      TwoLines(ui, l, "release-assets-v2.zip", 12, tr("12.4 MB · 目录快照"), 10.8f, p.textMuted);
      TagChip(ui, l, "orange", tr("文件"), "t-file");
    });
    gui::El menu = Card(ui, l, "act-menu", false);
    menu.Padding(6).Radius(12).Gap(3);
    Shadowed(menu, 8, 22, p.shadowFloat);
    menu.Children([&] {
      if (!compact) {
        gui::El h = ui.Row("act-h");
        h.Width(Pct(100)).Padding(gui::Insets{3, 8, 4, 8}).AlignItems(Align::kCenter);
        h.Children([&] {
          CaptionMedium(ui, l, tr("对当前条目执行动作 · Actions"), 10.5f, p.textMuted);
          Spacer(ui);
          Label(ui, l, "Ctrl+K", {.mono = true, .size = 10, .color = p.textMuted, .single = true});
        });
      }
      ActionRow(ui, l, "act-share", true, [&] {
        IconTile(ui, l, "send", 24, 6, 12, l.Token("accent-500"), l.Token("text-white"));
        TwoLines(ui, l, tr("临时分享"), 11.8f, tr("生成取件链接 · 阅后过期"), 10.3f, p.textSub);
        StatusPill(ui, l, 1, tr("链接已生成"), true, "shared");
      });
      ActionRow(ui, l, "act-text", false, [&] {
        IconTile(ui, l, "edit", 24, 6, 12, p.inset, p.textSub);
        TwoLines(ui, l, tr("去除首尾空白"), 11.8f, "example.texttools", 10.3f, p.textMuted, true);
      });
      if (!compact) {
        ActionRow(ui, l, "act-lua", false, [&] {
          IconTile(ui, l, "code", 24, 6, 12, p.inset, p.textSub);
          TwoLines(ui, l, tr("自定义 Lua 处理脚本"), 11.8f, tr("插件市场 · 沙箱运行"), 10.3f,
                   p.textMuted);
        });
      }
    });
  });
}

void PeerCard(gui::Ui& ui, const Look& l, gui::Key key, std::string_view name,
              std::string_view status, std::string_view meta) {
  gui::El card = Card(ui, l, key, false);
  card.Width(gui::Length::Auto()).Grow(1).Basis(0).MinWidth(0).Padding(10, 11).Radius(10).Gap(4);
  card.Children([&] {
    gui::El top = ui.Row();
    top.Width(Pct(100)).AlignItems(Align::kCenter).Gap(6);
    top.Children([&] {
      CaptionMedium(ui, l, name, 11.8f).Grow(1).MinWidth(0).SingleLine();
      ui.Box().Size(6, 6).Radius(3).Background(l.pal.okDot).Shrink(0).AccessibilityHidden();
    });
    gui::El bottom = ui.Row();
    bottom.Width(Pct(100)).AlignItems(Align::kCenter).Gap(4);
    bottom.Children([&] {
      Caption(ui, l, status, 10.5f, l.pal.textMuted).Grow(1).MinWidth(0).SingleLine();
      Label(ui, l, meta, {.mono = true, .size = 10.5f, .color = l.pal.textSub, .single = true});
    });
  });
}

void SyncScene(gui::Ui& ui, const Look& l, const TranslateFn& tr, bool compact) {
  const SetupColors& p = l.pal;
  gui::El scene = ui.Column("scene-sync");
  scene.Width(Pct(100)).Gap(0);
  scene.Children([&] {
    gui::El hub = Card(ui, l, "sync-hub", true);
    hub.Padding(10, 12).Radius(12).Gap(10).AlignItems(Align::kCenter);
    Shadowed(hub, 6, 18, p.shadowFloat);
    hub.Children([&] {
      BrandLogo(ui, l, 32, 8, false, "hub-logo");
      TwoLines(ui, l, tr("笔记本电脑（本机）"), 12, tr("设备身份已就绪 · 仅本地存储"), 10.8f,
               p.textMuted);
      StatusPill(ui, l, 1, tr("直连"), true, "direct");
    });
    gui::El bridge = ui.Row("sync-bridge");
    bridge.Width(Pct(100)).Height(compact ? 32 : 46).Center();
    const Color edge = p.accentEdge, end = l.Token("accent-500");
    bridge.Paint([edge, end](gui::Painter& g, gui::Size s) {
      const gui::StrokeStyle line{.width = 1.5f, .color = edge};
      const float mid = s.h / 2, left = s.w * 0.25f, right = s.w * 0.75f;
      g.MoveTo(s.w / 2, 0).LineTo(s.w / 2, mid).Stroke(line);
      g.MoveTo(left, mid).LineTo(right, mid).Stroke(line);
      g.MoveTo(left, mid).LineTo(left, s.h).Stroke(line);
      g.MoveTo(right, mid).LineTo(right, s.h).Stroke(line);
      for (float x : {left, right}) {
        g.AddRoundedRect(gui::Rect{x - 2.5f, s.h - 2.5f, 5, 5}, gui::Corners::All(2.5f)).Fill(end);
      }
    });
    bridge.Children([&] {
      gui::El pill = ui.Row();
      pill.Height(23).Padding(0, 10).Radius(11.5f).Gap(5).AlignItems(Align::kCenter);
      pill.Background(p.card).Border(1, p.accentEdge);
      pill.Children([&] {
        ui.Box().Size(6, 6).Radius(3).Background(end).AccessibilityHidden();
        CaptionMedium(ui, l, tr("内置点对点 · 端到端加密 · 无需云账号"), 10.8f, p.accentInk)
            .SingleLine();
      });
    });
    gui::El grid = ui.Row("peer-grid");
    grid.Width(Pct(100)).Gap(8);
    grid.Children([&] {
      PeerCard(ui, l, "peer-win", tr("Windows 台式机"), tr("指纹已信任"), "4 ms");
      PeerCard(ui, l, "peer-ios", "iPhone", tr("已同步最新条目"), tr("刚刚"));
    });
  });
}

// Returns whether the user changed the scene.
bool Switcher(gui::Ui& ui, const Look& l, const TranslateFn& tr, ShowcaseState& st) {
  const bool dark = l.kit.Dark;
  const std::string before = st.scene;
  gui::El row = ui.Row("scene-seg");
  row.Role(gui::Role::kGroup).AccessibleName(tr("核心能力预览")).FocusGroup();
  // Labels too long for one line (German's) wrap onto a second rather than leave the stage.
  row.Padding(3).Gap(2, 2).Radius(9).AlignItems(Align::kCenter).Wrap();
  row.MaxWidth(Pct(100)).Justify(gui::Justify::kCenter);
  row.Background(Color::Rgba(dark ? 0xFFFFFF0F : 0x1111160E));
  row.Border(1, Color::Rgba(dark ? 0xFFFFFF14 : 0x1111160F));
  row.Children([&] {
    for (const Scene& s : kScenes) {
      gui::El seg = ui.Button(gui::Key(s.id));
      const bool clicked = seg.Clicked();
      if (clicked) st.scene = std::string(s.id);
      const bool current = st.scene == s.id;
      seg.Role(gui::Role::kToggleButton).AccessibleName(tr(s.label)).Checked(current);
      seg.TabStop(current).Height(26).Padding(0, 11).Radius(6.5f).Center();
      gui::FocusRing ring;
      ring.color = l.Token("border-focus-ring");
      ring.offset = 1;
      seg.FocusRing(ring);
      Color ink = l.pal.textSub;
      if (current || clicked) {
        seg.Background(dark ? Color::Rgb(0x2C2D35) : l.pal.card);
        seg.Border(1, Color::Rgba(dark ? 0xFFFFFF1F : 0x0000000F));
        seg.Shadow({.y = 1, .blur = 3, .color = Color::Rgba(dark ? 0x00000057 : 0x00000012)});
        ink = l.Token("text-primary");
      } else if (seg.Hovered()) {
        seg.Background(Color::Rgba(dark ? 0xFFFFFF0D : 0x1111160A));
        ink = l.Token("text-primary");
      }
      seg.Children([&] {
        Label(ui, l, tr(s.label),
              {.medium = current || clicked, .size = 11.5f, .color = ink, .single = true}, "t");
      });
    }
  });
  return st.scene != before;
}

void Showcase(gui::Ui& ui, const Look& l, const TranslateFn& tr, bool compact, float inset) {
  gui::El col = ui.Column("welcome-visual");
  col.MinWidth(0).MinHeight(0).Clip();
  if (compact) {
    col.Width(Pct(100)).Height(inset > 0 ? 240 + inset : 252);
    col.Padding(gui::Insets{0, 24, 14, 24}).Gap(8);
  } else {
    col.Width(392).Height(Pct(100)).Shrink(0).Padding(gui::Insets{0, 26, 22, 26}).Gap(10);
  }
  const int64_t now = ui.FrameTime();
  ShowcaseState& st = col.State<ShowcaseState>("setupui.showcase", ShowcaseState{.last = now});
  if (st.scene.empty()) st.scene = "pipeline";
  AdvanceShowcase(st, now, ui.ReducedMotion());
  const bool dark = l.kit.Dark;
  const std::array<gui::GradientStop, 2> stops{
      gui::GradientStop{0, Color::Rgb(dark ? 0x17181E : 0xF6F7FA)},
      gui::GradientStop{1, Color::Rgb(dark ? 0x101116 : 0xEFF1F6)}};
  col.Gradient(stops, 155).Paint(ShowcaseBackdrop(l));
  col.Children([&] {
    gui::El drag = ui.Row("stage-drag");
    drag.Width(Pct(100)).Shrink(0).Height(inset > 0 ? inset : (compact ? 14 : 26));
    if (inset > 0) drag.DragRegion();
    gui::El viewport = ui.Column("scene-viewport");
    viewport.Grow(1).Width(Pct(100)).MinHeight(0).Justify(gui::Justify::kCenter);
    viewport.Children([&] {
      if (st.scene == "actions") {
        ActionsScene(ui, l, tr, compact);
      } else if (st.scene == "sync") {
        SyncScene(ui, l, tr, compact);
      } else {
        PipelineScene(ui, l, tr, compact);
      }
    });
    gui::El controls = ui.Column("stage-controls");
    controls.Width(Pct(100)).AlignItems(Align::kCenter).Gap(9);
    controls.Children([&] {
      if (Switcher(ui, l, tr, st)) {
        st.manual = true;
        st.last = now;
      }
      if (!compact) {
        Caption(ui, l, tr(SceneOf(st.scene).caption), 11.5f, l.pal.textSub, "scene-caption")
            .TextAlign(gui::TextAlign::kCenter)
            .Width(Pct(100));
      }
    });
  });
  st.hovered = col.Hovered();
}

void DetectCard(gui::Ui& ui, const Look& l, const TranslateFn& tr, bool compact, const Model& m,
                const StageActions& a) {
  const std::string_view state = DetectCardState(m);
  if (state.empty()) return;
  const SetupColors& p = l.pal;
  gui::El card = ui.Row("detection");
  card.Width(Pct(100)).Padding(11, 13).Radius(10).Gap(10).AlignItems(Align::kStart);
  card.Margin(gui::Insets{0, 0, compact ? 14.f : 20.f, 0});
  if (compact) card.MaxWidth(460);
  if (state == "detecting") {
    card.Background(p.cardSubtle).Border(1, p.cardBorder);
  } else if (state == "error") {
    card.Background(p.errBg).Border(1, p.errEdge);
  } else {
    card.Background(p.cardSubtle).Border(1, p.okEdge);
  }
  card.Children([&] {
    if (state == "detecting") {
      gui::El box = ui.Box();
      box.Size(28, 28).Radius(7).Background(p.card).Border(1, p.cardBorder).Shrink(0).Center();
      box.Children([&] { l.kit.Spinner(ui, 14, l.Token("accent-500")); });
    } else if (state == "error") {
      IconTile(ui, l, "info", 28, 7, 15, p.card, p.errFg).Border(1, p.errEdge);
    } else {
      IconTile(ui, l, "package", 28, 7, 14, p.okBg, p.okFg);
    }
    gui::El col = ui.Column();
    col.Grow(1).MinWidth(0).Gap(state == "detecting" ? 2 : (state == "error" ? 5 : 3));
    col.Children([&] {
      if (state == "detecting") {
        CaptionMedium(ui, l, tr("正在检查这台电脑上的 v1 数据…"), 12.5f, {}, "detecting");
        Caption(ui, l, tr("仅检查默认目录结构，不会读取剪贴板或请求系统凭据。"), 11.5f, p.textSub);
      } else if (state == "error") {
        CaptionMedium(ui, l, tr(m.Error), 12.2f, p.errFg, "detection-error");
        gui::El acts = ui.Row("err-acts");
        acts.Gap(12).AlignItems(Align::kCenter);
        acts.Children([&] {
          ActionButton(ui, l, "redetect", tr("重试"),
                       {.variant = 4, .size = 1, .disabled = m.Entering}, a.OnDetect);
          ActionButton(ui, l, "manual", tr("手动选择目录"),
                       {.variant = 4, .size = 1, .disabled = m.Entering}, a.OnPick);
        });
      } else {
        gui::El head = ui.Row();
        head.Wrap().Gap(6).AlignItems(Align::kCenter);
        head.Children([&] {
          CaptionMedium(ui, l, tr("发现 Zuvi v1 的数据"), 12.5f, {}, "detected");
          StatusPill(ui, l, 1, tr("可导入"), true, "importable");
        });
        Caption(ui, l, tr("点击「开始使用」后可确认导入旧历史，或选择暂不迁移。"), 11.5f,
                p.textSub);
      }
    });
  });
}

void ActionColumn(gui::Ui& ui, const Look& l, const TranslateFn& tr, bool compact, float inset,
                  const Model& m, const StageActions& a) {
  gui::El col = ui.Column("welcome-action");
  col.Grow(1).MinWidth(0).MinHeight(0).Justify(gui::Justify::kCenter);
  if (compact) {
    col.Width(Pct(100)).Padding(gui::Insets{18, 36, 22, 36}).AlignItems(Align::kCenter);
  } else {
    col.Height(Pct(100)).Padding(gui::Insets{32, 40, 32, 40}).AlignItems(Align::kStart);
  }
  col.Children([&] {
    if (!compact && inset > 0) {
      ui.Box("action-drag").Absolute(0, 0, 0).Height(inset).DragRegion();
    }
    gui::El brand = ui.Row("brand-row");
    brand.Gap(12).AlignItems(Align::kCenter).Margin(gui::Insets{0, 0, 16, 0});
    brand.Children([&] {
      BrandLogo(ui, l, compact ? 36 : 48, compact ? 9 : 12, true, "logo");
      gui::El pill = ui.Row("ver-pill");
      pill.Height(22).Padding(0, 8).Radius(11).AlignItems(Align::kCenter);
      pill.Background(l.pal.cardSubtle).Border(1, l.pal.cardBorder);
      pill.Children(
          [&] { CaptionMedium(ui, l, "Zuvi v2", 11, l.pal.textSub, "eyebrow").SingleLine(); });
    });
    gui::El heading =
        Label(ui, l, tr("欢迎使用 Zuvi"), {.kind = desktopkit::TextTitle, .size = 24}, "heading");
    heading.LetterSpacing(-0.3f).HeadingLevel(1);
    gui::El slogan =
        Label(ui, l, tr("让每一次复制更有用"),
              {.kind = desktopkit::TextBody, .size = 14.5f, .color = l.pal.textSub}, "slogan");
    slogan.Margin(compact ? gui::Insets{5, 0, 16, 0} : gui::Insets{6, 0, 22, 0});
    if (compact) {
      heading.TextAlign(gui::TextAlign::kCenter);
      slogan.TextAlign(gui::TextAlign::kCenter);
    }
    DetectCard(ui, l, tr, compact, m, a);
    gui::El cta = ui.Row("cta-row");
    cta.Gap(12).AlignItems(Align::kCenter);
    cta.Children([&] {
      const bool waiting = m.PendingStart || m.Entering;
      ActionButton(ui, l, "begin", tr("开始使用"),
                   {.variant = 1, .size = 2, .disabled = waiting, .busy = waiting}, a.OnBegin);
      if (m.Entering) Caption(ui, l, tr("正在启动应用…"), 12, l.pal.textSub, "starting");
    });
  });
}

}  // namespace

std::string NextScene(std::string_view id) {
  for (size_t i = 0; i < kScenes.size(); ++i) {
    if (kScenes[i].id == id) return std::string(kScenes[(i + 1) % kScenes.size()].id);
  }
  return std::string(id);
}

void AdvanceShowcase(ShowcaseState& s, int64_t now_ms, bool reduced_motion) {
  if (s.manual || s.hovered || reduced_motion) return;
  if (now_ms - s.last < kSceneAdvanceMs) return;
  s.last = now_ms;
  s.scene = NextScene(s.scene);
}

std::string_view DetectCardState(const Model& m) {
  if (m.Detecting) return "detecting";
  if (!m.Error.empty()) return "error";
  if (m.Found) return "found";
  return "";
}

void RenderWelcome(gui::Ui& ui, const StageFrame& f, const Model& m, const StageActions& a) {
  const Look l = LookFor(f.dark, f.colors);
  if (f.compact) {
    gui::El root = ui.Column("welcome-compact");
    root.Width(Pct(100)).Height(Pct(100)).Background(l.pal.workspace);
    root.Children([&] {
      Showcase(ui, l, f.tr, true, f.top_inset);
      Line(ui, l, true);
      ActionColumn(ui, l, f.tr, true, 0, m, a);
    });
    return;
  }
  gui::El root = ui.Row("welcome-split");
  root.Width(Pct(100)).Height(Pct(100)).AlignItems(Align::kStretch).Background(l.pal.workspace);
  root.Children([&] {
    Showcase(ui, l, f.tr, false, f.top_inset);
    Line(ui, l, false);
    ActionColumn(ui, l, f.tr, false, f.top_inset, m, a);
  });
}

}  // namespace zuvi::setupui
